/*
 * Staging rings of a channel, in host memory: the receive staging ring takes bytes of
 * received messages for the owner to read later; the message staging ring keeps whole DATA,
 * CDATA and IOCTL messages and hands them to the channel's callbacks with zero-copy access
 * to their blocks. Called under the adapter's board lock; the copy-in calls from inside a
 * data or cdata callback, while the message is current.
 */
#include <cstring>

#include "dxb_host.h"
#include "dxb_impl.h"

/* ---- Ring storage common to both kinds ---- */

static bool dxb_sring_size_ok(int size)
{
  return size > 0 && (size & (size - 1)) == 0;
}

static int dxb_sring_init(Dxbsring_t *r, void *buf, int size)
{
  r->in = 0;
  r->out = 0;
  r->size = uint32_t(size);
  r->mask = uint32_t(size) - 1;
  r->owned = buf == nullptr;
  r->data = static_cast<unsigned char *>(buf != nullptr ? buf : dxb_malloc(size_t(size)));
  return r->data == nullptr ? DXB_ERR_NOMEM : DXB_OK;
}

static void dxb_sring_free(Dxbsring_t *r)
{
  if (r->owned)
    dxb_free(r->data);
}

static uint32_t dxb_sring_count(const Dxbsring_t *r)
{
  return (r->in - r->out) & r->mask;
}

static uint32_t dxb_sring_free_bytes(const Dxbsring_t *r)
{
  return (r->out - r->in - 1) & r->mask;
}

/* Contiguous bytes from pos to the ring's end. */
static uint32_t dxb_sring_to_end(const Dxbsring_t *r, uint32_t pos)
{
  return r->size - (pos & r->mask);
}

/* Copies n bytes at ring position pos out to dst (NULL: memcpy), splitting at the wrap. */
static void dxb_sring_get(const Dxbsring_t *r, uint32_t pos, void *dst, uint32_t n,
                          Dxb_copyout_t copyout, void *copyout_arg)
{
  auto to = static_cast<unsigned char *>(dst);
  while (n > 0) {
    uint32_t piece = n < dxb_sring_to_end(r, pos) ? n : dxb_sring_to_end(r, pos);
    if (copyout != nullptr)
      copyout(to, r->data + (pos & r->mask), int(piece), copyout_arg);
    else
      std::memcpy(to, r->data + (pos & r->mask), piece);
    to += piece;
    n -= piece;
    pos += piece;
  }
}

/* Copies n bytes of the DXB receive ring at rpos in at the staging ring's in. */
static void dxb_sring_put_from(Dxbsring_t *r, Dxbbuf_t *buf, uint32_t rpos, uint32_t n)
{
  while (n > 0) {
    uint32_t piece = n < dxb_sring_to_end(r, r->in) ? n : dxb_sring_to_end(r, r->in);
    rpos = dxb_copy_from_buf(r->data + r->in, int(piece), buf, rpos, int(piece));
    r->in = (r->in + piece) & r->mask;
    n -= piece;
  }
}

/* Writes n bytes of host memory at the staging ring's in. */
static void dxb_sring_put(Dxbsring_t *r, const void *src, uint32_t n)
{
  auto from = static_cast<const unsigned char *>(src);
  while (n > 0) {
    uint32_t piece = n < dxb_sring_to_end(r, r->in) ? n : dxb_sring_to_end(r, r->in);
    std::memcpy(r->data + r->in, from, piece);
    from += piece;
    r->in = (r->in + piece) & r->mask;
    n -= piece;
  }
}

/* ---- Creation and release ---- */

/*
 * A staging ring record of record_size bytes whose first member is its Dxbsring_t; size must
 * be a power of two; buf NULL: the ring allocates its data area. NULL: no memory.
 */
static Dxbsring_t *dxb_stage_new(size_t record_size, void *buf, int size)
{
  auto r = static_cast<Dxbsring_t *>(dxb_malloc(record_size));
  if (r == nullptr)
    return nullptr;
  std::memset(static_cast<void *>(r), 0, record_size);
  if (dxb_sring_init(r, buf, size) != DXB_OK) {
    dxb_free(r);
    return nullptr;
  }
  return r;
}

static void dxb_stage_delete(Dxbsring_t *r)
{
  dxb_sring_free(r);
  dxb_free(r);
}

static_assert(offsetof(Dxbrxbuf_t, r) == 0 && offsetof(Dxbdxbuf_t, r) == 0);

Dxbrxbuf_t *init_rxbuf(void *buf, int size)
{
  return reinterpret_cast<Dxbrxbuf_t *>(dxb_stage_new(sizeof(Dxbrxbuf_t), buf, size));
}

void uninit_rxbuf(Dxbrxbuf_t *rb)
{
  dxb_stage_delete(&rb->r);
}

Dxbdxbuf_t *init_dxbuf(void *buf, int size)
{
  return reinterpret_cast<Dxbdxbuf_t *>(dxb_stage_new(sizeof(Dxbdxbuf_t), buf, size));
}

void uninit_dxbuf(Dxbdxbuf_t *db)
{
  dxb_stage_delete(&db->r);
}

void dxb_chan_release_staging(Dxbchan_t *ch)
{
  if (ch->rxbuf != nullptr)
    uninit_rxbuf(ch->rxbuf);
  if (ch->dxbuf != nullptr)
    uninit_dxbuf(ch->dxbuf);
  ch->rxbuf = nullptr;
  ch->dxbuf = nullptr;
}

/*
 * Opens a channel with a staging ring of record_size bytes in *ring. The ring is made
 * before the channel is opened, so that a ring that cannot be made leaves no channel behind
 * and a failed open leaves no ring. Channel number or a negative code.
 */
static int dxb_stage_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
                          int extra_len, void *buf, int size, size_t record_size, Dxbsring_t **ring)
{
  if (!dxb_sring_size_ok(size))
    return DXB_ERR_LENGTH;
  *ring = dxb_stage_new(record_size, buf, size);
  if (*ring == nullptr)
    return DXB_ERR_NOMEM;
  int chan = dxb_open(dxb, service, host_fixed_cost, extra, extra_len);
  if (chan < 0)
    dxb_stage_delete(*ring);
  return chan;
}

int dxb_rxbuf_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
                   int extra_len, void *buf, int size)
{
  Dxbsring_t *ring;
  int chan = dxb_stage_open(dxb, service, host_fixed_cost, extra, extra_len, buf, size,
                            sizeof(Dxbrxbuf_t), &ring);
  if (chan >= 0)
    dxb->chan[chan].rxbuf = reinterpret_cast<Dxbrxbuf_t *>(ring);
  return chan;
}

int dxb_dxbuf_open(Dxb_t *dxb, const char *service, int host_fixed_cost, const void *extra,
                   int extra_len, void *buf, int size)
{
  Dxbsring_t *ring;
  int chan = dxb_stage_open(dxb, service, host_fixed_cost + DXB_DXBUF_MSG_COST, extra, extra_len,
                            buf, size, sizeof(Dxbdxbuf_t), &ring);
  if (chan < 0)
    return chan;
  dxb->chan[chan].dxbuf = reinterpret_cast<Dxbdxbuf_t *>(ring);
  /* One word always stays empty: the adapter may never send more than the rest. */
  dxb_return_credits(dxb, chan, size - 4);
  return chan;
}

/* ---- Receive staging ring ---- */

int dxb_rxbuf_copyin(Dxb_t *dxb, int chan, int len)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  Dxbq_t *q = dxb->rxq;
  if (rb == nullptr || len < 0 || len > q->data_len - q->data_done)
    return DXB_ERR_LENGTH;
  if (dxb_sring_free_bytes(&rb->r) < uint32_t(len))
    return DXB_ERR_NOSPACE;
  if (q->ctrl_done != q->ctrl_len)
    dxb_read_ctrl_block(dxb, nullptr, 0, q->ctrl_len - q->ctrl_done);
  uint32_t pos = uint32_t(q->rpos);
  dxb_sring_put_from(&rb->r, &q->buf, pos, uint32_t(len));
  dxb_q_account(q, &q->rpos, len, &q->data_done, q->data_len, 0);
  return DXB_OK;
}

/* Staging the header with the bytes is not part of this protocol. */
int dxb_rxbuf_copyin_with_header(Dxb_t *, int, int)
{
  return DXB_ERR_LENGTH;
}

int dxb_rxbuf_getchar(Dxb_t *dxb, int chan)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  if (rb == nullptr || dxb_sring_count(&rb->r) == 0)
    return -1;
  int c = rb->r.data[rb->r.out];
  rb->r.out = (rb->r.out + 1) & rb->r.mask;
  return c;
}

int dxb_rxbuf_count(Dxb_t *dxb, int chan)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  return rb == nullptr ? 0 : int(dxb_sring_count(&rb->r));
}

int dxb_rxbuf_read(Dxb_t *dxb, int chan, void *dst, int len)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  if (rb == nullptr || len <= 0)
    return 0;
  uint32_t n = dxb_sring_count(&rb->r);
  if (uint32_t(len) < n)
    n = uint32_t(len);
  dxb_sring_get(&rb->r, rb->r.out, dst, n, rb->copyout, rb->copyout_arg);
  rb->r.out = (rb->r.out + n) & rb->r.mask;
  return int(n);
}

int dxb_rxbuf_flush(Dxb_t *dxb, int chan)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  if (rb == nullptr)
    return 0;
  int n = int(dxb_sring_count(&rb->r));
  rb->r.out = rb->r.in;
  return n;
}

int dxb_rxbuf_set_copyout(Dxb_t *dxb, int chan, Dxb_copyout_t fn, void *arg)
{
  Dxbrxbuf_t *rb = dxb->chan[chan].rxbuf;
  if (rb == nullptr)
    return DXB_ERR_LENGTH;
  rb->copyout = fn;
  rb->copyout_arg = arg;
  return DXB_OK;
}

/* ---- Message staging ring ---- */

/* The message staging ring of a channel; chan may carry DXB_STAGED. */
static Dxbdxbuf_t *dxb_dxbuf_of(Dxb_t *dxb, int chan)
{
  return dxb->chan[chan & (DXB_NCHAN - 1)].dxbuf;
}

int dxb_dxbuf_copyin(Dxb_t *dxb, int chan)
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  if (db == nullptr)
    return DXB_ERR_LENGTH;
  Dxbrxmsg_t m;
  if (dxb_rx_peek_msg(dxb, &m) <= 0)
    return DXB_ERR_LENGTH;
  bool stageable = m.type == DXB_DATA || m.type == DXB_IOCTL || (m.type == DXB_CDATA && m.arg == 0);
  if (!stageable)
    return DXB_ERR_LENGTH;
  if (dxb_sring_free_bytes(&db->r) < m.len) {
    dxb_printf("Error: dxblib user has botched credits\n");
    return DXB_ERR_NOSPACE;
  }
  /* The header as checked, not read again from the ring. */
  const uint32_t hdr[2] = {dxb_word0(m.type, m.chan, m.arg), dxb_word1(m.ctrl_len, m.data_len)};
  dxb_sring_put(&db->r, hdr, uint32_t(m.hdr_len));
  dxb_sring_put_from(&db->r, &dxb->rxq->buf, m.pos + uint32_t(m.hdr_len),
                     m.len - uint32_t(m.hdr_len));
  return DXB_OK;
}

/* Offset in the ring of a pointer into its data area. */
static uint32_t dxb_dxbuf_off(const Dxbdxbuf_t *db, const void *p)
{
  return uint32_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(db->r.data)) &
         db->r.mask;
}

static uint32_t dxb_area_rest(const Dxbdxbuf_t *db, const Dxbarea_t *a)
{
  if (!db->parsed)
    return 0;
  return (dxb_dxbuf_off(db, a->end) - dxb_dxbuf_off(db, a->pos)) & db->r.mask;
}

static unsigned char *dxb_dxbuf_at(const Dxbdxbuf_t *db, uint32_t off)
{
  return db->r.data + (off & db->r.mask);
}

/* Reads the staged message at out into the copy and computes its two areas. */
static void dxb_dxbuf_parse(Dxbdxbuf_t *db)
{
  uint32_t word[2] = {0, 0};
  dxb_sring_get(&db->r, db->r.out, &word[0], 4, nullptr, nullptr);
  db->type = uint8_t(word[0]);
  db->chan = uint8_t(word[0] >> 8);
  db->arg = uint16_t(word[0] >> 16);
  uint32_t start = db->r.out + 4;
  if (db->type == DXB_DATA) {
    db->ctrl_len = 0;
    db->data_len = db->arg;
  } else {
    dxb_sring_get(&db->r, start, &word[1], 4, nullptr, nullptr);
    db->ctrl_len = uint16_t(word[1]);
    db->data_len = uint16_t(word[1] >> 16);
    start += 4;
  }
  uint32_t data_start = start + uint32_t(dxb_round4(db->ctrl_len));
  db->ctrl.pos = dxb_dxbuf_at(db, start);
  db->ctrl.end = dxb_dxbuf_at(db, start + db->ctrl_len);
  db->data.pos = dxb_dxbuf_at(db, data_start);
  db->data.end = dxb_dxbuf_at(db, data_start + db->data_len);
  db->parsed = 1;
}

int dxb_dxbuf_poll_one(Dxb_t *dxb, int chan)
{
  chan &= DXB_NCHAN - 1;
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  if (db == nullptr)
    return DXB_ERR_LENGTH;
  if (dxb_sring_count(&db->r) == 0)
    return 0;
  if (!db->parsed)
    dxb_dxbuf_parse(db);
  Dxbcb_t *cb = nullptr;
  if (db->type == DXB_DATA) {
    cb = dxb_cb(dxb, chan, DXB_CB_DATA);
    if (cb->fn == nullptr) {
      dxb_printf("dxb_dxbuf_poll_one: no DATA_CB!");
      return DXB_ERR_NOCB;
    }
    reinterpret_cast<Dxb_cb1_t>(cb->fn)(dxb, chan + DXB_STAGED, db->data_len, cb->arg);
  } else if (db->type == DXB_CDATA) {
    cb = dxb_cb(dxb, chan, DXB_CB_CDATA);
    if (cb->fn == nullptr) {
      dxb_printf("dxb_dxbuf_poll_one: no CDATA_CB!");
      return DXB_ERR_NOCB;
    }
    reinterpret_cast<Dxb_cb3_t>(cb->fn)(dxb, chan + DXB_STAGED, db->arg, db->ctrl_len, db->data_len,
                                        cb->arg);
  } else {
    /* An IOCTL acknowledgement: no callback takes it from here, and it was not charged, so
     * it goes whole with no credits to return rather than block what is staged behind it. */
    dxb_printf("dxb_dxbuf_poll_one: staged message 0x%x dropped", db->type);
    dxb_dxbuf_int_advance(dxb, chan, -1, -1);
    return 1;
  }
  return db->parsed ? 0 : 1;
}

/* The unconsumed part of an area as one or two pieces (two when it wraps). */
static int dxb_dxbuf_locations(Dxb_t *dxb, int chan, const Dxbarea_t Dxbdxbuf_t::*which, int *count,
                               Dxbpiece_t pieces[2])
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  *count = 0;
  if (db == nullptr)
    return DXB_ERR_LENGTH;
  const Dxbarea_t *a = &(db->*which);
  uint32_t rest = dxb_area_rest(db, a);
  uint32_t pos = dxb_dxbuf_off(db, a->pos);
  while (rest > 0) {
    uint32_t piece = rest < dxb_sring_to_end(&db->r, pos) ? rest : dxb_sring_to_end(&db->r, pos);
    pieces[*count] = Dxbpiece_t{int(piece), dxb_dxbuf_at(db, pos)};
    ++*count;
    rest -= piece;
    pos += piece;
  }
  return DXB_OK;
}

int dxb_dxbuf_ctrl_locations(Dxb_t *dxb, int chan, int *count, Dxbpiece_t pieces[2])
{
  return dxb_dxbuf_locations(dxb, chan, &Dxbdxbuf_t::ctrl, count, pieces);
}

int dxb_dxbuf_data_locations(Dxb_t *dxb, int chan, int *count, Dxbpiece_t pieces[2])
{
  return dxb_dxbuf_locations(dxb, chan, &Dxbdxbuf_t::data, count, pieces);
}

/* Copies up to len bytes of an area without consuming them. */
static int dxb_dxbuf_read(Dxb_t *dxb, int chan, const Dxbarea_t Dxbdxbuf_t::*which, void *dst,
                          int dst_size, int len)
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  if (db == nullptr || len < 0)
    return DXB_ERR_LENGTH;
  const Dxbarea_t *a = &(db->*which);
  uint32_t rest = dxb_area_rest(db, a);
  uint32_t n = uint32_t(len) < rest ? uint32_t(len) : rest;
  if (dst == nullptr || dst_size < 0)
    dst_size = 0;
  if (uint32_t(dst_size) < n)
    n = uint32_t(dst_size);
  dxb_sring_get(&db->r, dxb_dxbuf_off(db, a->pos), dst, n, nullptr, nullptr);
  return uint32_t(len) > rest ? DXB_ERR_LENGTH : DXB_OK;
}

int dxb_dxbuf_read_ctrl_block(Dxb_t *dxb, int chan, void *dst, int dst_size, int len)
{
  return dxb_dxbuf_read(dxb, chan, &Dxbdxbuf_t::ctrl, dst, dst_size, len);
}

int dxb_dxbuf_read_data_block(Dxb_t *dxb, int chan, void *dst, int dst_size, int len)
{
  return dxb_dxbuf_read(dxb, chan, &Dxbdxbuf_t::data, dst, dst_size, len);
}

int dxb_dxbuf_int_advance(Dxb_t *dxb, int chan, int ctrl_n, int data_n)
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  if (db == nullptr || !db->parsed)
    return DXB_ERR_LENGTH;
  uint32_t ctrl_rest = dxb_area_rest(db, &db->ctrl);
  uint32_t data_rest = dxb_area_rest(db, &db->data);
  uint32_t c = ctrl_n == -1 ? ctrl_rest : uint32_t(ctrl_n);
  uint32_t d = data_n == -1 ? data_rest : uint32_t(data_n);
  if (ctrl_n < -1 || data_n < -1 || c > ctrl_rest || d > data_rest)
    return DXB_ERR_LENGTH;
  db->ctrl.pos = dxb_dxbuf_at(db, dxb_dxbuf_off(db, db->ctrl.pos) + c);
  db->data.pos = dxb_dxbuf_at(db, dxb_dxbuf_off(db, db->data.pos) + d);
  if (c == ctrl_rest && d == data_rest) {
    db->r.out = (dxb_dxbuf_off(db, db->data.end) + 3) & ~3u & db->r.mask;
    db->parsed = 0;
    db->data.pos = nullptr;
  } else {
    const Dxbarea_t *a = c == ctrl_rest ? &db->data : &db->ctrl;
    db->r.out = dxb_dxbuf_off(db, a->pos) & ~3u;
  }
  return DXB_OK;
}

/* Bytes of an area from its unconsumed start to p; -1 (all) for NULL. */
static int dxb_area_count(const Dxbdxbuf_t *db, const Dxbarea_t *a, const void *p)
{
  if (p == nullptr)
    return -1;
  return int((dxb_dxbuf_off(db, p) - dxb_dxbuf_off(db, a->pos)) & db->r.mask);
}

int dxb_dxbuf_advance(Dxb_t *dxb, int chan, const void *ctrl_pos, const void *data_pos)
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  if (db == nullptr || !db->parsed)
    return DXB_ERR_LENGTH;
  return dxb_dxbuf_int_advance(dxb, chan, dxb_area_count(db, &db->ctrl, ctrl_pos),
                               dxb_area_count(db, &db->data, data_pos));
}

int dxb_dxbuf_empty(Dxb_t *dxb, int chan)
{
  Dxbdxbuf_t *db = dxb_dxbuf_of(dxb, chan);
  return db != nullptr && dxb_sring_count(&db->r) == 0;
}
