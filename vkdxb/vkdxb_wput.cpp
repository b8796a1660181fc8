/*
 * The write-side put procedure of vkdxb's streams (ioctls of the "download" node go to
 * the download protocol, those of the "info" nodes are answered at once, management
 * requests wait for the write service; flushes are served here), run in the context of the caller that
 * sent the message down, and the read-side service procedure (STREAMS service context).
 */
#include <sys/stream.h>
#include <sys/sunddi.h>

#include "vkdxb.h"

void vkdxb_iocnak(queue_t *q, mblk_t *mp, int error)
{
  auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
  DB_TYPE(mp) = M_IOCNAK;
  ioc->ioc_error = error;
  ioc->ioc_rval = 0;
  ioc->ioc_count = 0;
  qreply(q, mp);
}

/* M_FLUSH: flush the queues it names and send it back up when it names the read side. */
static void vkdxb_flush(queue_t *q, mblk_t *mp)
{
  if (*mp->b_rptr & FLUSHW)
    flushq(q, FLUSHDATA);
  if (*mp->b_rptr & FLUSHR) {
    flushq(RD(q), FLUSHDATA);
    *mp->b_rptr &= ~FLUSHW;
    qreply(q, mp);
  } else {
    freemsg(mp);
  }
}

/* Passes the queued messages up while the stream's slot has a board. */
int vkdxb_rsrv(queue_t *q)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  mblk_t *mp;
  while (slot != nullptr && slot->board != nullptr && (mp = getq(q)) != nullptr)
    putnext(q, mp);
  return 0;
}

/* The "info" node's slot: its ioctls are answered at once, never relayed. */
static bool vkdxb_is_info(const Mgmt_t *slot)
{
  return VKDXB_MINOR_CLASS(slot->minor) == VKDXB_CLASS_DIAG &&
         VKDXB_MINOR_INDEX(slot->minor) == VKDXB_IDX_INFO;
}

int vkdxb_wput(queue_t *q, mblk_t *mp)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  switch (DB_TYPE(mp)) {
  case M_IOCTL:
    if (slot == vkdxb_slot(0, VKDXB_CLASS_DIAG, VKDXB_IDX_DOWNLOAD))
      vkdxb_handle_download_ioctl(q, mp);
    else if (vkdxb_is_info(slot))
      vkdxb_handle_MIOCTL_ioctl(q, mp, true);
    else
      putq(q, mp);
    break;
  case M_IOCDATA:
    if (vkdxb_is_info(slot))
      vkdxb_handle_IOCDATA_ioctl(q, mp, true);
    else
      putq(q, mp);
    break;
  case M_PROTO:
    putq(q, mp);
    break;
  case M_FLUSH:
    vkdxb_flush(q, mp);
    break;
  default:
    freemsg(mp);
    break;
  }
  return 0;
}
