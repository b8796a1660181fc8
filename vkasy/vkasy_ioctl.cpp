/*
 * The terminal ioctls of the cu, tty and lp nodes, in the form with the data in the
 * message (I_STR) and the transparent form (copy-in of the caller's record, then the
 * answer or the copy-out): termio, termios and termiox, modem lines and soft carrier,
 * breaks, flushes and flow, the synchronous-serial requests, the option block, the custom
 * speed and the board's interrupt period. Called from the write put procedure, and from
 * the write service for the requests that follow earlier output; no lock held. Port
 * fields are read and written under ch_lock; SDXB requests go out with no lock held.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstring>

#include "stvelk.h"
#include "vkasy.h"

#define VKASY_BREAK_FLAGS 0x02
#define VKASY_MAX_FRAME 2048    /* largest mru and mtu */
#define VKASY_OPT_STRLEN 8      /* room of each option-block string */
#define VKASY_MIN_INTR_PERIOD 1 /* ms: the interrupt periods a board can use */
#define VKASY_MAX_INTR_PERIOD 1000
#define VKASY_STATE_COPIEDOUT 1u /* private state after a copy-out */

/* Private state of a transparent request, kept in cq_private / cp_private. */
struct Vkasy_iocstate {
  uint32_t state; /* the command while data is copied in, VKASY_STATE_COPIEDOUT after */
  caddr_t addr;   /* the caller's address */
};

static_assert(offsetof(copyreq, cq_private) == offsetof(copyresp, cp_private));

/* How a request is answered. */
enum Ioc_kind : uint8_t {
  IOC_GET,     /* replies `len` bytes filled under ch_lock */
  IOC_SET,     /* takes at least `len` bytes */
  IOC_EXACT,   /* takes exactly `len` bytes */
  IOC_REFUSE,  /* EINVAL */
  IOC_UNKNOWN, /* EINVAL with the "unrecognized ioctl" note */
};

/* The transparent form. */
enum Ioc_transp : uint8_t {
  TR_SAME,   /* answered as the I_STR form */
  TR_REFUSE, /* EINVAL */
  TR_COPY,   /* copy-in of `len` bytes, then as the I_STR form (a get copies out) */
};

/* A set: 0 or the error to reply. A get fills the reply with ch_lock held. */
typedef int (*Ioc_set_t)(queue_t *q, Port_t *port, const uint8_t *data, size_t len);
typedef void (*Ioc_get_t)(Port_t *port, uint8_t *out);

struct Vkasy_ioc {
  int cmd;
  const char *name;
  Ioc_kind kind;
  uint8_t len;
  Ioc_transp transp;
  Ioc_set_t set; /* IOC_SET, IOC_EXACT; null: acknowledged */
  Ioc_get_t get; /* IOC_GET */
};

/* ---- Helpers ------------------------------------------------------------------------------ */

static uint32_t get_u32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

static void put_u32(uint8_t *p, uint32_t v)
{
  memcpy(p, &v, sizeof v);
}

/* Sends one SDXB request; EAGAIN when it could not be sent, else the reply wait's result. */
static int vkasy_send(Port_t *port, int command, int flags, uint32_t opt1)
{
  int rc = vkasy_Send_SDXB_Cmd(port, command, flags, opt1, 0);
  return rc == SDXB_NOT_SENT ? EAGAIN : rc;
}

static int vkasy_send_break(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  uint32_t ms = port->break_ms;
  mutex_exit(&port->ch_lock);
  return vkasy_send(port, SDXB_BREAK, VKASY_BREAK_FLAGS, ms);
}

/* ---- termio and termios ----------------------------------------------------------------------- */

static void get_termio(Port_t *port, uint8_t *out)
{
  svr4_termio_t t = {};
  t.c_iflag = uint16_t(port->iflag);
  t.c_oflag = uint16_t(port->oflag);
  t.c_cflag = uint16_t(port->cflag);
  t.c_lflag = uint16_t(port->lflag);
  memcpy(t.c_cc, port->cc, SVR4_NCC);
  memcpy(out, &t, sizeof t);
}

static int set_termio(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  svr4_termio_t t;
  memcpy(&t, data, sizeof t);
  mutex_enter(&port->ch_lock);
  port->iflag = t.c_iflag;
  port->oflag = t.c_oflag;
  port->cflag = t.c_cflag;
  port->lflag = t.c_lflag;
  port->intrc = t.c_cc[SVR4_VINTR];
  port->quitc = t.c_cc[SVR4_VQUIT];
  memcpy(port->cc, t.c_cc, SVR4_NCC);
  mutex_exit(&port->ch_lock);
  return vkasy_param(port);
}

static void get_termios(Port_t *port, uint8_t *out)
{
  svr4_termios_t t;
  t.c_iflag = port->iflag;
  t.c_oflag = port->oflag;
  t.c_cflag = port->cflag;
  t.c_lflag = port->lflag;
  memcpy(t.c_cc, port->cc, SVR4_NCCS);
  memcpy(out, &t, sizeof t);
}

/*
 * The control word a TCSETS leaves: output speed 0 clears every speed bit; input speed 0
 * follows the output speed; split speeds keep the port's speed bits.
 */
static uint32_t vkasy_termios_cflag(uint32_t old_cflag, uint32_t c)
{
  if (!(c & (SVR4_CBAUD | SVR4_CBAUDEXT)))
    c &= ~uint32_t(SVR4_SPEED_BITS);
  if (!(c & (SVR4_CIBAUD | SVR4_CIBAUDEXT))) {
    c |= (c & SVR4_CBAUD) << SVR4_CIBAUD_SHIFT;
    if (c & SVR4_CBAUDEXT)
      c |= SVR4_CIBAUDEXT;
  }
  uint32_t in = (c & SVR4_CIBAUD) >> SVR4_CIBAUD_SHIFT | ((c & SVR4_CIBAUDEXT) ? 16 : 0);
  uint32_t out = (c & SVR4_CBAUD) | ((c & SVR4_CBAUDEXT) ? 16 : 0);
  if (in != out)
    c = (old_cflag & SVR4_SPEED_BITS) | (c & ~uint32_t(SVR4_SPEED_BITS));
  return c;
}

static int set_termios(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  svr4_termios_t t;
  memcpy(&t, data, sizeof t);
  mutex_enter(&port->ch_lock);
  port->iflag = t.c_iflag;
  port->oflag = t.c_oflag;
  port->cflag = vkasy_termios_cflag(port->cflag, t.c_cflag);
  port->lflag = t.c_lflag;
  port->intrc = t.c_cc[SVR4_VINTR];
  port->quitc = t.c_cc[SVR4_VQUIT];
  port->startc = t.c_cc[SVR4_VSTART];
  port->stopc = t.c_cc[SVR4_VSTOP];
  port->lnextc = t.c_cc[SVR4_VLNEXT];
  memcpy(port->cc, t.c_cc, SVR4_NCCS);
  mutex_exit(&port->ch_lock);
  return vkasy_param(port);
}

/* ---- Breaks, flow and flushes ---------------------------------------------------------------- */

static int set_tcsbrk(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return get_u32(data) == 0 ? vkasy_send_break(port) : 0;
}

static int set_tiocsbrk(queue_t *, Port_t *port, const uint8_t *, size_t)
{
  return vkasy_send_break(port);
}

/* Stop and start go through the port's own write queue as M_STOP ... M_STARTI. */
static int set_tcxonc(queue_t *q, Port_t *, const uint8_t *data, size_t)
{
  static constexpr unsigned char types[] = {M_STOP, M_START, M_STOPI, M_STARTI};
  uint32_t arg = get_u32(data);
  if (arg >= sizeof types)
    return 0;
  mblk_t *mp = allocb(0, BPRI_HI);
  if (mp == nullptr)
    return ENOMEM;
  DB_TYPE(mp) = types[arg];
  put(q, mp);
  return 0;
}

static int set_tcflsh(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  switch (get_u32(data)) {
  case SVR4_TCIFLUSH:
    return vkasy_flush_stream(port, FLUSHR);
  case SVR4_TCOFLUSH:
    return vkasy_flush_stream(port, FLUSHW);
  case SVR4_TCIOFLUSH:
    return vkasy_flush_stream(port, FLUSHRW);
  default:
    return EINVAL;
  }
}

/* ---- Soft carrier, termiox, modem lines ------------------------------------------------------- */

static void get_softcar(Port_t *port, uint8_t *out)
{
  put_u32(out, (vkasy_opt_flags_locked(port) & OPT_SOFTCAR) ? 1 : 0);
}

/* The forced-carrier update and the carrier check of one record. */
static void vkasy_carrier_rules(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  vkasy_update_force_carrier_locked(port);
  vkasy_check_carrier_locked(port);
  mutex_exit(&port->ch_lock);
}

/*
 * An option block changed through the lp node holds for the channel's terminal side too:
 * while its channel is open, it gets its line parameters again (`params`) or its carrier
 * rules. Nothing for a request on the cu or tty node. No lock held.
 */
static int vkasy_serial_follows(Port_t *port, bool params)
{
  Port_t *sp = vkasy_serial_port(port);
  if (sp == port)
    return 0;
  mutex_enter(&sp->ch_lock);
  bool open = sp->chan_state == CHAN_OPEN;
  mutex_exit(&sp->ch_lock);
  if (!open)
    return 0;
  if (params)
    return vkasy_param(sp);
  vkasy_carrier_rules(sp);
  return 0;
}

static int set_softcar(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  Port_t *sp = vkasy_serial_port(port);
  mutex_enter(&sp->ch_lock);
  if (get_u32(data) != 0)
    sp->opts.flags |= OPT_SOFTCAR;
  else
    sp->opts.flags &= ~uint16_t(OPT_SOFTCAR);
  mutex_exit(&sp->ch_lock);
  vkasy_carrier_rules(port);
  return vkasy_serial_follows(port, false);
}

/* termiox hardware flags and the adapter's flow bits, one pair a row. */
struct Xflow {
  uint16_t hflag;
  uint8_t flow;
};

static constexpr Xflow vkasy_xflows[] = {
    {SVR4_RTSXOFF, SDXB_FLOW_RTS_IN},
    {SVR4_CTSXON, SDXB_FLOW_CTS_OUT},
    {SVR4_DTRXOFF, SDXB_FLOW_DTR_IN},
    {SVR4_CDXON, SDXB_FLOW_CD_OUT},
};

static void get_termiox(Port_t *port, uint8_t *out)
{
  svr4_termiox_t x = {};
  for (const Xflow &f : vkasy_xflows)
    if (port->flow & f.flow)
      x.x_hflag |= f.hflag;
  memcpy(out, &x, sizeof x);
}

static int set_termiox(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  svr4_termiox_t x;
  memcpy(&x, data, sizeof x);
  uint8_t flow = 0;
  for (const Xflow &f : vkasy_xflows)
    if (x.x_hflag & f.hflag)
      flow |= f.flow;
  mutex_enter(&port->ch_lock);
  port->xflow = flow;
  bool changed = flow != port->flow;
  mutex_exit(&port->ch_lock);
  return changed ? vkasy_param(port) : 0;
}

/* TIOCM bits and the adapter's modem-status bits, one pair a row. */
struct Mbit {
  uint32_t tiocm;
  uint8_t mstat;
};

static constexpr Mbit vkasy_mbits[] = {
    {SVR4_TIOCM_DTR, SDXB_M_DTR}, {SVR4_TIOCM_RTS, SDXB_M_RTS}, {SVR4_TIOCM_CTS, SDXB_M_CTS},
    {SVR4_TIOCM_CD, SDXB_M_CD},   {SVR4_TIOCM_RI, SDXB_M_RI},   {SVR4_TIOCM_DSR, SDXB_M_DSR},
};

static void get_tiocm(Port_t *port, uint8_t *out)
{
  uint32_t bits = 0;
  for (const Mbit &m : vkasy_mbits)
    if (port->mstat & m.mstat)
      bits |= m.tiocm;
  put_u32(out, bits);
}

/* The output lines (DTR, RTS) a TIOCM word names. */
static uint32_t vkasy_mout_of(uint32_t tiocm)
{
  return ((tiocm & SVR4_TIOCM_DTR) ? SDXB_M_DTR : 0) | ((tiocm & SVR4_TIOCM_RTS) ? SDXB_M_RTS : 0);
}

/* Sets (how 0), adds (1) or removes (2) output lines, then the parameters. */
static int vkasy_set_mout(Port_t *port, int how, uint32_t lines)
{
  mutex_enter(&port->ch_lock);
  if (how == 0)
    port->mout = lines;
  else if (how == 1)
    port->mout |= lines;
  else
    port->mout &= ~lines;
  mutex_exit(&port->ch_lock);
  return vkasy_param(port);
}

static int set_tiocmset(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return vkasy_set_mout(port, 0, vkasy_mout_of(get_u32(data)));
}

static int set_tiocmbis(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return vkasy_set_mout(port, 1, vkasy_mout_of(get_u32(data)));
}

static int set_tiocmbic(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return vkasy_set_mout(port, 2, vkasy_mout_of(get_u32(data)));
}

static int set_tiocsetd(queue_t *, Port_t *, const uint8_t *data, size_t len)
{
  return len > 0 && data[0] != 0 ? EINVAL : 0;
}

/* ---- Option block, speed, interrupt period, board ------------------------------------------------ */

static void get_opts(Port_t *port, uint8_t *out)
{
  Port_t *op = vkasy_serial_port(port);
  if (op != port)
    mutex_enter(&op->ch_lock);
  memcpy(out, &op->opts, sizeof op->opts);
  if (op != port)
    mutex_exit(&op->ch_lock);
}

/* The option block; strings longer than their fields are refused. The transparent-print
 * settings go to the adapter too on the multiport serial family. */
static int set_opts(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  Opts_t o;
  memcpy(&o, data, sizeof o);
  if (o.len1 > VKASY_OPT_STRLEN || o.len2 > VKASY_OPT_STRLEN)
    return EINVAL;
  Port_t *op = vkasy_serial_port(port);
  mutex_enter(&op->ch_lock);
  op->opts = o;
  mutex_exit(&op->ch_lock);
  int rc = vkasy_param(port);
  if (rc == 0 && port->board->device_id == VKASY_MXB_DEVICE)
    rc = vkasy_send(port, SDXB_TXPRINT, 0, 0);
  if (rc == 0)
    rc = vkasy_serial_follows(port, true);
  return rc;
}

static int set_baud(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  mutex_enter(&port->ch_lock);
  port->custom_speed = get_u32(data);
  mutex_exit(&port->ch_lock);
  return vkasy_param(port);
}

static void get_baud(Port_t *port, uint8_t *out)
{
  put_u32(out, vkasy_baud(port));
}

static void get_delay(Port_t *port, uint8_t *out)
{
  put_u32(out, port->board->ghd->intr_period);
}

/* The board's interrupt period: only an interrupting board takes one, and only a period
 * it can keep (milliseconds within the bounds). */
static int set_delay(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  uint32_t ms = get_u32(data);
  Dxbbrd_t *board = port->board;
  if (board->use_interrupts == 0 || ms < VKASY_MIN_INTR_PERIOD || ms > VKASY_MAX_INTR_PERIOD)
    return EINVAL;
  mutex_enter(&board->board_lock);
  board->ghd->intr_period = ms;
  mutex_exit(&board->board_lock);
  return 0;
}

static void get_bd(Port_t *, uint8_t *out)
{
  Bdinfo_t bd = {};
  bd.bdtype = VELK_BDTYPE_SERIAL;
  memcpy(out, &bd, sizeof bd);
}

/* ---- Synchronous serial ------------------------------------------------------------------------------ */

static void get_smode(Port_t *port, uint8_t *out)
{
  memcpy(out, port->smode, sizeof port->smode);
}

static void vkasy_clear_stats_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  port->rx_count = port->tx_count = port->rx_msgs = port->tx_msgs = 0;
  memset(port->stats, 0, sizeof port->stats);
}

static int set_smode(queue_t *q, Port_t *port, const uint8_t *data, size_t)
{
  if (data[3] != 0 && data[3] != 8)
    return EINVAL;
  mutex_enter(&port->ch_lock);
  bool entering = port->mode != VKASY_MODE_SYNC;
  port->mode = VKASY_MODE_SYNC;
  memcpy(port->smode, data, sizeof port->smode);
  mutex_exit(&port->ch_lock);
  vkasy_frame_limit_apply(port, q);
  int rc = vkasy_param(port);
  if (rc == 0 && entering)
    rc = vkasy_send(port, SDXB_LERR, VKASY_LERR_FLAGS, VKASY_LERR_VALUE);
  if (entering) {
    mutex_enter(&port->ch_lock);
    vkasy_clear_stats_locked(port);
    mutex_exit(&port->ch_lock);
  }
  return rc;
}

static void get_stats(Port_t *port, uint8_t *out)
{
  const uint32_t *e = port->lerr;
  const uint32_t s[13] = {
      port->rx_msgs, port->tx_msgs, port->rx_count, port->tx_count, e[7], e[8], 0, 0,
      e[0],          e[9],          e[7] + e[2],    e[9] + e[10],   e[1],
  };
  static_assert(sizeof s == sizeof port->stats);
  memcpy(port->stats, s, sizeof s);
  memcpy(out, s, sizeof s);
}

static int set_clrstats(queue_t *, Port_t *port, const uint8_t *, size_t)
{
  int rc = vkasy_send(port, SDXB_LERR, VKASY_LERR_FLAGS, VKASY_LERR_VALUE);
  mutex_enter(&port->ch_lock);
  vkasy_clear_stats_locked(port);
  mutex_exit(&port->ch_lock);
  return rc;
}

static void get_speed(Port_t *port, uint8_t *out)
{
  put_u32(out, port->smode[1]);
}

static void get_mru(Port_t *port, uint8_t *out)
{
  put_u32(out, port->mru);
}

static void get_mtu(Port_t *port, uint8_t *out)
{
  put_u32(out, port->mtu);
}

/* mru or mtu: at most the largest frame. */
static int vkasy_set_frame(Port_t *port, uint32_t *field, const uint8_t *data)
{
  uint32_t v = get_u32(data);
  if (v > VKASY_MAX_FRAME)
    return EINVAL;
  mutex_enter(&port->ch_lock);
  *field = v;
  mutex_exit(&port->ch_lock);
  return 0;
}

static int set_mru(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return vkasy_set_frame(port, &port->mru, data);
}

static int set_mtu(queue_t *q, Port_t *port, const uint8_t *data, size_t)
{
  int rc = vkasy_set_frame(port, &port->mtu, data);
  if (rc == 0)
    vkasy_frame_limit_apply(port, q);
  return rc;
}

static void get_mctl(Port_t *port, uint8_t *out)
{
  put_u32(out, ((port->mstat & SDXB_M_CTS) ? SVR4_CS_CTS : 0) |
                   ((port->mstat & SDXB_M_CD) ? SVR4_CS_CD : 0));
}

static int set_dtr(queue_t *, Port_t *port, const uint8_t *data, size_t)
{
  return vkasy_set_mout(port, get_u32(data) != 0 ? 1 : 2, SDXB_M_DTR);
}

/* ---- The request table ------------------------------------------------------------------------------- */

#define TERMIO_LEN uint8_t(sizeof(svr4_termio_t))
#define TERMIOS_LEN uint8_t(sizeof(svr4_termios_t))
#define TERMIOX_LEN uint8_t(sizeof(svr4_termiox_t))
#define OPTS_LEN uint8_t(sizeof(Opts_t))
#define BD_LEN uint8_t(sizeof(Bdinfo_t))
#define STATS_LEN uint8_t(sizeof(((Port_t *)nullptr)->stats))
#define SMODE_LEN uint8_t(sizeof(((Port_t *)nullptr)->smode))

static constexpr Vkasy_ioc vkasy_iocs[] = {
    {SVR4_TCGETA, "TCGETA", IOC_GET, TERMIO_LEN, TR_SAME, nullptr, get_termio},
    {SVR4_TCSETA, "TCSETA", IOC_SET, TERMIO_LEN, TR_SAME, set_termio, nullptr},
    {SVR4_TCSETAW, "TCSETAW", IOC_SET, TERMIO_LEN, TR_SAME, set_termio, nullptr},
    {SVR4_TCSETAF, "TCSETAF", IOC_SET, TERMIO_LEN, TR_SAME, set_termio, nullptr},
    {SVR4_TCSBRK, "TCSBRK", IOC_SET, 4, TR_SAME, set_tcsbrk, nullptr},
    {SVR4_TCXONC, "TCXONC", IOC_SET, 4, TR_SAME, set_tcxonc, nullptr},
    {VELK_TCXONC, "VELK_TCXONC", IOC_SET, 4, TR_SAME, set_tcxonc, nullptr},
    {SVR4_TCFLSH, "TCFLSH", IOC_SET, 4, TR_SAME, set_tcflsh, nullptr},
    {SVR4_TCGETS, "TCGETS", IOC_GET, TERMIOS_LEN, TR_SAME, nullptr, get_termios},
    {SVR4_TCSETS, "TCSETS", IOC_SET, TERMIOS_LEN, TR_SAME, set_termios, nullptr},
    {SVR4_TCSETSW, "TCSETSW", IOC_SET, TERMIOS_LEN, TR_SAME, set_termios, nullptr},
    {SVR4_TCSETSF, "TCSETSF", IOC_SET, TERMIOS_LEN, TR_SAME, set_termios, nullptr},
    {SVR4_TIOCGWINSZ, "TIOCGWINSZ", IOC_REFUSE, 0, TR_SAME, nullptr, nullptr},
    {SVR4_TIOCGSOFTCAR, "TIOCGSOFTCAR", IOC_GET, 4, TR_REFUSE, nullptr, get_softcar},
    {SVR4_TIOCSSOFTCAR, "TIOCSSOFTCAR", IOC_SET, 4, TR_REFUSE, set_softcar, nullptr},
    {SVR4_XIOC, "XIOC", IOC_REFUSE, 0, TR_SAME, nullptr, nullptr},
    {SVR4_TCGETX, "TCGETX", IOC_GET, TERMIOX_LEN, TR_COPY, nullptr, get_termiox},
    {SVR4_TCSETX, "TCSETX", IOC_SET, TERMIOX_LEN, TR_COPY, set_termiox, nullptr},
    {SVR4_TCSETXW, "TCSETXW", IOC_SET, TERMIOX_LEN, TR_COPY, set_termiox, nullptr},
    {SVR4_TCSETXF, "TCSETXF", IOC_SET, TERMIOX_LEN, TR_COPY, set_termiox, nullptr},
    {VELK_GETA, "VELK_GETA", IOC_GET, OPTS_LEN, TR_COPY, nullptr, get_opts},
    {VELK_SETA, "VELK_SETA", IOC_EXACT, OPTS_LEN, TR_COPY, set_opts, nullptr},
    {VELK_SETAW, "VELK_SETAW", IOC_EXACT, OPTS_LEN, TR_COPY, set_opts, nullptr},
    {VELK_SETAF, "VELK_SETAF", IOC_EXACT, OPTS_LEN, TR_COPY, set_opts, nullptr},
    {VELK_GCLOSE, "VELK_GCLOSE", IOC_UNKNOWN, 0, TR_SAME, nullptr, nullptr},
    {VELK_SCLOSE, "VELK_SCLOSE", IOC_UNKNOWN, 0, TR_SAME, nullptr, nullptr},
    {VELK_SETBAUD, "VELK_SETBAUD", IOC_EXACT, 4, TR_COPY, set_baud, nullptr},
    {VELK_SETBAUDW, "VELK_SETBAUDW", IOC_EXACT, 4, TR_COPY, set_baud, nullptr},
    {VELK_SETBAUDF, "VELK_SETBAUDF", IOC_EXACT, 4, TR_COPY, set_baud, nullptr},
    {VELK_GETBAUD, "VELK_GETBAUD", IOC_GET, 4, TR_COPY, nullptr, get_baud},
    {VELK_GEDELAY, "VELK_GEDELAY", IOC_GET, 4, TR_COPY, nullptr, get_delay},
    {VELK_SEDELAY, "VELK_SEDELAY", IOC_EXACT, 4, TR_COPY, set_delay, nullptr},
    {VELK_GETBD, "VELK_GETBD", IOC_GET, BD_LEN, TR_COPY, nullptr, get_bd},
    {VELK_KME, "VELK_KME", IOC_UNKNOWN, 0, TR_SAME, nullptr, nullptr},
    {SVR4_TIOCGETD, "TIOCGETD", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_TIOCSETD, "TIOCSETD", IOC_SET, 0, TR_SAME, set_tiocsetd, nullptr},
    {SVR4_TIOCMSET, "TIOCMSET", IOC_EXACT, 4, TR_COPY, set_tiocmset, nullptr},
    {SVR4_TIOCMBIS, "TIOCMBIS", IOC_EXACT, 4, TR_COPY, set_tiocmbis, nullptr},
    {SVR4_TIOCMBIC, "TIOCMBIC", IOC_EXACT, 4, TR_COPY, set_tiocmbic, nullptr},
    {SVR4_TIOCMGET, "TIOCMGET", IOC_GET, 4, TR_COPY, nullptr, get_tiocm},
    {SVR4_TIOCCBRK, "TIOCCBRK", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_TIOCSBRK, "TIOCSBRK", IOC_SET, 0, TR_SAME, set_tiocsbrk, nullptr},
    {SVR4_S_IOCGETMODE, "S_IOCGETMODE", IOC_GET, SMODE_LEN, TR_REFUSE, nullptr, get_smode},
    {SVR4_S_IOCSETMODE, "S_IOCSETMODE", IOC_EXACT, SMODE_LEN, TR_REFUSE, set_smode, nullptr},
    {SVR4_S_IOCGETSTATS, "S_IOCGETSTATS", IOC_GET, STATS_LEN, TR_REFUSE, nullptr, get_stats},
    {SVR4_S_IOCCLRSTATS, "S_IOCCLRSTATS", IOC_SET, 0, TR_SAME, set_clrstats, nullptr},
    {SVR4_S_IOCGETSPEED, "S_IOCGETSPEED", IOC_GET, 4, TR_REFUSE, nullptr, get_speed},
    {SVR4_S_IOCGETMRU, "S_IOCGETMRU", IOC_GET, 4, TR_REFUSE, nullptr, get_mru},
    {SVR4_S_IOCSETMRU, "S_IOCSETMRU", IOC_SET, 4, TR_REFUSE, set_mru, nullptr},
    {SVR4_S_IOCGETMTU, "S_IOCGETMTU", IOC_GET, 4, TR_REFUSE, nullptr, get_mtu},
    {SVR4_S_IOCSETMTU, "S_IOCSETMTU", IOC_SET, 4, TR_REFUSE, set_mtu, nullptr},
    {SVR4_S_IOCGETMCTL, "S_IOCGETMCTL", IOC_GET, 4, TR_REFUSE, nullptr, get_mctl},
    {SVR4_S_IOCSETDTR, "S_IOCSETDTR", IOC_EXACT, 4, TR_REFUSE, set_dtr, nullptr},
    {SVR4_EUC_WSET, "EUC_WSET", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_WGET, "EUC_WGET", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_MSAVE, "EUC_MSAVE", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_MREST, "EUC_MREST", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_IXLOFF, "EUC_IXLOFF", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_IXLON, "EUC_IXLON", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_OXLOFF, "EUC_OXLOFF", IOC_SET, 0, TR_SAME, nullptr, nullptr},
    {SVR4_EUC_OXLON, "EUC_OXLON", IOC_SET, 0, TR_SAME, nullptr, nullptr},
};

static const Vkasy_ioc *vkasy_ioc_lookup(int cmd)
{
  for (const Vkasy_ioc &r : vkasy_iocs)
    if (r.cmd == cmd)
      return &r;
  return nullptr;
}

const char *vkasy_ioccmd2str(int cmd)
{
  const Vkasy_ioc *r = vkasy_ioc_lookup(cmd);
  return r != nullptr ? r->name : "???";
}

/* ---- Replies ----------------------------------------------------------------------------------------------- */

/* Sends the answer up, or drops it when the port's stream is gone. */
static void vkasy_reply(queue_t *q, Port_t *port, mblk_t *mp)
{
  mutex_enter(&port->ch_lock);
  bool open = port->rdq != nullptr;
  mutex_exit(&port->ch_lock);
  if (!open) {
    cmn_err(CE_WARN, "VELKras: bad q %x\n", unsigned(uintptr_t(q)));
    freemsg(mp);
    return;
  }
  qreply(q, mp);
}

static mblk_t **vkasy_private(mblk_t *mp)
{
  return &reinterpret_cast<copyreq *>(mp->b_rptr)->cq_private;
}

static void vkasy_drop_state(mblk_t *mp)
{
  mblk_t **priv = vkasy_private(mp);
  if (*priv != nullptr)
    freemsg(*priv);
  *priv = nullptr;
}

/* Rewrites mp as M_IOCACK (count bytes of b_cont returned) or M_IOCNAK and sends it. */
static void vkasy_answer(queue_t *q, Port_t *port, mblk_t *mp, int error, size_t count)
{
  auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
  DB_TYPE(mp) = error != 0 ? M_IOCNAK : M_IOCACK;
  ioc->ioc_error = error;
  ioc->ioc_rval = 0;
  ioc->ioc_count = error != 0 ? 0 : count;
  if (ioc->ioc_count == 0)
    freemsg(unlinkb(mp));
  mp->b_wptr = mp->b_rptr + sizeof(iocblk);
  vkasy_reply(q, port, mp);
}

/* Makes sure mp has a data block of `len` bytes, zeroed. 0 or ENOMEM. */
static int vkasy_prep_cont_block(mblk_t *mp, size_t len)
{
  mblk_t *bp = mp->b_cont;
  if (bp == nullptr || bp->b_cont != nullptr || size_t(bp->b_datap->db_lim - bp->b_rptr) < len) {
    bp = allocb(len, BPRI_MED);
    if (bp == nullptr)
      return ENOMEM;
    freemsg(unlinkb(mp));
    linkb(mp, bp);
  }
  memset(bp->b_rptr, 0, len);
  bp->b_wptr = bp->b_rptr + len;
  return 0;
}

/* Fills the reply of a get under ch_lock. 0 or ENOMEM. */
static int handle_ioctl_get(Port_t *port, mblk_t *mp, const Vkasy_ioc *r)
{
  if (vkasy_prep_cont_block(mp, r->len) != 0)
    return ENOMEM;
  mutex_enter(&port->ch_lock);
  r->get(port, mp->b_cont->b_rptr);
  mutex_exit(&port->ch_lock);
  return 0;
}

/* Runs a set with the `len` bytes of data at hand; data may be null when len is 0. */
static int vkasy_run_set(queue_t *q, Port_t *port, const Vkasy_ioc *r, const uint8_t *data,
                         size_t len)
{
  if (r->kind == IOC_EXACT ? len != r->len : len < r->len)
    return EINVAL;
  return r->set != nullptr ? r->set(q, port, data, len) : 0;
}

/* ---- Transparent requests --------------------------------------------------------------------------------- */

/* The bufcall callback: runs the kept request again while the stream is open. */
static void vkasy_reioctl(void *arg)
{
  auto *port = static_cast<Port_t *>(arg);
  mutex_enter(&port->ch_lock);
  mblk_t *mp = port->pending_ioctl;
  queue_t *rq = port->rdq;
  port->pending_ioctl = nullptr;
  port->ioc_bufcall = 0;
  mutex_exit(&port->ch_lock);
  if (mp == nullptr)
    return;
  if (rq == nullptr) {
    freemsg(mp);
    return;
  }
  vkasy_ioctl(WR(rq), mp);
  qenable(WR(rq));
}

/* Rewrites mp as a copy request of `size` bytes with the private state `priv`. */
static void vkasy_copy_request(mblk_t *mp, unsigned char type, mblk_t *priv, size_t size)
{
  auto *cq = reinterpret_cast<copyreq *>(mp->b_rptr);
  DB_TYPE(mp) = type;
  cq->cq_addr = reinterpret_cast<Vkasy_iocstate *>(priv->b_rptr)->addr;
  cq->cq_size = size;
  cq->cq_flag = 0;
  cq->cq_private = priv;
  mp->b_wptr = mp->b_rptr + sizeof(copyreq);
}

/*
 * Starts a transparent request with the copy-in of `size` bytes from the caller's address.
 * 0 when the copy request went up or the request is kept until memory comes back; EINVAL
 * without the address; EAGAIN when no memory can be waited for either.
 */
static int vkasy_transp(queue_t *q, Port_t *port, mblk_t *mp, uint32_t state, size_t size)
{
  if (mp->b_cont == nullptr || MBLKL(mp->b_cont) < sizeof(caddr_t))
    return EINVAL;
  mblk_t *priv = allocb(sizeof(Vkasy_iocstate), BPRI_MED);
  if (priv == nullptr) {
    mutex_enter(&port->ch_lock);
    port->pending_ioctl = mp;
    mutex_exit(&port->ch_lock);
    bufcall_id_t id = bufcall(sizeof(Vkasy_iocstate), BPRI_MED, vkasy_reioctl, port);
    /* The request may have been retried or dropped meanwhile: then it is not ours. */
    bool ours = false;
    mutex_enter(&port->ch_lock);
    if (port->pending_ioctl == mp) {
      ours = id == 0;
      if (ours)
        port->pending_ioctl = nullptr;
      else
        port->ioc_bufcall = id;
    }
    mutex_exit(&port->ch_lock);
    return ours ? EAGAIN : 0;
  }
  auto *st = reinterpret_cast<Vkasy_iocstate *>(priv->b_rptr);
  st->state = state;
  memcpy(&st->addr, mp->b_cont->b_rptr, sizeof st->addr);
  priv->b_wptr += sizeof *st;
  freemsg(unlinkb(mp));
  vkasy_copy_request(mp, M_COPYIN, priv, size);
  vkasy_reply(q, port, mp);
  return 0;
}

/* ---- Entry points ------------------------------------------------------------------------------------------ */

void vkasy_ioctl(queue_t *q, mblk_t *mp)
{
  auto *port = static_cast<Port_t *>(q->q_ptr);
  auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
  mutex_enter(&port->ch_lock);
  mblk_t *stale = port->pending_ioctl;
  port->pending_ioctl = nullptr;
  mutex_exit(&port->ch_lock);
  freemsg(stale);

  const Vkasy_ioc *r = vkasy_ioc_lookup(ioc->ioc_cmd);
  if (r == nullptr || r->kind == IOC_UNKNOWN) {
    cmn_err(CE_NOTE, "vkasy: unrecognized ioctl in vkasy_ioctl(): %08X (%s)",
            unsigned(ioc->ioc_cmd), vkasy_ioccmd2str(ioc->ioc_cmd));
    vkasy_answer(q, port, mp, EINVAL, 0);
    return;
  }
  bool transparent = ioc->ioc_count == TRANSPARENT;
  if (r->kind == IOC_REFUSE || (transparent && r->transp == TR_REFUSE)) {
    vkasy_answer(q, port, mp, EINVAL, 0);
    return;
  }
  if (transparent && r->transp == TR_COPY) {
    int rc = vkasy_transp(q, port, mp, uint32_t(r->cmd), r->len);
    if (rc != 0)
      vkasy_answer(q, port, mp, rc, 0);
    return;
  }
  if (r->kind == IOC_GET) {
    int rc = handle_ioctl_get(port, mp, r);
    vkasy_answer(q, port, mp, rc, r->len);
    return;
  }
  size_t len = mp->b_cont != nullptr ? msgdsize(mp->b_cont) : 0;
  if (!transparent && len > ioc->ioc_count)
    len = ioc->ioc_count;
  if (len > 0 && !pullupmsg(mp->b_cont, -1)) {
    vkasy_answer(q, port, mp, ENOMEM, 0);
    return;
  }
  int rc = vkasy_run_set(q, port, r, len > 0 ? mp->b_cont->b_rptr : nullptr, len);
  vkasy_answer(q, port, mp, rc, 0);
}

void vkasy_iocdata(queue_t *q, mblk_t *mp)
{
  auto *port = static_cast<Port_t *>(q->q_ptr);
  auto *cp = reinterpret_cast<copyresp *>(mp->b_rptr);
  mblk_t *priv = cp->cp_private;
  if (cp->cp_rval != nullptr || priv == nullptr) {
    vkasy_drop_state(mp);
    freemsg(mp);
    return;
  }
  auto *st = reinterpret_cast<Vkasy_iocstate *>(priv->b_rptr);
  if (st->state == VKASY_STATE_COPIEDOUT) {
    vkasy_drop_state(mp);
    vkasy_answer(q, port, mp, 0, 0);
    return;
  }
  const Vkasy_ioc *r = vkasy_ioc_lookup(int(st->state));
  if (r == nullptr || r->transp != TR_COPY) {
    cmn_err(CE_NOTE, "vkasy: unrecognized ioctl in vkasy_iocdata(): %08X (%s)", unsigned(st->state),
            vkasy_ioccmd2str(int(st->state)));
    vkasy_drop_state(mp);
    vkasy_answer(q, port, mp, EINVAL, 0);
    return;
  }
  if (r->kind == IOC_GET) {
    if (handle_ioctl_get(port, mp, r) != 0) {
      vkasy_drop_state(mp);
      vkasy_answer(q, port, mp, EINVAL, 0);
      return;
    }
    st->state = VKASY_STATE_COPIEDOUT;
    vkasy_copy_request(mp, M_COPYOUT, priv, r->len);
    vkasy_reply(q, port, mp);
    return;
  }
  vkasy_drop_state(mp);
  size_t len = mp->b_cont != nullptr ? msgdsize(mp->b_cont) : 0;
  if (len > 0 && !pullupmsg(mp->b_cont, -1)) {
    vkasy_answer(q, port, mp, EINVAL, 0);
    return;
  }
  int rc = vkasy_run_set(q, port, r, len > 0 ? mp->b_cont->b_rptr : nullptr, len);
  vkasy_answer(q, port, mp, rc, 0);
}
