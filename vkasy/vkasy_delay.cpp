/*
 * The delay list of M_DELAY: ports whose output is held until their waketime, and the
 * timer that releases them. The write service adds ports, close removes them, the timer
 * runs in callout context. vkasy_dr_lock guards the list and the timer id and is taken
 * alone: ports are released with it dropped.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/kmem.h>
#include <sys/stream.h>

#include "vkasy.h"

#define VKASY_NSCHED 1920 /* ports the list holds: each port at most once */
#define VKASY_POLL_USEC 1000

static Port_t **vkasy_sched;
static int vkasy_nsched;
static timeout_id_t vkasy_poll_td;

uint32_t vkasy_MYTICKS(void)
{
  return uint32_t(ddi_get_lbolt());
}

int vkasy_get_memory(void)
{
  vkasy_sched = static_cast<Port_t **>(kmem_zalloc(VKASY_NSCHED * sizeof(Port_t *), KM_NOSLEEP));
  if (vkasy_sched == nullptr) {
    cmn_err(CE_WARN, "< vkasy_get_memory: Cannot allocate vkasy_sched memory >");
    return ENOMEM;
  }
  vkasy_nsched = 0;
  return 0;
}

void vkasy_free_memory(void)
{
  mutex_enter(&vkasy_dr_lock);
  timeout_id_t td = vkasy_poll_td;
  vkasy_poll_td = 0;
  Port_t **sched = vkasy_sched;
  vkasy_sched = nullptr;
  vkasy_nsched = 0;
  mutex_exit(&vkasy_dr_lock);
  if (td != 0)
    (void)untimeout(td);
  if (sched != nullptr)
    kmem_free(sched, VKASY_NSCHED * sizeof(Port_t *));
}

/* True once the 31-bit tick `waketime` has come. */
static bool vkasy_due(uint32_t waketime, uint32_t now)
{
  return ((now - waketime) & 0x7fffffffu) < 0x40000000u;
}

static clock_t vkasy_poll_ticks(void)
{
  clock_t t = drv_usectohz(VKASY_POLL_USEC);
  return t > 0 ? t : 1;
}

/* Ends the port's delay and restarts its output while its stream is open. No lock held. */
static void vkasy_delay_release(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  port->un_flags &= ~uint32_t(UN_DELAYED);
  if ((port->un_flags & UN_ISOPEN) && !(port->un_flags & UN_HUNGUP) && port->rdq != nullptr)
    qenable(WR(port->rdq));
  mutex_exit(&port->ch_lock);
}

/* The list's timer: releases every port whose waketime has passed; runs again while the
 * list holds ports. Callout context. */
static void vkasy_poll(void *)
{
  Port_t *due[VKASY_NSCHED];
  int ndue = 0;
  mutex_enter(&vkasy_dr_lock);
  vkasy_poll_td = 0;
  uint32_t now = vkasy_MYTICKS();
  for (int i = 0; i < vkasy_nsched;) {
    Port_t *port = vkasy_sched[i];
    if (vkasy_due(port->waketime, now)) {
      due[ndue++] = port;
      vkasy_sched[i] = vkasy_sched[--vkasy_nsched];
    } else {
      i++;
    }
  }
  if (vkasy_nsched > 0)
    vkasy_poll_td = timeout(vkasy_poll, nullptr, vkasy_poll_ticks());
  mutex_exit(&vkasy_dr_lock);
  for (int i = 0; i < ndue; i++)
    vkasy_delay_release(due[i]);
}

/* The port's index in the list, or -1. vkasy_dr_lock held. */
static int vkasy_delay_find(const Port_t *port)
{
  for (int i = 0; i < vkasy_nsched; i++)
    if (vkasy_sched[i] == port)
      return i;
  return -1;
}

bool vkasy_delay_add(Port_t *port)
{
  mutex_enter(&vkasy_dr_lock);
  bool listed = vkasy_sched != nullptr && vkasy_delay_find(port) >= 0;
  bool room = vkasy_sched != nullptr && vkasy_nsched < VKASY_NSCHED;
  if (!listed && room) {
    vkasy_sched[vkasy_nsched++] = port;
    if (vkasy_poll_td == 0)
      vkasy_poll_td = timeout(vkasy_poll, nullptr, vkasy_poll_ticks());
  }
  mutex_exit(&vkasy_dr_lock);
  return listed || room;
}

void vkasy_delay_remove(Port_t *port)
{
  mutex_enter(&vkasy_dr_lock);
  int i = vkasy_sched != nullptr ? vkasy_delay_find(port) : -1;
  if (i >= 0)
    vkasy_sched[i] = vkasy_sched[--vkasy_nsched];
  mutex_exit(&vkasy_dr_lock);
}
