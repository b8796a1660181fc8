/*
 * A device on the simulated PCI bus (see vkk/pci.h): configuration space, windows on the
 * BusSpace, register hooks, watched registers and the interrupt line. A window is shared
 * memory, so that a window with watched registers can give the driver a second view of it
 * whose pages holding them trap (regtrap.h).
 */
#include "vkk/pci.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "regtrap.h"
#include "vkk/bus.h"

namespace vkk {

namespace {

constexpr size_t kPage = 4096;

}  // namespace

struct PciDevice::State {
  std::mutex config_lock;  // guards config
  std::array<uint8_t, kConfigSize> config{};

  struct Window {
    uint8_t* memory = nullptr;  // page-aligned, owned: the device's view
    uint8_t* mapped = nullptr;  // the driver's view when registers are watched, owned
    size_t size = 0;
    uint32_t bus = 0;
  };
  std::array<Window, kBars> windows;
  std::map<std::pair<unsigned, uint32_t>, RegisterHook> hooks;  // set before attach

  /* A trapped page of a driver's view, and the watches of its registers. */
  struct WatchedPage {
    State* state;
    unsigned bar;
    uint32_t base;  // window offset of the page
    uint8_t* page;  // in the driver's view
  };
  std::map<std::pair<unsigned, uint32_t>, std::function<void(bool)>> watches;  // before attach
  std::vector<std::unique_ptr<WatchedPage>> watched_pages;

  /* A trapped access to a WatchedPage: the watch of the register it reached, if any.
   * Signal handler: a lookup in the map set before attach, and the watch. */
  static void page_seen(void* owner, uint32_t offset, bool store)
  {
    auto* page = static_cast<const WatchedPage*>(owner);
    const auto& watches = page->state->watches;
    auto it = watches.find(std::make_pair(page->bar, page->base + offset));
    if (it != watches.end())
      it->second(store);
  }

  std::atomic<bool> has_interrupt{false};
  std::mutex line_lock;  // guards raised and stopped
  std::condition_variable line_changed;
  bool raised = false;
  bool stopped = false;
};

PciDevice::PciDevice() : state_(std::make_unique<State>()) {}

PciDevice::~PciDevice()
{
  for (const auto& page : state_->watched_pages)
    regtrap::disarm(page->page);
  for (State::Window& w : state_->windows) {
    if (w.memory != nullptr) {
      BusSpace::instance().unmap(w.bus);
      if (w.mapped != nullptr)
        munmap(w.mapped, w.size);
      munmap(w.memory, w.size);
    }
  }
}

namespace {

/* Reads `width` bytes at `offset` of the space, all ones beyond it. */
uint32_t config_read(std::mutex& lock, const std::array<uint8_t, PciDevice::kConfigSize>& space,
                     uint32_t offset, unsigned width)
{
  if (offset > PciDevice::kConfigSize || PciDevice::kConfigSize - offset < width)
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = 0;
  std::lock_guard guard(lock);
  std::memcpy(&value, space.data() + offset, width);
  return value;
}

void config_write(std::mutex& lock, std::array<uint8_t, PciDevice::kConfigSize>& space,
                  uint32_t offset, unsigned width, uint32_t value)
{
  if (offset > PciDevice::kConfigSize || PciDevice::kConfigSize - offset < width)
    return;
  std::lock_guard guard(lock);
  std::memcpy(space.data() + offset, &value, width);
}

}  // namespace

uint8_t PciDevice::config_read8(uint32_t offset) const
{
  return uint8_t(config_read(state_->config_lock, state_->config, offset, 1));
}

uint16_t PciDevice::config_read16(uint32_t offset) const
{
  return uint16_t(config_read(state_->config_lock, state_->config, offset, 2));
}

uint32_t PciDevice::config_read32(uint32_t offset) const
{
  return config_read(state_->config_lock, state_->config, offset, 4);
}

void PciDevice::config_write8(uint32_t offset, uint8_t value)
{
  config_write(state_->config_lock, state_->config, offset, 1, value);
}

void PciDevice::config_write16(uint32_t offset, uint16_t value)
{
  config_write(state_->config_lock, state_->config, offset, 2, value);
}

void PciDevice::config_write32(uint32_t offset, uint32_t value)
{
  config_write(state_->config_lock, state_->config, offset, 4, value);
}

bool PciDevice::add_window(unsigned bar, size_t size)
{
  if (bar >= kBars || state_->windows[bar].memory != nullptr || size == 0 || size % kPage != 0)
    return false;
  size_t align = kPage;
  while (align < size)
    align <<= 1;
  void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED)
    return false;
  auto* memory = static_cast<uint8_t*>(shared);  // zero-filled
  uint32_t bus = BusSpace::instance().map(memory, size, align);
  if (bus == 0) {
    munmap(memory, size);
    return false;
  }
  state_->windows[bar] = State::Window{memory, nullptr, size, bus};
  config_write32(kBarOffset + 4 * bar, bus);
  return true;
}

uint8_t* PciDevice::window(unsigned bar) const
{
  return bar < kBars ? state_->windows[bar].memory : nullptr;
}

uint8_t* PciDevice::mapped_window(unsigned bar) const
{
  if (bar >= kBars)
    return nullptr;
  const State::Window& w = state_->windows[bar];
  return w.mapped != nullptr ? w.mapped : w.memory;
}

size_t PciDevice::window_size(unsigned bar) const
{
  return bar < kBars ? state_->windows[bar].size : 0;
}

uint32_t PciDevice::window_bus_address(unsigned bar) const
{
  return bar < kBars ? state_->windows[bar].bus : 0;
}

void PciDevice::set_register_hook(unsigned bar, uint32_t offset, RegisterHook hook)
{
  state_->hooks[std::make_pair(bar, offset)] = std::move(hook);
}

const PciDevice::RegisterHook* PciDevice::register_hook(unsigned bar, uint32_t offset) const
{
  if (state_->hooks.empty())
    return nullptr;
  auto it = state_->hooks.find(std::make_pair(bar, offset));
  return it == state_->hooks.end() ? nullptr : &it->second;
}

bool PciDevice::watch_register(unsigned bar, uint32_t offset, std::function<void(bool)> seen)
{
  if (bar >= kBars || state_->windows[bar].memory == nullptr || offset >= window_size(bar))
    return false;
  State::Window& w = state_->windows[bar];
  if (w.mapped == nullptr) {
    void* view = mremap(w.memory, 0, w.size, MREMAP_MAYMOVE);  // the same pages again
    if (view == MAP_FAILED)
      return false;
    w.mapped = static_cast<uint8_t*>(view);
  }
  uint32_t base = offset & ~uint32_t(kPage - 1);
  state_->watches[std::make_pair(bar, offset)] = std::move(seen);
  for (const auto& page : state_->watched_pages) {
    if (page->bar == bar && page->base == base)
      return true;
  }
  auto page = std::make_unique<State::WatchedPage>(
      State::WatchedPage{state_.get(), bar, base, w.mapped + base});
  if (!regtrap::arm(page->page, State::page_seen, page.get()))
    return false;
  state_->watched_pages.push_back(std::move(page));
  return true;
}

void PciDevice::enable_interrupt()
{
  state_->has_interrupt.store(true);
}

bool PciDevice::has_interrupt() const
{
  return state_->has_interrupt.load();
}

void PciDevice::raise_interrupt()
{
  std::lock_guard guard(state_->line_lock);
  state_->raised = true;
  state_->line_changed.notify_all();
}

bool PciDevice::interrupt_wait()
{
  std::unique_lock guard(state_->line_lock);
  state_->line_changed.wait(guard, [this] { return state_->raised || state_->stopped; });
  if (state_->stopped)
    return false;
  state_->raised = false;
  return true;
}

void PciDevice::interrupt_stop()
{
  std::lock_guard guard(state_->line_lock);
  state_->stopped = true;
  state_->line_changed.notify_all();
}

void PciDevice::interrupt_restart()
{
  std::lock_guard guard(state_->line_lock);
  state_->stopped = false;
}

}  // namespace vkk
