/*
 * The receive side of a port: the data of DATA and CDATA messages taken off the channel in
 * the DXB poll (board_lock held) and queued on the read queue, and the read service, which
 * passes it up and only then returns its credits, so that a reader that stops reading
 * stops the adapter. Data that is dropped instead has its credits returned at once.
 *
 * Locks: board_lock before ch_lock. The credits held by queued data (rx_held_*) change
 * under ch_lock together with the queue, so a flush returns each message's credits once.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>

#include "vkasy.h"

#define VKASY_RX_HEADROOM 256

/* Reads `len` received bytes into a new block with `spare` bytes more; null without
 * memory (the bytes are skipped). board_lock held. */
static mblk_t *vkasy_rx_read(Dxb_t *dxb, int len, size_t spare)
{
  mblk_t *mp = allocb(size_t(len) + spare, BPRI_MED);
  dxb_read_data_block(dxb, mp != nullptr ? mp->b_wptr : nullptr, mp != nullptr ? len : 0, len);
  if (mp != nullptr)
    mp->b_wptr += len;
  return mp;
}

/* Gives the adapter the credits of `msgs` received messages of `bytes` bytes. board_lock
 * held. */
static void vkasy_rx_credit(Dxb_t *dxb, int chan, uint32_t msgs, uint32_t bytes)
{
  dxb_return_fixed_cost(dxb, chan, int(msgs));
  dxb_return_credits(dxb, chan, int(bytes));
}

/*
 * Queues received data on the read queue, its credits held until it has gone up. Without
 * a message or a read queue the credits go back at once. 0 queued, ENOMEM, ENXIO.
 * board_lock held.
 */
static int vkasy_rx_queue(Port_t *port, Dxb_t *dxb, int chan, mblk_t *mp, int len)
{
  mutex_enter(&port->ch_lock);
  int rc = mp == nullptr ? ENOMEM : port->rdq == nullptr ? ENXIO : 0;
  if (rc == 0) {
    port->rx_count += uint32_t(len);
    port->rx_msgs++;
    port->rx_held_bytes += uint32_t(len);
    port->rx_held_msgs++;
    putq(port->rdq, mp);
  }
  mutex_exit(&port->ch_lock);
  if (rc != 0) {
    freemsg(mp);
    vkasy_rx_credit(dxb, chan, 1, uint32_t(len));
  }
  return rc;
}

static void vkasy_rx_warn(const Port_t *port, int rc, int len)
{
  if (rc == ENOMEM)
    cmn_err(CE_WARN, "vkasy: Memory low; %d bytes dropped (instance %d, port %d).", len,
            int(port->board->instance), port->portno);
  else if (rc == ENXIO)
    cmn_err(CE_WARN, "vkasy: No read queue; %d bytes dropped (instance %d, port %d).", len,
            int(port->board->instance), port->portno);
}

int vkasy_DataCB(Dxb_t *dxb, int chan, int len, void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  bool open = (port->un_flags & UN_ISOPEN) && port->rdq != nullptr;
  mutex_exit(&port->ch_lock);
  if (!open) {
    dxb_read_data_block(dxb, nullptr, 0, len);
    dxb_read_done(dxb);
    vkasy_rx_credit(dxb, chan, 1, uint32_t(len));
    return 0;
  }
  mblk_t *mp = vkasy_rx_read(dxb, len, VKASY_RX_HEADROOM);
  dxb_read_done(dxb);
  vkasy_rx_warn(port, vkasy_rx_queue(port, dxb, chan, mp, len), len);
  return 0;
}

void vkasy_rx_cdata(Port_t *port, Dxb_t *dxb, int chan, int len)
{
  int rc = vkasy_rx_queue(port, dxb, chan, vkasy_rx_read(dxb, len, 0), len);
  if (rc == ENXIO)
    cmn_err(CE_WARN, "vkasy: CDataCB:(%X/%X) No read queue.", unsigned(port->board->instance),
            unsigned(port->portno));
  vkasy_rx_warn(port, rc, len);
}

void vkasy_flush_input_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->board->board_lock));
  ASSERT(mutex_owned(&port->ch_lock));
  if (port->rdq != nullptr)
    flushq(port->rdq, FLUSHDATA);
  if (port->chan_state == CHAN_OPEN && port->rx_held_msgs != 0)
    vkasy_rx_credit(port->board->dxb, port->dxbchan, port->rx_held_msgs, port->rx_held_bytes);
  port->rx_held_bytes = port->rx_held_msgs = 0;
}

/* Takes the next message off the read queue; a data message takes its held credits along
 * (*bytes). No lock held. */
static mblk_t *vkasy_rx_next(Port_t *port, queue_t *q, uint32_t *bytes)
{
  mutex_enter(&port->ch_lock);
  mblk_t *mp = getq(q);
  *bytes = 0;
  if (mp != nullptr && DB_TYPE(mp) == M_DATA) {
    *bytes = uint32_t(MBLKL(mp));
    port->rx_held_bytes -= *bytes;
    port->rx_held_msgs--;
  }
  mutex_exit(&port->ch_lock);
  return mp;
}

/* Puts a data message back at the head of the read queue with its credits; false when
 * the queue did not take it. No lock held. */
static bool vkasy_rx_putback(Port_t *port, queue_t *q, mblk_t *mp, uint32_t bytes)
{
  mutex_enter(&port->ch_lock);
  bool ok = putbq(q, mp) != 0;
  if (ok) {
    port->rx_held_bytes += bytes;
    port->rx_held_msgs++;
  }
  mutex_exit(&port->ch_lock);
  return ok;
}

/* Returns the credits of one message that went up or was dropped. No lock held. */
static void vkasy_rx_release(Port_t *port, uint32_t bytes)
{
  Dxbbrd_t *board = port->board;
  mutex_enter(&board->board_lock);
  mutex_enter(&port->ch_lock);
  if (port->chan_state == CHAN_OPEN)
    vkasy_rx_credit(board->dxb, port->dxbchan, 1, bytes);
  mutex_exit(&port->ch_lock);
  mutex_exit(&board->board_lock);
}

int vkasy_rsrv(queue_t *q)
{
  auto *port = static_cast<Port_t *>(q->q_ptr);
  if (port == nullptr) {
    flushq(q, FLUSHALL);
    return 0;
  }
  uint32_t bytes;
  mblk_t *mp;
  while ((mp = vkasy_rx_next(port, q, &bytes)) != nullptr) {
    bool data = DB_TYPE(mp) == M_DATA;
    if (vkdxb_board_state(port->board) != DXBBRD_STATE_RUNNING) {
      freemsg(mp);
    } else if (DB_TYPE(mp) >= QPCTL) {
      putnext(q, mp);
    } else if (!canputnext(q)) {
      if (vkasy_rx_putback(port, q, mp, bytes))
        break;
      cmn_err(CE_WARN, "vkasy: putbq() failed; %d bytes dropped (instance %d, port %d).",
              int(bytes), int(port->board->instance), port->portno);
      freemsg(mp);
      vkasy_rx_release(port, bytes);
      break;
    } else {
      putnext(q, mp);
      if (data)
        vkasy_rx_release(port, bytes);
    }
  }
  return 0;
}
