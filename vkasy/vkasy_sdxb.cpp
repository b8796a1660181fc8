/*
 * The SDXB serial control protocol on a port's DXB channel: request encoding, sending with
 * an optional wait for the reply, the drain, and the cdata callback that takes the
 * adapter's replies and reports.
 *
 * Requests are built under the port's ch_lock and written under the board lock, never
 * both at once. Replies arrive in the DXB poll with the board lock held; their handler
 * takes ch_lock under it.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstring>

#include "vkasy.h"

#define VKASY_MAX_CTRL 512 /* bytes of a control block kept */

/* One request or reply: its lengths and the reply wait it uses (-1 none). */
struct Sdxbcmd {
  uint8_t command;
  uint8_t req_len;   /* 0: never sent */
  uint8_t reply_len; /* 0: any length, or no reply when there is no wait either */
  int8_t wait;
};

static constexpr Sdxbcmd vkasy_sdxb_cmds[] = {
    {SDXB_SYNC, SDXB_SHORT_LEN, SDXB_SYNC_REPLY_LEN, SV_SYNC},
    {SDXB_BUFSIZE, SDXB_SHORT_LEN, SDXB_BUFSIZE_REPLY_LEN, -1},
    {SDXB_MSTAT, SDXB_SHORT_LEN, SDXB_MSTAT_REPLY_LEN, SV_MSTAT},
    {SDXB_EVENT, SDXB_SHORT_LEN, SDXB_EVENT_REPLY_LEN, SV_EVENT},
    {SDXB_LERR, SDXB_SHORT_LEN, 0, SV_LERR},
    {SDXB_PARAM, SDXB_PARAM_LEN, SDXB_PARAM_REPLY_LEN, SV_PARAM},
    {SDXB_SEQ, SDXB_SEQ_LEN, SDXB_SEQ_REPLY_LEN, SV_SEQ},
    {SDXB_SCIMMED, SDXB_SHORT_LEN, 0, -1},
    {SDXB_BREAK, SDXB_SHORT_LEN, 0, -1},
    {SDXB_FLUSH, SDXB_SHORT_LEN, 0, -1},
    {SDXB_PAUSE, SDXB_SHORT_LEN, 0, -1},
    {SDXB_FREXCP, 0, SDXB_FREXCP_REPLY_LEN, -1},
    {SDXB_TXPRINT, SDXB_TXPRINT_LEN, 0, SV_TXPRINT},
};

static const Sdxbcmd *vkasy_sdxb_lookup(int command)
{
  for (const Sdxbcmd &c : vkasy_sdxb_cmds)
    if (c.command == command)
      return &c;
  return nullptr;
}

static void put16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
  put16(p, v);
  put16(p + 2, v >> 16);
}

static uint32_t get32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#define VKASY_PARAM_CFLAG_BITS \
  (SVR4_CSIZE | SVR4_CSTOPB | SVR4_CREAD | SVR4_PARENB | SVR4_PARODD | SVR4_HUPCL | SVR4_CLOCAL)
#define VKASY_PARAM_IFLAG_BITS 0x9FFFu /* 0x0001-0x1000 and 0x8000 */
#define VKASY_PARAM_OFLAG_BITS 0x003Eu

static void vkasy_encode_param_locked(Port_t *port, uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  uint32_t iflag = port->iflag & VKASY_PARAM_IFLAG_BITS;
  if (port->startc == 0 || port->stopc == 0)
    iflag &= ~uint32_t(SVR4_IXON | SVR4_IXOFF);
  put16(pkt + SDXB_PARAM_CFLAG, port->cflag & VKASY_PARAM_CFLAG_BITS);
  put16(pkt + SDXB_PARAM_IFLAG, iflag);
  put16(pkt + SDXB_PARAM_OFLAG,
        (port->oflag & SVR4_OPOST) ? port->oflag & VKASY_PARAM_OFLAG_BITS : 0);
  put16(pkt + SDXB_PARAM_EXTRA, port->extra);
  put16(pkt + SDXB_PARAM_MODE, port->mode);
  put32(pkt + SDXB_PARAM_SPEED, vkasy_baud(port));
  pkt[SDXB_PARAM_FLOW] = port->flow;
  pkt[SDXB_PARAM_STARTC] = port->startc;
  pkt[SDXB_PARAM_STOPC] = port->stopc;
  pkt[SDXB_PARAM_LNEXTC] = port->lnextc;
}

/* Transparent-print settings come from the option block of the channel's serial record,
 * read under its ch_lock (taken after an lp record's own). */
static void vkasy_encode_txprint_locked(Port_t *port, uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  Port_t *sp = vkasy_serial_port(port);
  if (sp != port)
    mutex_enter(&sp->ch_lock);
  Opts_t o = sp->opts;
  if (sp != port)
    mutex_exit(&sp->ch_lock);
  put16(pkt + 4, o.pace[0]);
  put16(pkt + 6, o.pace[1]);
  put16(pkt + 8, o.pace[2]);
  pkt[10] = o.len1;
  pkt[11] = o.len2;
  memcpy(pkt + 12, o.str1, sizeof o.str1);
  memcpy(pkt + 40, o.str2, sizeof o.str2);
}

int vkasy_sdxb_encode_locked(Port_t *port, int command, int flags, uint32_t opt1, uint32_t opt2,
                             uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  const Sdxbcmd *c = vkasy_sdxb_lookup(command);
  if (c == nullptr || c->req_len == 0)
    return 0;
  memset(pkt, 0, c->req_len);
  pkt[0] = uint8_t(command);
  pkt[1] = uint8_t(flags);
  switch (command) {
  case SDXB_MSTAT:
  case SDXB_PAUSE:
    pkt[command == SDXB_PAUSE ? 1 : 2] = uint8_t(opt1);
    pkt[command == SDXB_PAUSE ? 2 : 3] = uint8_t(opt2);
    break;
  case SDXB_EVENT:
  case SDXB_LERR:
  case SDXB_BREAK:
    put16(pkt + 2, opt1);
    break;
  case SDXB_SCIMMED:
    pkt[1] = uint8_t(opt1);
    break;
  case SDXB_PARAM:
    vkasy_encode_param_locked(port, pkt);
    break;
  case SDXB_SEQ:
    put32(pkt + 4, port->cc[SVR4_VMIN]);
    put32(pkt + 8, port->cc[SVR4_VTIME]);
    put32(pkt + 12, opt1);
    put32(pkt + 16, opt2);
    break;
  case SDXB_TXPRINT:
    vkasy_encode_txprint_locked(port, pkt);
    break;
  default: /* SYNC, BUFSIZE, FLUSH: the header only */
    break;
  }
  return c->req_len;
}

int vkasy_SendCtrlPkt(Dxb_t *dxb, int chan, int len, const uint8_t *packet, Port_t *port)
{
  Dxbbrd_t *board = port->board;
  mutex_enter(&board->board_lock);
  if (dxb_space_avail(dxb, chan, len, 0, 1) != 0) {
    mutex_exit(&board->board_lock);
    velk_tracef("vkasy_SendCtrlPkt: No Space Available");
    return 1;
  }
  dxb_cdata(dxb, chan, SDXB_CDATA_FLAG, len, 0);
  dxb_write_ctrl_block(dxb, packet, len);
  dxb_write_done(dxb);
  mutex_exit(&board->board_lock);
  return 0;
}

static clock_t vkasy_dtrlow_ticks(void)
{
  return drv_usectohz(clock_t(vkasy_default_dtrlow) * 1000000);
}

/*
 * The DTR low time before an MSTAT request: one that raises DTR waits until DTR has been
 * low for vkasy_default_dtrlow seconds (on the tick clock, which never goes back); one
 * that lowers it notes the time. 0, or EINTR. ch_lock held; may sleep.
 */
static int vkasy_dtrlow_wait_locked(Port_t *port, uint32_t mout)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if (!(mout & SDXB_M_DTR)) {
    port->dtrlow_since = ddi_get_lbolt();
    return 0;
  }
  Sdxbwait_t &w = port->sv[SV_MSTAT];
  int rc = 0;
  w.sleepers++;
  while (ddi_get_lbolt() < port->dtrlow_since + vkasy_dtrlow_ticks()) {
    if (cv_timedwait_sig(&w.cv, &port->ch_lock, port->dtrlow_since + vkasy_dtrlow_ticks()) == 0) {
      rc = EINTR;
      break;
    }
  }
  w.sleepers--;
  return rc;
}

/* vkasy_Send_SDXB_Cmd with the reply wait bounded by `wait_s` seconds. */
static int vkasy_sdxb_send(Port_t *port, int command, int flags, uint32_t opt1, uint32_t opt2,
                           int wait_s)
{
  const Sdxbcmd *c = vkasy_sdxb_lookup(command);
  if (c == nullptr || c->req_len == 0) {
    velk_tracef("vkasy: vkasy_Send_SDXB_Cmd: 0x%x not supported", unsigned(command));
    return 0;
  }
  uint8_t pkt[SDXB_TXPRINT_LEN];
  mutex_enter(&port->ch_lock);
  if (command == SDXB_MSTAT) {
    int rc = vkasy_dtrlow_wait_locked(port, opt2);
    if (rc != 0) {
      mutex_exit(&port->ch_lock);
      return rc;
    }
  }
  int len = vkasy_sdxb_encode_locked(port, command, flags, opt1, opt2, pkt);
  int chan = port->dxbchan;
  if (port->chan_state != CHAN_OPEN) {
    mutex_exit(&port->ch_lock);
    return SDXB_NOT_SENT;
  }
  Sdxbwait_t *w = (flags & SDXB_F_REPLY) && c->wait >= 0 ? &port->sv[c->wait] : nullptr;
  uint32_t seen = 0;
  if (w != nullptr) {
    w->sleepers++;
    seen = w->replies;
  }
  mutex_exit(&port->ch_lock);

  int rc = vkasy_SendCtrlPkt(port->board->dxb, chan, len, pkt, port);
  if (w == nullptr)
    return rc;
  mutex_enter(&port->ch_lock);
  if (rc == 0) {
    clock_t deadline = ddi_get_lbolt() + drv_usectohz(clock_t(wait_s) * 1000000);
    while (rc == 0 && w->replies == seen) {
      clock_t r = cv_timedwait_sig(&w->cv, &port->ch_lock, deadline);
      rc = r == 0 ? EINTR : r < 0 ? EIO : 0;
    }
  }
  w->sleepers--;
  mutex_exit(&port->ch_lock);
  return rc;
}

int vkasy_Send_SDXB_Cmd(Port_t *port, int command, int flags, uint32_t opt1, uint32_t opt2)
{
  return vkasy_sdxb_send(port, command, flags, opt1, opt2, VKASY_REPLY_WAIT_S);
}

int vkasy_SDXB_drain(Port_t *port, int seconds)
{
  int rc = vkasy_sdxb_send(port, SDXB_SYNC, SDXB_F_REPLY, 0, 0, seconds);
  return rc == EIO ? -1 : rc;
}

/* ---- Adapter to host ---------------------------------------------------------------------------- */

/* Counts a reply and wakes its sleepers. ch_lock held. */
static void vkasy_reply_wake_locked(Port_t *port, int wait)
{
  ASSERT(mutex_owned(&port->ch_lock));
  Sdxbwait_t &w = port->sv[wait];
  w.replies++;
  if (w.sleepers != 0)
    cv_broadcast(&w.cv);
}

void vkasy_putctl_locked(Port_t *port, unsigned char type)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if (port->rdq == nullptr)
    return;
  mblk_t *mp = allocb(0, BPRI_HI);
  if (mp == nullptr)
    return;
  DB_TYPE(mp) = type;
  putq(port->rdq, mp);
}

static void vkasy_mstat_reply_locked(Port_t *port, const uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  port->mstat = pkt[2];
  if (!(port->mstat & SDXB_M_CD))
    port->dtrlow_since = ddi_get_lbolt() - vkasy_dtrlow_ticks();
  vkasy_check_carrier_locked(port);
}

static void vkasy_event_reply_locked(Port_t *port, const uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  port->event = uint16_t(pkt[2] | pkt[3] << 8);
  if ((port->event & SDXB_EV_BREAK) && port->rdq != nullptr) {
    vkasy_flush_input_locked(port);
    vkasy_putctl_locked(port, M_BREAK);
  }
}

static void vkasy_param_reply_locked(Port_t *port, const uint8_t *pkt)
{
  ASSERT(mutex_owned(&port->ch_lock));
  uint32_t speed = get32(pkt + SDXB_PARAM_SPEED);
  if (port->custom_speed != 0 && port->custom_speed == vkasy_baud(port) &&
      port->custom_speed != speed)
    port->custom_speed = speed;
  port->smode[1] = speed;
}

/* Dispatches one packet of `len` bytes (at least the header). ch_lock held. */
static void vkasy_sdxb_reply_locked(Port_t *port, const uint8_t *pkt, int len)
{
  ASSERT(mutex_owned(&port->ch_lock));
  const Sdxbcmd *c = vkasy_sdxb_lookup(pkt[0]);
  if (c == nullptr || (c->reply_len == 0 && c->wait < 0)) {
    cmn_err(CE_WARN, "vkasy_CDataCB:Unknown control Packet received. cmd=%d", pkt[0]);
    return;
  }
  if (pkt[0] == SDXB_LERR) {
    /* Any length wakes the sleepers; only the full reply carries the counters. */
    if (len == SDXB_LERR_REPLY_LEN)
      for (int i = 0; i < SDXB_NLERR; i++)
        port->lerr[i] = get32(pkt + 4 + 4 * i);
    vkasy_reply_wake_locked(port, c->wait);
    return;
  }
  if (c->reply_len != 0 && len != c->reply_len) {
    if (pkt[0] == SDXB_PARAM)
      velk_tracef("ctrl_len=0x%x", unsigned(len));
    return;
  }
  switch (pkt[0]) {
  case SDXB_BUFSIZE:
    port->outsize = get32(pkt + 8);
    break;
  case SDXB_MSTAT:
    vkasy_mstat_reply_locked(port, pkt);
    break;
  case SDXB_EVENT:
    vkasy_event_reply_locked(port, pkt);
    break;
  case SDXB_PARAM:
    vkasy_param_reply_locked(port, pkt);
    break;
  case SDXB_SEQ:
    port->tout = get32(pkt + 8);
    vkasy_output_sent_locked(port);
    break;
  case SDXB_FREXCP:
    velk_tracef("vkasy: SDXB_FREXCP 0x%x", pkt[1]);
    break;
  default: /* SYNC, 16 */
    break;
  }
  if (c->wait >= 0)
    vkasy_reply_wake_locked(port, c->wait);
}

/*
 * The control block is read first, since reading the data block skips what is left of it;
 * then the data block goes the way of received data. A packet is dispatched only when the
 * read filled it.
 */
int vkasy_CDataCB(Dxb_t *dxb, int chan, int, int ctrl_len, int data_len, void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  uint8_t pkt[VKASY_MAX_CTRL];
  if (ctrl_len > VKASY_MAX_CTRL)
    cmn_err(CE_WARN, "vkasy: Control message from dxb too large. %d", 3);
  bool whole = dxb_read_ctrl_block(dxb, pkt, sizeof pkt, ctrl_len) == DXB_OK;
  if (data_len > 0)
    vkasy_rx_cdata(port, dxb, chan, data_len);
  dxb_read_done(dxb);
  if (!whole || ctrl_len < SDXB_HDR_LEN)
    return 0; /* no SDXB header: nothing to dispatch */
  mutex_enter(&port->ch_lock);
  vkasy_sdxb_reply_locked(port, pkt, ctrl_len < VKASY_MAX_CTRL ? ctrl_len : VKASY_MAX_CTRL);
  mutex_exit(&port->ch_lock);
  return 0;
}
