/*
 * The library's ring helpers (the copies themselves are inline in dxb_impl.h, for the
 * writer's and the reader's own use). Every position is taken modulo the ring size and every
 * copy splits at page ends (except between pages that follow each other in memory) and at
 * the ring end, so nothing outside the ring's pages is ever touched whatever position a
 * caller passes.
 * Called under the adapter's board lock.
 */
#include <cstring>

#include "dxb_impl.h"

uint32_t dxb_copy_to_buf_no_sync(Dxbbuf_t *buf, uint32_t pos, const void *src, int len)
{
  return dxb_ring_put(buf, pos, src, len);
}

/* The rings lie in coherent DMA memory: nothing to synchronise. */
uint32_t dxb_copy_to_buf_sync(Dxbbuf_t *buf, uint32_t pos, const void *src, int len)
{
  return dxb_copy_to_buf_no_sync(buf, pos, src, len);
}

uint32_t dxb_copy_from_buf(void *dst, int dst_size, Dxbbuf_t *buf, uint32_t pos, int len)
{
  auto to = static_cast<unsigned char *>(dst);
  uint32_t end = (pos + uint32_t(len > 0 ? len : 0)) & buf->sizemask;
  int copy = dst == nullptr ? 0 : (len < dst_size ? len : dst_size);
  pos &= buf->sizemask;
  while (copy > 0) {
    int n;
    const unsigned char *from = dxb_piece(buf, pos, copy, &n);
    std::memcpy(to, from, size_t(n));
    to += n;
    copy -= n;
    pos = (pos + uint32_t(n)) & buf->sizemask;
  }
  return end;
}

void *dxb_buf_vaddr(Dxbbuf_t *buf, uint32_t pos)
{
  return dxb_ring_addr(buf, pos);
}

uint32_t dxb_data0(Dxbbuf_t *buf, uint32_t pos)
{
  return dxb_get_word(buf, pos);
}

int rightmost_one(uint32_t x)
{
  return x == 0 ? 32 : __builtin_ctz(x);
}
