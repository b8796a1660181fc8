/*
 * The models of the simulated adapters and the factory the host program builds its PCI bus
 * with. User context, before the devices are attached.
 */
#include <cstddef>

#include "boards/board.h"
#include "boards/mxb_board.h"
#include "boards/vqt_board.h"

namespace vka {

namespace {

constexpr uint16_t kVendor = 0x7E3C;
constexpr uint32_t kConfigDevice = 0x02;
constexpr uint32_t kConfigClass = 0x08;               // revision, interface, class
constexpr uint32_t kCommunicationOther = 0x07800000;  // simple communication, other
constexpr uint32_t kConfigSubVendor = 0x2C;
constexpr uint32_t kConfigSubsystem = 0x2E;
constexpr uint32_t kConfigInterruptPin = 0x3D;

/* Every model: PCI device, subsystem, channels, RAM size. */
constexpr Board::Model kModels[] = {
    {0x1D, 0x50, 30, 0x800000},   // T1/E1, PCI
    {0x1D, 0x51, 60, 0x800000},
    {0x1D, 0x52, 24, 0x800000},
    {0x1D, 0x53, 48, 0x800000},
    {0x35, 0x54, 30, 0x1000000},  // T1/E1, CompactPCI
    {0x35, 0x55, 60, 0x1000000},
    {0x35, 0x56, 24, 0x1000000},
    {0x35, 0x57, 48, 0x1000000},
    {0x24, 0x30, 8, 0x400000},    // ISDN basic rate
    {0x24, 0x31, 8, 0x400000},
    {0x23, 0x60, 8, 0x400000},    // analog modem
    {0x23, 0x61, 4, 0x400000},
    {0x23, 0x62, 8, 0x400000},
    {0x23, 0x63, 4, 0x400000},
    {0x23, 0x64, 8, 0x400000},
    {0x23, 0x65, 4, 0x400000},
    {0x23, 0x66, 8, 0x400000},
    {0x23, 0x67, 4, 0x400000},
    {0x23, 0x68, 8, 0x400000},
    {0x23, 0x69, 4, 0x400000},
    {0x23, 0x6A, 8, 0x400000},
    {0x23, 0x6B, 4, 0x400000},
    {0x40, 0x42, 2, 0x200000},    // multiport serial
    {0x40, 0x43, 4, 0x200000},
    {0x40, 0x44, 8, 0x200000},
    {0x40, 0x45, 16, 0x200000},
};

constexpr uint16_t kMxbDevice = 0x40;

const Board::Model* find_model(uint16_t vendor, uint16_t device, uint16_t subsystem)
{
  if (vendor != kVendor)
    return nullptr;
  for (const Board::Model& m : kModels)
    if (m.device == device && m.subsystem == subsystem)
      return &m;
  return nullptr;
}

}  // namespace

std::unique_ptr<vkk::PciDevice> make_board(uint16_t vendor, uint16_t device, uint16_t subsystem,
                                           BoardFaults faults)
{
  std::unique_ptr<vkk::PciDevice> dev;
  const Board::Model* model = find_model(vendor, device, subsystem);
  Board* board = nullptr;
  if (model == nullptr) {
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
