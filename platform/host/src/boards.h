/*
 * The boards of the simulated PCI bus. make_board is the one place where a board comes
 * into being: today a PCI device with the board's configuration space and plain-memory
 * windows of the family's sizes; the simulated adapters take its place here. Main thread,
 * before any instance is attached.
 */
#pragma once

#include <vkk/pci.h>

#include <cstdint>
#include <memory>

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

/* A board: configuration space (ids at 0x00, 0x02, subsystem vendor and id at 0x2C and
 * 0x2E, class, header type, interrupt pin) and the windows of its family; a device this
 * vendor does not make gets the configuration space only. nullptr when the bus has no
 * room for the windows. */
std::unique_ptr<vkk::PciDevice> make_board(const BoardId& id);

}  // namespace vkhost
