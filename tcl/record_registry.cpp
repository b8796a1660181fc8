/*
 * The registry of live records (see record_registry.h): a map from each record's start
 * to its size, under one lock.
 */
#include "record_registry.h"

#include <cstdlib>
#include <map>
#include <new>

namespace tclvkkm {
namespace {

std::mutex registry_lock;
// Under registry_lock; never destroyed, so that the records scripts still hold stay
// known until the process is gone.
std::map<std::uintptr_t, std::size_t> &live_records = *new std::map<std::uintptr_t, std::size_t>;

} // namespace

record_access::record_access() : hold_(registry_lock) {}

std::size_t record_access::extent(const void *address) const
{
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  auto next = live_records.upper_bound(at);
  if (next == live_records.begin())
    return 0;
  const auto &[base, size] = *std::prev(next);
  return at - base < size ? base + size - at : 0;
}

void *record_access::allocate(std::size_t size)
{
  void *record = std::calloc(1, size);
  if (record == nullptr)
    return nullptr;
  try {
    live_records.emplace(reinterpret_cast<std::uintptr_t>(record), size);
  } catch (const std::bad_alloc &) {
    std::free(record);
    return nullptr;
  }
  return record;
}

bool record_access::release(void *base)
{
  auto found = live_records.find(reinterpret_cast<std::uintptr_t>(base));
  if (found == live_records.end())
    return false;
  live_records.erase(found);
  std::free(base);
  return true;
}

} // namespace tclvkkm
