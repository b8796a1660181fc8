/*
 * DXB ring access for the adapter firmware: geometry checks on the host's descriptor, the
 * pages resolved once per bus generation, and page-split copies. Runs on the thread that
 * drives the DXB peer.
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
  npages_ = npages;
  generation_ = ~0ull;
  pagemask_ = pagesize - 1;
  pageshift_ = uint32_t(std::countr_zero(pagesize));
  sizemask_ = size - 1;
  return true;
}

bool BusRing::resolve()
{
  uint64_t now = bus_->generation();
  if (now == generation_)
    return true;
  bool adjacent = true;
  for (uint32_t i = 0; i < npages_; i++) {
    host_[i] = static_cast<unsigned char*>(bus_->translate_held(page_[i], pagemask_ + 1));
    if (host_[i] == nullptr)
      return false;
    adjacent = adjacent && (i == 0 || host_[i] == host_[i - 1] + pagemask_ + 1);
  }
  piecemask_ = adjacent ? sizemask_ : pagemask_;
  generation_ = now;
  return true;
}

/* Calls access(memory, offset into the caller's buffer, length) once per piece: to the page
 * end, or to the ring end when the pages lie in adjacent memory. */
template <typename Access>
void BusRing::split(uint32_t pos, size_t len, Access access) const
{
  size_t done = 0;
  pos &= sizemask_;
  while (done < len) {
    size_t room = piecemask_ + 1 - (pos & piecemask_);
    size_t piece = std::min<size_t>(len - done, room);
    access(at(pos), done, piece);
    done += piece;
    pos = wrap(uint64_t(pos) + piece);
  }
}

void BusRing::read(uint32_t pos, void* dst, size_t len) const
{
  auto out = static_cast<unsigned char*>(dst);
  split(pos, len,
        [&](const unsigned char* p, size_t off, size_t n) { std::memcpy(out + off, p, n); });
}

void BusRing::write(uint32_t pos, const void* src, size_t len) const
{
  auto in = static_cast<const unsigned char*>(src);
  split(pos, len, [&](unsigned char* p, size_t off, size_t n) { std::memcpy(p, in + off, n); });
}

}  // namespace vka
