/*
 * The serial services' test kit: link set-up, the driver's channel open and the packet
 * exchange.
 */
#include "serial_link.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "vkk/bus.h"

namespace vka::test {

// The copy does not check sizes, so `len` must be at least the number of leading bytes. For
// example, len 4 with a two-byte head gives those two bytes and two zeros.
Bytes sdxb(size_t len, std::initializer_list<uint8_t> head)
{
  Bytes b(len, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

Bytes sdxb_param(uint8_t flags, uint32_t speed)
{
  Bytes b = sdxb(SDXB_PARAM_LEN, {SDXB_PARAM, flags});
  std::memcpy(b.data() + SDXB_PARAM_SPEED, &speed, sizeof speed);
  return b;
}

// Copies the four bytes out, so `off` needs no alignment, but `off + 4` must not pass the end of
// `b`.
uint32_t le32(const Bytes& b, size_t off)
{
  uint32_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

SerialLink::SerialLink(int nports) : fw(nports)
{
  fw.register_services(link.peer());
}

// A non-negative result does not mean the adapter accepted: a refused or ignored open still
// returns its channel, and open_ack() tells the cases apart.
int SerialLink::open(const char* service, const Bytes& extra)
{
  int chan = dxb_open(link.dxb(), service, kHostCost, extra.data(), int(extra.size()));
  if (chan < 0)
    return chan;
  // A channel number comes back after a refusal or close: forget its earlier events.
  std::erase_if(host.events, [chan](const HostEvent& e) { return e.chan == chan; });
  // Watching has to start before settle(), which delivers the acknowledgement that open_ack()
  // later looks for.
  host.watch(link.dxb(), chan);
  dxb_return_credits(link.dxb(), chan, kHostCredits);
  if (!link.settle())
    throw std::runtime_error("rings did not settle");
  return chan;
}

int SerialLink::open(const char* service, uint32_t port)
{
  Bytes extra(4);
  std::memcpy(extra.data(), &port, sizeof port);
  return open(service, extra);
}

int SerialLink::send(int chan, const Bytes& packet)
{
  int rc = host_cdata(link.dxb(), chan, SDXB_CDATA_FLAG, packet, {});
  if (rc == 0 && !link.settle())
    throw std::runtime_error("rings did not settle");
  return rc;
}

int SerialLink::write(int chan, const Bytes& data)
{
  int rc = host_data(link.dxb(), chan, data);
  if (rc == 0 && !link.settle())
    throw std::runtime_error("rings did not settle");
  return rc;
}

void SerialLink::run(double now)
{
  {
    vkk::BusSpace::Hold hold(vkk::BusSpace::instance());  // as a board's step serves
    fw.serve(now);
  }
  if (!link.settle())
    throw std::runtime_error("rings did not settle");
}

// The predicate collects each matching packet as it marks it for removal, so a second call returns
// only newer ones. DATA, acknowledgements and other channels' events stay queued.
std::vector<Bytes> SerialLink::take_packets(int chan)
{
  std::vector<Bytes> out;
  std::erase_if(host.events, [&](const HostEvent& e) {
    if (e.slot != DXB_CB_CDATA || e.chan != chan)
      return false;
    out.push_back(e.ctrl);
    return true;
  });
  return out;
}

Bytes SerialLink::take_data(int chan)
{
  Bytes out;
  std::erase_if(host.events, [&](const HostEvent& e) {
    if (e.slot != DXB_CB_DATA || e.chan != chan)
      return false;
    out.insert(out.end(), e.data.begin(), e.data.end());
    return true;
  });
  return out;
}

// Leaves the event in place, so it can be asked repeatedly. The first match is the current open's
// answer because open() drops older events of a reused channel number.
int SerialLink::open_ack(int chan) const
{
  for (const HostEvent& e : host.events)
    if (e.slot == DXB_CB_OPENACK && e.chan == chan)
      return e.a;
  return -1;
}

}  // namespace vka::test
