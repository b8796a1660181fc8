/*
 * Opening and closing the streams of vkdxb's nodes: each stream is bound to a slot of
 * vkdxb_mgmt_table. The download nodes take the two download slots of instance 0; an
 * open of "dload_start" runs a boot pass. The per-board nodes wait until their board
 * runs, booting it when it was taken off line; the management nodes then open their
 * channel (vkdxb_mgmt.cpp). User context (the opener's thread).
 *
 * Locks: a slot's ch_lock before board_lock; vkdxb_dr_lock alone.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include "vkdxb.h"

/* Binds the stream's queue pair to the slot. */
static void vkdxb_bind_slot(Mgmt_t *slot, queue_t *q, minor_t minor)
{
  mutex_enter(&slot->ch_lock);
  q->q_ptr = slot;
  WR(q)->q_ptr = slot;
  slot->minor = minor;
  slot->q = q;
  mutex_exit(&slot->ch_lock);
}

/* Undoes the binding: no answer goes up the stream any more. */
static void vkdxb_unbind_slot(Mgmt_t *slot, queue_t *q)
{
  mutex_enter(&slot->ch_lock);
  slot->q = nullptr;
  slot->chan = 0;
  slot->functional = 0;
  mutex_exit(&slot->ch_lock);
  qprocsoff(q);
  mutex_enter(&vkdxb_dr_lock);
  slot->inuse = 0;
  mutex_exit(&vkdxb_dr_lock);
}

/* "download" and "dload_start": the slots of instance 0; "dload_start" boots. */
static int vkdxb_open_download(queue_t *q, minor_t minor)
{
  int index = int(VKDXB_MINOR_INDEX(minor));
  Mgmt_t *slot = vkdxb_slot(0, VKDXB_CLASS_DIAG, index);
  vkdxb_bind_slot(slot, q, minor);
  qprocson(q);
  if (index == VKDXB_IDX_DOWNLOAD)
    return 0;
  int rc = vkdxb_downld_handler();
  if (rc != 0)
    vkdxb_unbind_slot(slot, q);
  return rc;
}

/*
 * Waits until the board runs (interruptibly; non-blocking opens wait too), and boots it
 * when it went off line again by the time the wait ended. 0, EINTR or ENXIO.
 */
static int vkdxb_wait_running(Dxbbrd_t *board)
{
  int inst = int(board->instance);
  mutex_enter(&board->board_lock);
  while (vkdxb_running_board(inst) == nullptr) {
    if (cv_wait_sig(&board->board_cv, &board->board_lock) == 0) {
      mutex_exit(&board->board_lock);
      return EINTR;
    }
  }
  mutex_exit(&board->board_lock);
  if (vkdxb_running_board(inst) == nullptr && vkdxb_adapter_init(board) != 0)
    return ENXIO;
  return 0;
}

/* A diagnostic slot ("info" and the slots without nodes): no channel. */
static int vkdxb_open_diag(queue_t *q, minor_t minor, int inst, int index)
{
  if (index > VKDXB_IDX_INFO) {
    cmn_err(CE_CONT, "VELKras: No diagnostic device with this minor.\n");
    return ENXIO;
  }
  Mgmt_t *slot = vkdxb_slot(inst, VKDXB_CLASS_DIAG, index);
  vkdxb_bind_slot(slot, q, minor);
  mutex_enter(&slot->ch_lock);
  slot->dxb = vkdxb_translation_table[inst].dxb;
  slot->board = vkdxb_translation_table[inst].board;
  slot->openstate = 0xff;
  slot->boardsel = uint16_t(inst + 1);
  slot->functional = 1;
  mutex_exit(&slot->ch_lock);
  qprocson(q);
  return 0;
}

int vkdxb_open(queue_t *q, dev_t *devp, int, int sflag, cred_t *)
{
  if (q->q_ptr != nullptr)
    return EBUSY;
  if (sflag == CLONEOPEN)
    return ENXIO;
  minor_t minor = getminor(*devp);
  int inst = int(VKDXB_MINOR_INSTANCE(minor));
  int cls = int(VKDXB_MINOR_CLASS(minor));
  int index = int(VKDXB_MINOR_INDEX(minor));
  if (inst >= VKDXB_MAX_INSTANCES) {
    cmn_err(CE_CONT, "VELKras: bad instance number requested\n");
    return ENXIO;
  }
  if (cls == VKDXB_CLASS_DIAG && (index == VKDXB_IDX_DOWNLOAD || index == VKDXB_IDX_DLOAD_START))
    return vkdxb_open_download(q, minor);

  Dxbbrd_t *board = vkdxb_board_attached[inst];
  if (board == nullptr)
    return ENXIO;
  int rc = vkdxb_wait_running(board);
  if (rc != 0)
    return rc;
  switch (cls) {
  case VKDXB_CLASS_DIAG:
    return vkdxb_open_diag(q, minor, inst, index);
  case VKDXB_CLASS_MGMT:
  case VKDXB_CLASS_CLONE:
    return vkdxb_open_mgmt(q, devp, inst, cls, index);
  }
  return ENXIO;
}

int vkdxb_close(queue_t *q, int, cred_t *)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  if (VKDXB_MINOR_CLASS(slot->minor) != VKDXB_CLASS_DIAG)
    return vkdxb_close_mgmt(slot, q);
  if (slot == vkdxb_slot(0, VKDXB_CLASS_DIAG, VKDXB_IDX_DOWNLOAD))
    vkdxb_download_close(slot);
  vkdxb_unbind_slot(slot, q);
  return 0;
}
