/*
 * DXB channels: the open map and channel limits, the callback setters, the space queries a
 * writer makes before it writes, and the credits this side grants the adapter.
 * Called under the adapter's board lock (put and service procedures, open and close, the
 * poll); no call checks the channel number, callers pass what dxb_open returned.
 */
#include "dxb_host.h"
#include "dxb_impl.h"

/* ---- Open map ---- */

int find_openmap_zero(const uint32_t *map)
{
  // Inverting a word turns free channels into set bits, so the lowest set bit is the lowest free
  // channel. With word 0 full and word 1 equal to 0x7, the result is 32 + 3 = 35.
  for (int w = 0; w < DXB_NCHAN / 32; w++) {
    if (map[w] != 0xFFFFFFFFu)
      return w * 32 + rightmost_one(~map[w]);
  }
  return -1;
}

void set_openmap_bit(uint32_t *map, int n)
{
  // Channel 35 is bit 3 of word 1. Only the map changes here; chan_lo and chan_hi stay stale until
  // find_openmap_limits runs.
  map[n / 32] |= 1u << (n % 32);
}

void clear_openmap_bit(uint32_t *map, int n)
{
  map[n / 32] &= ~(1u << (n % 32));
}

void find_openmap_limits(Dxb_t *dxb)
{
  int lo = -1;
  int hi = 0;
  for (int w = 0; w < DXB_NCHAN / 32; w++) {
    uint32_t bits = dxb->openmap[w];
    // Empty words must be skipped: __builtin_clz is undefined for 0.
    if (bits == 0)
      continue;
    if (lo < 0)
      lo = w * 32 + rightmost_one(bits);
    // Later words overwrite hi, so the last non-empty one decides. With channels 3 and 40 open,
    // word 1 is 0x100 and gives 32 + 31 - 23 = 40.
    hi = w * 32 + 31 - __builtin_clz(bits);
  }
  // With no channel open both limits become 0, the same as with only channel 0 open; the open map
  // tells the two apart.
  dxb->chan_lo = lo < 0 ? 0 : lo;
  dxb->chan_hi = hi;
  if (dxb->txcur < dxb->chan_lo || dxb->txcur > dxb->chan_hi)
    dxb->txcur = dxb->chan_hi;
}

void dxb_chan_free(Dxb_t *dxb, int chan)
{
  Dxbchan_t *ch = &dxb->chan[chan];
  // The bit has to be cleared before the limits are recomputed, or the freed channel would still
  // count. Credits still owed are dropped, not sent.
  clear_openmap_bit(dxb->openmap, chan);
  find_openmap_limits(dxb);
  ch->pending = 0;
  dxb_chan_release_staging(ch);
}

/* ---- Setters ---- */

static void dxb_set_cb(Dxb_t *dxb, int chan, int slot, Dxbfn_t fn, void *arg)
{
  // Slots store one generic function type. The typed parameter of each setter below is what holds
  // callers to the slot's shape, and the function must be cast back to that shape before it is
  // called.
  Dxbcb_t *cb = dxb_cb(dxb, chan, slot);
  cb->fn = fn;
  cb->arg = arg;
}

#define DXB_SETTER(name, slot, type)                                 \
  void name(Dxb_t *dxb, int chan, type fn, void *arg)                \
  {                                                                  \
    dxb_set_cb(dxb, chan, slot, reinterpret_cast<Dxbfn_t>(fn), arg); \
  }

DXB_SETTER(dxb_set_openack_cb, DXB_CB_OPENACK, Dxb_cb1_t)
DXB_SETTER(dxb_set_data_cb, DXB_CB_DATA, Dxb_cb1_t)
DXB_SETTER(dxb_set_cdata_cb, DXB_CB_CDATA, Dxb_cb3_t)
DXB_SETTER(dxb_set_close_cb, DXB_CB_CLOSE, Dxb_cb0_t)
DXB_SETTER(dxb_set_closeack_cb, DXB_CB_CLOSEACK, Dxb_cb0_t)
DXB_SETTER(dxb_set_credit_cb, DXB_CB_CREDIT, Dxb_cb1_t)
DXB_SETTER(dxb_set_push_cb, DXB_CB_PUSH, Dxb_cb0_t)
DXB_SETTER(dxb_set_pushack_cb, DXB_CB_PUSHACK, Dxb_cb1_t)
DXB_SETTER(dxb_set_pop_cb, DXB_CB_POP, Dxb_cb0_t)
DXB_SETTER(dxb_set_popack_cb, DXB_CB_POPACK, Dxb_cb1_t)
DXB_SETTER(dxb_set_link_cb, DXB_CB_LINK, Dxb_cb1_t)
DXB_SETTER(dxb_set_linkack_cb, DXB_CB_LINKACK, Dxb_cb2_t)
DXB_SETTER(dxb_set_unlink_cb, DXB_CB_UNLINK, Dxb_cb1_t)
DXB_SETTER(dxb_set_unlinkack_cb, DXB_CB_UNLINKACK, Dxb_cb2_t)
DXB_SETTER(dxb_set_flush_cb, DXB_CB_FLUSH, Dxb_cb2_t)
DXB_SETTER(dxb_set_flushack_cb, DXB_CB_FLUSHACK, Dxb_cb1_t)
DXB_SETTER(dxb_set_ioctl_cb, DXB_CB_IOCTL, Dxb_cb2_t)
DXB_SETTER(dxb_set_ioctlack_cb, DXB_CB_IOCTLACK, Dxb_cb3_t)
DXB_SETTER(dxb_set_cancel_cb, DXB_CB_CANCEL, Dxb_cb1_t)
DXB_SETTER(dxb_set_cancelack_cb, DXB_CB_CANCEL, Dxb_cb1_t)

#undef DXB_SETTER

void dxb_set_open_cb(Dxb_t *dxb, Dxb_cb0_t fn, void *arg)
{
  dxb->open_cb = fn;
  dxb->open_arg = arg;
}

void dxb_set_credit_cb_on_space(Dxb_t *dxb, int chan, int bytes)
{
  dxb->chan[chan].space_level = bytes;
}

int dxb_set_credit_return_level(Dxb_t *dxb, int chan, int level)
{
  // Sends nothing by itself; the new level is first compared when dxb_return_credits next adds to
  // the debt.
  dxb->chan[chan].return_level = level;
  return DXB_OK;
}

void dxb_set_userdata(Dxb_t *dxb, void *p)
{
  dxb->userdata = p;
}

void dxb_set_syncdata(Dxb_t *dxb, void *p)
{
  dxb->syncdata = p;
}

/* ---- Space queries ---- */

int dxb_bytes_free(Dxbq_t *q)
{
  // Equal indexes mean empty, so 4 bytes stay unused to keep a full ring from looking empty. An
  // empty ring of 0x20000 bytes reports 0x1FFFC free.
  return int((dxb_load_index(&q->out) - dxb_load_index(&q->in) - 4) & q->buf.sizemask);
}

int dxb_bytes_queued(Dxbq_t *q)
{
  // Unsigned subtraction and the mask handle the wrap: in = 8 and out = 0x1FFF8 in a 0x20000 ring
  // give 16 bytes queued.
  return int((dxb_load_index(&q->in) - dxb_load_index(&q->out)) & q->buf.sizemask);
}

static int dxb_max(int a, int b)
{
  return a > b ? a : b;
}

static int dxb_min(int a, int b)
{
  return a < b ? a : b;
}

int dxb_queue_space(Dxb_t *dxb)
{
  return dxb_max(0, dxb_bytes_free(dxb->txq) - 16);
}

int dxb_space_avail(Dxb_t *dxb, int chan, int ctrl_len, int data_len, int ignore_credits)
{
  const Dxbchan_t *ch = &dxb->chan[chan];
  // Ring room is tested first, so DXB_ERR_NOSPACE wins when both are short, and ignore_credits
  // does not skip this test.
  if (dxb_round4(ctrl_len) + dxb_round4(data_len) + 16 > dxb_bytes_free(dxb->txq))
    return DXB_ERR_NOSPACE;
  // Credits count the unrounded lengths plus the adapter's fixed cost: 5 control and 10 data bytes
  // at a cost of 8 need 23 credits.
  if (!ignore_credits && ctrl_len + data_len + ch->adapter_fixed_cost > ch->credits)
    return DXB_ERR_NOCREDIT;
  return DXB_OK;
}

int dxb_data_payload_space(Dxb_t *dxb, int chan)
{
  const Dxbchan_t *ch = &dxb->chan[chan];
  // With 1000 bytes free, 500 credits and a fixed cost of 20, this gives min(996, 500) - 20 = 480.
  // Credits below the fixed cost give 0, not a negative size.
  return dxb_max(0, dxb_min(dxb_bytes_free(dxb->txq) - 4, ch->credits) - ch->adapter_fixed_cost);
}

int dxb_cdata_payload_space(Dxb_t *dxb, int chan, int ctrl_len, int ignore_credits)
{
  const Dxbchan_t *ch = &dxb->chan[chan];
  int x = dxb_bytes_free(dxb->txq) - dxb_round4(ctrl_len) - 8;
  // When credits are ignored, ring room alone sets the limit and no fixed cost is taken off.
  if (!ignore_credits)
    x = dxb_min(x, ch->credits) - ch->adapter_fixed_cost;
  return dxb_max(0, x);
}

int dxb_data_credits_avail(Dxb_t *dxb, int chan)
{
  const Dxbchan_t *ch = &dxb->chan[chan];
  return dxb_max(0, ch->credits - ch->adapter_fixed_cost);
}

/* ---- Credits granted to the adapter ---- */

/* Only an adapter that sends far beyond its credits makes an owner return this much. */
DXB_COLD static int dxb_owed_too_much(Dxb_t *dxb, int chan, int n)
{
  dxb_printf("dxb_return_credits: chan %d owes %d + %d credits", chan, dxb->chan[chan].pending, n);
  // From here on the polls of this object do nothing; pending keeps its old value.
  dxb->broken = 1;
  return DXB_ERR_LENGTH;
}

int dxb_return_credits(Dxb_t *dxb, int chan, int n)
{
  Dxbchan_t *ch = &dxb->chan[chan];
  if (n == 0)
    return DXB_OK;
  // The sum is made in 64 bits so that the test itself cannot overflow. With pending at
  // 0x7FFFFFF0, returning 15 is accepted and 16 is refused.
  if (int64_t(ch->pending) + n > DXB_MAX_CREDITS)
    return dxb_owed_too_much(dxb, chan, n);
  ch->pending += n;
  // With level 100, a debt of 60 plus 50 sends all 110 at once. The result can be ignored because
  // an award that finds no ring room leaves pending unchanged, so the credits remain owed.
  if (ch->return_level != 0 && ch->pending >= ch->return_level)
    dxb_credit_award(dxb, chan, ch->pending);
  return DXB_OK;
}

int dxb_return_fixed_cost(Dxb_t *dxb, int chan, int count)
{
  // Three messages at a cost of 16 are returned as one sum of 48, so the return level is compared
  // once, not per message.
  return dxb_return_credits(dxb, chan, count * dxb->chan[chan].host_fixed_cost);
}
