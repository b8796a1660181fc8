/*
 * Ring copy helpers and the block accounting shared by the writer and the reader. Every
 * position is taken modulo the ring size and every copy splits at page ends (except between
 * pages that follow each other in memory) and at the ring end, so nothing outside the ring's
 * pages is ever touched whatever position a caller passes.
 * Called under the adapter's board lock.
 */
#include <cstring>

#include "dxb_impl.h"

/* How many of len bytes from pos lie in one piece of memory: to the page end, and on over
 * each following page that lies right after the one before it, up to the ring end. */
static int dxb_piece(const Dxbbuf_t *buf, uint32_t pos, int len)
{
  uint32_t page = pos >> buf->pageshift;
  int n = int(buf->pagesize - (pos & buf->pagemask));
  while (n < len && page + 1 < buf->npages &&
         static_cast<unsigned char *>(buf->page[page + 1].virt) ==
             static_cast<unsigned char *>(buf->page[page].virt) + buf->pagesize) {
    page++;
    n += int(buf->pagesize);
  }
  return n < len ? n : len;
}

uint32_t dxb_copy_to_buf_no_sync(Dxbbuf_t *buf, uint32_t pos, const void *src, int len)
{
  auto from = static_cast<const unsigned char *>(src);
  pos &= buf->sizemask;
  while (len > 0) {
    uint32_t off = pos & buf->pagemask;
    int n = dxb_piece(buf, pos, len);
    std::memcpy(static_cast<unsigned char *>(buf->page[pos >> buf->pageshift].virt) + off, from,
                size_t(n));
    from += n;
    len -= n;
    pos = (pos + uint32_t(n)) & buf->sizemask;
  }
  return pos;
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
    uint32_t off = pos & buf->pagemask;
    int n = dxb_piece(buf, pos, copy);
    std::memcpy(to, static_cast<const unsigned char *>(buf->page[pos >> buf->pageshift].virt) + off,
                size_t(n));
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

void *dxb_peek_at(Dxbbuf_t *buf, uint32_t pos, int want, int *len)
{
  if (want <= 0) {
    *len = 0;
    return nullptr;
  }
  int room = int(buf->pagesize - (pos & buf->pagemask));
  *len = want < room ? want : room;
  return dxb_buf_vaddr(buf, pos);
}

void dxb_q_account(Dxbq_t *q, int32_t *pos, int n, int32_t *done, int32_t declared, int clear_pad)
{
  static const unsigned char zeros[4] = {};
  uint32_t p = (uint32_t(*pos) + uint32_t(n)) & q->buf.sizemask;
  *done += n;
  if (n > 0 && *done == declared) {
    uint32_t pad = ((p + 3) & ~3u) - p;
    if (clear_pad && pad != 0)
      dxb_copy_to_buf_no_sync(&q->buf, p, zeros, int(pad));
    p = (p + 3) & q->buf.alignmask;
  }
  *pos = int32_t(p);
}

int dxb_q_confirm(Dxbq_t *q, int32_t *pos, int n, int clear_pad)
{
  int ctrl_rest = q->ctrl_len - q->ctrl_done;
  int data_rest = q->data_len - q->data_done;
  if (n < 0 || ctrl_rest < 0 || data_rest < 0 || n > ctrl_rest + data_rest)
    return DXB_ERR_NOMSG;
  int c = n < ctrl_rest ? n : ctrl_rest;
  dxb_q_account(q, pos, c, &q->ctrl_done, q->ctrl_len, clear_pad);
  dxb_q_account(q, pos, n - c, &q->data_done, q->data_len, clear_pad);
  return DXB_OK;
}
