/*
 * The write side of a port: the write service, which sends queued output as DXB DATA
 * messages only as far as the adapter's credits allow, breaks, delays and the ioctls that
 * wait for the output to drain; the credit callback that restarts it (DXB transmit poll,
 * board_lock held); the end of a drain wait when the adapter reports its output sent; and
 * the flushes of both directions.
 *
 * Locks: each DXB call under board_lock; counters and flags under ch_lock, taken after it.
 * SDXB requests, ioctls and putnext run with no lock held.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>

#include "stvelk.h"
#include "vkasy.h"

#define VKASY_MAX_DATA 0xFFFC /* the 16-bit DATA length, kept to a multiple of 4 */
#define VKASY_DELAY_EXTRA 10  /* ticks added to every M_DELAY */
#define VKASY_SEQ_OPT2 100

/* The ioctls that run behind the output queued before them; `flush` ones drop the input
 * first. */
struct Queued_ioc {
  int cmd;
  bool flush;
};

static constexpr Queued_ioc vkasy_queued_iocs[] = {
    {SVR4_TCSETAW, false},  {SVR4_TCSETAF, true},  {SVR4_TCSBRK, false}, {SVR4_TCSETSW, false},
    {SVR4_TCSETSF, true},   {SVR4_TCSETXW, false}, {SVR4_TCSETXF, true}, {SVR4_TIOCSBRK, false},
    {SVR4_TIOCCBRK, false}, {VELK_SETAW, false},   {VELK_SETAF, true},   {VELK_SETBAUDW, false},
    {VELK_SETBAUDF, true},
};

static const Queued_ioc *vkasy_queued_ioc(int cmd)
{
  for (const Queued_ioc &q : vkasy_queued_iocs)
    if (q.cmd == cmd)
      return &q;
  return nullptr;
}

bool vkasy_ioctl_waits_for_output(int cmd)
{
  return vkasy_queued_ioc(cmd) != nullptr;
}

/* The write side is held by a delay, a drain or credit wait, or a kept ioctl. */
static bool vkasy_write_held(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  bool held =
      (port->un_flags & (UN_DELAYED | UN_IOCWAIT | UN_CREDWAIT)) || port->pending_ioctl != nullptr;
  mutex_exit(&port->ch_lock);
  return held;
}

uint32_t vkasy_frame_limit_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->board->board_lock));
  ASSERT(mutex_owned(&port->ch_lock));
  uint32_t limit = port->mtu;
  if (port->chan_state == CHAN_OPEN && port->outsize != 0) {
    uint32_t cost = uint32_t(port->board->dxb->chan[port->dxbchan].adapter_fixed_cost);
    uint32_t window = port->outsize > cost ? port->outsize - cost : 0;
    if (window < limit)
      limit = window;
  }
  return limit;
}

void vkasy_frame_limit_apply(Port_t *port, queue_t *wq)
{
  Dxbbrd_t *board = port->board;
  mutex_enter(&board->board_lock);
  mutex_enter(&port->ch_lock);
  if (port->mode == VKASY_MODE_SYNC) {
    /* Each frame one message, never split; under the stream's lock, which the stream head
     * reads them under. */
    (void)strqset(wq, QMINPSZ, 0, 1);
    (void)strqset(wq, QMAXPSZ, 0, intptr_t(vkasy_frame_limit_locked(port)));
  }
  mutex_exit(&port->ch_lock);
  mutex_exit(&board->board_lock);
}

/* Bytes of a block of `want` bytes to send now: the payload space as a multiple of 4,
 * never more than one DATA message carries; none in synchronous framing unless the whole
 * frame fits. board_lock and ch_lock held. */
static size_t vkasy_data_room(Port_t *port, size_t want)
{
  int space = dxb_data_payload_space(port->board->dxb, port->dxbchan);
  size_t room = size_t(space > VKASY_MAX_DATA ? VKASY_MAX_DATA : space) & ~size_t(3);
  if (room >= want)
    return want;
  return port->mode == VKASY_MODE_SYNC ? 0 : room;
}

/*
 * Sends the blocks of mp in order, one DATA message each. true: all sent, mp freed; false:
 * credit ran short, the rest of the message is back at the head of q and the port waits
 * for credits. No lock held.
 */
static bool vkasy_send_data(Port_t *port, queue_t *q, mblk_t *mp)
{
  Dxbbrd_t *board = port->board;
  while (mp != nullptr) {
    size_t want = MBLKL(mp);
    mutex_enter(&board->board_lock);
    mutex_enter(&port->ch_lock);
    if (port->chan_state != CHAN_OPEN) {
      mutex_exit(&port->ch_lock);
      mutex_exit(&board->board_lock);
      freemsg(mp);
      return true;
    }
    uint32_t limit = vkasy_frame_limit_locked(port);
    if (port->mode == VKASY_MODE_SYNC && want > limit) {
      /* A frame that can never fit would hold every later one back: it is dropped. */
      mutex_exit(&port->ch_lock);
      mutex_exit(&board->board_lock);
      cmn_err(CE_NOTE,
              "vkasy: frame of %d bytes above the limit of %d dropped (instance %d, port %d).",
              int(want), int(limit), int(board->instance), port->portno);
      mblk_t *next = mp->b_cont;
      freeb(mp);
      mp = next;
      continue;
    }
    size_t n = vkasy_data_room(port, want);
    if (n > 0) {
      dxb_data(board->dxb, port->dxbchan, int(n));
      dxb_write_data_block(board->dxb, mp->b_rptr, int(n));
      port->tin += uint32_t(n);
      port->tx_count += uint32_t(n);
      port->tx_msgs++;
      dxb_write_done(board->dxb);
      mp->b_rptr += n;
      vkasy_output_moved_locked(port);
    }
    bool short_credit = n < want;
    if (short_credit) {
      dxb_set_credit_cb_on_space(board->dxb, port->dxbchan, 1);
      port->un_flags |= UN_CREDWAIT;
    }
    mutex_exit(&port->ch_lock);
    mutex_exit(&board->board_lock);
    if (short_credit) {
      putbq(q, mp);
      return false;
    }
    mblk_t *next = mp->b_cont;
    freeb(mp);
    mp = next;
  }
  return true;
}

/* Holds the output for the message's first byte plus 10 ticks. Frees mp; no lock held. */
static void vkasy_start_delay(Port_t *port, mblk_t *mp)
{
  uint32_t ticks = VKASY_DELAY_EXTRA + (MBLKL(mp) > 0 ? *mp->b_rptr : 0);
  freemsg(mp);
  mutex_enter(&port->ch_lock);
  port->un_flags |= UN_DELAYED;
  port->waketime = (vkasy_MYTICKS() + ticks) & 0x7fffffffu;
  mutex_exit(&port->ch_lock);
  if (!vkasy_delay_add(port)) {
    mutex_enter(&port->ch_lock);
    port->un_flags &= ~uint32_t(UN_DELAYED);
    mutex_exit(&port->ch_lock);
  }
}

/* Sends M_FLUSH with FLUSHR up the read side. No lock held. */
static void vkasy_flush_upstream(queue_t *wq)
{
  mblk_t *mp = allocb(1, BPRI_HI);
  if (mp == nullptr)
    return;
  DB_TYPE(mp) = M_FLUSH;
  *mp->b_wptr++ = FLUSHR;
  putnext(RD(wq), mp);
}

/* A queued ioctl: waits (back at the head of q) while output is unsent, else runs,
 * dropping the input first for the flushing ones. No lock held. */
static void vkasy_run_queued_ioctl(Port_t *port, queue_t *q, mblk_t *mp)
{
  mutex_enter(&port->ch_lock);
  bool unsent = port->tin != port->tout;
  if (unsent) {
    port->un_flags |= UN_IOCWAIT;
    putbq(q, mp);
  }
  mutex_exit(&port->ch_lock);
  if (unsent)
    return;
  const Queued_ioc *r = vkasy_queued_ioc(reinterpret_cast<iocblk *>(mp->b_rptr)->ioc_cmd);
  if (r != nullptr && r->flush) {
    (void)vkasy_FlushBuffers(port, FLUSHR);
    vkasy_flush_upstream(q);
  }
  vkasy_ioctl(q, mp);
}

/* Marks a run of the write service (`start`) and its end, which a draining close waits
 * for. No lock held. */
static void vkasy_wsrv_mark(Port_t *port, bool start)
{
  mutex_enter(&port->ch_lock);
  if (start) {
    port->wsrv_running++;
  } else {
    port->wsrv_running--;
    vkasy_output_moved_locked(port);
  }
  mutex_exit(&port->ch_lock);
}

/* Sends the queued output in order until the write side is held or the queue is empty. */
static void vkasy_wsrv_run(Port_t *port, queue_t *q)
{
  mblk_t *mp;
  while (!vkasy_write_held(port) && (mp = getq(q)) != nullptr) {
    switch (DB_TYPE(mp)) {
    case M_DATA:
      if (!vkasy_send_data(port, q, mp))
        return;
      break;
    case M_BREAK:
      freemsg(mp);
      (void)vkasy_Send_SDXB_Cmd(port, SDXB_BREAK, 0x02, port->break_ms, 0);
      break;
    case M_DELAY:
      vkasy_start_delay(port, mp);
      break;
    case M_IOCTL:
      vkasy_run_queued_ioctl(port, q, mp);
      break;
    default:
      freemsg(mp);
      break;
    }
  }
}

int vkasy_wsrv(queue_t *q)
{
  auto *port = static_cast<Port_t *>(q->q_ptr);
  if (port == nullptr || vkdxb_board_state(port->board) != DXBBRD_STATE_RUNNING)
    return 0;
  vkasy_wsrv_mark(port, true);
  vkasy_wsrv_run(port, q);
  vkasy_wsrv_mark(port, false);
  return 0;
}

int vkasy_creditCB(Dxb_t *dxb, int chan, int credits, void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  if (uint32_t(credits) > port->outsize / 2) {
    port->un_flags &= ~uint32_t(UN_CREDWAIT);
    dxb_set_credit_cb_on_space(dxb, chan, 0);
    if (port->rdq != nullptr)
      qenable(WR(port->rdq));
  }
  mutex_exit(&port->ch_lock);
  return 0;
}

void vkasy_output_moved_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if (port->un_flags & UN_CLOSING)
    cv_broadcast(&port->ch_close_sv);
}

void vkasy_output_sent_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  vkasy_output_moved_locked(port);
  if ((port->un_flags & (UN_IOCWAIT | UN_CREDWAIT)) && port->tin == port->tout) {
    port->un_flags &= ~uint32_t(UN_IOCWAIT | UN_CREDWAIT);
    if (port->rdq != nullptr)
      qenable(WR(port->rdq));
  }
}

/*
 * After an output flush the adapter's TOUT no longer follows tin: asks for the counts and
 * moves tin so that what was written since the request stays counted as unsent. No lock
 * held.
 */
static void vkasy_resync_counts(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  uint32_t base = port->tin;
  mutex_exit(&port->ch_lock);
  if (vkasy_Send_SDXB_Cmd(port, SDXB_SEQ, SDXB_F_REPLY, 0, VKASY_SEQ_OPT2) != 0)
    return;
  mutex_enter(&port->ch_lock);
  port->tin = port->tout + (port->tin - base);
  vkasy_output_sent_locked(port);
  mutex_exit(&port->ch_lock);
}

int vkasy_FlushBuffers(Port_t *port, int which)
{
  Dxbbrd_t *board = port->board;
  mutex_enter(&board->board_lock);
  mutex_enter(&port->ch_lock);
  bool open = port->chan_state == CHAN_OPEN;
  if (open && (which & FLUSHW)) {
    if (port->rdq != nullptr)
      flushq(WR(port->rdq), FLUSHDATA);
    port->ch_state &= ~uint32_t(CH_OSTOPPED);
    port->un_flags &= ~uint32_t(UN_IOCWAIT | UN_CREDWAIT);
    dxb_set_credit_cb_on_space(board->dxb, port->dxbchan, 0);
  }
  if (open && (which & FLUSHR)) {
    vkasy_flush_input_locked(port);
    port->ch_state &= ~uint32_t(CH_ISTOPPED);
  }
  queue_t *rq = port->rdq;
  mutex_exit(&port->ch_lock);
  mutex_exit(&board->board_lock);
  if (!open)
    return 1;
  int rc = vkasy_Send_SDXB_Cmd(port, SDXB_FLUSH, which & (FLUSHR | FLUSHW), 0, 0);
  if (which & FLUSHW) {
    vkasy_resync_counts(port);
    if (rq != nullptr)
      qenable(WR(rq));
  }
  return rc == 0 ? 0 : 1;
}
