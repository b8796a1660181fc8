/*
 * A device on the simulated PCI bus, as the DDI sees it: a 256-byte configuration space,
 * up to six base-address windows on the BusSpace, and one interrupt line. The simulated
 * boards derive from it; the host attaches a driver instance to each.
 *
 * Windows are plain memory, shared with the board's threads, or registers: a register
 * hook at an offset is called for every driver access (ddi_get / ddi_put) starting there,
 * and a watched register sees the driver's plain loads and stores of it too, as a device
 * sees a bus access. Configuration and window set-up happen before the device is attached;
 * register hooks and watches run in the accessing driver thread, so they must not call back
 * into the driver.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vkk {

class PciDevice {
 public:
  static constexpr unsigned kConfigSize = 256;
  static constexpr unsigned kBars = 6;
  static constexpr unsigned kBarOffset = 0x10;  // BAR n at 0x10 + 4 n

  PciDevice();
  virtual ~PciDevice();
  PciDevice(const PciDevice&) = delete;
  PciDevice& operator=(const PciDevice&) = delete;

  /* Configuration space; accesses beyond it read all ones and write nothing. */
  uint8_t config_read8(uint32_t offset) const;
  uint16_t config_read16(uint32_t offset) const;
  uint32_t config_read32(uint32_t offset) const;
  void config_write8(uint32_t offset, uint8_t value);
  void config_write16(uint32_t offset, uint16_t value);
  void config_write32(uint32_t offset, uint32_t value);

  /*
   * Gives BAR `bar` a zero-filled window of `size` bytes (a multiple of 4096), placed on
   * the BusSpace aligned to its size rounded to a power of two, and writes its bus
   * address into the BAR. False when the bar is out of range or in use, or the bus is full.
   */
  bool add_window(unsigned bar, size_t size);
  /* Host memory, size and bus address of a window; nullptr / 0 when it has none. */
  uint8_t* window(unsigned bar) const;
  /* The window as the driver maps it (ddi_regs_map_setup): the same memory, through a view
   * of its own whose pages holding watched registers trap; window() when none is watched. */
  uint8_t* mapped_window(unsigned bar) const;
  size_t window_size(unsigned bar) const;
  uint32_t window_bus_address(unsigned bar) const;

  /* Hooks of one register: width is 1, 2 or 4 bytes. A null member leaves that
   * direction plain memory. */
  struct RegisterHook {
    std::function<uint32_t(unsigned width)> read;
    std::function<void(unsigned width, uint32_t value)> write;
  };
  void set_register_hook(unsigned bar, uint32_t offset, RegisterHook hook);
  /* The hook at `offset` of `bar`, nullptr when none. */
  const RegisterHook* register_hook(unsigned bar, uint32_t offset) const;

  /*
   * Watches the register at `offset` of window `bar` (after add_window, before attach):
   * `seen(store)` runs right after each load or store at that offset through
   * mapped_window(), in the accessing thread, inside a signal handler (lock-free work
   * only: atomics, no allocation, no locks). One driver thread at a time should touch a
   * watched page; accesses of others while it is open may go unseen. False when the
   * window is missing or the page cannot be trapped.
   */
  bool watch_register(unsigned bar, uint32_t offset, std::function<void(bool store)> seen);

  /* The line: enabled by the board before attach, raised from any board thread. Raises
   * not yet served are merged into one call of the driver's handler. */
  void enable_interrupt();
  bool has_interrupt() const;
  void raise_interrupt();

  /* For the DDI's interrupt thread: waits until the line is raised (true, raise
   * consumed) or interrupt_stop() is called (false). */
  bool interrupt_wait();
  void interrupt_stop();
  void interrupt_restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vkk
