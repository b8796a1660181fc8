/*
 * The simulated bus address space: first-fit placement of mappings in
 * [kBase, 4 GiB), lookups under a shared lock that nests on one thread.
 */
#include "vkk/bus.h"

#include <cstring>
#include <mutex>

namespace vkk {

namespace {

/* The bus the innermost Hold of this thread keeps, or null. */
thread_local const BusSpace* held_bus = nullptr;

}  // namespace

BusSpace& BusSpace::instance()
{
  static BusSpace bus;
  return bus;
}

/* Only the outermost Hold of a thread takes the shared lock: a second shared lock taken by
 * one thread could wait behind an unmap that waits for its first. */
BusSpace::Hold::Hold(const BusSpace& bus)
    : bus_(held_bus == &bus ? nullptr : &bus), outer_(held_bus)
{
  if (bus_ == nullptr)
    return;
  bus.lock_.lock_shared();
  held_bus = &bus;
}

BusSpace::Hold::~Hold()
{
  if (bus_ == nullptr)
    return;
  held_bus = outer_;
  bus_->lock_.unlock_shared();
}

uint32_t BusSpace::map(void* host, size_t len, size_t align)
{
  if (len == 0 || len > 0xF0000000u || align == 0 || (align & (align - 1)) != 0)
    return 0;
  std::unique_lock guard(lock_);
  uint64_t candidate = kBase;
  for (const auto& [base, region] : regions_) {
    candidate = (candidate + align - 1) & ~uint64_t(align - 1);
    if (candidate + len <= base)
      break;
    candidate = uint64_t(base) + region.len;
  }
  candidate = (candidate + align - 1) & ~uint64_t(align - 1);
  if (candidate + len > 0x100000000ull)
    return 0;
  regions_.emplace(uint32_t(candidate), Region{uint32_t(len), static_cast<unsigned char*>(host)});
  return uint32_t(candidate);
}

bool BusSpace::unmap(uint32_t bus)
{
  std::unique_lock guard(lock_);
  if (regions_.erase(bus) != 1)
    return false;
  generation_.fetch_add(1, std::memory_order_release);
  return true;
}

std::map<uint32_t, BusSpace::Region>::const_iterator BusSpace::find_locked(uint32_t bus,
                                                                           size_t len) const
{
  auto it = regions_.upper_bound(bus);
  if (it == regions_.begin())
    return regions_.end();
  --it;
  uint64_t offset = uint64_t(bus) - it->first;
  if (offset + len > it->second.len)
    return regions_.end();
  return it;
}

void* BusSpace::translate(uint32_t bus, size_t len) const
{
  Hold guard(*this);
  return translate_held(bus, len);
}

void* BusSpace::translate_held(uint32_t bus, size_t len) const
{
  auto it = find_locked(bus, len);
  return it == regions_.end() ? nullptr : it->second.host + (bus - it->first);
}

uint32_t BusSpace::bus_address(const void* host) const
{
  auto p = static_cast<const unsigned char*>(host);
  Hold guard(*this);
  for (const auto& [base, region] : regions_) {
    if (p >= region.host && p < region.host + region.len)
      return base + uint32_t(p - region.host);
  }
  return 0;
}

/*
 * Accesses run under a Hold, so an unmap waits for every copy in flight through the region
 * it removes.
 */
template <typename Access>
bool BusSpace::access_locked(uint32_t bus, size_t len, Access access) const
{
  Hold guard(*this);
  auto it = find_locked(bus, len);
  if (it == regions_.end())
    return false;
  access(it->second.host + (bus - it->first));
  return true;
}

bool BusSpace::read(uint32_t bus, void* dst, size_t len) const
{
  return access_locked(bus, len, [&](unsigned char* src) { std::memcpy(dst, src, len); });
}

bool BusSpace::write(uint32_t bus, const void* src, size_t len) const
{
  return access_locked(bus, len, [&](unsigned char* dst) { std::memcpy(dst, src, len); });
}

bool BusSpace::load32_acquire(uint32_t bus, uint32_t* value) const
{
  if ((bus & 3) != 0)
    return false;
  return access_locked(bus, 4, [&](unsigned char* p) {
    *value =
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).load(std::memory_order_acquire);
  });
}

bool BusSpace::store32_release(uint32_t bus, uint32_t value) const
{
  if ((bus & 3) != 0)
    return false;
  return access_locked(bus, 4, [&](unsigned char* p) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p))
        .store(value, std::memory_order_release);
  });
}

size_t BusSpace::mappings() const
{
  Hold guard(*this);
  return regions_.size();
}

}  // namespace vkk
