/*
 * Internals shared by the files of the DXB library: index-word access, message word
 * layout, the block accounting common to the writer and the reader, callback slots and the
 * receive-ring message check. Never included outside dxb/.
 */
#pragma once

#include "dxb.h"

/*
 * Ring index words live in DMA memory that the adapter reads and writes concurrently. A
 * writer stores its index with release after the message bytes, so a peer's acquire load
 * that sees the new index also sees every byte before it.
 */
inline uint32_t dxb_load_index(const uint32_t *word)
{
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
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
 * so a word never straddles a page: one load or store, without the page-split copy. A
 * position off that grid (only a broken index gives one) goes through the split copy.
 */
inline uint32_t dxb_get_word(Dxbbuf_t *buf, uint32_t pos)
{
  uint32_t word;
  if ((pos & 3) != 0)
    dxb_copy_from_buf(&word, sizeof word, buf, pos, sizeof word);
  else
    __builtin_memcpy(&word, dxb_ring_addr(buf, pos), sizeof word);
  return word;
}

/* Stores a word at pos and returns the position after it. */
inline uint32_t dxb_put_word(Dxbbuf_t *buf, uint32_t pos, uint32_t word)
{
  if ((pos & 3) != 0)
    return dxb_copy_to_buf_no_sync(buf, pos, &word, sizeof word);
  __builtin_memcpy(dxb_ring_addr(buf, pos), &word, sizeof word);
  return (pos + sizeof word) & buf->sizemask;
}

/* Host address of ring byte pos and how many of want bytes lie there before the page end;
 * NULL with *len 0 when want is 0 or less. */
void *dxb_peek_at(Dxbbuf_t *buf, uint32_t pos, int want, int *len);

/*
 * Accounts n bytes of the current message's blocks at *pos of ring q (control block first,
 * then data block), rounding *pos up to 4 at each block completed here; with clear_pad the
 * pad bytes are zeroed on the way (the transmit ring). 0, or -13 when n exceeds the rest.
 */
int dxb_q_confirm(Dxbq_t *q, int32_t *pos, int n, int clear_pad);

/* Accounts n bytes of one block (done/declared of q), as dxb_q_confirm does. */
void dxb_q_account(Dxbq_t *q, int32_t *pos, int n, int32_t *done, int32_t declared, int clear_pad);

/* Frees a channel number: open bit, limits, pending credits, staging rings. */
void dxb_chan_free(Dxb_t *dxb, int chan);

/* Releases both staging rings of a channel. */
void dxb_chan_release_staging(Dxbchan_t *ch);

/* Whether the channel's number is taken (opening, open or closing). */
inline bool dxb_chan_in_use(const Dxb_t *dxb, int chan)
{
  return (dxb->openmap[chan / 32] >> (chan % 32) & 1) != 0;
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
  uint32_t word0, word1;
} Dxbrxmsg_t;

/*
 * Reads the receive ring's indices and the header at out once each and checks them: 1 and
 * *m filled in; 0 the ring is empty; -22 the adapter broke the protocol (traced, the object
 * is marked broken).
 */
int dxb_rx_peek_msg(Dxb_t *dxb, Dxbrxmsg_t *m);
