/*
 * The boards of the simulated PCI bus: the simulated adapters of both families, made by the
 * adapters' factory from the ids on the command line (a device of ids the maker does not
 * have is a bare PCI device, which the driver refuses). Main thread, before any instance is
 * attached.
 */
#pragma once

#include <vkk/pci.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vkhost {

constexpr uint16_t kVelkVendor = 0x7E3C;

struct BoardId {
  uint16_t vendor;
  uint16_t device;
  uint16_t subsystem;
};

/* The bus without --board options: one board of each family. */
constexpr BoardId kDefaultBoards[] = {
    {kVelkVendor, 0x1D, 0x51},  // T1/E1
    {kVelkVendor, 0x24, 0x30},  // BRI
    {kVelkVendor, 0x23, 0x60},  // modem
    {kVelkVendor, 0x40, 0x44},  // multiport serial
};

/* The ids of the bus in order: `ids`, or the default boards when it is empty. */
std::vector<BoardId> bus_ids(const std::vector<BoardId>& ids);

/* VENDOR:DEVICE:SUBSYSTEM in hexadecimal, as --board takes it. */
std::string board_text(const BoardId& id);

/* The bus in order: a board for each of `ids`, or the default boards when `ids` is empty.
 * Each simulated adapter is powered up. */
std::vector<std::unique_ptr<vkk::PciDevice>> make_boards(const std::vector<BoardId>& ids);

}  // namespace vkhost
