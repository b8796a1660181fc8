/*
 * Internal interfaces of the serial driver vkasy: the per-board record Asynbrd_t, the port
 * record Port_t, tunables and driver-wide state, and the entry points its files call in
 * each other. Contexts and locks are given at each declaration.
 *
 * Lock order: a board's board_lock before a port's ch_lock; the ch_lock of a channel's
 * lp record before that of its serial record, which holds the channel's option block;
 * vkasy_dr_lock alone.
 */
#pragma once

#include <sys/ddi_types.h>
#include <sys/debug.h>
#include <sys/file.h>
#include <sys/ksynch.h>
#include <sys/stream.h>

#include <cstdint>

#include "dxbbrd.h"
#include "sdxb.h"
#include "svr4_termios.h"

/* ---- Tunables and driver-wide state ---------------------------------------------------- */

extern int32_t vkasy_liquor_chan;    /* 1..3: open "LIQUOR" instead of "SERIAL" */
extern int32_t vkasy_default_dtrlow; /* seconds DTR stays low at least */
extern const uint8_t vkasy_init_cc[SVR4_NCCS];
extern kmutex_t vkasy_dr_lock; /* the delay list; taken alone */
extern kmutex_t vkasy_sl_lock;

/* First-open terminal modes from the root property "ttymodes"; valid when set. */
typedef struct Ttymodes {
  int32_t valid;
  uint32_t iflag, oflag, cflag, lflag;
  uint8_t startc, stopc;
} Ttymodes_t;
extern Ttymodes_t vkasy_ttymodes;

/* ---- Records -------------------------------------------------------------------------- */

#define VKASY_MAX_CHANNELS 60
#define PORT_SERIAL 0  /* the cu and tty nodes of a channel */
#define PORT_TXPRINT 1 /* its lp node */
#define ASYNBRD_MAGIC 0x4142

/* Node kinds: minor = kind << 16 | board instance << 8 | channel. */
#define VKASY_KIND_CU 0
#define VKASY_KIND_TTY 1
#define VKASY_KIND_LP 2
#define VKASY_MINOR(kind, inst, chan) (((kind) << 16) | ((inst) << 8) | (chan))
#define VKASY_MINOR_KIND(m) (((m) >> 16) & 0x3)
#define VKASY_MINOR_INSTANCE(m) (((m) >> 8) & 0xff)
#define VKASY_MINOR_CHANNEL(m) ((m)&0xff)

/* PCI device of the multiport serial family. */
#define VKASY_MXB_DEVICE 0x40

/* ch_state */
#define CH_DIALOUT 0x02
#define CH_OSTOPPED 0x04 /* M_STOP: the adapter pauses output */
#define CH_ISTOPPED 0x08 /* M_STOPI: the adapter pauses input */
#define CH_CARRIER 0x10
#define CH_FORCED_CARRIER 0x20

/* un_flags */
#define UN_ISOPEN 0x0001
#define UN_CLOSING 0x0002
#define UN_DELAYED 0x0040  /* output held by an M_DELAY until the delay list releases it */
#define UN_IOCWAIT 0x0080  /* a queued ioctl waits until the adapter sent all output */
#define UN_CREDWAIT 0x0100 /* output waits for the adapter's credits */
#define UN_EXCL 0x0200
#define UN_HUNGUP 0x1000

/* Option block flags (VELK_GETA/VELK_SETA). */
#define OPT_FAST 0x0002
#define OPT_RTS_IN 0x0004
#define OPT_CTS_OUT 0x0008
#define OPT_DSR_OUT 0x0010
#define OPT_CD_OUT 0x0020
#define OPT_DTR_IN 0x0040
#define OPT_SOFTCAR 0x0100
#define OPT_ALTPIN 0x0200

/* The option block of VELK_GETA/VELK_SETA (36 bytes). */
typedef struct Opts {
  uint16_t flags;
  uint16_t pace[3];
  uint8_t len1, len2;
  char str1[8];
  char str2[8];
  uint8_t unused[10];
} Opts_t;
static_assert(sizeof(Opts_t) == 36);

/* The state of a port's DXB channel. */
typedef enum {
  CHAN_CLOSED = 0, /* dxbchan -1 */
  CHAN_OPENING,    /* dxb_open sent, acknowledgement awaited */
  CHAN_OPEN,       /* accepted by the adapter */
} Chanstate_t;

/*
 * One reply wait: sleepers on `cv` wait until `replies` moves past the value they saw
 * before they sent their request, so a reply that comes before the sender sleeps is not
 * missed.
 */
typedef struct Sdxbwait {
  kcondvar_t cv;
  uint32_t sleepers;
  uint32_t replies;
} Sdxbwait_t;

/* The reply waits of a port, by the command they answer. */
enum {
  SV_SYNC,
  SV_MSTAT,
  SV_EVENT,
  SV_LERR,
  SV_PARAM,
  SV_SEQ,
  SV_TXPRINT,
  SV_COUNT,
};

/* Per channel and kind. Every field is under ch_lock unless marked. */
typedef struct Port {
  uint32_t rx_count, tx_count, rx_msgs, tx_msgs;
  int32_t portno;  /* set at creation, read-only after */
  int32_t dxbchan; /* -1 when none */
  Dxbbrd_t *board; /* set at creation, read-only after */
  uint32_t ch_state;
  kmutex_t ch_lock;
  kcondvar_t ch_flag_sv; /* opens wait for a close and for carrier */
  uint16_t fifo_level;   /* 7 */
  uint16_t break_ms;     /* 250: the break length */
  uint16_t delay_ms;     /* 200 */
  timeout_id_t ch_td;    /* pending reclose, 0 when none */
  clock_t dtrlow_since;  /* tick (monotonic clock) when DTR was last dropped */
  uint32_t waketime;
  uint32_t un_flags;
  queue_t *rdq;
  mblk_t *pending_ioctl;
  bufcall_id_t ioc_bufcall; /* the retry of pending_ioctl, 0 when none */
  uint8_t cc[SVR4_NCCS];
  uint32_t iflag, cflag, oflag, lflag;
  uint16_t extra;
  uint8_t stopc, startc, lnextc, intrc, quitc;
  uint8_t xflow;
  uint8_t open_waiters;
  uint8_t flow;
  uint32_t mint, mout;
  kcondvar_t ch_open_sv;
  Sdxbwait_t sv[SV_COUNT];
  uint32_t outsize;
  uint32_t tin, tout;
  uint32_t lerr[SDXB_NLERR];
  uint32_t speed;
  uint8_t mstat;
  uint16_t event, event2;
  int32_t openackd;  /* -1 unacknowledged, 0 refused, 1 accepted */
  int32_t closeackd; /* -1 unacknowledged, 1 acknowledged */
  kcondvar_t ch_close_sv;
  Chanstate_t chan_state;
  uint32_t custom_speed;
  Opts_t opts;
  uint32_t mru, mtu;
  uint32_t stats[13];
  uint32_t smode[3]; /* smode[1] is line_speed */
  uint32_t mode;     /* 59: synchronous framing */
  /* Received data on the read queue whose credits go back once it has gone up. */
  uint32_t rx_held_bytes, rx_held_msgs;
  /* Runs of the write service in progress: a block in its hands is not in tin yet. */
  uint32_t wsrv_running;
  /* Sessions ended by a last close (or its reclose): opens waiting behind one start over. */
  uint32_t sessions_ended;
} Port_t;

/* One per adapter, on the board record's asynbrdp (set and cleared under board_lock). */
typedef struct Asynbrd {
  Dxbbrd_t *board;
  uint16_t magic;
  Port_t *port[VKASY_MAX_CHANNELS][2];
} Asynbrd_t;

/* ---- Records (vkasy_board.cpp) ----------------------------------------------------------- */

/* Channels the board's table holds: TotalChannels, 60 when 0, never more than 60. */
int vkasy_nchannels(const Dxbbrd_t *board);
/*
 * Builds the board's port records once: a second call finds them and returns 0. 0,
 * EINVAL (no board or a bad magic), ENOMEM. User context; takes board_lock.
 */
int vkasy_init(Dxbbrd_t *board);
/* Releases the records. 0. User context, no port open; takes board_lock. */
int vkasy_fini(Dxbbrd_t *board);
/* The channel's PORT_SERIAL record: it keeps the option block of the channel, also for
 * the requests on its lp node. The records exist (the port is open or opening). */
Port_t *vkasy_serial_port(Port_t *port);
/* The flags of the channel's option block. The port's ch_lock held; for an lp record the
 * serial record's ch_lock is taken after it. */
uint16_t vkasy_opt_flags_locked(Port_t *port);

/* ---- STREAMS entry points ----------------------------------------------------------------- */

int vkasy_open(queue_t *q, dev_t *devp, int oflag, int sflag, cred_t *credp);
int vkasy_close(queue_t *q, int flag, cred_t *credp);
int vkasy_wput(queue_t *q, mblk_t *mp);
int vkasy_rsrv(queue_t *q);

/* ---- SDXB (vkasy_sdxb.cpp) ------------------------------------------------------------------ */

/* Results of vkasy_Send_SDXB_Cmd besides 0 (sent, and the reply came when one was asked). */
#define SDXB_NOT_SENT 1

/*
 * Sends one request on the port's channel. With flags SDXB_F_REPLY, sleeps until the reply
 * of the same command, at most VKASY_REPLY_WAIT_S seconds. 0; SDXB_NOT_SENT no ring space
 * or no open channel; EINTR a signal ended the wait; EIO no reply in time. An unsupported
 * command sends nothing and gives 0. User context or put/service procedure; no lock held
 * (a request that raises DTR may wait out the DTR low time).
 */
int vkasy_Send_SDXB_Cmd(Port_t *port, int command, int flags, uint32_t opt1, uint32_t opt2);
#define VKASY_REPLY_WAIT_S 10

/* Writes one control packet on chan: 0, or 1 without ring space. Takes board_lock. */
int vkasy_SendCtrlPkt(Dxb_t *dxb, int chan, int len, const uint8_t *packet, Port_t *port);

/* Sends SYNC and waits for its echo: 0 echo, -1 no echo in `seconds`, 1 not sent, EINTR. */
int vkasy_SDXB_drain(Port_t *port, int seconds);

/* Builds the request bytes of `command` into pkt (room SDXB_TXPRINT_LEN); its length, or 0
 * for a command that is never sent. ch_lock held. */
int vkasy_sdxb_encode_locked(Port_t *port, int command, int flags, uint32_t opt1, uint32_t opt2,
                             uint8_t *pkt);

/* Queues an empty message of `type` (M_HANGUP, M_BREAK) on the read queue, when there is
 * one and memory for it; the read service sends it up. ch_lock held. */
void vkasy_putctl_locked(Port_t *port, unsigned char type);

/* DXB cdata callback: board_lock held (DXB poll). */
int vkasy_CDataCB(Dxb_t *dxb, int chan, int flag, int ctrl_len, int data_len, void *arg);
/* DXB data callback: board_lock held (DXB poll). */
int vkasy_DataCB(Dxb_t *dxb, int chan, int len, void *arg);

/* ---- Open and close (vkasy_open.cpp) ------------------------------------------------------ */

/* Recomputes the forced-carrier bit from CLOCAL and the soft-carrier option. ch_lock held. */
void vkasy_update_force_carrier_locked(Port_t *port);
/* The carrier rules: wakes carrier waiters, hangs the stream up on a loss. ch_lock held. */
void vkasy_check_carrier_locked(Port_t *port);
/* Carrier gone: M_HANGUP up the read queue, the port marked hung up. ch_lock held. */
void vkasy_hangup_locked(Port_t *port);
/* The tick n tenths of a second from now. */
clock_t vkasy_tenth_seconds_from_now(int n);

/* ---- Line parameters (vkasy_param.cpp) --------------------------------------------------- */

/* Line speed in bits per second from cflag, the fast option and custom_speed. ch_lock. */
uint32_t vkasy_baud(Port_t *port);
/* `extra` as the line-parameter packet carries it: ALTPIN from the board's altpin property
 * or the option flag. ch_lock held. */
uint16_t vkasy_extra_locked(Port_t *port);
/* The flow bits the adapter is given: from CRTSXOFF, CRTSCTS and the option flags, with
 * the termiox bits in xflow. ch_lock held. */
uint8_t vkasy_flow_locked(Port_t *port);
/*
 * Sends the port's termios state to the adapter: hang-up on speed 0, modem lines, ALTPIN,
 * flow, the line parameters, then the carrier rules. 0, or EAGAIN when the line-parameter
 * packet could not be sent (the settings stay recorded, the adapter keeps the old ones).
 * Put or service procedure; no lock held; may sleep for modem-status replies.
 */
int vkasy_param(Port_t *port);
/* Flushes the port's queues and the adapter's buffers as an M_FLUSH of `which` (FLUSHR,
 * FLUSHW) through the port's own write queue would. 0, or ENOMEM. No lock held. */
int vkasy_flush_stream(Port_t *port, int which);

/* ---- Terminal ioctls (vkasy_ioctl.cpp) ----------------------------------------------------- */

/* Handles one M_IOCTL of the port on write queue q and replies, or keeps it until memory
 * comes back. Put or service procedure; no lock held. */
void vkasy_ioctl(queue_t *q, mblk_t *mp);
/* Handles the stream head's M_IOCDATA answer to a copy request. Put procedure; no lock. */
void vkasy_iocdata(queue_t *q, mblk_t *mp);
/* The name of an ioctl command for notes and traces, "???" when unknown. */
const char *vkasy_ioccmd2str(int cmd);

/* ---- Data paths (vkasy_wput.cpp, vkasy_write.cpp, vkasy_read.cpp, vkasy_delay.cpp) ---- */

#define VKASY_EVENT_MASK 0x0202 /* the events a port asks the adapter to report */
#define VKASY_MODE_SYNC 59      /* mode: synchronous framing, a frame is never split */
#define VKASY_LERR_FLAGS 0x07   /* the flags and value of the SDXB_LERR a port sends */
#define VKASY_LERR_VALUE 1000

/* True for the ioctls the write put procedure queues behind the output. */
bool vkasy_ioctl_waits_for_output(int cmd);
/* The largest synchronous frame the port takes: its mtu, and never more than the adapter's
 * credit window (its output buffer less the cost of one message). board_lock and ch_lock
 * held. */
uint32_t vkasy_frame_limit_locked(Port_t *port);
/* In synchronous framing, sets the packet sizes of the port's write queue wq: each write
 * or putmsg one frame, at most the frame limit, so that the stream head refuses a larger
 * one at once (ERANGE). No lock held. */
void vkasy_frame_limit_apply(Port_t *port, queue_t *wq);
/* Write service: sends the queued output under the adapter's credits. Service procedure. */
int vkasy_wsrv(queue_t *q);
/* DXB credit callback: restarts a port waiting for credits once more than half of its
 * output buffer is granted. board_lock held (DXB transmit poll). */
int vkasy_creditCB(Dxb_t *dxb, int chan, int credits, void *arg);
/* The adapter reported `tout`: a drain wait ends when all output is sent. ch_lock held. */
void vkasy_output_sent_locked(Port_t *port);
/* The output moved (written to the adapter, reported sent, or the write service ended):
 * wakes a close that drains it. ch_lock held. */
void vkasy_output_moved_locked(Port_t *port);
/*
 * Flushes the port's output (FLUSHW) and/or input (FLUSHR) here and on the adapter; the
 * credits of discarded input go back to the adapter. 0, or 1 when the port has no channel
 * or the flush request could not be sent. Put or service procedure; no lock held; may
 * sleep for the adapter's byte counts after an output flush.
 */
int vkasy_FlushBuffers(Port_t *port, int which);
/* The data of a CDATA message: queued like DATA, its credits held. board_lock held. */
void vkasy_rx_cdata(Port_t *port, Dxb_t *dxb, int chan, int len);
/* Drops the read queue's data and returns its credits. board_lock and ch_lock held. */
void vkasy_flush_input_locked(Port_t *port);

/* Delay list: allocated at load (0 or ENOMEM), freed at unload. */
int vkasy_get_memory(void);
void vkasy_free_memory(void);
/* The clock tick count the delay list runs on. */
uint32_t vkasy_MYTICKS(void);
/* Puts the port (UN_DELAYED and waketime set) on the delay list, once; false when the
 * list is full or missing, and the output goes on at once. No lock held; takes
 * vkasy_dr_lock alone. */
bool vkasy_delay_add(Port_t *port);
/* Takes the port off the delay list (close). No lock held. */
void vkasy_delay_remove(Port_t *port);

/* ---- Off-line watch (vkasy_watch.cpp) --------------------------------------------------- */

/* A stream was opened (start) or closed (stop); the watch runs while any is open. Take
 * vkasy_sl_lock; no other lock held. */
void vkasy_watch_start(void);
void vkasy_watch_stop(void);
/* Detach: cancels the watch when no stream is open (it lapses by itself otherwise). */
void vkasy_watch_cancel(void);
