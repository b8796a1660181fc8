/*
 * Internal interfaces of the adapter driver vkdxb: driver-wide state and locks, minor
 * number layout, the management slots, and the entry points its files call in each other.
 * Contexts and locks are given at each declaration.
 */
#pragma once

#include <sys/ddi_types.h>
#include <sys/ksynch.h>
#include <sys/stream.h>

#include <cstdint>

#include "dxb/dxb_host.h"
#include "dxbbrd.h"

/* ---- Driver-wide state, under vkdxb_dr_lock unless marked ---------------------------- */

extern kmutex_t vkdxb_dr_lock; /* taken alone, never under board_lock */
extern void *vkdxb_soft_state; /* Dxbbrd_t per instance */
extern int32_t vkdxb_board_number_to_instance_table[VKDXB_MAX_INSTANCES]; /* -1: free */
extern int32_t vkdxb_board_count;         /* board numbers handed out (high-water mark) */
extern int32_t vkdxb_current_board_count; /* boards attached now */
extern int32_t vkdxb_downld_attempts[VKDXB_MAX_INSTANCES]; /* the booting thread's */
extern int32_t vkdxb_alloc_instance;                       /* pool of dxb_alloc_page, -1 none */
extern int32_t vkdxb_freeing_instance;                     /* pool of dxb_free_page, -1 none */
extern int vkdxb_debuglevel;                               /* 0 at load; no lock */

/* Debug text to the trace sink when vkdxb_debuglevel >= level. Any context. */
void vkdxb_dbgerror(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- Minor numbers: class << 16 | instance << 8 | index ------------------------------ */

#define VKDXB_CLASS_MGMT 0  /* named management nodes, index 0..9 */
#define VKDXB_CLASS_CLONE 1 /* "vkdxb_mgmt", one slot per open */
#define VKDXB_CLASS_DIAG 2  /* download, boot and diagnostic nodes */

#define VKDXB_MINOR(cls, inst, idx) (((cls) << 16) | ((inst) << 8) | (idx))
#define VKDXB_MINOR_CLASS(m) (((m) >> 16) & 0x3)
#define VKDXB_MINOR_INSTANCE(m) (((m) >> 8) & 0xff)
#define VKDXB_MINOR_INDEX(m) ((m)&0xff)

#define VKDXB_IDX_DOWNLOAD 0 /* class 2, instance 0 */
#define VKDXB_IDX_DLOAD_START 1
#define VKDXB_IDX_INFO 5 /* class 2: 2, 3, 4 the GDB, PRINT and KME slots, 5 "info" */

/* ---- Management slots ----------------------------------------------------------------- */

#define VKDXB_SLOTS_PER_INSTANCE 26
#define VKDXB_NSLOTS (VKDXB_MAX_INSTANCES * VKDXB_SLOTS_PER_INSTANCE)

/*
 * The driver's state of one open stream. Lock order: ch_lock before board_lock. Fields
 * under ch_lock, except inuse (vkdxb_dr_lock).
 *
 * A management stream holds on to its board's DXB object only while the board runs: when
 * the watchdog takes the board off line, and again before a boot or detach releases the
 * object, the stream lets go of it (`dxb` null, vkdxb_mgmt_release_board). Its outstanding
 * command ends with error 13 (message path) or ENXIO (ioctls), later commands fail the
 * same way until the stream is closed, and its close touches no DXB object, so nothing of
 * a later boot's object is reached through a stream opened before it. (The object is not
 * kept alive for such streams: the next boot releases it whatever is still open.)
 */
typedef struct Mgmt {
  Dxb_t *dxb; /* the board's DXB object while it runs; null once let go */
  Dxbbrd_t *board;
  uint32_t minor;
  queue_t *q; /* read queue; null while closed */
  uint8_t openstate;
  uint8_t closestate;
  uint8_t chan;
  uint8_t inuse;     /* a cloning open holds the slot */
  uint16_t boardsel; /* instance + 1 */
  kcondvar_t ch_openclose_cv;
  kmutex_t ch_lock;
  uint8_t functional;
  /* Relay state: one command outstanding at a time (vkdxb_relay.cpp). */
  uint8_t held_kind; /* VKDXB_KIND_* of the held message */
  uint8_t wsrv_held; /* the write service waits for the end of a command */
  uint16_t held_cmd;
  mblk_t *held;       /* the request being relayed, or null */
  uint8_t *reply;     /* reply area inside the held message */
  uint32_t reply_len; /* expected reply length */
  timeout_id_t tid;   /* the command's 40-second timeout, 0 none */
} Mgmt_t;

/* Kinds of a held message: the path the command came on. */
#define VKDXB_KIND_PROTO 1         /* message path, M_PROTO with the 12-byte header */
#define VKDXB_KIND_IOCTL 14        /* M_IOCTL with the envelope as its data */
#define VKDXB_KIND_TRANSPARENT 141 /* transparent ioctl, held as its M_COPYOUT */

extern Mgmt_t vkdxb_mgmt_table[VKDXB_NSLOTS];

/* The slot of (instance, class, index). */
Mgmt_t *vkdxb_slot(int instance, int cls, int index);

/* ---- Module linkage and attach ------------------------------------------------------- */

int vkdxb_getinfo(dev_info_t *dip, ddi_info_cmd_t cmd, void *arg, void **result);
int vkdxb_identify(dev_info_t *dip);
int vkdxb_probe(dev_info_t *dip);
int vkdxb_attach(dev_info_t *dip, ddi_attach_cmd_t cmd);
int vkdxb_detach(dev_info_t *dip, ddi_detach_cmd_t cmd);

/* Board families by PCI device: vqt (T1/E1, BRI, modem) and mxb (multiport serial). */
bool vkdxb_is_vqt(uint16_t device_id);
bool vkdxb_is_mxb(uint16_t device_id);

/* ---- Streams: open and close (user context), write put procedure -------------------- */

int vkdxb_open(queue_t *q, dev_t *devp, int oflag, int sflag, cred_t *credp);
int vkdxb_close(queue_t *q, int oflag, cred_t *credp);
int vkdxb_wput(queue_t *q, mblk_t *mp);
int vkdxb_rsrv(queue_t *q);
/* Answers the M_IOCTL `mp` with M_IOCNAK and `error` up the stream of write queue q. */
void vkdxb_iocnak(queue_t *q, mblk_t *mp, int error);

/* ---- Management streams: the "MGMT" channel of a slot (vkdxb_mgmt.cpp) ------------ */

/*
 * Open of a management node (class 0 named, class 1 cloning) of a running board: binds a
 * slot and opens its "MGMT" channel; a cloning open rewrites *devp. 0, ENODEV, ENXIO, EIO
 * or EINTR. User context, no locks held.
 */
int vkdxb_open_mgmt(queue_t *q, dev_t *devp, int inst, int cls, int index);
/* Close of a management slot: closes its channel. 0, ENXIO, EIO or EINTR. User context. */
int vkdxb_close_mgmt(Mgmt_t *slot, queue_t *q);
/*
 * Every management stream of the board lets go of its DXB object (see Mgmt_t): the board
 * went off line, or its object is about to be released. Watchdog (vkdxb_poll_lock held),
 * booting thread or detach; no slot lock or board_lock held.
 */
void vkdxb_mgmt_release_board(Dxbbrd_t *board);

/* ---- Relay (vkdxb_relay.cpp) ----------------------------------------------------------- */

/* Write service: dispatches queued requests while no command is outstanding. */
int vkdxb_wsrv(queue_t *q);
/*
 * Sends `code` with `req_len` bytes of `req` to the adapter and holds `mp` (kind) until the
 * acknowledgement, which puts up to `rsp_len` bytes at `reply`, or the 40-second timeout.
 * Slot lock not held on entry. 0, or EIO with `mp` still the caller's.
 */
int vkdxb_send_mgmt_ioctl(Mgmt_t *slot, int code, uint32_t rsp_len, uint8_t *reply,
                          uint32_t req_len, const uint8_t *req, int kind, mblk_t *mp);
/*
 * Ends the slot's relay state at close: frees the held message. Called with the slot lock
 * held; returns the timeout to cancel (0 none), which the caller cancels after releasing.
 */
timeout_id_t vkdxb_relay_reset_locked(Mgmt_t *slot);
/*
 * Ends the outstanding command, if any, with the management error `result` (an ioctl is
 * refused with `ioctl_error`) and lets the write service go on. Slot lock held on entry
 * and exit; dropped while the timeout is cancelled.
 */
void vkdxb_relay_abort_locked(Mgmt_t *slot, int result, int ioctl_error);
/* Channel callbacks of a management slot (board_lock held on entry and exit). */
int vkdxb_mgmt_ioctl_ack_cb(Dxb_t *dxb, int chan, int cmd, int len, int err, void *arg);
int vkdxb_DataCB(Dxb_t *dxb, int chan, int len, void *arg);

/* ---- Ioctl paths (vkdxb_ioctl.cpp) and information ioctls (vkdxb_info.cpp) ------------- */

/*
 * M_IOCTL and M_IOCDATA of a management stream (write service) or, with `info_node`, of
 * an "info" node (put procedure). Take ownership of `mp`; every answer goes up the stream.
 */
void vkdxb_handle_MIOCTL_ioctl(queue_t *q, mblk_t *mp, bool info_node);
void vkdxb_handle_IOCDATA_ioctl(queue_t *q, mblk_t *mp, bool info_node);
/* The record size of an information ioctl answered on a management stream or, with
 * `info_node`, on an "info" node; 0 for any other command. */
size_t vkdxb_info_size(int cmd, bool info_node);
/* Fills the record of information ioctl `cmd` in mp's data block in place: 0 or errno. */
int vkdxb_info_handle(int cmd, mblk_t *mp);
/* The attached board of a board number, or null (noted on the console). Any context. */
Dxbbrd_t *vkdxb_get_board_pointer(uint32_t boardno);
/*
 * Rewrite an ioctl message (M_IOCTL, M_IOCDATA, or a copy request held by the relay) in
 * place as its answer: M_IOCNAK with `error`, freeing the data blocks and the private
 * state; or M_IOCACK with byte count `count`, the data blocks kept.
 */
void vkdxb_ioctl_to_nak(mblk_t *mp, int error);
void vkdxb_ioctl_to_ack(mblk_t *mp, size_t count);
/* Frees the private state block of a copy request or M_IOCDATA. */
void vkdxb_ioctl_drop_state(mblk_t *mp);

/* ---- Download protocol ---------------------------------------------------------------- */

/* Creates and destroys the request locks (module load and removal). */
void vkdxb_download_init(void);
void vkdxb_download_fini(void);
/*
 * Close of "download" (its slot): no answer goes up any more once this returns, and the
 * held requests, which came on that stream, are freed. User context.
 */
void vkdxb_download_close(Mgmt_t *slot);
/* Put procedure of the "download" node: takes ownership of the M_IOCTL `mp`. */
void vkdxb_handle_download_ioctl(queue_t *q, mblk_t *mp);
/* One boot pass over every attached board that does not run. 0 or ENXIO. User context. */
int vkdxb_downld_handler(void);
/*
 * Fills the board's boot context with the next chunk of the image of its step: chunk
 * counter, data, length. 0, or -1 when the boot must fail (no daemon, no name, no
 * "download" stream). Booting thread, no locks held.
 */
int vkdxb_fetch_chunk(Dxbbrd_t *board);

/* ---- Bring-up and teardown ------------------------------------------------------------ */

/* Boots the board. 0 or ENODEV. User context (the booting thread), no locks held. */
int vkdxb_adapter_init(Dxbbrd_t *board);
/* Releases what the boots built: boot library, DXB, DMA area, windows, interrupt. Detach. */
void vkdxb_adapter_destroy(Dxbbrd_t *board);

/* ---- Host services: DMA area and page pool ---------------------------------------------- */

int vkdxb_allocate_dma(Dxbbrd_t *board, size_t size);
void vkdxb_deallocate_dma(Dxbbrd_t *board);
int vkdxb_translation_list_init(Dxbbrd_t *board);
void vkdxb_translation_list_destroy(Dxbbrd_t *board);

/* ---- Poll timer and watchdog ---------------------------------------------------------------- */

/*
 * Held for a whole pass of the poll timer or the watchdog, and by detach while it clears
 * the running-board entry. Order: vkdxb_poll_lock, a slot lock, board_lock.
 */
extern kmutex_t vkdxb_poll_lock;

void vkdxb_timers_init(void);
void vkdxb_timers_fini(void);
/* Arms the poll timer unless it runs. After a polled board's boot. */
void vkdxb_start_poller(void);
void vkdxb_stop_poller(void);
/* Has the watchdog watch the board from its first tick on; arms it unless it is armed. */
void vkdxb_watch_board(Dxbbrd_t *board);
void vkdxb_stop_dog(void);
