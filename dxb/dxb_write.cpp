/*
 * DXB message writers on the transmit ring: block messages (DATA, CDATA, IOCTL and its
 * acknowledgement) built in steps and published by dxb_write_done, and immediate messages
 * written and published in one call. Pad bytes after each block are cleared.
 * Called under the adapter's board lock, each message built within one hold of it.
 */
#include <cstring>

#include "dxb_impl.h"

/* ---- Block messages ---- */

/* Writes a block message's header words at in; returns the position after them. */
static uint32_t dxb_put_header(Dxbq_t *q, uint32_t word0, int two_words, uint32_t word1)
{
  uint32_t pos = dxb_put_word(&q->buf, dxb_load_own_index(&q->in), word0);
  return two_words ? dxb_put_word(&q->buf, pos, word1) : pos;
}

/*
 * Writes the header of a block message at in and makes it the one under construction. The
 * ring record is read again after the header: a word written byte by byte (off the word
 * grid) may have changed any memory as far as the compiler knows, a word-wide one changes no
 * pointer, so the message's later steps find the record's fields in registers.
 */
static int dxb_start(Dxb_t *dxb, int chan, uint32_t word0, int two_words, int ctrl_len,
                     int data_len, int nocharge)
{
  if (ctrl_len < 0 || ctrl_len > DXB_MAXLEN || data_len < 0 || data_len > DXB_MAXLEN)
    return DXB_ERR_LENGTH;
  uint32_t pos = dxb_put_header(dxb->txq, word0, two_words, dxb_word1(ctrl_len, data_len));
  Dxbq_t *q = dxb->txq;
  q->wpos = int32_t(pos);
  q->chan = chan;
  q->nocharge = nocharge;
  q->ctrl_len = ctrl_len;
  q->ctrl_done = 0;
  q->data_len = data_len;
  q->data_done = 0;
  return DXB_OK;
}

int dxb_data(Dxb_t *dxb, int chan, int len)
{
  return dxb_start(dxb, chan, dxb_word0(DXB_DATA, chan, len), 0, 0, len, 0);
}

int dxb_cdata(Dxb_t *dxb, int chan, int flag, int ctrl_len, int data_len)
{
  return dxb_start(dxb, chan, dxb_word0(DXB_CDATA, chan, flag), 1, ctrl_len, data_len, flag != 0);
}

int dxb_ioctl(Dxb_t *dxb, int chan, int command, int data_len)
{
  return dxb_start(dxb, chan, dxb_word0(DXB_IOCTL, chan, command), 1, 0, data_len, 1);
}

int dxb_ioctlack(Dxb_t *dxb, int chan, int command, int data_len, int err)
{
  const uint16_t status[2] = {uint16_t(err != 0 ? DXB_STATUS_REFUSED : 0), uint16_t(err)};
  int rc = dxb_start(dxb, chan, dxb_word0(DXB_IOCTL, chan, command), 1, sizeof status, data_len, 1);
  return rc != DXB_OK ? rc : dxb_write_ctrl_block(dxb, status, sizeof status);
}

/*
 * Copies one block's bytes at wpos, accounted first (nothing of the message is visible
 * before dxb_write_done). Bytes beyond the declared length are not copied (the room checked
 * for the message ends there); they are still counted, so that the spoilt message cannot be
 * published.
 */
static int dxb_write_block(Dxbq_t *q, const void *src, int len, int32_t *done, int32_t declared)
{
  if (q->wpos < 0)
    return DXB_ERR_NOMSG;
  if (len < 0)
    return DXB_ERR_LENGTH;
  int rest = declared - *done;
  int n = len < rest ? len : (rest > 0 ? rest : 0);
  uint32_t pos = uint32_t(q->wpos);
  int32_t counted = *done;
  dxb_q_account(q, &q->wpos, n, &counted, declared, 1);
  *done = counted + (len - n);
  int rc = n == len ? DXB_OK : DXB_ERR_LENGTH;
  dxb_ring_put(&q->buf, pos, src, n);
  return rc;
}

int dxb_write_ctrl_block(Dxb_t *dxb, const void *src, int len)
{
  Dxbq_t *q = dxb->txq;
  return dxb_write_block(q, src, len, &q->ctrl_done, q->ctrl_len);
}

/* The control block must be complete first: data written earlier would land in its room. */
int dxb_write_data_block(Dxb_t *dxb, const void *src, int len)
{
  Dxbq_t *q = dxb->txq;
  if (q->wpos >= 0 && q->ctrl_done != q->ctrl_len)
    return DXB_ERR_LENGTH;
  return dxb_write_block(q, src, len, &q->data_done, q->data_len);
}

int dxb_write_done(Dxb_t *dxb)
{
  Dxbq_t *q = dxb->txq;
  if (q->wpos < 0)
    return DXB_ERR_NOMSG;
  if (q->ctrl_done != q->ctrl_len || q->data_done != q->data_len)
    return DXB_ERR_LENGTH;
  if (!q->nocharge) {
    Dxbchan_t *ch = &dxb->chan[q->chan];
    ch->credits -= q->ctrl_len + q->data_len + ch->adapter_fixed_cost;
  }
  /* The message bytes, pads included, are all written: publish them. */
  dxb_publish_index(&q->in, uint32_t(q->wpos));
  q->wpos = -1;
  return DXB_OK;
}

void *dxb_peek_ctrl_write(Dxb_t *dxb, int *len)
{
  Dxbq_t *q = dxb->txq;
  int rest = q->wpos < 0 ? 0 : q->ctrl_len - q->ctrl_done;
  return dxb_peek_at(&q->buf, uint32_t(q->wpos), rest, len);
}

void *dxb_peek_data_write(Dxb_t *dxb, int *len)
{
  Dxbq_t *q = dxb->txq;
  int rest = q->wpos < 0 || q->ctrl_done != q->ctrl_len ? 0 : q->data_len - q->data_done;
  return dxb_peek_at(&q->buf, uint32_t(q->wpos), rest, len);
}

int dxb_peek_wconfirm(Dxb_t *dxb, int n)
{
  Dxbq_t *q = dxb->txq;
  if (q->wpos < 0)
    return DXB_ERR_NOMSG;
  return dxb_q_confirm(q, &q->wpos, n, 1);
}

/* ---- Immediate messages ---- */

static int dxb_room(Dxb_t *dxb, int need)
{
  return dxb_bytes_free(dxb->txq) < need ? DXB_ERR_NOSPACE : DXB_OK;
}

/* Appends len bytes and their cleared pad at pos; returns the position after them. */
static uint32_t dxb_put_padded(Dxbbuf_t *buf, uint32_t pos, const void *src, int len)
{
  static const unsigned char zeros[4] = {};
  pos = dxb_copy_to_buf_no_sync(buf, pos, src, len);
  return dxb_copy_to_buf_no_sync(buf, pos, zeros, dxb_round4(len) - len);
}

/*
 * Writes a whole message at in and publishes it: the first word, then (nwords 2) the second
 * word and two padded blocks. The caller has checked the room.
 */
static void dxb_send(Dxb_t *dxb, uint32_t word0, int nwords, uint32_t word1, const void *blk1,
                     int len1, const void *blk2, int len2)
{
  Dxbq_t *q = dxb->txq;
  uint32_t pos = dxb_load_own_index(&q->in);
  pos = dxb_put_word(&q->buf, pos, word0);
  if (nwords == 2) {
    pos = dxb_put_word(&q->buf, pos, word1);
    pos = dxb_put_padded(&q->buf, pos, blk1, len1);
    pos = dxb_put_padded(&q->buf, pos, blk2, len2);
  }
  /* Every byte of the message is written before in moves past it. */
  dxb_publish_index(&q->in, pos);
}

/* A message carrying a name with its NUL and extra data (OPEN, PUSH). */
static int dxb_send_named(Dxb_t *dxb, uint32_t word0, const char *name, const void *extra,
                          int extra_len)
{
  int name_len = int(std::strlen(name)) + 1;
  if (name_len > DXB_MAXLEN || extra_len < 0 || extra_len > DXB_MAXLEN)
    return DXB_ERR_LENGTH;
  dxb_send(dxb, word0, 2, dxb_word1(name_len, extra_len), name, name_len, extra, extra_len);
  return DXB_OK;
}

static int dxb_named_room(Dxb_t *dxb, const char *name, int extra_len)
{
  return dxb_space_avail(dxb, 0, int(std::strlen(name)) + 1, extra_len, 1);
}

int dxb_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra, int extra_len)
{
  if (!dxb->openside)
    return DXB_ERR_NOTOPENER;
  int rc = dxb_named_room(dxb, service, extra_len);
  if (rc != DXB_OK)
    return rc;
  int chan = find_openmap_zero(dxb->openmap);
  if (chan < 0)
    return DXB_ERR_NOCHAN;
  rc = dxb_send_named(dxb, dxb_word0(DXB_OPEN, chan, host_fixed_cost & 0xFF), service, extra,
                      extra_len);
  if (rc != DXB_OK)
    return rc;
  set_openmap_bit(dxb->openmap, chan);
  find_openmap_limits(dxb);
  Dxbchan_t *ch = &dxb->chan[chan];
  ch->credits = 0;
  ch->pending = 0;
  ch->return_level = 0;
  ch->adapter_fixed_cost = 0;
  ch->host_fixed_cost = host_fixed_cost;
  for (Dxbcb_t &cb : ch->cb)
    cb.fn = nullptr;
  ch->rxbuf = nullptr;
  ch->dxbuf = nullptr;
  return chan;
}

int dxb_close(Dxb_t *dxb, int chan)
{
  if (!dxb->openside)
    return DXB_ERR_NOTOPENER;
  if (dxb_room(dxb, 4) != DXB_OK)
    return DXB_ERR_NOSPACE;
  dxb_send(dxb, dxb_word0(DXB_CLOSE, chan, 0), 1, 0, nullptr, 0, nullptr, 0);
  return DXB_OK;
}

int dxb_credit_award(Dxb_t *dxb, int chan, int n)
{
  if (n < 0)
    return DXB_ERR_LENGTH;
  int pieces = (n + DXB_MAXLEN - 1) / DXB_MAXLEN;
  if (dxb_room(dxb, 4 * pieces) != DXB_OK)
    return DXB_ERR_NOSPACE;
  Dxbq_t *q = dxb->txq;
  uint32_t pos = dxb_load_own_index(&q->in);
  for (int left = n; left > 0; left -= DXB_MAXLEN) {
    uint32_t word0 = dxb_word0(DXB_CREDIT, chan, left < DXB_MAXLEN ? left : DXB_MAXLEN);
    pos = dxb_put_word(&q->buf, pos, word0);
  }
  /* All CREDIT words are written before in moves past them. */
  dxb_publish_index(&q->in, pos);
  dxb->chan[chan].pending -= n;
  return DXB_OK;
}

int dxb_cancel(Dxb_t *dxb, int chan, int code)
{
  if (dxb_room(dxb, 4) != DXB_OK)
    return DXB_ERR_NOSPACE;
  dxb_send(dxb, dxb_word0(DXB_CANCEL, chan, code), 1, 0, nullptr, 0, nullptr, 0);
  return DXB_OK;
}

/* A two-word message without blocks (LINK, UNLINK, POP, FLUSH). */
static int dxb_send_short(Dxb_t *dxb, uint32_t word0)
{
  if (!dxb->openside)
    return DXB_ERR_NOTOPENER;
  if (dxb_room(dxb, 8) != DXB_OK)
    return DXB_ERR_NOSPACE;
  dxb_send(dxb, word0, 2, 0, nullptr, 0, nullptr, 0);
  return DXB_OK;
}

int dxb_link(Dxb_t *dxb, int chan, int arg)
{
  return dxb_send_short(dxb, dxb_word0(DXB_LINK, chan, arg));
}

int dxb_unlink(Dxb_t *dxb, int chan, int arg)
{
  return dxb_send_short(dxb, dxb_word0(DXB_UNLINK, chan, arg));
}

int dxb_pop(Dxb_t *dxb, int chan)
{
  return dxb_send_short(dxb, dxb_word0(DXB_POP, chan, 0));
}

int dxb_flush(Dxb_t *dxb, int chan, int a, int b)
{
  return dxb_send_short(dxb, dxb_word0(DXB_FLUSH, chan, (a & 0xFF) | (b & 0xFF) << 8));
}

int dxb_push(Dxb_t *dxb, int chan, const char *name, const void *extra, int extra_len)
{
  if (!dxb->openside)
    return DXB_ERR_NOTOPENER;
  int rc = dxb_named_room(dxb, name, extra_len);
  if (rc != DXB_OK)
    return rc;
  return dxb_send_named(dxb, dxb_word0(DXB_PUSH, chan, 0), name, extra, extra_len);
}
