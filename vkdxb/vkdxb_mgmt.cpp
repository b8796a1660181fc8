/*
 * Management streams: the open and close of the named management nodes and of the
 * cloning "vkdxb_mgmt" node, each bound to a slot with its own DXB channel to the
 * adapter's "MGMT" service, and the channel callbacks that complete them. Opens and
 * closes run in user context (the opener's thread); the callbacks run in the poll
 * timer, the watchdog or the interrupt handler with board_lock held.
 *
 * Locks: the slot's ch_lock before board_lock; vkdxb_dr_lock alone (cloning slots).
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include "vkdxb.h"

/* Tunables of the channel open and close. */
static const int vkdxb_chan_tries = 1000;          /* dxb_open / dxb_close attempts */
static const clock_t vkdxb_chan_retry_us = 10000;  /* between two attempts */
static const clock_t vkdxb_open_wait_us = 10000000;
static const clock_t vkdxb_close_wait_us = 15000000;
static const int vkdxb_mgmt_credits = 12000;       /* granted to the adapter at open */

#define VKDXB_CLONE_FIRST 10 /* slot index of the first cloning slot of an instance */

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

/* Opens the slot's "MGMT" channel with the open acknowledgement registered: the channel,
 * or -1 after every attempt failed. */
static int vkdxb_try_open_chan(Mgmt_t *slot)
{
  for (int tries = 0; tries < vkdxb_chan_tries; tries++) {
    mutex_enter(&slot->ch_lock);
    mutex_enter(&slot->board->board_lock);
    int chan = dxb_open(slot->dxb, "MGMT", 0, nullptr, 0);
    if (chan >= 0)
      dxb_set_openack_cb(slot->dxb, chan, vkdxb_OpenAckCB, slot);
    mutex_exit(&slot->board->board_lock);
    mutex_exit(&slot->ch_lock);
    if (chan >= 0)
      return chan;
    delay(drv_usectohz(vkdxb_chan_retry_us));
  }
  return -1;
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

/* The channel open of a bound slot; on failure the slot is given up. */
static int vkdxb_open_chan(Mgmt_t *slot, queue_t *q, int inst)
{
  int chan = vkdxb_try_open_chan(slot);
  if (chan < 0) {
    cmn_err(CE_WARN, "VELKras: dxb_open timed out\n");
    vkdxb_unbind_failed(slot, q);
    return ENXIO;
  }
  mutex_enter(&slot->ch_lock);
  int rc = vkdxb_wait_state_locked(slot, &slot->openstate, vkdxb_open_wait_us);
  if (rc == 0 && slot->openstate != 1)
    rc = -1;
  if (rc != 0) {
    mutex_exit(&slot->ch_lock);
    vkdxb_unbind_failed(slot, q);
    if (rc == EINTR)
      return EINTR;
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
  mutex_enter(&slot->board->board_lock);
  dxb_return_credits(slot->dxb, chan, vkdxb_mgmt_credits);
  mutex_exit(&slot->board->board_lock);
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
      cmn_err(CE_WARN, "VELKras: could not open mgmt device because there are no free mgmt "
                       "structures available\n");
      return ENODEV;
    }
  } else {
    slot = vkdxb_slot(inst, VKDXB_CLASS_MGMT, index);
  }
  minor_t minor = getminor(*devp);
  mutex_enter(&slot->ch_lock);
  slot->dxb = vkdxb_translation_table[inst].dxb;
  /* Written only when it changes (a new attach): the callbacks of the slot's earlier channel
   * read it under board_lock alone, which an open does not hold here. */
  if (slot->board != vkdxb_translation_table[inst].board)
    slot->board = vkdxb_translation_table[inst].board;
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

/* Closes the slot's channel with the close acknowledgement registered: 0, or -1 after
 * every attempt failed. */
static int vkdxb_try_close_chan(Mgmt_t *slot)
{
  for (int tries = 0; tries < vkdxb_chan_tries; tries++) {
    mutex_enter(&slot->ch_lock);
    mutex_enter(&slot->board->board_lock);
    int rc = dxb_close(slot->dxb, slot->chan);
    if (rc == 0)
      dxb_set_closeack_cb(slot->dxb, slot->chan, vkdxb_CloseAckCB, slot);
    mutex_exit(&slot->board->board_lock);
    mutex_exit(&slot->ch_lock);
    if (rc == 0)
      return 0;
    delay(drv_usectohz(vkdxb_chan_retry_us));
  }
  return -1;
}

int vkdxb_close_mgmt(Mgmt_t *slot, queue_t *q)
{
  mutex_enter(&slot->ch_lock);
  slot->closestate = 0xff;
  mutex_exit(&slot->ch_lock);
  int closed = vkdxb_try_close_chan(slot);

  mutex_enter(&slot->ch_lock);
  slot->q = nullptr;
  slot->chan = 0;
  slot->functional = 0;
  timeout_id_t tid = vkdxb_relay_reset_locked(slot);
  int rc = ENXIO;
  if (closed == 0) {
    rc = vkdxb_wait_state_locked(slot, &slot->closestate, vkdxb_close_wait_us);
    if (rc < 0) {
      cmn_err(CE_WARN, "VELKras: close timed out\n");
      rc = EIO;
    }
  }
  mutex_exit(&slot->ch_lock);
  if (tid != 0)
    (void)untimeout(tid);
  qprocsoff(q);
  vkdxb_release_clone(slot);
  return rc;
}
