/*
 * The two timeouts that drive the running boards: the poll timer (every 10 ms, runs the
 * DXB transport of each board without an interrupt) and the heartbeat watchdog (every
 * second, takes a board off line when its firmware stops counting, and polls the
 * interrupt-driven boards as their fallback). Both run in callout context.
 *
 * vkdxb_poll_lock is held for a whole pass of either handler and while detach clears a
 * board's running-board entry, so that a pass never reaches a board being torn down; it
 * also guards the timeout identifiers. Order: vkdxb_poll_lock, then a slot lock or
 * board_lock (the DXB callbacks of dxb_poll take those).
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/sunddi.h>

#include "vkdxb.h"

kmutex_t vkdxb_poll_lock;

/* Under vkdxb_poll_lock. */
static timeout_id_t vkdxb_poller_id;
static int vkdxb_poller_running;
static timeout_id_t vkdxb_dog_id;
static bool vkdxb_timers_stopped; /* module removal: arm nothing any more */
static uint32_t vkdxb_prev_heartbeat[VKDXB_MAX_INSTANCES];
static bool vkdxb_dog_skip_noted[VKDXB_MAX_INSTANCES]; /* the gc_ptr note was printed */

static void vkdxb_DxbPoll(void *);
static void vkdxb_dog(void *);

/* Module load: nothing armed, no heartbeat seen. */
void vkdxb_timers_init(void)
{
  mutex_init(&vkdxb_poll_lock, "vkdxb_poll_lock", MUTEX_DRIVER, nullptr);
  vkdxb_poller_id = nullptr;
  vkdxb_poller_running = 0;
  vkdxb_dog_id = nullptr;
  vkdxb_timers_stopped = false;
  for (int i = 0; i < VKDXB_MAX_INSTANCES; i++) {
    vkdxb_prev_heartbeat[i] = 0;
    vkdxb_dog_skip_noted[i] = false;
  }
}

/* Module removal, after both timers were stopped. */
void vkdxb_timers_fini(void)
{
  mutex_destroy(&vkdxb_poll_lock);
}

/* Arms the poll timeout unless one is armed. */
static void vkdxb_restart_poller_locked(void)
{
  ASSERT(mutex_owned(&vkdxb_poll_lock));
  if (vkdxb_poller_id == nullptr && !vkdxb_timers_stopped) {
    vkdxb_poller_id = timeout(vkdxb_DxbPoll, nullptr, drv_usectohz(10000));
    vkdxb_poller_running = 1;
  }
}

static void vkdxb_start_dog_locked(void)
{
  ASSERT(mutex_owned(&vkdxb_poll_lock));
  if (vkdxb_dog_id == nullptr && !vkdxb_timers_stopped)
    vkdxb_dog_id = timeout(vkdxb_dog, nullptr, drv_usectohz(1000000));
}

/* After a polled board's boot. Booting thread. */
void vkdxb_start_poller(void)
{
  mutex_enter(&vkdxb_poll_lock);
  if (!vkdxb_poller_running)
    vkdxb_restart_poller_locked();
  mutex_exit(&vkdxb_poll_lock);
}

/* After any board's boot, before it is published. Booting thread. */
void vkdxb_watch_board(Dxbbrd_t *board)
{
  mutex_enter(&vkdxb_poll_lock);
  vkdxb_dog_skip_noted[board->instance] = false;
  vkdxb_start_dog_locked();
  mutex_exit(&vkdxb_poll_lock);
}

/* Cancels an armed timeout for good and waits for a running handler. Module removal. */
static void vkdxb_cancel(timeout_id_t *idp)
{
  mutex_enter(&vkdxb_poll_lock);
  vkdxb_timers_stopped = true;
  timeout_id_t id = *idp;
  *idp = nullptr;
  mutex_exit(&vkdxb_poll_lock);
  if (id != nullptr)
    untimeout(id);
}

void vkdxb_stop_poller(void)
{
  vkdxb_cancel(&vkdxb_poller_id);
  vkdxb_poller_running = 0;
}

void vkdxb_stop_dog(void)
{
  vkdxb_cancel(&vkdxb_dog_id);
}

/* Runs the DXB transport of the board. Callout or interrupt context, board_lock not held. */
static void vkdxb_poll_board(Dxbbrd_t *board)
{
  mutex_enter(&board->board_lock);
  dxb_poll(board->dxb);
  mutex_exit(&board->board_lock);
}

static void vkdxb_DxbPoll(void *)
{
  mutex_enter(&vkdxb_poll_lock);
  vkdxb_poller_id = nullptr;
  for (int inst = 0; inst < VKDXB_MAX_INSTANCES; inst++) {
    Dxbbrd_t *board = vkdxb_running_board(inst);
    if (board != nullptr && board->use_interrupts == 0 && board->dxb != nullptr)
      vkdxb_poll_board(board);
  }
  vkdxb_restart_poller_locked();
  mutex_exit(&vkdxb_poll_lock);
}

/* Checks the heartbeat word of a running board; takes the board off line when it stands. */
static void vkdxb_check_heartbeat_locked(Dxbbrd_t *board)
{
  ASSERT(mutex_owned(&vkdxb_poll_lock));
  int inst = int(board->instance);
  if (board->gc_ptr == nullptr) {
    if (!vkdxb_dog_skip_noted[inst])
      cmn_err(CE_NOTE, "vkdxb: No heartbeat word on instance %d; it is not watched.", inst);
    vkdxb_dog_skip_noted[inst] = true;
    return;
  }
  uint32_t beat = ddi_get32(board->ram_acc, reinterpret_cast<uint32_t *>(board->gc_ptr + 12));
  if (beat == vkdxb_prev_heartbeat[inst]) {
    cmn_err(CE_WARN, "vkdxb: Heartbeat has stopped on instance %d.", inst);
    cmn_err(CE_CONT, "Adapter is off-line.\n");
    /*
     * Under board_lock, which the board interrupt serves a running board under.
     * The running entry is cleared last: a boot that finds it clear may begin
     * at once, and must find the boot library's record unregistered.
     */
    mutex_enter(&board->board_lock);
    board->boot_ctx.step = TRIBL_UNREGISTER;
    tri_boot(&board->boot_ctx);
    board->bootrec = nullptr;
    vkdxb_set_running_board(inst, nullptr);
    mutex_exit(&board->board_lock);
    vkdxb_mgmt_release_board(board);
  }
  vkdxb_prev_heartbeat[inst] = beat;
}

static void vkdxb_dog(void *)
{
  mutex_enter(&vkdxb_poll_lock);
  vkdxb_dog_id = nullptr;
  for (int inst = 0; inst < VKDXB_MAX_INSTANCES; inst++) {
    Dxbbrd_t *board = vkdxb_running_board(inst);
    if (board == nullptr)
      continue;
    vkdxb_check_heartbeat_locked(board);
    if (board->dxb != nullptr && board->use_interrupts != 0)
      vkdxb_poll_board(board);
  }
  vkdxb_start_dog_locked();
  mutex_exit(&vkdxb_poll_lock);
}
