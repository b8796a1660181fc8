/*
 * The registry of live records (see record_registry.h).  One reservation holds, in this
 * order: the records, handed out front to back in 16-byte granules; one entry per granule
 * saying which live record covers it; and per block of records (the granules whose
 * entries fill one page) the count of live records that touch it.  A block behind the
 * front whose count falls to 0 holds only dead records: its pages and its entries' page
 * go back to the system (they read as zeros if touched again; a write by a command that
 * raced the last release in the block brings one page back, which then stays).
 */
#include "record_registry.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tclvkkm {
namespace {

constexpr std::size_t GRANULE = 16;
constexpr std::size_t PAGE = 4096;
constexpr std::size_t BLOCK = PAGE / sizeof(std::uint64_t) * GRANULE;
// The records and their entries are made writable in steps of this many record bytes.
constexpr std::size_t GROW = std::size_t{1} << 20;
// The least reservation tried when the address space is limited (under a debugger's
// memory checker, say).
constexpr std::size_t RECORD_SPACE_MIN = GROW << 6;
static_assert(GROW % BLOCK == 0 && RECORD_SPACE % GROW == 0 && RECORD_SPACE_MIN % GROW == 0);

/* Bytes of entries and of counts for `space` bytes of records. */
constexpr std::size_t side_space(std::size_t space)
{
  return space / GRANULE * sizeof(std::uint64_t);
}
constexpr std::size_t count_space(std::size_t space)
{
  return space / BLOCK * sizeof(std::uint16_t);
}
static_assert(BLOCK / GRANULE <= UINT16_MAX, "a block's count holds every record in it");

/* A granule's entry: 0 when no live record covers it; else the record's type as its
 * index in mgmt_records plus 1 (bits 0-15), its size in bytes (bits 16-31) and the
 * granules from the record's first one to this one (bits 32-47). */
std::uint64_t entry_of(std::size_t type, std::size_t size, std::size_t back)
{
  return (type + 1) | size << 16 | static_cast<std::uint64_t>(back) << 32;
}

std::size_t entry_size(std::uint64_t entry)
{
  return (entry >> 16) & 0xffff;
}

std::size_t round_up(std::size_t n, std::size_t unit)
{
  return (n + unit - 1) / unit * unit;
}

struct arena {
  unsigned char *data = nullptr; // null when the reservation failed
  std::size_t space = 0;         // record bytes reserved
  std::uint64_t *side = nullptr;
  std::atomic<std::size_t> front{0}; // record bytes handed out; written under lock

  std::mutex lock;
  // Under lock.
  std::uint16_t *counts = nullptr;
  std::size_t writable = 0; // record bytes (and their entries) writable so far

  /* Reserves RECORD_SPACE bytes of records, or the most that a limited address space
   * allows, halving down to RECORD_SPACE_MIN. */
  arena()
  {
    for (std::size_t n = RECORD_SPACE; n >= RECORD_SPACE_MIN && data == nullptr; n /= 2) {
      void *p = mmap(nullptr, n + side_space(n) + count_space(n), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED)
        continue;
      auto *bytes = static_cast<unsigned char *>(p);
      unsigned char *count_bytes = bytes + n + side_space(n);
      if (mprotect(count_bytes, count_space(n), PROT_READ | PROT_WRITE) != 0) {
        munmap(p, n + side_space(n) + count_space(n));
        continue;
      }
      data = bytes;
      space = n;
      side = reinterpret_cast<std::uint64_t *>(bytes + n);
      counts = reinterpret_cast<std::uint16_t *>(count_bytes);
    }
  }

  std::atomic_ref<std::uint64_t> entry(std::size_t granule) const
  {
    return std::atomic_ref<std::uint64_t>(side[granule]);
  }
};

// Made when the extension is loaded, never destroyed: records live until the process is
// gone.
arena &the_arena = *new arena;

/* Makes record bytes up to `need` writable, with their entries. */
bool grow_locked(arena &a, std::size_t need)
{
  const std::size_t to = std::min(round_up(need, GROW), a.space);
  const std::size_t n = to - a.writable;
  constexpr int rw = PROT_READ | PROT_WRITE;
  if (mprotect(a.data + a.writable, n, rw) != 0 ||
      mprotect(a.side + a.writable / GRANULE, n / GRANULE * sizeof(std::uint64_t), rw) != 0)
    return false;
  a.writable = to;
  return true;
}

/* Gives the pages of a block without live records, and of its entries, back. */
void retire_locked(arena &a, std::size_t block)
{
  madvise(a.data + block * BLOCK, BLOCK, MADV_DONTNEED);
  madvise(a.side + block * BLOCK / GRANULE, PAGE, MADV_DONTNEED);
}

/* The entry of the live record that holds `address`, with the record's offset in the
 * reservation and the address's; 0 when none does. */
std::uint64_t live_entry(const void *address, std::size_t *start, std::size_t *at)
{
  const arena &a = the_arena;
  *at = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(a.data);
  if (a.data == nullptr || *at >= a.front.load(std::memory_order_acquire))
    return 0;
  const std::uint64_t e = a.entry(*at / GRANULE).load(std::memory_order_acquire);
  if (e == 0)
    return 0;
  *start = (*at / GRANULE - (e >> 32)) * GRANULE;
  return *at - *start < entry_size(e) ? e : 0;
}

} // namespace

bool record_find(const void *address, record_span *out)
{
  std::size_t start, at;
  const std::uint64_t e = live_entry(address, &start, &at);
  if (e == 0)
    return false;
  out->base = the_arena.data + start;
  out->type = mgmt_records[(e & 0xffff) - 1];
  return true;
}

std::size_t record_extent(const void *address)
{
  std::size_t start, at;
  const std::uint64_t e = live_entry(address, &start, &at);
  return e != 0 ? start + entry_size(e) - at : 0;
}

void *record_allocate(const mgmt_record_desc &type)
{
  const auto row = std::find(std::begin(mgmt_records), std::end(mgmt_records), &type);
  arena &a = the_arena;
  if (row == std::end(mgmt_records) || a.data == nullptr || type.size == 0 || type.size > 0xffff)
    return nullptr;
  const auto index = static_cast<std::size_t>(row - std::begin(mgmt_records));

  std::lock_guard<std::mutex> hold(a.lock);
  const std::size_t start = a.front.load(std::memory_order_relaxed);
  const std::size_t end = start + round_up(type.size, GRANULE);
  if (end > a.space || (end > a.writable && !grow_locked(a, end)))
    return nullptr;
  for (std::size_t g = start / GRANULE; g < end / GRANULE; ++g)
    a.entry(g).store(entry_of(index, type.size, g - start / GRANULE), std::memory_order_relaxed);
  for (std::size_t b = start / BLOCK; b <= (end - 1) / BLOCK; ++b)
    ++a.counts[b];
  // The entries are visible before the front that admits lookups to them.
  a.front.store(end, std::memory_order_release);
  // A block that the front has just left behind without a live record.
  if (start % BLOCK == 0 && start != 0 && a.counts[start / BLOCK - 1] == 0)
    retire_locked(a, start / BLOCK - 1);
  return a.data + start;
}

bool record_release(void *base)
{
  arena &a = the_arena;
  std::lock_guard<std::mutex> hold(a.lock);
  record_span span;
  if (!record_find(base, &span) || span.base != base)
    return false;
  const std::size_t start = span.base - a.data;
  const std::size_t end = start + round_up(span.type->size, GRANULE);
  for (std::size_t g = start / GRANULE; g < end / GRANULE; ++g)
    a.entry(g).store(0, std::memory_order_release);
  const std::size_t front = a.front.load(std::memory_order_relaxed);
  for (std::size_t b = start / BLOCK; b <= (end - 1) / BLOCK; ++b)
    if (--a.counts[b] == 0 && (b + 1) * BLOCK <= front)
      retire_locked(a, b);
  return true;
}

} // namespace tclvkkm
