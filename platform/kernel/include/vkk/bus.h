/*
 * The simulated 32-bit PCI bus address space.
 *
 * Host memory bound for DMA and the boards' windows get bus addresses here; the simulated
 * adapters reach host memory only through these addresses, as a bus master would. Called
 * from any context: the DDI DMA binding (user context), the adapter threads, tests.
 *
 * The accessors below copy under a Hold, so unmap() waits for copies in flight; a
 * pointer from translate() is only as good as the mapping, whose owner stops the peers that
 * may still use it before unmapping (a board is stopped before its DMA area is freed). A
 * bus master that resolves its addresses once (translate_held) keeps its pointers good
 * while it holds a Hold, and resolves them again when generation() has moved on.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>

namespace vkk {

class BusSpace {
 public:
  static constexpr uint32_t kBase = 0x10000000u;  // nothing is ever mapped below

  /* The one bus of this process. */
  static BusSpace& instance();

  /*
   * Gives [host, host + len) a bus address aligned to `align` (a power of two).
   * Returns the bus address, or 0 when the space is exhausted or len is 0.
   */
  uint32_t map(void* host, size_t len, size_t align = 4096);

  /* Releases the mapping that starts at `bus`; false when there is none. */
  bool unmap(uint32_t bus);

  /* Host address of [bus, bus + len) when it lies inside one mapping, else nullptr. */
  void* translate(uint32_t bus, size_t len) const;

  /* Bus address of a host address inside a mapping, else 0. */
  uint32_t bus_address(const void* host) const;

  /* Bus master accesses; false (and nothing touched) when the range is not mapped. */
  bool read(uint32_t bus, void* dst, size_t len) const;
  bool write(uint32_t bus, const void* src, size_t len) const;

  /* Index words: an acquire load sees every byte written before the matching release store. */
  bool load32_acquire(uint32_t bus, uint32_t* value) const;
  bool store32_release(uint32_t bus, uint32_t value) const;

  /*
   * Keeps every mapping for its lifetime: unmap() waits for it (and must not be called on a
   * thread that holds one). Nests on one thread: a Hold inside another of the same bus only
   * counts, so a board thread holds the bus across a whole step and the locks it takes in
   * that step always come after the bus's.
   */
  class Hold {
   public:
    explicit Hold(const BusSpace& bus);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    const BusSpace* bus_;    // the bus this Hold locked, null when an outer one holds it
    const BusSpace* outer_;  // what this thread held before
  };

  /* translate() for a caller that holds a Hold. */
  void* translate_held(uint32_t bus, size_t len) const;

  /* Counts the unmaps so far: a pointer resolved at one value stays good while it lasts. */
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  /* Number of live mappings (tests check that nothing leaks). */
  size_t mappings() const;

 private:
  struct Region {
    uint32_t len;
    unsigned char* host;
  };
  std::map<uint32_t, Region>::const_iterator find_locked(uint32_t bus, size_t len) const;
  template <typename Access>
  bool access_locked(uint32_t bus, size_t len, Access access) const;

  mutable std::shared_mutex lock_;
  std::map<uint32_t, Region> regions_;  // keyed by bus base
  std::atomic<uint64_t> generation_{0};
};

}  // namespace vkk
