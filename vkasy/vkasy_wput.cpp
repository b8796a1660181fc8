/*
 * The write put procedure of a port's stream: flushes, the stop and start requests and the
 * canonical-processing query are handled at once; data, breaks, delays and the ioctls that
 * must run after the output before them are queued for the write service; other ioctls go
 * to the ioctl handler. Put procedure; no lock held on entry.
 */
#include <sys/ddi.h>
#include <sys/stream.h>

#include <cstring>

#include "vkasy.h"

#define VKASY_CANON_QUERY 2
#define VKASY_CANON_REPLY 3
#define VKASY_CANON_IFLAG 0x1C3Du /* the input flags the adapter handles itself */
#define VKASY_CANON_IXON 0x0400u  /* not handled without both flow characters */
#define VKASY_CANON_OFLAG 60u
#define VKASY_CANON_CFLAG 1023u

#define VKASY_PAUSE_OUTPUT 0x01
#define VKASY_PAUSE_INPUT 0x10
#define VKASY_EVENT_FLOWSTOP 0x0030 /* the adapter holds the far end's output */

/*
 * Answers a canonical-processing query (first word 2) in place: the word becomes 3 and
 * the termios-layout block of the modes the driver handles follows. Other M_CTL, or no
 * memory for the answer: freed.
 */
static void vkasy_canon_reply(queue_t *q, Port_t *port, mblk_t *mp)
{
  uint32_t word = 0;
  if (MBLKL(mp) >= sizeof word)
    memcpy(&word, mp->b_rptr, sizeof word);
  size_t len = sizeof word + sizeof(svr4_termios_t);
  if (word != VKASY_CANON_QUERY) {
    freemsg(mp);
    return;
  }
  if (MBLKSIZE(mp) < len) {
    mblk_t *bp = allocb(len, BPRI_HI);
    freemsg(mp);
    if (bp == nullptr)
      return;
    DB_TYPE(bp) = M_CTL;
    mp = bp;
  }
  mp->b_rptr = mp->b_datap->db_base;
  mp->b_wptr = mp->b_rptr + len;
  mutex_enter(&port->ch_lock);
  bool both = port->startc != 0 && port->stopc != 0;
  mutex_exit(&port->ch_lock);
  svr4_termios_t t = {};
  t.c_iflag = both ? VKASY_CANON_IFLAG : VKASY_CANON_IFLAG & ~VKASY_CANON_IXON;
  t.c_oflag = VKASY_CANON_OFLAG;
  t.c_cflag = VKASY_CANON_CFLAG;
  word = VKASY_CANON_REPLY;
  memcpy(mp->b_rptr, &word, sizeof word);
  memcpy(mp->b_rptr + sizeof word, &t, sizeof t);
  qreply(q, mp);
}

/* Pauses (stop) or resumes the output. No lock held. */
static void vkasy_output_stop(Port_t *port, bool stop)
{
  mutex_enter(&port->ch_lock);
  if (stop)
    port->ch_state |= CH_OSTOPPED;
  else
    port->ch_state &= ~uint32_t(CH_OSTOPPED);
  mutex_exit(&port->ch_lock);
  (void)vkasy_Send_SDXB_Cmd(port, SDXB_PAUSE, 0x02, stop ? VKASY_PAUSE_OUTPUT : 0,
                            stop ? 0 : VKASY_PAUSE_OUTPUT);
}

/*
 * Pauses (stop) or resumes the input: reads the adapter's event word, sends the stop (or
 * start) character when the far end is not already held (or is), then the pause. No lock
 * held; sleeps for the event reply.
 */
static void vkasy_input_stop(Port_t *port, bool stop)
{
  mutex_enter(&port->ch_lock);
  if (stop)
    port->ch_state |= CH_ISTOPPED;
  else
    port->ch_state &= ~uint32_t(CH_ISTOPPED);
  mutex_exit(&port->ch_lock);
  (void)vkasy_Send_SDXB_Cmd(port, SDXB_EVENT, 0x03, VKASY_EVENT_MASK, 0);
  mutex_enter(&port->ch_lock);
  bool held = (port->event & VKASY_EVENT_FLOWSTOP) != 0;
  uint8_t c = stop ? port->stopc : port->startc;
  mutex_exit(&port->ch_lock);
  if (c != 0 && held == stop)
    (void)vkasy_Send_SDXB_Cmd(port, SDXB_SCIMMED, 0x02, c, 0);
  (void)vkasy_Send_SDXB_Cmd(port, SDXB_PAUSE, 0x02, stop ? VKASY_PAUSE_INPUT : 0,
                            stop ? 0 : VKASY_PAUSE_INPUT);
}

/* M_FLUSH: flushes the port's queues and the adapter's buffers as asked; with FLUSHR the
 * message goes back up without FLUSHW. */
static void vkasy_wput_flush(queue_t *q, Port_t *port, mblk_t *mp)
{
  int which = *mp->b_rptr & FLUSHRW;
  if (port != nullptr)
    (void)vkasy_FlushBuffers(port, which);
  else if (which & FLUSHW)
    flushq(q, FLUSHDATA);
  if (!(which & FLUSHR)) {
    freemsg(mp);
    return;
  }
  if (port == nullptr)
    flushq(RD(q), FLUSHDATA);
  *mp->b_rptr &= ~FLUSHW;
  qreply(q, mp);
}

int vkasy_wput(queue_t *q, mblk_t *mp)
{
  auto *port = static_cast<Port_t *>(q->q_ptr);
  if (DB_TYPE(mp) == M_FLUSH) {
    vkasy_wput_flush(q, port, mp);
    return 0;
  }
  if (DB_TYPE(mp) == M_READ || port == nullptr) {
    int rc = DB_TYPE(mp) == M_READ ? 0 : ENXIO;
    freemsg(mp);
    return rc;
  }
  switch (DB_TYPE(mp)) {
  case M_DATA:
  case M_BREAK:
  case M_DELAY:
    putq(q, mp);
    break;
  case M_IOCTL:
    if (vkasy_ioctl_waits_for_output(reinterpret_cast<iocblk *>(mp->b_rptr)->ioc_cmd))
      putq(q, mp);
    else
      vkasy_ioctl(q, mp);
    break;
  case M_IOCDATA:
    vkasy_iocdata(q, mp);
    break;
  case M_CTL:
    vkasy_canon_reply(q, port, mp);
    break;
  case M_STOP:
  case M_START:
    vkasy_output_stop(port, DB_TYPE(mp) == M_STOP);
    freemsg(mp);
    break;
  case M_STOPI:
  case M_STARTI:
    vkasy_input_stop(port, DB_TYPE(mp) == M_STOPI);
    freemsg(mp);
    break;
  default:
    freemsg(mp);
    break;
  }
  return 0;
}
