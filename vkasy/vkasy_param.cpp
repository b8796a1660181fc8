/*
 * The termios-to-adapter translation: the speed table, the flow bits and vkasy_param,
 * which every change of line settings ends in (first open, the terminal ioctls). Runs in
 * user context or a put or service procedure; requests are sent with no lock held.
 */
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include "vkasy.h"

/* Speeds by code (cflag & CBAUD, + 16 with CBAUDEXT): normal and with the fast option. */
struct Baud {
  uint32_t normal, fast;
};

static constexpr Baud vkasy_bauds[32] = {
    {0, 0},           {50, 57600},      {75, 76800},      {110, 115200},    {134, 0},
    {150, 153600},    {200, 230400},    {300, 460800},    {600, 921600},    {1200, 1200},
    {1800, 1800},     {2400, 2400},     {4800, 4800},     {9600, 9600},     {19200, 19200},
    {38400, 38400},   {57600, 57600},   {76800, 76800},   {115200, 115200}, {153600, 153600},
    {230400, 230400}, {307200, 307200}, {460800, 460800}, {921600, 921600}, {1228800, 1228800},
    {38400, 38400},   {38400, 38400},   {38400, 38400},   {38400, 38400},   {38400, 38400},
    {38400, 38400},   {38400, 38400},
};

#define VKASY_B134_CODE 4              /* takes the custom speed with the fast option */
#define VKASY_B134_FAST_DEFAULT 131657 /* code 4 with the fast option and no custom speed */

#define VKASY_MSTAT_REPLY 0x03 /* modem-status request flags: wait for the reply */
#define VKASY_PARAM_FLAGS 0x02

static uint32_t vkasy_speed_code(const Port_t *port)
{
  return (port->cflag & SVR4_CBAUD) + ((port->cflag & SVR4_CBAUDEXT) ? 16 : 0);
}

uint32_t vkasy_baud(Port_t *port)
{
  uint32_t code = vkasy_speed_code(port);
  if (!(vkasy_opt_flags_locked(port) & OPT_FAST))
    return vkasy_bauds[code].normal;
  if (code == VKASY_B134_CODE)
    return port->custom_speed != 0 ? port->custom_speed : VKASY_B134_FAST_DEFAULT;
  return vkasy_bauds[code].fast;
}

uint8_t vkasy_flow_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  uint32_t c = port->cflag;
  uint16_t o = vkasy_opt_flags_locked(port);
  return uint8_t(((c & SVR4_CRTSXOFF) || (o & OPT_RTS_IN) ? SDXB_FLOW_RTS_IN : 0) |
                 ((c & SVR4_CRTSCTS) || (o & OPT_CTS_OUT) ? SDXB_FLOW_CTS_OUT : 0) |
                 (o & OPT_DTR_IN ? SDXB_FLOW_DTR_IN : 0) |
                 (o & OPT_DSR_OUT ? SDXB_FLOW_DSR_OUT : 0) |
                 (o & OPT_CD_OUT ? SDXB_FLOW_CD_OUT : 0) | port->xflow);
}

uint16_t vkasy_extra_locked(Port_t *port)
{
  ASSERT(mutex_owned(&port->ch_lock));
  if (port->board->altpin != 0 || (vkasy_opt_flags_locked(port) & OPT_ALTPIN))
    return port->extra | SDXB_EXTRA_ALTPIN;
  return port->extra & ~uint16_t(SDXB_EXTRA_ALTPIN);
}

int vkasy_flush_stream(Port_t *port, int which)
{
  mutex_enter(&port->ch_lock);
  queue_t *rq = port->rdq;
  mutex_exit(&port->ch_lock);
  if (rq == nullptr)
    return 0;
  mblk_t *mp = allocb(1, BPRI_HI);
  if (mp == nullptr)
    return ENOMEM;
  DB_TYPE(mp) = M_FLUSH;
  *mp->b_wptr++ = uint8_t(which);
  put(WR(rq), mp);
  return 0;
}

int vkasy_param(Port_t *port)
{
  mutex_enter(&port->ch_lock);
  bool hangup = vkasy_speed_code(port) == 0;
  mutex_exit(&port->ch_lock);
  if (hangup)
    (void)vkasy_flush_stream(port, FLUSHW);

  mutex_enter(&port->ch_lock);
  if (hangup)
    port->mout = 0;
  bool lines_differ = (port->mstat & (SDXB_M_DTR | SDXB_M_RTS)) != port->mout;
  uint32_t mint = port->mint, mout = port->mout;
  mutex_exit(&port->ch_lock);
  if (lines_differ)
    (void)vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, VKASY_MSTAT_REPLY, mint, mout);

  mutex_enter(&port->ch_lock);
  port->extra = vkasy_extra_locked(port);
  port->flow = vkasy_flow_locked(port);
  mutex_exit(&port->ch_lock);

  if (vkasy_Send_SDXB_Cmd(port, SDXB_PARAM, VKASY_PARAM_FLAGS, 0, 0) == SDXB_NOT_SENT)
    return EAGAIN;
  mutex_enter(&port->ch_lock);
  mint = port->mint;
  mout = port->mout;
  mutex_exit(&port->ch_lock);
  (void)vkasy_Send_SDXB_Cmd(port, SDXB_MSTAT, VKASY_MSTAT_REPLY, mint, mout);

  mutex_enter(&port->ch_lock);
  vkasy_update_force_carrier_locked(port);
  vkasy_check_carrier_locked(port);
  mutex_exit(&port->ch_lock);
  return 0;
}
