/*
 * The simulated boards' configuration space and windows (see boards.h).
 */
#include "boards.h"

namespace vkhost {

namespace {

struct Window {
  uint8_t bar;
  uint32_t size;  // 0: no window
};

/* Window layout of one PCI device id: RAM, third window and register window of the vqt
 * family (BARs 0, 3, 4), RAM and register window of the mxb family (BARs 0, 1); only the
 * mxb family has an interrupt line. */
struct Layout {
  uint16_t device;
  Window windows[3];
  bool interrupt;
};

constexpr Layout kLayouts[] = {
    {0x1D, {{0, 0x800000},  {3, 0x100000}, {4, 0x10000}}, false},  // T1/E1 PCI
    {0x35, {{0, 0x1000000}, {3, 0x100000}, {4, 0x10000}}, false},  // T1/E1 CompactPCI
    {0x24, {{0, 0x400000},  {3, 0x100000}, {4, 0x10000}}, false},  // BRI
    {0x23, {{0, 0x400000},  {3, 0x100000}, {4, 0x10000}}, false},  // modem
    {0x40, {{0, 0x200000},  {1, 0x10000},  {0, 0}},       true},   // multiport serial
};

const Layout* layout_of(const BoardId& id)
{
  if (id.vendor != kVelkVendor)
    return nullptr;
  for (const Layout& l : kLayouts) {
    if (l.device == id.device)
      return &l;
  }
  return nullptr;
}

constexpr uint32_t kVendorOffset = 0x00;
constexpr uint32_t kDeviceOffset = 0x02;
constexpr uint32_t kClassOffset = 0x08;       // revision, programming interface, class
constexpr uint32_t kCommunicationOther = 0x07800000;  // simple communication, other
constexpr uint32_t kHeaderTypeOffset = 0x0E;
constexpr uint32_t kSubsystemVendorOffset = 0x2C;
constexpr uint32_t kSubsystemOffset = 0x2E;
constexpr uint32_t kInterruptPinOffset = 0x3D;

}  // namespace

std::unique_ptr<vkk::PciDevice> make_board(const BoardId& id)
{
  auto board = std::make_unique<vkk::PciDevice>();
  board->config_write16(kVendorOffset, id.vendor);
  board->config_write16(kDeviceOffset, id.device);
  board->config_write32(kClassOffset, kCommunicationOther);
  board->config_write8(kHeaderTypeOffset, 0);
  board->config_write16(kSubsystemVendorOffset, id.vendor);
  board->config_write16(kSubsystemOffset, id.subsystem);
  const Layout* layout = layout_of(id);
  if (layout == nullptr)
    return board;
  for (const Window& w : layout->windows) {
    if (w.size != 0 && !board->add_window(w.bar, w.size))
      return nullptr;
  }
  if (layout->interrupt) {
    board->config_write8(kInterruptPinOffset, 1);  // INTA
    board->enable_interrupt();
  }
  return board;
}

}  // namespace vkhost
