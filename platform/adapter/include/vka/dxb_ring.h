/*
 * One DXB ring as the adapter firmware reaches it: its geometry, taken from the host's
 * descriptor, its pages resolved on the simulated bus once per mapping, and byte copies to
 * and from them, or the memory of a message in place.
 *
 * Used by the DXB peer (dxb_peer.cpp) from the thread that drives it, which holds a
 * BusSpace::Hold around resolve() and every access after it. A ring position is a byte
 * offset 0 .. size - 1; every copy splits at page ends and wraps at the ring end.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkk/bus.h"

namespace vka {

class BusRing {
 public:
  static constexpr size_t kMaxPages = 128;
  static constexpr size_t kHeaderBytes = 32;                    // the eight geometry words
  static constexpr size_t kTableBytes = kMaxPages * 8;          // {bus address, 0} per page
  static constexpr size_t kBytes = kHeaderBytes + kTableBytes;  // one ring in the descriptor

  /*
   * Takes the ring's geometry from its part of the descriptor (`raw`, kBytes long, host byte
   * order). False when the words do not describe a power-of-two ring of 1..128 whole pages
   * whose derived words agree, or when a page is not mapped on `bus`.
   */
  bool decode(const vkk::BusSpace& bus, const unsigned char* raw);

  /* Under a Hold: resolves the pages again when a mapping went away since the last time;
   * false when a page is no longer mapped. */
  bool resolve();

  /* Copies between the ring at `pos` and adapter memory, after a resolve(). */
  void read(uint32_t pos, void* dst, size_t len) const;
  void write(uint32_t pos, const void* src, size_t len) const;
  /* Whether [pos, pos + len) lies in adjacent memory, so that at(pos) reaches all of it. */
  bool in_one_piece(uint32_t pos, size_t len) const
  {
    return (pos & piecemask_) + len <= piecemask_ + 1;
  }
  /* The memory of the byte at `pos`, a position inside the ring; after resolve(). */
  unsigned char* at(uint32_t pos) const { return host_[pos >> pageshift_] + (pos & pagemask_); }
  /* The word at a position that is a multiple of 4 (it never straddles a page); after
   * resolve(). */
  uint32_t word(uint32_t pos) const
  {
    uint32_t w;
    std::memcpy(&w, at(pos & sizemask_), sizeof w);
    return w;
  }

  uint32_t size() const { return sizemask_ + 1; }
  uint32_t wrap(uint64_t pos) const { return uint32_t(pos) & sizemask_; }

  /* A position the ring's reader or writer may hold: inside the ring and a multiple of 4. */
  bool valid_index(uint32_t pos) const { return pos <= sizemask_ && (pos & 3) == 0; }

  /* Free bytes for the writer (one word always stays empty) and queued bytes for the reader. */
  uint32_t free_bytes(uint32_t in, uint32_t out) const { return (out - in - 4) & sizemask_; }
  uint32_t queued_bytes(uint32_t in, uint32_t out) const { return (in - out) & sizemask_; }

 private:
  template <typename Access>
  void split(uint32_t pos, size_t len, Access access) const;

  const vkk::BusSpace* bus_ = nullptr;
  uint32_t npages_ = 0;
  uint32_t pagemask_ = 0;
  uint32_t pageshift_ = 0;
  uint32_t sizemask_ = 0;
  std::array<uint32_t, kMaxPages> page_{};        // bus address of each page
  std::array<unsigned char*, kMaxPages> host_{};  // its memory, as of generation_
  uint64_t generation_ = ~0ull;                   // the bus generation host_ was resolved at
  uint32_t piecemask_ = 0;  // what one piece of memory holds, less one: the whole ring when
                            // every page follows the one before in memory, else a page
};

}  // namespace vka
