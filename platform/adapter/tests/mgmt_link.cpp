/*
 * The MGMT service's test kit: link set-up, channel opens and the command exchange.
 */
#include "mgmt_link.h"

#include <cstring>

#include "vkk/bus.h"

namespace vka::test {

Bytes words(std::initializer_list<uint32_t> w)
{
  Bytes b(w.size() * 4);
  // Copies the words in host byte order, which gives the little-endian form on a little-endian
  // host.
  std::memcpy(b.data(), std::data(w), b.size());
  return b;
}

// Copies instead of casting, so `off` need not be aligned; the caller keeps off + 4 within `b`.
uint32_t word_at(const Bytes& b, size_t off)
{
  uint32_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

MgmtLink::MgmtLink(const BoardIds& ids, Geometry g) : link(g), svc(ids.device, ids.subsystem)
{
  link.peer().register_service("MGMT", svc);
}

int MgmtLink::open()
{
  int chan = dxb_open(link.dxb(), "MGMT", 0, nullptr, 0);
  if (chan < 0)
    return chan;
  // Watched before the link settles, so that the open's acknowledgement is recorded.
  host.watch(link.dxb(), chan);
  link.settle();
  dxb_return_credits(link.dxb(), chan, kCredits);
  link.settle();
  return chan;
}

std::optional<Ack> MgmtLink::command(int chan, uint16_t code, const Bytes& request)
{
  // Drops older acknowledgements that could pass for this one, and with them any trace events not
  // yet taken.
  host.events.clear();
  if (host_ioctl(link.dxb(), chan, code, request) != 0 || !link.settle())
    return std::nullopt;
  for (const HostEvent& e : host.events)
    if (e.slot == DXB_CB_IOCTLACK && e.chan == chan)
      return Ack{e.a, e.b, e.c, e.data};
  return std::nullopt;
}

void MgmtLink::serve(double now)
{
  vkk::BusSpace::Hold hold(vkk::BusSpace::instance());
  svc.serve(now);
}

std::vector<Bytes> MgmtLink::take_events(int chan)
{
  std::vector<Bytes> out;
  // The predicate also collects: a matching event is copied out and then erased, while other
  // events stay recorded.
  std::erase_if(host.events, [&](const HostEvent& e) {
    if (e.slot != DXB_CB_DATA || e.chan != chan)
      return false;
    out.push_back(e.data);
    return true;
  });
  return out;
}

}  // namespace vka::test
