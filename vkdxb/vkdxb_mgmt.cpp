/*
 * Management streams: the open and close of the named management nodes and of the
 * cloning "vkdxb_mgmt" node, each bound to a slot with its own DXB channel to the
 * adapter's "MGMT" service, and the channel callbacks that complete them. Opens and
 * closes run in user context (the opener's thread); the callbacks run in the poll
 * timer, the watchdog or the interrupt handler with board_lock held.
 *
 * Locks: the slot's ch_lock before board_lock; vkdxb_dr_lock alone (cloning slots).
 *
 * A slot's `dxb` is the board's DXB object only while the board runs: when the board goes
 * off line, and again before a boot or detach releases the object, every slot of the board
 * lets go of it (vkdxb_mgmt_release_board). Each DXB call of a slot therefore checks
 * `dxb` under ch_lock and board_lock first.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <initializer_list>

#include "mgmt_errors.h"
#include "vkdxb.h"

/* Tunables of the channel open and close. */
static const int vkdxb_chan_tries = 1000;         /* dxb_open / dxb_close attempts */
static const clock_t vkdxb_chan_retry_us = 10000; /* between two attempts */
static const clock_t vkdxb_open_wait_us = 10000000;
static const clock_t vkdxb_close_wait_us = 15000000;
static const int vkdxb_mgmt_credits = 12000; /* granted to the adapter at open */

static void vkdxb_release_clone(Mgmt_t *slot)
{
  mutex_enter(&vkdxb_dr_lock);
  slot->inuse = 0;
  mutex_exit(&vkdxb_dr_lock);
}

/* The lowest free cloning slot of the instance, marked in use; null when all are taken. */
static Mgmt_t *vkdxb_take_clone(int inst)
{
  Mgmt_t *found = nullptr;
  mutex_enter(&vkdxb_dr_lock);
  for (int i = 0; i < 10 && found == nullptr; i++) {
    Mgmt_t *slot = vkdxb_slot(inst, VKDXB_CLASS_CLONE, i);
    if (!slot->inuse) {
      slot->inuse = 1;
      found = slot;
    }
  }
  mutex_exit(&vkdxb_dr_lock);
  return found;
}

int vkdxb_OpenAckCB(Dxb_t *, int, int err, void *arg)
{
  auto *slot = static_cast<Mgmt_t *>(arg);
  mutex_exit(&slot->board->board_lock);
  mutex_enter(&slot->ch_lock);
  slot->openstate = err == 0 ? 1 : 0;
  cv_broadcast(&slot->ch_openclose_cv);
  mutex_exit(&slot->ch_lock);
  mutex_enter(&slot->board->board_lock);
  return 0;
}

int vkdxb_CloseAckCB(Dxb_t *, int, void *arg)
{
  auto *slot = static_cast<Mgmt_t *>(arg);
  mutex_exit(&slot->board->board_lock);
  mutex_enter(&slot->ch_lock);
  slot->closestate = 1;
  cv_broadcast(&slot->ch_openclose_cv);
  mutex_exit(&slot->ch_lock);
  mutex_enter(&slot->board->board_lock);
  return 0;
}

/* A failed open: the stream no longer names the slot. */
static void vkdxb_unbind_failed(Mgmt_t *slot, queue_t *q)
{
  mutex_enter(&slot->ch_lock);
  slot->q = nullptr;
  q->q_ptr = nullptr;
  WR(q)->q_ptr = nullptr;
  mutex_exit(&slot->ch_lock);
}

/* Results of the channel attempts below besides a channel number or 0. */
#define VKDXB_CHAN_FAILED (-1) /* every attempt failed */
#define VKDXB_CHAN_GONE (-2)   /* the slot let go of the board's object */

/* Opens the slot's "MGMT" channel with the open acknowledgement registered: the channel,
 * VKDXB_CHAN_FAILED or VKDXB_CHAN_GONE. */
static int vkdxb_try_open_chan(Mgmt_t *slot)
{
  for (int tries = 0; tries < vkdxb_chan_tries; tries++) {
    mutex_enter(&slot->ch_lock);
    mutex_enter(&slot->board->board_lock);
    int chan = VKDXB_CHAN_GONE;
    if (slot->dxb != nullptr) {
      chan = dxb_open(slot->dxb, "MGMT", 0, nullptr, 0);
      if (chan >= 0)
        dxb_set_openack_cb(slot->dxb, chan, vkdxb_OpenAckCB, slot);
    }
    mutex_exit(&slot->board->board_lock);
    mutex_exit(&slot->ch_lock);
    if (chan >= 0 || chan == VKDXB_CHAN_GONE)
      return chan;
    delay(drv_usectohz(vkdxb_chan_retry_us));
  }
  return VKDXB_CHAN_FAILED;
}

/*
 * Closes channel `chan` of the slot's object, again and again while the ring has no room.
 * With `closeack` it is registered as the close acknowledgement; without it nobody waits
 * for the acknowledgement, and the open acknowledgement is taken off the channel too, so
 * that nothing of the channel reaches the slot, which may serve another open by then.
 * 0, VKDXB_CHAN_FAILED, or VKDXB_CHAN_GONE (the channel went with the object).
 */
static int vkdxb_try_close_chan(Mgmt_t *slot, int chan, Dxb_cb0_t closeack)
{
  for (int tries = 0; tries < vkdxb_chan_tries; tries++) {
    mutex_enter(&slot->ch_lock);
    mutex_enter(&slot->board->board_lock);
    int rc = VKDXB_CHAN_GONE;
    if (slot->dxb != nullptr && (rc = dxb_close(slot->dxb, chan)) == 0) {
      dxb_set_closeack_cb(slot->dxb, chan, closeack, closeack != nullptr ? slot : nullptr);
      if (closeack == nullptr)
        dxb_set_openack_cb(slot->dxb, chan, nullptr, nullptr);
    }
    mutex_exit(&slot->board->board_lock);
    mutex_exit(&slot->ch_lock);
    if (rc == 0 || rc == VKDXB_CHAN_GONE)
      return rc;
    delay(drv_usectohz(vkdxb_chan_retry_us));
  }
  return VKDXB_CHAN_FAILED;
}

/* Waits under the slot lock until `state` leaves 0xff: 0, EINTR, or -1 at the deadline. */
static int vkdxb_wait_state_locked(Mgmt_t *slot, const uint8_t *state, clock_t wait_us)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  clock_t deadline = ddi_get_lbolt() + drv_usectohz(wait_us);
  while (*state == 0xff) {
    clock_t rc = cv_timedwait_sig(&slot->ch_openclose_cv, &slot->ch_lock, deadline);
    if (rc == 0)
      return EINTR;
    if (rc < 0)
      return *state == 0xff ? -1 : 0;
  }
  return 0;
}

/*
 * The channel open of a bound slot; on failure the slot is given up. An open that stops
 * waiting for the acknowledgement (a signal, the deadline) closes the channel it opened;
 * one the adapter refused has no channel any more, and one whose board went off line
 * meanwhile neither.
 */
static int vkdxb_open_chan(Mgmt_t *slot, queue_t *q, int inst)
{
  int chan = vkdxb_try_open_chan(slot);
  if (chan < 0) {
    if (chan == VKDXB_CHAN_FAILED)
      cmn_err(CE_WARN, "VELKras: dxb_open timed out\n");
    vkdxb_unbind_failed(slot, q);
    return ENXIO;
  }
  mutex_enter(&slot->ch_lock);
  int rc = vkdxb_wait_state_locked(slot, &slot->openstate, vkdxb_open_wait_us);
  if (slot->dxb == nullptr)
    rc = ENXIO;
  else if (rc == 0 && slot->openstate != 1)
    rc = -1;
  bool refused = slot->openstate == 0;
  if (rc != 0) {
    mutex_exit(&slot->ch_lock);
    if (!refused && vkdxb_try_close_chan(slot, chan, nullptr) == VKDXB_CHAN_FAILED)
      cmn_err(CE_WARN, "VELKras: channel %d of a failed open not closed\n", chan);
    vkdxb_unbind_failed(slot, q);
    if (rc == EINTR || rc == ENXIO)
      return rc;
    cmn_err(CE_WARN, "VELKras: open timed out\n");
    return EIO;
  }
  slot->boardsel = uint16_t(inst + 1);
  slot->chan = uint8_t(chan);
  slot->functional = 1;
  slot->held = nullptr;
  slot->wsrv_held = 0;
  slot->tid = 0;
  mutex_enter(&slot->board->board_lock);
  dxb_set_data_cb(slot->dxb, chan, vkdxb_DataCB, slot);
  dxb_set_ioctlack_cb(slot->dxb, chan, vkdxb_mgmt_ioctl_ack_cb, slot);
  mutex_exit(&slot->board->board_lock);
  mutex_exit(&slot->ch_lock);
  qprocson(q);
  mutex_enter(&slot->ch_lock);
  mutex_enter(&slot->board->board_lock);
  if (slot->dxb != nullptr)
    dxb_return_credits(slot->dxb, chan, vkdxb_mgmt_credits);
  mutex_exit(&slot->board->board_lock);
  mutex_exit(&slot->ch_lock);
  return 0;
}

int vkdxb_open_mgmt(queue_t *q, dev_t *devp, int inst, int cls, int index)
{
  if (index > 9) {
    cmn_err(CE_CONT, "VELKras: No management device with this minor.\n");
    return ENXIO;
  }
  Mgmt_t *slot;
  if (cls == VKDXB_CLASS_CLONE) {
    slot = vkdxb_take_clone(inst);
    if (slot == nullptr) {
      cmn_err(CE_WARN,
              "VELKras: could not open mgmt device because there are no free mgmt "
              "structures available\n");
      return ENODEV;
    }
  } else {
    slot = vkdxb_slot(inst, VKDXB_CLASS_MGMT, index);
  }
  minor_t minor = getminor(*devp);
  mutex_enter(&slot->ch_lock);
  Dxbbrd_t *board = vkdxb_translation_table[inst].board;
  /* Written only when it changes (a new attach): the callbacks of the slot's earlier channel
   * read it under board_lock alone, which an open does not hold here. */
  if (slot->board != board)
    slot->board = board;
  /* The object of a running board only: one off line has let go of it already. */
  mutex_enter(&board->board_lock);
  slot->dxb = vkdxb_running_board(inst) != nullptr ? board->dxb : nullptr;
  mutex_exit(&board->board_lock);
  slot->minor = minor;
  slot->q = q;
  slot->openstate = 0xff;
  q->q_ptr = slot;
  WR(q)->q_ptr = slot;
  mutex_exit(&slot->ch_lock);
  int rc = vkdxb_open_chan(slot, q, inst);
  if (rc != 0) {
    vkdxb_release_clone(slot);
    return rc;
  }
  if (cls == VKDXB_CLASS_CLONE) {
    int slot_index = int(slot - vkdxb_slot(inst, 0, 0));
    *devp = makedevice(getmajor(*devp), VKDXB_MINOR(VKDXB_CLASS_CLONE, inst, slot_index));
  }
  return 0;
}

/*
 * A close that stopped waiting (a signal, the deadline): its acknowledgement, should it
 * still come, reaches nobody, as the slot may serve another stream by then. Slot lock held.
 */
static void vkdxb_drop_closeack_locked(Mgmt_t *slot, int chan)
{
  ASSERT(mutex_owned(&slot->ch_lock));
  mutex_enter(&slot->board->board_lock);
  if (slot->dxb != nullptr)
    dxb_set_closeack_cb(slot->dxb, chan, nullptr, nullptr);
  mutex_exit(&slot->board->board_lock);
}

int vkdxb_close_mgmt(Mgmt_t *slot, queue_t *q)
{
  mutex_enter(&slot->ch_lock);
  slot->closestate = 0xff;
  int chan = slot->chan;
  mutex_exit(&slot->ch_lock);
  int closed = vkdxb_try_close_chan(slot, chan, vkdxb_CloseAckCB);

  mutex_enter(&slot->ch_lock);
  slot->q = nullptr;
  slot->chan = 0;
  slot->functional = 0;
  timeout_id_t tid = vkdxb_relay_reset_locked(slot);
  int rc = 0;
  if (closed == VKDXB_CHAN_FAILED) {
    rc = ENXIO;
  } else if (closed == 0) {
    rc = vkdxb_wait_state_locked(slot, &slot->closestate, vkdxb_close_wait_us);
    if (rc < 0) {
      cmn_err(CE_WARN, "VELKras: close timed out\n");
      rc = EIO;
    }
    if (rc != 0)
      vkdxb_drop_closeack_locked(slot, chan);
  }
  mutex_exit(&slot->ch_lock);
  if (tid != 0)
    (void)untimeout(tid);
  qprocsoff(q);
  vkdxb_release_clone(slot);
  return rc;
}

void vkdxb_mgmt_release_board(Dxbbrd_t *board)
{
  for (int cls : {VKDXB_CLASS_MGMT, VKDXB_CLASS_CLONE}) {
    for (int index = 0; index < 10; index++) {
      Mgmt_t *slot = vkdxb_slot(int(board->instance), cls, index);
      mutex_enter(&slot->ch_lock);
      if (slot->dxb != nullptr) {
        slot->dxb = nullptr;
        /* A waiting open fails; a waiting close is done: the channel went with the object. */
        if (slot->openstate == 0xff)
          slot->openstate = 0;
        if (slot->closestate == 0xff)
          slot->closestate = 1;
        cv_broadcast(&slot->ch_openclose_cv);
        vkdxb_relay_abort_locked(slot, MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL, ENXIO);
      }
      mutex_exit(&slot->ch_lock);
    }
  }
}
