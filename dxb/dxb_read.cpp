/*
 * DXB readers and the poll: the receive dispatch that hands every message the adapter
 * published in the receive ring to its channel's callback, the readers those callbacks use,
 * and the rotating transmit poll that sends owed credits and wakes channel owners.
 * Called under the adapter's board lock from vkdxb's poll timer, interrupt and watchdog;
 * callbacks run with that lock held and may call the library again.
 *
 * Everything the adapter writes (the receive ring's index words, the message headers) is
 * read once and checked before use: a message must lie wholly within what the adapter
 * published; DATA, CDATA and CREDIT must name a channel in use, and a CREDIT must fit the
 * channel's count. The index words are read for a batch of the messages they show and
 * again after it, so that what the adapter publishes during a callback is read in the same
 * poll. An adapter that breaks these rules marks the object broken, which is traced once;
 * from then on the polls return at once.
 *
 * The receive ring has one reader at a time (dxb_poll): `reading` and `read_again` change
 * only under the board lock, which every caller holds.
 */
#include "dxb_host.h"
#include "dxb_impl.h"

/* ---- Readers ---- */

/* Copies and consumes up to len bytes of one block of the current message. */
static int dxb_read_block(Dxbq_t *q, void *dst, int dst_size, int len, int32_t *done,
                          int32_t declared)
{
  int rest = declared - *done;
  int n = len < 0 ? 0 : (len < rest ? len : rest);
  if (dst == nullptr)
    dst_size = 0;
  dxb_copy_from_buf(dst, n < dst_size ? n : dst_size, &q->buf, uint32_t(q->rpos), n);
  dxb_q_account(q, &q->rpos, n, done, declared, 0);
  return len < 0 || len > rest ? DXB_ERR_LENGTH : DXB_OK;
}

int dxb_read_ctrl_block(Dxb_t *dxb, void *dst, int dst_size, int len)
{
  Dxbq_t *q = dxb->rxq;
  return dxb_read_block(q, dst, dst_size, len, &q->ctrl_done, q->ctrl_len);
}

int dxb_read_data_block(Dxb_t *dxb, void *dst, int dst_size, int len)
{
  Dxbq_t *q = dxb->rxq;
  int skipped = DXB_OK;
  if (q->ctrl_done != q->ctrl_len) {
    dxb_read_block(q, nullptr, 0, q->ctrl_len - q->ctrl_done, &q->ctrl_done, q->ctrl_len);
    skipped = DXB_ERR_LENGTH;
  }
  int rc = dxb_read_block(q, dst, dst_size, len, &q->data_done, q->data_len);
  return rc != DXB_OK ? rc : skipped;
}

int dxb_read_done(Dxb_t *dxb)
{
  Dxbq_t *q = dxb->rxq;
  q->rpos = int32_t((uint32_t(q->rpos) + 3) & q->buf.alignmask);
  return DXB_OK;
}

const void *dxb_peek_ctrl_read(Dxb_t *dxb, int *len)
{
  Dxbq_t *q = dxb->rxq;
  return dxb_peek_at(&q->buf, uint32_t(q->rpos), q->ctrl_len - q->ctrl_done, len);
}

const void *dxb_peek_data_read(Dxb_t *dxb, int *len)
{
  Dxbq_t *q = dxb->rxq;
  int rest = q->ctrl_done != q->ctrl_len ? 0 : q->data_len - q->data_done;
  return dxb_peek_at(&q->buf, uint32_t(q->rpos), rest, len);
}

int dxb_peek_rconfirm(Dxb_t *dxb, int n)
{
  Dxbq_t *q = dxb->rxq;
  return dxb_q_confirm(q, &q->rpos, n, 0);
}

/* ---- Protocol breaks ---- */

static int dxb_rx_break(Dxb_t *dxb)
{
  dxb->broken = 1;
  return DXB_ERR_LENGTH;
}

/*
 * The traces of what the adapter broke, each followed by the break: -22. The checks end
 * with them, so that a check itself keeps nothing across a call.
 */
DXB_COLD static int dxb_rx_bad_index(Dxb_t *dxb, const char *name, uint32_t value)
{
  dxb_printf("dxb_rxpoll: q->%s=%x", name, value);
  return dxb_rx_break(dxb);
}

DXB_COLD static int dxb_rx_bad_type(Dxb_t *dxb, int type, uint32_t in, uint32_t out)
{
  dxb_printf("Unknown DXB message 0x%x in=%x out=%x", type, in, out);
  return dxb_rx_break(dxb);
}

DXB_COLD static int dxb_rx_bad_len(Dxb_t *dxb, int type, uint32_t len, uint32_t in, uint32_t out)
{
  dxb_printf("dxb_rxpoll: message 0x%x of %u bytes beyond in=%x out=%x", type, len, in, out);
  return dxb_rx_break(dxb);
}

/* ---- Receive dispatch ---- */

/* Reader state for a callback: the blocks it may read, rpos at the first unread byte. */
static void dxb_rx_expose(Dxbq_t *q, uint32_t pos, int ctrl_len, int ctrl_done, int data_len)
{
  q->rpos = int32_t(pos & q->buf.sizemask);
  q->ctrl_len = ctrl_len;
  q->ctrl_done = ctrl_done;
  q->data_len = data_len;
  q->data_done = 0;
}

/* An acknowledgement's status block: 0 accepted, else the error; *status as sent. */
static int dxb_rx_status(Dxbq_t *q, const Dxbrxmsg_t *m, int *status)
{
  uint16_t block[2] = {0, 0};
  int n = m->ctrl_len < int(sizeof block) ? m->ctrl_len : int(sizeof block);
  dxb_copy_from_buf(block, n, &q->buf, m->pos + uint32_t(m->hdr_len), n);
  *status = block[0];
  return block[0] == DXB_STATUS_REFUSED ? int(int16_t(block[1])) : 0;
}

template <typename Fn, typename... Args>
static void dxb_call(Dxb_t *dxb, int chan, int slot, Args... args)
{
  Dxbcb_t *cb = dxb_cb(dxb, chan, slot);
  if (cb->fn != nullptr)
    reinterpret_cast<Fn>(cb->fn)(dxb, chan, args..., cb->arg);
}

DXB_COLD static void dxb_rx_bad_chan(Dxb_t *dxb, int type, int chan)
{
  dxb_printf("dxb_rxpoll: message 0x%x for free chan %d", type, chan);
  dxb_rx_break(dxb);
}

/* DATA, CDATA and CREDIT mean nothing for a channel whose number is free; false: broken. */
DXB_INLINE static bool dxb_rx_chan_check(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  if (dxb_chan_in_use(dxb, m->chan))
    return true;
  dxb_rx_bad_chan(dxb, m->type, m->chan);
  return false;
}

DXB_INLINE static void dxb_rx_data(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  if (!dxb_rx_chan_check(dxb, m))
    return;
  dxb_rx_expose(dxb->rxq, m->pos + 4, 0, 0, m->data_len);
  dxb_call<Dxb_cb1_t>(dxb, m->chan, DXB_CB_DATA, m->data_len);
}

static void dxb_rx_cdata(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  if (!dxb_rx_chan_check(dxb, m))
    return;
  dxb_rx_expose(dxb->rxq, m->pos + 8, m->ctrl_len, 0, m->data_len);
  dxb_call<Dxb_cb3_t>(dxb, m->chan, DXB_CB_CDATA, m->arg, m->ctrl_len, m->data_len);
}

static void dxb_rx_ioctlack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  int status;
  int err = dxb_rx_status(dxb->rxq, m, &status);
  dxb_rx_expose(dxb->rxq, m->pos + 8 + uint32_t(dxb_round4(m->ctrl_len)), 0, 0, m->data_len);
  dxb_call<Dxb_cb3_t>(dxb, m->chan, DXB_CB_IOCTLACK, m->arg, m->data_len, err);
}

static void dxb_rx_linkack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  int status;
  int err = dxb_rx_status(dxb->rxq, m, &status);
  dxb_call<Dxb_cb2_t>(dxb, m->chan, DXB_CB_LINKACK, int(int16_t(status)), err);
}

static void dxb_rx_unlinkack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  int status;
  int err = dxb_rx_status(dxb->rxq, m, &status);
  dxb_call<Dxb_cb2_t>(dxb, m->chan, DXB_CB_UNLINKACK, m->arg, err);
}

/* flush, push and pop acknowledgements: the error alone. */
static void dxb_rx_errack(Dxb_t *dxb, const Dxbrxmsg_t *m, int slot)
{
  int status;
  int err = dxb_rx_status(dxb->rxq, m, &status);
  dxb_call<Dxb_cb1_t>(dxb, m->chan, slot, err);
}

static void dxb_rx_flushack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  dxb_rx_errack(dxb, m, DXB_CB_FLUSHACK);
}

static void dxb_rx_pushack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  dxb_rx_errack(dxb, m, DXB_CB_PUSHACK);
}

static void dxb_rx_popack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  dxb_rx_errack(dxb, m, DXB_CB_POPACK);
}

/* Credits beyond what the count holds break the protocol, as do credits for a free channel. */
static void dxb_rx_credit(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  Dxbchan_t *ch = &dxb->chan[m->chan];
  if (!dxb_rx_chan_check(dxb, m))
    return;
  if (int64_t(ch->credits) + m->arg > DXB_MAX_CREDITS) {
    dxb_printf("dxb_rxpoll: credit %d for chan %d holding %d", m->arg, m->chan, ch->credits);
    dxb_rx_break(dxb);
    return;
  }
  ch->credits += m->arg;
  ch->credit_arrived = 1;
}

/* A refusal always reaches the owner as a non-zero error: it frees the channel. */
static void dxb_rx_openack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  int status;
  int err = dxb_rx_status(dxb->rxq, m, &status);
  if (status == DXB_STATUS_REFUSED && err == 0)
    err = DXB_REFUSED_NOERR;
  dxb->chan[m->chan].adapter_fixed_cost = m->arg & 0xFF;
  dxb_call<Dxb_cb1_t>(dxb, m->chan, DXB_CB_OPENACK, err);
  if (status == DXB_STATUS_REFUSED)
    dxb_chan_free(dxb, m->chan);
}

static void dxb_rx_closeack(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  dxb_call<Dxb_cb0_t>(dxb, m->chan, DXB_CB_CLOSEACK);
  dxb_chan_free(dxb, m->chan);
  for (Dxbcb_t &cb : dxb->chan[m->chan].cb)
    cb.fn = nullptr;
}

static void dxb_rx_cancel(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  dxb_call<Dxb_cb1_t>(dxb, m->chan, DXB_CB_CANCEL, m->arg);
}

struct Dxbrxtype {
  int type;
  int words; /* header words */
  void (*handler)(Dxb_t *dxb, const Dxbrxmsg_t *m);
};

/* One row per type the adapter sends, in type order from DXB_DATA; no other type is known. */
static constexpr Dxbrxtype dxb_rx_types[] = {
    {DXB_DATA, 1, dxb_rx_data},        {DXB_CDATA, 2, dxb_rx_cdata},
    {DXB_IOCTL, 2, dxb_rx_ioctlack},   {DXB_LINK, 2, dxb_rx_linkack},
    {DXB_CREDIT, 1, dxb_rx_credit},    {DXB_FLUSH, 2, dxb_rx_flushack},
    {DXB_OPEN, 2, dxb_rx_openack},     {DXB_CLOSE, 1, dxb_rx_closeack},
    {DXB_UNLINK, 2, dxb_rx_unlinkack}, {DXB_CANCEL, 1, dxb_rx_cancel},
    {DXB_PUSH, 2, dxb_rx_pushack},     {DXB_POP, 2, dxb_rx_popack},
};
constexpr uint32_t DXB_RX_NTYPES = sizeof dxb_rx_types / sizeof dxb_rx_types[0];

static constexpr bool dxb_rx_types_in_order()
{
  for (uint32_t i = 0; i < DXB_RX_NTYPES; i++) {
    if (dxb_rx_types[i].type != DXB_DATA + int(i))
      return false;
  }
  return true;
}
static_assert(dxb_rx_types_in_order());

/* The row of a type the adapter may send; NULL for any other. */
static const Dxbrxtype *dxb_rx_type(int type)
{
  uint32_t i = uint32_t(type - DXB_DATA);
  return i < DXB_RX_NTYPES ? &dxb_rx_types[i] : nullptr;
}

/* ---- The message at out ---- */

/*
 * The receive ring's in and out, loaded once each and checked: 1 when a message is queued,
 * 0 when the ring is empty, -22 for an impossible index (traced, the object marked broken).
 */
static int dxb_rx_indices(Dxb_t *dxb, uint32_t *in, uint32_t *out)
{
  Dxbq_t *q = dxb->rxq;
  *in = dxb_load_index(&q->in);
  *out = dxb_load_own_index(&q->out);
  if (*in >= q->buf.size || (*in & 3) != 0)
    return dxb_rx_bad_index(dxb, "in", *in);
  if (*out >= q->buf.size || (*out & 3) != 0)
    return dxb_rx_bad_index(dxb, "out", *out);
  return *in != *out;
}

/*
 * The header of the message at out, where in and out are checked indices (multiples of 4
 * within the ring) with out != in: 1 and *m filled in; -22 (traced, the object marked
 * broken) for an unknown type or a message that runs beyond in.
 */
DXB_INLINE static int dxb_rx_parse(Dxb_t *dxb, uint32_t in, uint32_t out, Dxbrxmsg_t *m)
{
  Dxbq_t *q = dxb->rxq;
  uint32_t queued = (in - out) & q->buf.sizemask;
  m->pos = out;
  uint32_t word0 = dxb_word_at(&q->buf, out);
  m->type = int(word0 & 0xFF);
  m->chan = int(word0 >> 8 & 0xFF);
  m->arg = int(word0 >> 16);
  const Dxbrxtype *t = dxb_rx_type(m->type);
  if (t == nullptr)
    return dxb_rx_bad_type(dxb, m->type, in, out);
  m->hdr_len = 4 * t->words;
  if (t->words == 1) {
    m->ctrl_len = 0;
    m->data_len = m->type == DXB_DATA ? m->arg : 0;
  } else if (queued >= 8) {
    uint32_t word1 = dxb_word_at(&q->buf, out + 4);
    m->ctrl_len = int(word1 & 0xFFFF);
    m->data_len = int(word1 >> 16);
  } else {
    m->ctrl_len = m->data_len = 0;
  }
  m->len = uint32_t(m->hdr_len + dxb_round4(m->ctrl_len) + dxb_round4(m->data_len));
  if (m->len > queued)
    return dxb_rx_bad_len(dxb, m->type, m->len, in, out);
  return 1;
}

int dxb_rx_peek_msg(Dxb_t *dxb, Dxbrxmsg_t *m)
{
  uint32_t in, out;
  int rc = dxb_rx_indices(dxb, &in, &out);
  return rc <= 0 ? rc : dxb_rx_parse(dxb, in, out, m);
}

/* Runs the handler of a message of another type than DATA. The message comes by value, so
 * that the reader's own copy never leaves its registers. */
__attribute__((noinline)) static void dxb_rx_handle_other(Dxb_t *dxb, Dxbrxmsg_t m)
{
  dxb_rx_type(m.type)->handler(dxb, &m);
}

/* Runs the handler of a parsed message; DATA's, which nearly every message takes, is called
 * directly so that it is inlined into the reader. */
DXB_INLINE static void dxb_rx_handle(Dxb_t *dxb, const Dxbrxmsg_t *m)
{
  if (m->type == DXB_DATA)
    dxb_rx_data(dxb, m);
  else
    dxb_rx_handle_other(dxb, *m);
}

/*
 * Processes the message at *out, where in and *out are checked indices with *out != in, and
 * moves *out past it: 1, or -22 (the object broke on it). The reader.
 */
DXB_INLINE static int dxb_rx_one(Dxb_t *dxb, uint32_t in, uint32_t *out)
{
  Dxbrxmsg_t m;
  if (dxb_rx_parse(dxb, in, *out, &m) < 0)
    return DXB_ERR_LENGTH;
  /* The reader state shows nothing to read until a handler exposes the message's blocks. */
  dxb_rx_handle(dxb, &m);
  /* The handler, or a callback's staging copy or credit return, may have found it broken. */
  if (dxb->broken)
    return DXB_ERR_LENGTH;
  /* Whatever the callback read, the message ends where its header says; nothing is left to
   * read until the next message's handler. */
  Dxbq_t *q = dxb->rxq;
  dxb_rx_expose(q, m.pos + m.len, 0, 0, 0);
  *out = uint32_t(q->rpos);
  dxb_publish_index(&q->out, *out);
  return 1;
}

/*
 * Processes every message up to in, then reads the indices again for what the adapter
 * published meanwhile, until the ring is empty: 0, or -22 (the object broke).
 */
static int dxb_rx_all(Dxb_t *dxb)
{
  uint32_t in, out;
  int rc;
  while ((rc = dxb_rx_indices(dxb, &in, &out)) > 0) {
    while (out != in && (rc = dxb_rx_one(dxb, in, &out)) > 0)
      ;
    if (rc < 0)
      return rc;
  }
  return rc;
}

/* Takes the reader's place: false (and the mark left) when another poll holds it. */
static bool dxb_reader_enter(Dxb_t *dxb)
{
  if (dxb->reading) {
    dxb->read_again = 1;
    return false;
  }
  dxb->reading = 1;
  dxb->read_again = 0;
  return true;
}

/* Leaves the reader's place: true when a refused poll asked for another pass first. */
static bool dxb_reader_leave(Dxb_t *dxb)
{
  if (dxb->read_again && !dxb->broken) {
    dxb->read_again = 0;
    return false;
  }
  dxb->reading = 0;
  return true;
}

int dxb_rxpoll_one(Dxb_t *dxb)
{
  if (dxb->broken || !dxb_reader_enter(dxb))
    return 0;
  uint32_t in, out;
  int rc = dxb_rx_indices(dxb, &in, &out);
  if (rc > 0)
    rc = dxb_rx_one(dxb, in, &out);
  /* A refused poll meanwhile is served by the caller's next call. */
  dxb->reading = 0;
  return rc;
}

int dxb_rxpoll_all(Dxb_t *dxb)
{
  if (dxb->broken || !dxb_reader_enter(dxb))
    return 0;
  int rc;
  do
    rc = dxb_rx_all(dxb);
  while (!dxb_reader_leave(dxb));
  return rc;
}

int dxb_poll(Dxb_t *dxb)
{
  if (dxb->broken || !dxb_reader_enter(dxb))
    return 0;
  int rc;
  do {
    rc = dxb_rx_all(dxb);
    if (rc == DXB_OK)
      dxb_txpoll_all(dxb);
  } while (!dxb_reader_leave(dxb));
  return rc;
}

/* ---- Transmit poll ---- */

static void dxb_txpoll_chan(Dxb_t *dxb, int chan)
{
  Dxbchan_t *ch = &dxb->chan[chan];
  if (ch->pending != 0)
    dxb_credit_award(dxb, chan, ch->pending);
  if (ch->credit_arrived ||
      (ch->space_level != 0 && dxb_data_payload_space(dxb, chan) >= ch->space_level)) {
    ch->credit_arrived = 0;
    dxb_call<Dxb_cb1_t>(dxb, chan, DXB_CB_CREDIT, ch->credits);
  }
}

/*
 * Visits each channel of [chan_lo, chan_hi] once, from txcur upward and around, then moves
 * txcur down by one so that the next poll starts one lower. The range is taken at the start:
 * a callback that opens or frees a channel changes the next poll's walk.
 */
void dxb_txpoll_all(Dxb_t *dxb)
{
  int lo = dxb->chan_lo;
  int hi = dxb->chan_hi;
  int chan = dxb->txcur;
  for (int visits = hi - lo + 1; visits > 0 && !dxb->broken; visits--) {
    dxb_txpoll_chan(dxb, chan);
    chan = chan == hi ? lo : chan + 1;
  }
  dxb->txcur = dxb->txcur - 1 < dxb->chan_lo ? dxb->chan_hi : dxb->txcur - 1;
}
