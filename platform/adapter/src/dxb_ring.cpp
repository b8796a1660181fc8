/*
 * DXB ring access for the adapter firmware: geometry checks on the host's descriptor and
 * page-split copies over the simulated bus. Runs on the thread that drives the DXB peer.
 */
#include "vka/dxb_ring.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vka {

namespace {

/* Geometry words of one ring in the descriptor, in their order there. */
enum GeometryWord { kNpages, kPagesize, kPagemask, kPageshift, kSize, kSizemask, kAlignmask };

uint32_t word_at(const unsigned char* raw, size_t index)
{
  uint32_t w;
  std::memcpy(&w, raw + 4 * index, 4);
  return w;
}

}  // namespace

bool BusRing::decode(const vkk::BusSpace& bus, const unsigned char* raw)
{
  uint32_t npages = word_at(raw, kNpages);
  uint32_t pagesize = word_at(raw, kPagesize);
  uint32_t size = word_at(raw, kSize);
  if (npages == 0 || npages > kMaxPages || pagesize < 4 || !std::has_single_bit(pagesize))
    return false;
  if (uint64_t(npages) * pagesize != size || !std::has_single_bit(size))
    return false;
  if (word_at(raw, kPagemask) != pagesize - 1 ||
      word_at(raw, kPageshift) != uint32_t(std::countr_zero(pagesize)) ||
      word_at(raw, kSizemask) != size - 1 || word_at(raw, kAlignmask) != ((size - 1) & ~3u))
    return false;
  for (uint32_t i = 0; i < npages; i++) {
    uint32_t addr = word_at(raw + kHeaderBytes, 2 * i);
    if (bus.translate(addr, pagesize) == nullptr)
      return false;
    page_[i] = addr;
  }
  bus_ = &bus;
  pagemask_ = pagesize - 1;
  pageshift_ = uint32_t(std::countr_zero(pagesize));
  sizemask_ = size - 1;
  return true;
}

/* Calls access(bus address, offset into the caller's buffer, length) once per page piece. */
template <typename Access>
bool BusRing::split(uint32_t pos, size_t len, Access access) const
{
  size_t done = 0;
  pos &= sizemask_;
  while (done < len) {
    size_t piece = std::min<size_t>(len - done, pagemask_ + 1 - (pos & pagemask_));
    if (!access(page_[pos >> pageshift_] + (pos & pagemask_), done, piece))
      return false;
    done += piece;
    pos = wrap(uint64_t(pos) + piece);
  }
  return true;
}

bool BusRing::read(uint32_t pos, void* dst, size_t len) const
{
  auto out = static_cast<unsigned char*>(dst);
  return split(pos, len,
               [&](uint32_t addr, size_t off, size_t n) { return bus_->read(addr, out + off, n); });
}

bool BusRing::write(uint32_t pos, const void* src, size_t len) const
{
  auto in = static_cast<const unsigned char*>(src);
  return split(pos, len,
               [&](uint32_t addr, size_t off, size_t n) { return bus_->write(addr, in + off, n); });
}

}  // namespace vka
