/*
 * The serial line model: wiring per port and the input signals it yields. Called by the
 * serial service with its lock held.
 */
#include "vka/serial_line.h"

#include "sdxb.h"

namespace vka {

namespace {

// Outputs and inputs share no bit, so status() can merge both into one byte.
constexpr uint8_t kOutputs = SDXB_M_DTR | SDXB_M_RTS;
constexpr uint8_t kInputs = SDXB_M_CTS | SDXB_M_DSR | SDXB_M_RI | SDXB_M_CD;

/* The inputs a cable gives the port at its other end when that end drives `mout`. */
uint8_t crossed(uint8_t mout)
{
  // RTS arrives as CTS, and DTR as both DSR and CD. A cable never raises RI.
  uint8_t in = 0;
  if (mout & SDXB_M_RTS)
    in |= SDXB_M_CTS;
  if (mout & SDXB_M_DTR)
    in |= SDXB_M_DSR | SDXB_M_CD;
  return in;
}

}  // namespace

SerialLines::SerialLines(int nports) : ports_(size_t(nports > 0 ? nports : 0)) {}

// Frees both ends of a null modem, so no port keeps a partner that no longer points back. Outputs
// and forced inputs stay as they were.
void SerialLines::unplug(int port)
{
  if (!valid(port))
    return;
  Port& p = ports_[size_t(port)];
  if (p.plug == Plug::null_modem) {
    Port& other = ports_[size_t(p.partner)];
    other.plug = Plug::none;
    other.partner = -1;
  }
  p.plug = Plug::none;
  p.partner = -1;
}

void SerialLines::plug_loopback(int port)
{
  if (!valid(port))
    return;
  unplug(port);
  ports_[size_t(port)].plug = Plug::loopback;
}

void SerialLines::plug_null_modem(int a, int b)
{
  if (!valid(a) || !valid(b) || a == b)
    return;
  // Both ends leave their old wiring first: with 0 and 1 joined, joining 1 and 2 leaves port 0
  // unplugged.
  unplug(a);
  unplug(b);
  ports_[size_t(a)].plug = ports_[size_t(b)].plug = Plug::null_modem;
  ports_[size_t(a)].partner = b;
  ports_[size_t(b)].partner = a;
}

void SerialLines::plug_modem(int port, double cd_delay)
{
  if (!valid(port))
    return;
  unplug(port);
  ports_[size_t(port)].plug = Plug::modem;
  ports_[size_t(port)].cd_delay = cd_delay;
}

void SerialLines::set_outputs(int port, uint8_t mout, double now)
{
  if (!valid(port))
    return;
  Port& p = ports_[size_t(port)];
  // Only a rising DTR restarts the carrier delay; setting it again while up does not. The test
  // needs the old `mout`, so it comes before the assignment.
  if ((mout & SDXB_M_DTR) && !(p.mout & SDXB_M_DTR))
    p.dtr_since = now;
  p.mout = mout & kOutputs;
}

void SerialLines::force_inputs(int port, uint8_t mask, uint8_t value)
{
  if (!valid(port))
    return;
  ports_[size_t(port)].forced_mask = mask & kInputs;
  ports_[size_t(port)].forced_value = value & kInputs;
}

uint8_t SerialLines::status(int port, double now) const
{
  if (!valid(port))
    return 0;
  const Port& p = ports_[size_t(port)];
  // Forcing replaces the wired level: with CTS and DSR wired high, mask CTS and value 0 leave DSR
  // alone.
  uint8_t in = uint8_t((wired_inputs(p, now) & ~p.forced_mask) | p.forced_value);
  return uint8_t(p.mout | in);
}

// The port that hears what `port` sends, itself for a loopback. With a modem or nothing plugged
// the result is -1, and the bytes reach no port.
int SerialLines::receiver(int port) const
{
  if (!valid(port))
    return -1;
  const Port& p = ports_[size_t(port)];
  switch (p.plug) {
    case Plug::loopback:
      return port;
    case Plug::null_modem:
      return p.partner;
    case Plug::none:
    case Plug::modem:
      break;
  }
  return -1;
}

uint8_t SerialLines::wired_inputs(const Port& p, double now) const
{
  switch (p.plug) {
    case Plug::loopback:
      return crossed(p.mout);
    case Plug::null_modem:
      return crossed(ports_[size_t(p.partner)].mout);
    case Plug::modem: {
      uint8_t in = SDXB_M_CTS | SDXB_M_DSR;
      // With DTR raised at 10.0 and a delay of 2.0, CD appears from 12.0 and falls as soon as DTR
      // does. CTS and DSR do not depend on DTR.
      if ((p.mout & SDXB_M_DTR) && now >= p.dtr_since + p.cd_delay)
        in |= SDXB_M_CD;
      return in;
    }
    case Plug::none:
      break;
  }
  return 0;
}

}  // namespace vka
