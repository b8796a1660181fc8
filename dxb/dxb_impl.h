/*
 * Internals shared by the files of the DXB library: index-word access, message word
 * layout, ring addresses and copies, the block accounting common to the writer and the
 * reader, callback slots and the receive-ring message check. Never included outside dxb/.
 */
#pragma once

#include "dxb.h"

/* A path taken only when the other side broke the protocol: kept out of its callers. */
#define DXB_COLD __attribute__((cold, noinline))
/* A step of the per-message path, inlined where the compiler would keep it out of line. */
#define DXB_INLINE __attribute__((always_inline)) inline

/*
 * Ring index words live in DMA memory that the adapter reads and writes concurrently. A
 * writer stores its index with release after the message bytes, so a peer's acquire load
 * that sees the new index also sees every byte before it.
 */
inline uint32_t dxb_load_index(const uint32_t *word)
{
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

/*
 * A ring's own index word (the transmit ring's in, the receive ring's out): only this side
 * stores it, under the board lock, so a relaxed load reads the last value stored. It orders
 * nothing, so what the caller loaded before it stays valid after it.
 */
inline uint32_t dxb_load_own_index(const uint32_t *word)
{
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}

inline void dxb_publish_index(uint32_t *word, uint32_t value)
{
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

inline int dxb_round4(int x)
{
  return (x + 3) & ~3;
}

/* First word: type, channel, 16-bit argument; second word: control and data lengths. */
inline uint32_t dxb_word0(int type, int chan, int arg)
{
  return uint32_t(type & 0xFF) | uint32_t(chan & 0xFF) << 8 | uint32_t(arg & 0xFFFF) << 16;
}

inline uint32_t dxb_word1(int ctrl_len, int data_len)
{
  return uint32_t(ctrl_len & 0xFFFF) | uint32_t(data_len & 0xFFFF) << 16;
}

constexpr int DXB_MAXLEN = 0xFFFF; /* the widest length a message word carries */

/* Host address of ring byte pos (taken modulo the ring size). */
inline unsigned char *dxb_ring_addr(Dxbbuf_t *buf, uint32_t pos)
{
  pos &= buf->sizemask;
  return static_cast<unsigned char *>(buf->page[pos >> buf->pageshift].virt) +
         (pos & buf->pagemask);
}

/*
 * Message words sit at positions that are multiples of 4 and pages hold at least 4 bytes,
 * so a word never straddles a page: one load or store (dxb_word_at, for a position known to
 * be on that grid). A position off that grid (only a broken index gives one) is taken byte
 * by byte, each byte on its own page and within the ring.
 */
inline uint32_t dxb_word_at(Dxbbuf_t *buf, uint32_t pos)
{
  uint32_t word;
  __builtin_memcpy(&word, dxb_ring_addr(buf, pos), sizeof word);
  return word;
}

inline uint32_t dxb_get_word(Dxbbuf_t *buf, uint32_t pos)
{
  if ((pos & 3) == 0)
    return dxb_word_at(buf, pos);
  uint32_t word;
  auto to = reinterpret_cast<unsigned char *>(&word);
  for (uint32_t i = 0; i < sizeof word; i++)
    to[i] = *dxb_ring_addr(buf, pos + i);
  return word;
}

/*
 * Stores a word at pos and returns the position after it. On the grid the word is stored as
 * a word (pages are aligned): such a store cannot change a pointer, so the caller's pointers
 * to the library's records need no reloading after it.
 */
inline uint32_t dxb_put_word(Dxbbuf_t *buf, uint32_t pos, uint32_t word)
{
  uint32_t next = (pos + sizeof word) & buf->sizemask;
  if ((pos & 3) == 0) {
    *reinterpret_cast<uint32_t *>(dxb_ring_addr(buf, pos)) = word;
  } else {
    unsigned char from[sizeof word];
    __builtin_memcpy(from, &word, sizeof word);
    for (uint32_t i = 0; i < sizeof word; i++)
      *dxb_ring_addr(buf, pos + i) = from[i];
  }
  return next;
}

/*
 * The piece of memory at ring byte pos (below the ring size): its address, and in *n how
 * many of len bytes lie in it: to the page end, and on over each following page that lies
 * right after the one before it in memory, up to the ring end.
 */
inline unsigned char *dxb_piece(const Dxbbuf_t *buf, uint32_t pos, int len, int *n)
{
  const Dxbpage_t *page = &buf->page[pos >> buf->pageshift];
  const Dxbpage_t *last = &buf->page[buf->npages - 1];
  auto at = static_cast<unsigned char *>(page->virt) + (pos & buf->pagemask);
  auto end = static_cast<unsigned char *>(page->virt) + buf->pagesize;
  while (end - at < len && page != last && (++page)->virt == end)
    end += buf->pagesize;
  *n = end - at < len ? int(end - at) : len;
  return at;
}

/* Copies len bytes into the ring at pos (taken modulo the ring size), piece by piece;
 * returns the position after them. */
inline uint32_t dxb_ring_put(Dxbbuf_t *buf, uint32_t pos, const void *src, int len)
{
  auto from = static_cast<const unsigned char *>(src);
  pos &= buf->sizemask;
  while (len > 0) {
    int n;
    unsigned char *to = dxb_piece(buf, pos, len, &n);
    __builtin_memcpy(to, from, size_t(n));
    from += n;
    len -= n;
    pos = (pos + uint32_t(n)) & buf->sizemask;
  }
  return pos;
}

/* Host address of ring byte pos and how many of want bytes lie there before the page end;
 * NULL with *len 0 when want is 0 or less. */
inline void *dxb_peek_at(Dxbbuf_t *buf, uint32_t pos, int want, int *len)
{
  if (want <= 0) {
    *len = 0;
    return nullptr;
  }
  int room = int(buf->pagesize - (pos & buf->pagemask));
  *len = want < room ? want : room;
  return dxb_ring_addr(buf, pos);
}

/* Zeroes the pad bytes from pos up to the next multiple of 4; they share pos's word, and so
 * its page. */
inline void dxb_clear_pad(Dxbbuf_t *buf, uint32_t pos)
{
  unsigned char *p = dxb_ring_addr(buf, pos);
  for (uint32_t pad = (0u - pos) & 3; pad != 0; pad--)
    *p++ = 0;
}

/*
 * Accounts n bytes of one block of the current message (done/declared of q) at *pos of ring
 * q, rounding *pos up to 4 when the block is completed here; with clear_pad the pad bytes
 * are zeroed on the way (the transmit ring).
 */
inline void dxb_q_account(Dxbq_t *q, int32_t *pos, int n, int32_t *done, int32_t declared,
                          int clear_pad)
{
  uint32_t p = (uint32_t(*pos) + uint32_t(n)) & q->buf.sizemask;
  *done += n;
  if (n > 0 && *done == declared) {
    if (clear_pad)
      dxb_clear_pad(&q->buf, p);
    p = (p + 3) & q->buf.alignmask;
  }
  *pos = int32_t(p);
}

/*
 * Accounts n bytes of the current message's blocks at *pos (control block first, then data
 * block), as dxb_q_account does; a block that takes none of them is left alone (*pos lies
 * inside the ring already). 0, or -13 when n exceeds the rest.
 */
inline int dxb_q_confirm(Dxbq_t *q, int32_t *pos, int n, int clear_pad)
{
  int ctrl_rest = q->ctrl_len - q->ctrl_done;
  int data_rest = q->data_len - q->data_done;
  if (n < 0 || ctrl_rest < 0 || data_rest < 0 || n > ctrl_rest + data_rest)
    return DXB_ERR_NOMSG;
  if (ctrl_rest != 0) {
    int c = n < ctrl_rest ? n : ctrl_rest;
    dxb_q_account(q, pos, c, &q->ctrl_done, q->ctrl_len, clear_pad);
    n -= c;
  }
  if (n != 0)
    dxb_q_account(q, pos, n, &q->data_done, q->data_len, clear_pad);
  return DXB_OK;
}

/* Frees a channel number: open bit, limits, pending credits, staging rings. */
void dxb_chan_free(Dxb_t *dxb, int chan);

/* Releases both staging rings of a channel. */
void dxb_chan_release_staging(Dxbchan_t *ch);

/* Whether the channel's number is taken (opening, open or closing). */
inline bool dxb_chan_in_use(const Dxb_t *dxb, int chan)
{
  return (dxb->openmap[unsigned(chan) / 32] >> (unsigned(chan) % 32) & 1) != 0;
}

inline Dxbcb_t *dxb_cb(Dxb_t *dxb, int chan, int slot)
{
  return &dxb->chan[chan].cb[slot];
}

/* The message at the receive ring's out, checked against what the adapter published. */
typedef struct {
  uint32_t pos; /* ring position of the first word */
  uint32_t len; /* whole message with pads */
  int type, chan, arg;
  int hdr_len; /* 4 or 8 */
  int ctrl_len, data_len;
} Dxbrxmsg_t;

/*
 * Reads the receive ring's indices and the header at out once each and checks them: 1 and
 * *m filled in; 0 the ring is empty; -22 the adapter broke the protocol (traced, the object
 * is marked broken).
 */
int dxb_rx_peek_msg(Dxb_t *dxb, Dxbrxmsg_t *m);
