/*
 * The off-line watch: while any port is open, a callout once a second hangs up the open
 * ports of every board that vkdxb has taken off line (its running entry cleared after a
 * heartbeat loss), since such a board sends no more modem-status reports. Callout context;
 * started and stopped from open and close (user context).
 *
 * vkasy_sl_lock guards the open count and the callout id and is taken alone.
 */
#include <sys/ddi.h>
#include <sys/ksynch.h>

#include "vkasy.h"

#define VKASY_WATCH_USEC 1000000

static int32_t vkasy_nopen;         /* open streams; vkasy_sl_lock */
static timeout_id_t vkasy_watch_td; /* non-zero while the callout is pending or runs */

/* Hangs up the open ports of a board that is off line. Takes board_lock, then ch_lock. */
static void vkasy_watch_board(int inst, Dxbbrd_t *board)
{
  mutex_enter(&board->board_lock);
  Asynbrd_t *ab = board->asynbrdp;
  if (vkdxb_running_board(inst) == nullptr && ab != nullptr) {
    for (auto &pair : ab->port) {
      for (Port_t *port : pair) {
        if (port == nullptr)
          continue;
        mutex_enter(&port->ch_lock);
        if ((port->un_flags & (UN_ISOPEN | UN_HUNGUP)) == UN_ISOPEN)
          vkasy_hangup_locked(port);
        mutex_exit(&port->ch_lock);
      }
    }
  }
  mutex_exit(&board->board_lock);
}

static void vkasy_watch(void *)
{
  for (int inst = 0; inst < VKDXB_MAX_INSTANCES; inst++)
    if (vkdxb_board_attached[inst] != nullptr)
      vkasy_watch_board(inst, vkdxb_board_attached[inst]);
  mutex_enter(&vkasy_sl_lock);
  vkasy_watch_td =
      vkasy_nopen > 0 ? timeout(vkasy_watch, nullptr, drv_usectohz(VKASY_WATCH_USEC)) : 0;
  mutex_exit(&vkasy_sl_lock);
}

void vkasy_watch_start(void)
{
  mutex_enter(&vkasy_sl_lock);
  if (vkasy_nopen++ == 0 && vkasy_watch_td == 0)
    vkasy_watch_td = timeout(vkasy_watch, nullptr, drv_usectohz(VKASY_WATCH_USEC));
  mutex_exit(&vkasy_sl_lock);
}

void vkasy_watch_stop(void)
{
  mutex_enter(&vkasy_sl_lock);
  vkasy_nopen--;
  mutex_exit(&vkasy_sl_lock);
}

void vkasy_watch_cancel(void)
{
  mutex_enter(&vkasy_sl_lock);
  timeout_id_t id = vkasy_nopen == 0 ? vkasy_watch_td : 0;
  mutex_exit(&vkasy_sl_lock);
  if (id != 0)
    untimeout(id);
}
