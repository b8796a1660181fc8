/*
 * The models of the simulated adapters and the factory the host program builds its PCI bus
 * with. User context, before the devices are attached.
 */
#include <cstddef>
#include <optional>

#include "boards/board.h"
#include "boards/mxb_board.h"
#include "boards/vqt_board.h"
#include "vka/mgmt_model.h"

namespace vka {

namespace {

constexpr uint16_t kVendor = 0x7E3C;
constexpr uint32_t kConfigDevice = 0x02;
constexpr uint32_t kConfigClass = 0x08;               // revision, interface, class
constexpr uint32_t kCommunicationOther = 0x07800000;  // simple communication, other
constexpr uint32_t kConfigSubVendor = 0x2C;
constexpr uint32_t kConfigSubsystem = 0x2E;
constexpr uint32_t kConfigInterruptPin = 0x3D;

/* RAM size by PCI device; the channels of each model come from the firmware's model table. */
constexpr struct {
  uint16_t device;
  uint32_t ram_size;
} kRamSizes[] = {
    {0x1D, 0x800000},   // T1/E1, PCI
    {0x35, 0x1000000},  // T1/E1, CompactPCI
    {0x24, 0x400000},   // ISDN basic rate
    {0x23, 0x400000},   // analog modem
    {0x40, 0x200000},   // multiport serial
};

constexpr uint16_t kMxbDevice = 0x40;

std::optional<Board::Model> find_model(uint16_t vendor, uint16_t device, uint16_t subsystem)
{
  const MgmtBoardModel* m = mgmt_board_model(device, subsystem);
  if (vendor != kVendor || m == nullptr)
    return std::nullopt;
  for (const auto& r : kRamSizes)
    if (r.device == device)
      return Board::Model{device, subsystem, m->channels(), r.ram_size};
  return std::nullopt;
}

}  // namespace

std::unique_ptr<vkk::PciDevice> make_board(uint16_t vendor, uint16_t device, uint16_t subsystem,
                                           BoardFaults faults)
{
  std::unique_ptr<vkk::PciDevice> dev;
  std::optional<Board::Model> model = find_model(vendor, device, subsystem);
  Board* board = nullptr;
  if (!model) {
    dev = std::make_unique<vkk::PciDevice>();
  } else if (model->device == kMxbDevice) {
    board = new MxbBoard(*model, faults);
    dev.reset(board);
  } else {
    board = new VqtBoard(*model, faults);
    dev.reset(board);
  }
  dev->config_write16(0, vendor);
  dev->config_write16(kConfigDevice, device);
  dev->config_write32(kConfigClass, kCommunicationOther);
  dev->config_write16(kConfigSubVendor, vendor);
  dev->config_write16(kConfigSubsystem, subsystem);
  if (dev->has_interrupt())
    dev->config_write8(kConfigInterruptPin, 1);  // INTA
  if (board != nullptr)
    board->power_up();
  return dev;
}

}  // namespace vka
