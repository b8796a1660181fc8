/*
 * The per-board record Asynbrd_t and its port records: built at attach for boards that
 * already run, or at the first open of one of a board's ports; released at detach. User
 * context.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/kmem.h>
#include <sys/sunddi.h>

#include <cstring>

#include "vkasy.h"

/* Names of the reply waits' condition variables, in SV_* order. */
static constexpr const char *vkasy_sv_names[SV_COUNT] = {
    "ch_sv_sync",  "ch_sv_mstat", "ch_sv_event",   "ch_sv_lerr",
    "ch_sv_param", "ch_sv_seq",   "ch_sv_txprint",
};

// The count bounds loops over the port table, so a zero or oversized TotalChannels yields
// VKASY_MAX_CHANNELS rather than an error.
int vkasy_nchannels(const Dxbbrd_t *board)
{
  uint32_t n = board->TotalChannels;
  if (n == 0 || n > VKASY_MAX_CHANNELS)
    return VKASY_MAX_CHANNELS;
  return int(n);
}

// Needs a built table: asynbrdp is followed without a null check. A record already in the
// PORT_SERIAL slot gets itself back, which callers test for.
Port_t *vkasy_serial_port(Port_t *port)
{
  return port->board->asynbrdp->port[port->portno][PORT_SERIAL];
}

uint16_t vkasy_opt_flags_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  Port_t *sp = vkasy_serial_port(port);
  // The serial record reads its own flags directly, since entering the ch_lock it already holds
  // would deadlock. Otherwise the order is the caller's ch_lock first, then the serial record's.
  if (sp == port)
    return port->opts.flags;
  mutex_enter(&sp->ch_lock);
  uint16_t flags = sp->opts.flags;
  mutex_exit(&sp->ch_lock);
  return flags;
}

static Port_t *vkasy_port_create(Dxbbrd_t *board, int portno)
{
  auto *port = static_cast<Port_t *>(kmem_zalloc(sizeof(Port_t), KM_NOSLEEP));
  if (port == nullptr)
    return nullptr;
  port->fifo_level = 7;
  port->break_ms = 250;
  port->delay_ms = 200;
  port->dxbchan = -1;
  port->chan_state = CHAN_CLOSED;
  port->ch_td = 0;
  // Backdated by vkasy_default_dtrlow seconds, so a new record looks as if that interval has
  // already run; with a value of 2 the stamp lies two seconds in the past.
  port->dtrlow_since = ddi_get_lbolt() - drv_usectohz(clock_t(vkasy_default_dtrlow) * 1000000);
  port->opts.pace[0] = 100;
  port->opts.pace[1] = 50;
  port->opts.pace[2] = 100;
  port->board = board;
  port->portno = portno;
  mutex_init(&port->ch_lock, "ch_lock", MUTEX_DRIVER, nullptr);
  cv_init(&port->ch_open_sv, "ch_open_sv", CV_DRIVER, nullptr);
  cv_init(&port->ch_close_sv, "ch_close_sv", CV_DRIVER, nullptr);
  for (int i = 0; i < SV_COUNT; i++)
    cv_init(&port->sv[i].cv, vkasy_sv_names[i], CV_DRIVER, nullptr);
  cv_init(&port->ch_flag_sv, "ch_flag_sv", CV_DRIVER, nullptr);
  return port;
}

// Pending callbacks are cancelled before the locks go, because vkasy_reioctl enters ch_lock. Call
// it without ch_lock held, or waiting for a running callback could deadlock.
static void vkasy_port_destroy(Port_t *port)
{
  if (port->ch_td != 0)
    untimeout(port->ch_td);
  if (port->ioc_bufcall != 0)
    unbufcall(port->ioc_bufcall);
  cv_destroy(&port->ch_flag_sv);
  for (Sdxbwait_t &w : port->sv)
    cv_destroy(&w.cv);
  cv_destroy(&port->ch_close_sv);
  cv_destroy(&port->ch_open_sv);
  mutex_destroy(&port->ch_lock);
  kmem_free(port, sizeof(Port_t));
}

/* Frees the port records of the table and the table. */
static void vkasy_table_free(Asynbrd_t *ab)
{
  for (auto &pair : ab->port)
    for (Port_t *&port : pair)
      if (port != nullptr) {
        // Null slots are skipped because a build that failed midway leaves the rest of the zeroed
        // table empty.
        vkasy_port_destroy(port);
        port = nullptr;
      }
  kmem_free(ab, sizeof(Asynbrd_t));
}

int vkasy_init(Dxbbrd_t *board)
{
  if (board == nullptr || board->magic != DXBBRD_MAGIC) {
    cmn_err(CE_WARN, "vkasy: vkasy_init(%d): Invalid Board Structure at 0x%x:", 1,
            unsigned(uintptr_t(board)));
    return EINVAL;
  }
  /* Built under the board lock, so two first opens and attach build one table. */
  mutex_enter(&board->board_lock);
  if (board->asynbrdp != nullptr) {
    mutex_exit(&board->board_lock);
    return 0;
  }
  auto *ab = static_cast<Asynbrd_t *>(kmem_zalloc(sizeof(Asynbrd_t), KM_NOSLEEP));
  if (ab == nullptr) {
    mutex_exit(&board->board_lock);
    cmn_err(CE_WARN, "vkasy: vkasy_init: Unable to alloc Asynbrd_t: %d.", 2);
    return ENOMEM;
  }
  int n = vkasy_nchannels(board);
  for (int ch = 0; ch < n; ch++) {
    for (Port_t *&port : ab->port[ch]) {
      port = vkasy_port_create(board, ch);
      if (port == nullptr) {
        // The partial table was never published, so asynbrdp stays null and a later call can start
        // again from nothing.
        vkasy_table_free(ab);
        mutex_exit(&board->board_lock);
        cmn_err(CE_WARN, "vkasy: vkasy_init: Unable to alloc Port_t, port=%d", ch);
        return ENOMEM;
      }
    }
  }
  ab->board = board;
  ab->magic = ASYNBRD_MAGIC;
  // Stored last, so a non-null asynbrdp means that both records of every channel in use exist.
  board->asynbrdp = ab;
  mutex_exit(&board->board_lock);
  return 0;
}

int vkasy_fini(Dxbbrd_t *board)
{
  mutex_enter(&board->board_lock);
  Asynbrd_t *ab = board->asynbrdp;
  // Unhooking the table under the lock lets one caller alone free it; a repeated call finds null
  // and still returns 0. Freeing follows outside the lock, as cancelling callbacks may wait.
  board->asynbrdp = nullptr;
  mutex_exit(&board->board_lock);
  if (ab != nullptr)
    vkasy_table_free(ab);
  return 0;
}
