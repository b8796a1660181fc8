/*
 * Open and close of the cu (dial-out), tty (dial-in) and lp (transparent print) nodes,
 * the delayed reclose (callout), the acknowledgement callbacks of the port's DXB channel
 * (DXB poll, board_lock held) and the carrier rules. Opens and closes run in user context.
 *
 * Locks: board_lock before ch_lock. dxb_open and dxb_close are called with ch_lock dropped,
 * since an acknowledgement of the port's previous channel may be running its callback under
 * the board lock; the channel state (CHAN_OPENING) keeps other opens out meanwhile.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstring>

#include "vkasy.h"

#define VKASY_OPEN_ATTEMPTS 1000
#define VKASY_OPEN_RETRY_TICKS 1 /* 10 ms between dxb_open attempts */
#define VKASY_OPENACK_TENTHS 100 /* 10 s periods */
#define VKASY_CLOSE_ATTEMPTS 2
#define VKASY_CLOSE_RETRY_TENTHS 10
#define VKASY_CLOSEACK_TENTHS 50 /* 5 s periods */
#define VKASY_RECLOSE_TENTHS 5
#define VKASY_SETOPTS_RETRY_TENTHS 1
#define VKASY_DRAIN_S 15
#define VKASY_INIT_CREDITS 4095
#define VKASY_CHAN_MINT 0xFF

/* Built-in first-open modes: B9600 CS8 CREAD HUPCL; BRKINT ISTRIP ICRNL IXON; OPOST ONLCR
 * TAB3; ISIG ICANON ECHO ECHOK. */
static constexpr Ttymodes_t vkasy_builtin_modes = {
    1,
    SVR4_BRKINT | SVR4_ISTRIP | SVR4_ICRNL | SVR4_IXON,
    SVR4_OPOST | SVR4_ONLCR | SVR4_TAB3,
    SVR4_B9600 | SVR4_CS8 | SVR4_CREAD | SVR4_HUPCL,
    SVR4_ISIG | SVR4_ICANON | SVR4_ECHO | SVR4_ECHOK,
    0x11,
    0x13,
};

clock_t vkasy_tenth_seconds_from_now(int n)
{
  return ddi_get_lbolt() + drv_usectohz(clock_t(n) * 100000);
}

/* ---- Carrier -------------------------------------------------------------------------------- */

void vkasy_update_force_carrier_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if ((port->cflag & SVR4_CLOCAL) || (vkasy_opt_flags_locked(port) & OPT_SOFTCAR))
    port->ch_state |= CH_FORCED_CARRIER;
  else
    port->ch_state &= ~uint32_t(CH_FORCED_CARRIER);
}

void vkasy_check_carrier_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if ((port->mstat & SDXB_M_CD) || (port->ch_state & CH_FORCED_CARRIER)) {
    if (!(port->ch_state & CH_CARRIER) && port->open_waiters != 0)
      cv_broadcast(&port->ch_flag_sv);
    port->ch_state |= CH_CARRIER;
  } else if (port->ch_state & CH_CARRIER) {
    vkasy_hangup_locked(port);
  }
}

void vkasy_hangup_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  port->ch_state &= ~uint32_t(CH_CARRIER);
  vkasy_putctl_locked(port, M_HANGUP);
  port->un_flags |= UN_HUNGUP;
}

/* ---- Channel acknowledgements (DXB poll, board_lock held) ----------------------------------- */

static int vkasy_OpenAckCB(Dxb_t *, int, int err, void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  port->openackd = err == 0 ? 1 : 0;
  if (err != 0)
    velk_tracef("OpenAckCB error:0x%x", unsigned(err));
  cv_broadcast(&port->ch_open_sv);
  mutex_exit(&port->ch_lock);
  return 0;
}

static int vkasy_CloseAckCB(Dxb_t *, int, void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  port->closeackd = 1;
  cv_broadcast(&port->ch_close_sv);
  mutex_exit(&port->ch_lock);
  return 0;
}

/* ---- Channel open and close ------------------------------------------------------------------ */

/* Sleeps until `deadline` on cv. 0 at the deadline or on a wake-up, EINTR on a signal. */
static int vkasy_nap_locked(Port_t *port, kcondvar_t *cv, clock_t deadline)
{
  ASSERT(mutex_owned(&port->ch_lock));
  return cv_timedwait_sig(cv, &port->ch_lock, deadline) == 0 ? EINTR : 0;
}

/*
 * Closes the port's DXB channel: up to two dxb_close attempts a second apart, then, with
 * `wait_ack`, waits for the adapter's acknowledgement in 5 s periods (a signal ends the
 * wait). ch_lock held; takes board_lock.
 */
static void vkasy_chan_close_locked(Port_t *port, bool wait_ack)
{
  ASSERT(mutex_owned(&port->ch_lock));
  Dxbbrd_t *board = port->board;
  if (port->chan_state == CHAN_CLOSED)
    return;
  port->closeackd = -1;
  bool closed = false;
  for (int attempt = 0; attempt < VKASY_CLOSE_ATTEMPTS && !closed; attempt++) {
    if (attempt > 0)
      (void)vkasy_nap_locked(port, &port->ch_close_sv,
                             vkasy_tenth_seconds_from_now(VKASY_CLOSE_RETRY_TENTHS));
    int chan = port->dxbchan;
    mutex_exit(&port->ch_lock);
    mutex_enter(&board->board_lock);
    closed = dxb_close(board->dxb, chan) == 0;
    mutex_exit(&board->board_lock);
    mutex_enter(&port->ch_lock);
  }
  if (!closed)
    return; /* the channel stays recorded: a later close tries again */
  int chan = port->dxbchan;
  port->dxbchan = -1;
  port->chan_state = CHAN_CLOSED;
  while (wait_ack && port->closeackd != 1) {
    clock_t r = cv_timedwait_sig(&port->ch_close_sv, &port->ch_lock,
                                 vkasy_tenth_seconds_from_now(VKASY_CLOSEACK_TENTHS));
    if (r <= 0)
      break;
  }
  if (port->closeackd != 1) {
    /* Nobody waits for what the adapter may still send on the channel: it must not reach
     * the port, which may be gone by then. */
    mutex_exit(&port->ch_lock);
    mutex_enter(&board->board_lock);
    dxb_set_openack_cb(board->dxb, chan, nullptr, nullptr);
    dxb_set_closeack_cb(board->dxb, chan, nullptr, nullptr);
    dxb_set_data_cb(board->dxb, chan, nullptr, nullptr);
    dxb_set_cdata_cb(board->dxb, chan, nullptr, nullptr);
    mutex_exit(&board->board_lock);
    mutex_enter(&port->ch_lock);
  }
}

/*
 * Opens the port's DXB channel and waits for the adapter's answer. 0 accepted; ENXIO no
 * channel could be had; EAGAIN refused; EIO no answer; EINTR. On failure the channel is
 * closed again. ch_lock held; takes board_lock.
 */
static int vkasy_chan_open_locked(Port_t *port, int kind, queue_t *q)
{
  ASSERT(mutex_owned(&port->ch_lock));
  Dxbbrd_t *board = port->board;
  const char *service = "SERIAL";
  uint32_t extra = uint32_t(port->portno);
  if (kind == VKASY_KIND_LP) {
    service = "TXPRINT";
  } else if (vkasy_liquor_chan >= 1 && vkasy_liquor_chan <= 3) {
    service = "LIQUOR";
    extra = uint32_t(vkasy_liquor_chan);
  }
  port->mstat = 0;
  port->chan_state = CHAN_OPENING;
  int chan = -1;
  for (int attempt = 0; attempt < VKASY_OPEN_ATTEMPTS && chan < 0; attempt++) {
    if (attempt > 0 &&
        vkasy_nap_locked(port, &port->ch_open_sv, ddi_get_lbolt() + VKASY_OPEN_RETRY_TICKS) != 0) {
      port->chan_state = CHAN_CLOSED;
      cv_broadcast(&port->ch_open_sv);
      return EINTR;
    }
    port->openackd = port->closeackd = -1;
    mutex_exit(&port->ch_lock);
    mutex_enter(&board->board_lock);
    chan = dxb_open(board->dxb, service, 1, &extra, sizeof extra);
    if (chan >= 0) {
      dxb_set_openack_cb(board->dxb, chan, vkasy_OpenAckCB, port);
      dxb_set_closeack_cb(board->dxb, chan, vkasy_CloseAckCB, port);
    }
    mutex_exit(&board->board_lock);
    mutex_enter(&port->ch_lock);
    if (chan >= 0)
      port->dxbchan = chan;
  }
  if (chan < 0) {
    port->chan_state = CHAN_CLOSED;
    cv_broadcast(&port->ch_open_sv);
    cmn_err(CE_WARN, "VELKras: dxb_open timed out\n");
    return ENXIO;
  }
  int rc = 0;
  while (rc == 0 && port->openackd == -1) {
    clock_t r = cv_timedwait_sig(&port->ch_open_sv, &port->ch_lock,
                                 vkasy_tenth_seconds_from_now(VKASY_OPENACK_TENTHS));
    rc = r == 0 ? EINTR : r < 0 && port->openackd == -1 ? EIO : 0;
  }
  /* Other opens of the port wait on ch_open_sv while the channel is opening. */
  cv_broadcast(&port->ch_open_sv);
  if (rc != 0) {
    /* Never acknowledged: the channel is closed, not kept as if it were open. */
    vkasy_chan_close_locked(port, false);
    port->dxbchan = -1;
    port->chan_state = CHAN_CLOSED;
    return rc;
  }
  if (port->openackd == 0) {
    port->dxbchan = -1;
    port->chan_state = CHAN_CLOSED;
    return EAGAIN;
  }
  port->chan_state = CHAN_OPEN;
  q->q_ptr = WR(q)->q_ptr = port;
  port->rdq = q;
  /* board_lock comes before ch_lock: the poll's callbacks take ch_lock under it. */
  mutex_exit(&port->ch_lock);
  mutex_enter(&board->board_lock);
  dxb_set_data_cb(board->dxb, chan, vkasy_DataCB, port);
  dxb_set_cdata_cb(board->dxb, chan, vkasy_CDataCB, port);
  dxb_set_credit_cb(board->dxb, chan, vkasy_creditCB, port);
  dxb_return_credits(board->dxb, chan, VKASY_INIT_CREDITS);
  mutex_exit(&board->board_lock);
  mutex_enter(&port->ch_lock);
  return 0;
}

/* The carrier state a new session starts from: forced by the soft-carrier option, or as the
 * last modem status reported it. ch_lock held. */
static void vkasy_carrier_afresh_locked(Port_t *port)
{
  port->ch_state = (vkasy_opt_flags_locked(port) & OPT_SOFTCAR) ? CH_FORCED_CARRIER : 0;
  if ((port->ch_state & CH_FORCED_CARRIER) || (port->mstat & SDXB_M_CD))
    port->ch_state |= CH_CARRIER;
}

/* Port defaults of a freshly opened channel. ch_lock held. */
static void vkasy_chan_defaults_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  memcpy(port->cc, vkasy_init_cc, sizeof port->cc);
  port->intrc = port->cc[SVR4_VINTR];
  port->quitc = port->cc[SVR4_VQUIT];
  port->startc = port->cc[SVR4_VSTART];
  port->stopc = port->cc[SVR4_VSTOP];
  port->lnextc = port->cc[SVR4_VLNEXT];
  port->un_flags = 0;
  port->rx_held_bytes = port->rx_held_msgs = 0;
  port->mint = VKASY_CHAN_MINT;
  vkasy_carrier_afresh_locked(port);
}

/*
 * Brings the line up: DTR and RTS raised (after the rest of the DTR low time), line-error
 * reports, the byte counters and the event mask. 0, or the error of a reply wait (EINTR,
 * EIO). No lock held.
 */
static int vkasy_line_up(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  bool low =
      ddi_get_lbolt() - port->dtrlow_since < drv_usectohz(clock_t(vkasy_default_dtrlow) * 1000000);
  mutex_exit(&port->ch_lock);
  int rc = 0;
  if (low) {
    rc = vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, 0x03, VKASY_CHAN_MINT, 0);
    mutex_enter(&port->ch_lock);
    if (!(port->mstat & SDXB_M_CD))
      port->dtrlow_since = ddi_get_lbolt() - drv_usectohz(clock_t(vkasy_default_dtrlow) * 1000000);
    mutex_exit(&port->ch_lock);
  }
  mutex_enter(&port->ch_lock);
  port->mint = VKASY_CHAN_MINT;
  port->mout = SDXB_M_DTR | SDXB_M_RTS;
  mutex_exit(&port->ch_lock);
  if (rc == 0)
    rc = vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, 0x03, VKASY_CHAN_MINT, SDXB_M_DTR | SDXB_M_RTS);
  if (rc == 0)
    rc = vkasy_Send_SDXB_Cmd(port, SDXB_LERR, VKASY_LERR_FLAGS, VKASY_LERR_VALUE, 0);
  if (rc == 0)
    rc = vkasy_Send_SDXB_Cmd(port, SDXB_SEQ, 0x01, 0, 100);
  mutex_enter(&port->ch_lock);
  port->tin = port->tout;
  port->event = port->event2 = 0;
  mutex_exit(&port->ch_lock);
  if (rc == 0)
    rc = vkasy_Send_SDXB_Cmd(port, SDXB_EVENT, 0x02, VKASY_EVENT_MASK, 0);
  return rc == SDXB_NOT_SENT ? 0 : rc;
}

/* First-open terminal modes and flow bits. ch_lock held. */
static void vkasy_first_modes_locked(Port_t *port, int kind)
{
  ASSERT(mutex_owned(&port->ch_lock));
  const Ttymodes_t &m = vkasy_ttymodes.valid ? vkasy_ttymodes : vkasy_builtin_modes;
  port->iflag = m.iflag;
  port->oflag = m.oflag;
  port->cflag = m.cflag | SVR4_HUPCL;
  port->lflag = m.lflag;
  port->startc = m.startc;
  port->stopc = m.stopc;
  port->xflow = 0;
  if (kind == VKASY_KIND_TTY && port->board->device_id != VKASY_MXB_DEVICE)
    port->cflag |= SVR4_CRTSXOFF | SVR4_CRTSCTS;
  port->flow = vkasy_flow_locked(port);
  /* The board's wiring holds from the first line-parameter packet on. */
  port->extra = 0;
  port->extra = vkasy_extra_locked(port);
  port->mode = 0;
  memset(port->stats, 0, sizeof port->stats);
  memset(port->smode, 0, sizeof port->smode);
  port->mru = port->mtu = 2048;
  port->speed = 0;
}

/*
 * Undoes an open that failed after its channel was opened: while the channel is still
 * open, the change-report mask and (with HUPCL) the lines go down and the parameters are
 * sent; then, unless the port is open, the channel is closed. No lock held on entry.
 */
static void vkasy_open_fail(Port_t *port, queue_t *q, bool enabled)
{
  mutex_enter(&port->ch_lock);
  bool idle = !(port->un_flags & (UN_ISOPEN | UN_CLOSING)) && port->open_waiters == 0;
  if (idle) {
    port->mint = 0;
    uint32_t mout = port->mout;
    mutex_exit(&port->ch_lock);
    vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, 0x02, 0, mout);
    mutex_enter(&port->ch_lock);
    port->rdq = nullptr;
    port->flow = 0;
    if (port->cflag & SVR4_HUPCL) {
      port->mout = 0;
      mutex_exit(&port->ch_lock);
      vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, 0x02, 0, 0);
      mutex_enter(&port->ch_lock);
    }
    port->un_flags = port->ch_state = 0;
    mutex_exit(&port->ch_lock);
    vkasy_Send_SDXB_Cmd(port, SDXB_PARAM, 0x02, 0, 0);
    mutex_enter(&port->ch_lock);
  }
  if (!(port->un_flags & UN_ISOPEN)) {
    vkasy_chan_close_locked(port, false);
    if (port->rdq == q)
      port->rdq = nullptr;
    q->q_ptr = WR(q)->q_ptr = nullptr;
  }
  mutex_exit(&port->ch_lock);
  if (enabled)
    qprocsoff(q);
}

/* Waits under board_lock until vkdxb runs the board. 0, EAGAIN (non-blocking), EINTR. */
static int vkasy_wait_board(Dxbbrd_t *board, int inst, bool nonblock)
{
  int rc = 0;
  mutex_enter(&board->board_lock);
  while (rc == 0 && vkdxb_running_board(inst) == nullptr) {
    if (nonblock)
      rc = EAGAIN;
    else if (cv_wait_sig(&board->board_cv, &board->board_lock) == 0)
      rc = EINTR;
  }
  mutex_exit(&board->board_lock);
  return rc;
}

/* The port of a minor, after its board runs and its records exist; null: ENXIO. */
static Port_t *vkasy_port_of(Dxbbrd_t *board, int kind, int chan)
{
  (void)vkasy_init(board); /* finds the records under board_lock, or builds them once */
  Asynbrd_t *ab = board->asynbrdp;
  if (ab == nullptr) {
    cmn_err(CE_WARN, "vkasy: vkasy_open: board(0x%x)->asynbrdp is NULL",
            unsigned(uintptr_t(board)));
    return nullptr;
  }
  if (chan >= vkasy_nchannels(board) || board->dxb == nullptr)
    return nullptr;
  return ab->port[chan][kind == VKASY_KIND_LP ? PORT_TXPRINT : PORT_SERIAL];
}

/* Sends M_SETOPTS with SO_ISTTY up. 0, EAGAIN (non-blocking, no memory), EINTR. */
static int vkasy_send_setopts(Port_t *port, queue_t *q, bool nonblock)
{
  mblk_t *mp;
  while ((mp = allocb(sizeof(struct stroptions), BPRI_MED)) == nullptr) {
    if (nonblock) {
      cmn_err(CE_CONT, "vkasy: open: unable to allocate resources\n");
      return EAGAIN;
    }
    mutex_enter(&port->ch_lock);
    int rc = vkasy_nap_locked(port, &port->ch_flag_sv,
                              vkasy_tenth_seconds_from_now(VKASY_SETOPTS_RETRY_TENTHS));
    if (rc != 0)
      port->un_flags &= ~uint32_t(UN_ISOPEN);
    mutex_exit(&port->ch_lock);
    if (rc != 0)
      return rc;
  }
  DB_TYPE(mp) = M_SETOPTS;
  auto *so = reinterpret_cast<struct stroptions *>(mp->b_wptr);
  memset(so, 0, sizeof *so);
  so->so_flags = SO_ISTTY;
  mp->b_wptr += sizeof *so;
  putnext(q, mp);
  return 0;
}

/*
 * The open steps up to the carrier wait: waits out a close; opens the port's channel when
 * it has none; brings the line up on a fresh channel or, after waiting behind a close or
 * a session (`waited`), afresh. 0, or the open's error (a failure after the channel opened
 * is undone). No lock held.
 */
static int vkasy_open_line(Port_t *port, int kind, queue_t *q, bool waited)
{
  mutex_enter(&port->ch_lock);
  while (port->un_flags & UN_CLOSING) {
    port->open_waiters++;
    int r = cv_wait_sig(&port->ch_flag_sv, &port->ch_lock);
    port->open_waiters--;
    if (r == 0) {
      mutex_exit(&port->ch_lock);
      return EINTR;
    }
    waited = true;
  }
  while (port->chan_state == CHAN_OPENING) {
    if (cv_wait_sig(&port->ch_open_sv, &port->ch_lock) == 0) {
      mutex_exit(&port->ch_lock);
      return EINTR;
    }
  }
  int rc = 0;
  bool fresh = port->chan_state != CHAN_OPEN;
  if (fresh) {
    rc = vkasy_chan_open_locked(port, kind, q);
    if (rc == 0)
      vkasy_chan_defaults_locked(port);
  } else if (waited && !(port->un_flags & UN_ISOPEN)) {
    vkasy_carrier_afresh_locked(port);
  }
  mutex_exit(&port->ch_lock);
  if (rc != 0)
    return rc;
  if (fresh)
    (void)vkasy_Send_SDXB_Cmd(port, SDXB_BUFSIZE, 0x02, 0, 0);
  /* An open that waited behind a close raises the lines the close dropped and asks for
   * the modem status again. */
  if (fresh || waited)
    rc = vkasy_line_up(port);
  if (rc != 0)
    vkasy_open_fail(port, q, false);
  return rc;
}

/*
 * The carrier wait: a blocking tty open waits until the line has carrier and no dial-out
 * session holds the port. 0 or EINTR; *ended when a session of the port ended meanwhile
 * (the open starts again). ch_lock held.
 */
static int vkasy_carrier_wait_locked(Port_t *port, int kind, bool nonblock, bool *ended)
{
  *ended = false;
  uint32_t sessions = port->sessions_ended;
  while (!(kind != VKASY_KIND_TTY || nonblock ||
           ((port->ch_state & CH_CARRIER) && !(port->ch_state & CH_DIALOUT)))) {
    port->open_waiters++;
    int r = cv_wait_sig(&port->ch_flag_sv, &port->ch_lock);
    port->open_waiters--;
    if (r == 0)
      return EINTR;
    if (port->sessions_ended != sessions) {
      *ended = true;
      return 0;
    }
  }
  return 0;
}

int vkasy_open(queue_t *q, dev_t *devp, int oflag, int sflag, cred_t *)
{
  if (sflag == CLONEOPEN)
    return ENXIO;
  minor_t minor = getminor(*devp);
  int inst = int(VKASY_MINOR_INSTANCE(minor));
  int kind = int(VKASY_MINOR_KIND(minor));
  if (inst >= VKDXB_MAX_INSTANCES) {
    cmn_err(CE_WARN, "VELKras: bad instance number requested");
    return ENXIO;
  }
  Dxbbrd_t *board = vkdxb_board_attached[inst];
  if (board == nullptr || kind > VKASY_KIND_LP)
    return ENXIO;
  bool nonblock = (oflag & (FNDELAY | FNONBLOCK)) != 0;
  int rc = vkasy_wait_board(board, inst, nonblock);
  if (rc != 0)
    return rc;
  Port_t *port = vkasy_port_of(board, kind, int(VKASY_MINOR_CHANNEL(minor)));
  if (port == nullptr)
    return ENXIO;

  bool waited = false;
  for (;;) {
    rc = vkasy_open_line(port, kind, q, waited);
    if (rc != 0)
      return rc;
    mutex_enter(&port->ch_lock);
    bool ended = false;
    rc = vkasy_carrier_wait_locked(port, kind, nonblock, &ended);
    if (!ended)
      break;
    /* The session this open waited behind is over: its own open steps run again. */
    mutex_exit(&port->ch_lock);
    waited = true;
  }
  if (rc == 0) {
    port->un_flags &= ~uint32_t(UN_HUNGUP);
    bool dialout = (port->ch_state & CH_DIALOUT) != 0;
    if ((port->un_flags & UN_ISOPEN) && dialout != (kind == VKASY_KIND_CU))
      rc = EBUSY;
  }
  if (rc == 0) {
    if (kind == VKASY_KIND_CU)
      port->ch_state |= CH_DIALOUT;
    q->q_ptr = WR(q)->q_ptr = port;
    port->rdq = q;
    if (port->un_flags & UN_EXCL)
      rc = EBUSY;
    else if (oflag & FEXCL) {
      if (port->un_flags == UN_ISOPEN)
        rc = EBUSY;
      else
        port->un_flags |= UN_EXCL;
    }
  }
  if (rc != 0 || (port->un_flags & UN_ISOPEN)) {
    mutex_exit(&port->ch_lock);
    if (rc != 0)
      vkasy_open_fail(port, q, false);
    return rc;
  }

  port->un_flags |= UN_ISOPEN;
  port->pending_ioctl = nullptr;
  vkasy_first_modes_locked(port, kind);
  vkasy_update_force_carrier_locked(port);
  mutex_exit(&port->ch_lock);
  qprocson(q);
  vkasy_Send_SDXB_Cmd(port, SDXB_PARAM, 0x02, 0, 0);
  if (board->device_id == VKASY_MXB_DEVICE)
    vkasy_Send_SDXB_Cmd(port, SDXB_TXPRINT, 0, 0, 0);
  rc = vkasy_send_setopts(port, q, nonblock);
  if (rc != 0)
    vkasy_open_fail(port, q, true);
  else
    vkasy_watch_start();
  return rc;
}

/* ---- Close ----------------------------------------------------------------------------------------- */

static void vkasy_reclose(void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  port->ch_td = 0;
  port->un_flags = 0;
  port->ch_state = 0;
  port->sessions_ended++;
  cv_broadcast(&port->ch_flag_sv);
  mutex_exit(&port->ch_lock);
}

/* Sends MSTAT (flags 0x02) with the port's mask and `mout`. No lock held. */
static void vkasy_send_mstat(Port_t *port, uint32_t mout)
{
  mutex_enter(&port->ch_lock);
  uint32_t mint = port->mint;
  mutex_exit(&port->ch_lock);
  vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, 0x02, mint, mout);
}

/* The output still in the driver: a blocking close waits for it, as it goes to the
 * adapter. ch_lock held. */
static bool vkasy_writing_locked(Port_t *port, queue_t *wq)
{
  ASSERT(mutex_owned(&port->ch_lock));
  return port->wsrv_running != 0 || qsize(wq) != 0;
}

/*
 * Output drain of the last close. A blocking close first waits while output written before
 * it is still in the driver (the write queue, or a block the write service has in hand),
 * as long as it moves within 15 s; then, as every close, SYNC rounds of 15 s while the
 * adapter holds unsent bytes and each round makes progress. 0 when everything went, EINTR
 * when a signal and EIO when a stall (no progress within 15 s) cut it short. ch_lock held.
 */
static int vkasy_close_drain_locked(Port_t *port, queue_t *wq, bool nonblock)
{
  ASSERT(mutex_owned(&port->ch_lock));
  clock_t deadline = vkasy_tenth_seconds_from_now(VKASY_DRAIN_S * 10);
  uint32_t tin = port->tin, tout = port->tout;
  while (!nonblock && vkasy_writing_locked(port, wq)) {
    clock_t r = cv_timedwait_sig(&port->ch_close_sv, &port->ch_lock, deadline);
    if (r == 0)
      return EINTR;
    if (port->tin != tin || port->tout != tout) {
      tin = port->tin;
      tout = port->tout;
      deadline = vkasy_tenth_seconds_from_now(VKASY_DRAIN_S * 10);
    } else if (r < 0 && vkasy_writing_locked(port, wq)) {
      return EIO;
    }
  }
  while ((port->un_flags & UN_ISOPEN) && port->tin != port->tout) {
    uint32_t unsent = port->tin - port->tout;
    mutex_exit(&port->ch_lock);
    int rc = vkasy_SDXB_drain(port, VKASY_DRAIN_S);
    mutex_enter(&port->ch_lock);
    if (rc == EINTR)
      return EINTR;
    /* An echo says the adapter has sent everything, counted or not. */
    if (rc == SDXB_NOT_SENT || port->tin - port->tout == unsent)
      return rc == -1 ? EIO : 0;
  }
  return 0;
}

/*
 * Ends the input of the closing stream: the read queue's data is dropped and its credits
 * go back to the adapter, so that a next session on a kept channel is not starved; the
 * adapter drops what it holds for a session that will not read it. rdq becomes NULL. No
 * lock held.
 */
static void vkasy_close_input(Port_t *port, bool kept)
{
  Dxbbrd_t *board = port->board;
  mutex_enter(&board->board_lock);
  mutex_enter(&port->ch_lock);
  vkasy_flush_input_locked(port);
  port->rdq = nullptr;
  mutex_exit(&port->ch_lock);
  mutex_exit(&board->board_lock);
  if (kept)
    (void)vkasy_Send_SDXB_Cmd(port, SDXB_FLUSH, FLUSHR, 0, 0);
}

/* A drain cut short (signal, stall): the output left is dropped here and on the adapter.
 * No lock held. */
static void vkasy_close_flush(Port_t *port, queue_t *wq)
{
  flushq(wq, FLUSHDATA);
  (void)vkasy_Send_SDXB_Cmd(port, SDXB_FLUSH, FLUSHW, 0, 0);
}

/*
 * Last close of a node. User context, no lock held. 0; ENXIO for a stream without its
 * port; EINTR or EIO when a signal or a stall cut the output drain short, and the output
 * left was dropped. The stream is closed in every case.
 */
int vkasy_close(queue_t *q, int flag, cred_t *)
{
  if (q == nullptr)
    return ENXIO;
  auto *port = static_cast<Port_t *>(q->q_ptr);
  if (port == nullptr) {
    cmn_err(CE_WARN, "VELKras: BAD Q pointer\n");
    qprocsoff(q);
    return ENXIO;
  }
  vkasy_watch_stop();
  Dxbbrd_t *board = port->board;
  if (board == nullptr || board->dxb == nullptr || board->asynbrdp == nullptr) {
    vkasy_delay_remove(port);
    cmn_err(CE_WARN, "< close:(%x) failed >\n", unsigned(uintptr_t(port)));
    qprocsoff(q);
    return ENXIO;
  }
  mutex_enter(&port->ch_lock);
  bool held = false;
  int rc = 0;
  if (port->chan_state == CHAN_OPEN) {
    port->un_flags |= UN_CLOSING;
    if (port->open_waiters == 0)
      port->mint = 0;
    uint32_t mout = port->mout;
    mutex_exit(&port->ch_lock);
    vkasy_send_mstat(port, mout);
    mutex_enter(&port->ch_lock);
    if (port->pending_ioctl != nullptr) {
      freemsg(port->pending_ioctl);
      port->pending_ioctl = nullptr;
    }
    /* The read queue stays while the output drains: the write side is restarted through
     * it. A delay in the output runs out meanwhile. */
    rc = vkasy_close_drain_locked(port, WR(q), (flag & (FNDELAY | FNONBLOCK)) != 0);
    bool kept = port->open_waiters != 0;
    mutex_exit(&port->ch_lock);
    vkasy_delay_remove(port);
    if (rc != 0)
      vkasy_close_flush(port, WR(q));
    vkasy_close_input(port, kept);
    mutex_enter(&port->ch_lock);
    held = (port->cflag & SVR4_HUPCL) != 0;
    if (held) {
      port->mout = 0;
      mutex_exit(&port->ch_lock);
      vkasy_send_mstat(port, 0);
      mutex_enter(&port->ch_lock);
    } else {
      port->ch_state = 0;
      port->un_flags &= ~uint32_t(UN_CLOSING);
    }
    if (port->open_waiters == 0)
      vkasy_chan_close_locked(port, true);
    if (held) {
      port->ch_td = timeout(vkasy_reclose, port, drv_usectohz(VKASY_RECLOSE_TENTHS * 100000));
    } else {
      port->un_flags = 0;
      port->sessions_ended++;
    }
  } else {
    mutex_exit(&port->ch_lock);
    vkasy_delay_remove(port);
    mutex_enter(&port->ch_lock);
  }
  if (!held)
    cv_broadcast(&port->ch_flag_sv);
  mutex_exit(&port->ch_lock);
  /* Only once no put or service procedure runs on the stream any more: the write service
   * reads q_ptr without a lock. */
  qprocsoff(q);
  q->q_ptr = WR(q)->q_ptr = nullptr;
  return rc;
}
