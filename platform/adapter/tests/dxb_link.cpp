/*
 * The DXB peer's test kit: host callback recorder, scripted service, host send helpers and
 * the link's set-up and settle loop.
 */
#include "dxb_link.h"

#include <stdexcept>
#include <utility>

#include "dxb/dxb_host.h"

namespace vka::test {

// The bytes depend only on the seed and position, so the same seed gives the same content, and a
// shorter pattern is a prefix of a longer one. Unsigned arithmetic wraps by design. Bits 16 to 23
// are used because the low bits of such a generator repeat quickly.
Bytes pattern(size_t n, uint32_t seed)
{
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t(x >> 16);
  }
  return b;
}

/*
 * The driver's set-up on a DMA area of 4096-byte host pages, with ring pages of the
 * geometry's size: rings from the pool, the ghd page after them, the descriptor at ghd + 32.
 */
Link::Link(Geometry g) : host_(4096, g.npages), dxb_(host_.dxb())
{
  // The page allocated right after dxb_init must be the ghd page, which checks that the rings took
  // exactly the pages before it. A failed init skips the allocation.
  if (dxb_init(dxb_, g.npages, g.pagesize, 1) != 0 || dxb_alloc_page() != host_.ghd())
    throw std::runtime_error("DXB set-up failed");
  // Scattered geometries swap neighbouring pages, 0 with 1 and 2 with 3, an odd last page staying
  // put, so ring order differs from memory order. This comes before the descriptor is set and the
  // peer attached.
  for (int ring = 0; g.scattered && ring < 2; ring++) {
    for (int i = 0; i + 1 < g.npages; i += 2)
      std::swap(dxb_->q[ring].buf.page[i].virt, dxb_->q[ring].buf.page[i + 1].virt);
  }
  dxb_set_phys(dxb_, host_.desc());
  peer_ = DxbPeer::attach(vkk::BusSpace::instance(), host_.desc_bus());
  if (peer_ == nullptr)
    throw std::runtime_error("the peer refused the descriptor");
}

Link::~Link()
{
  // The peer goes first, since it was attached to rings that dxb_uninit then tears down.
  peer_.reset();
  dxb_uninit(dxb_);
}

// Polls the peer, then the host, until both rings are empty at the same moment; handling a message
// on one side can put a reply in the other ring. A failed poll and running out of rounds both give
// false.
bool Link::settle(int rounds)
{
  for (int i = 0; i < rounds; i++) {
    if (peer_->poll() < 0 || dxb_poll(dxb_) < 0)
      return false;
    if (h2a().in == h2a().out && a2h().in == a2h().out)
      return true;
  }
  return false;
}

// Settling here means that the service's on_open has run and its grant has reached the host when
// the channel number is returned. A negative result of dxb_open is passed on unchanged, without
// polling.
int Link::open(const char* service, int host_cost, std::span<const uint8_t> extra)
{
  int chan = dxb_open(dxb_, service, host_cost, extra.data(), int(extra.size()));
  if (chan >= 0 && !settle())
    return DXB_ERR_LENGTH;
  return chan;
}

/* ---- host send helpers ---- */

namespace {

// Completes a message whose header is already written: control block, data block, then
// dxb_write_done. Empty parts are skipped, and the first error ends the sequence and is returned.
int finish(Dxb_t* dxb, std::span<const uint8_t> ctrl, std::span<const uint8_t> data)
{
  int rc = 0;
  if (!ctrl.empty())
    rc = dxb_write_ctrl_block(dxb, ctrl.data(), int(ctrl.size()));
  if (rc == 0 && !data.empty())
    rc = dxb_write_data_block(dxb, data.data(), int(data.size()));
  return rc != 0 ? rc : dxb_write_done(dxb);
}

}  // namespace

int host_data(Dxb_t* dxb, int chan, std::span<const uint8_t> data)
{
  // Asked before the header is written, so a refusal leaves no partial message in the ring. The
  // last argument, 0 here, marks the message as charged.
  int rc = dxb_space_avail(dxb, chan, 0, int(data.size()), 0);
  if (rc == 0)
    rc = dxb_data(dxb, chan, int(data.size()));
  return rc != 0 ? rc : finish(dxb, {}, data);
}

int host_cdata(Dxb_t* dxb, int chan, int flag, std::span<const uint8_t> ctrl,
               std::span<const uint8_t> data)
{
  // A nonzero flag exempts the message from the credit check, so flagged CDATA can go out at zero
  // credits.
  int rc = dxb_space_avail(dxb, chan, int(ctrl.size()), int(data.size()), flag != 0);
  if (rc == 0)
    rc = dxb_cdata(dxb, chan, flag, int(ctrl.size()), int(data.size()));
  return rc != 0 ? rc : finish(dxb, ctrl, data);
}

int host_ioctl(Dxb_t* dxb, int chan, int command, std::span<const uint8_t> data)
{
  int rc = dxb_space_avail(dxb, chan, 0, int(data.size()), 1);
  if (rc == 0)
    rc = dxb_ioctl(dxb, chan, command, int(data.size()));
  return rc != 0 ? rc : finish(dxb, {}, data);
}

/* ---- host callback recorder ---- */

namespace {

HostRecorder* rec(void* arg)
{
  return static_cast<HostRecorder*>(arg);
}

Bytes read_ctrl(Dxb_t* dxb, int len)
{
  Bytes b(static_cast<size_t>(len));
  dxb_read_ctrl_block(dxb, b.data(), len, len);
  return b;
}

// dxb_read_done ends the message, so a control block must be read before this is called. It runs
// for an empty data part too.
Bytes read_data(Dxb_t* dxb, int len)
{
  Bytes b(static_cast<size_t>(len));
  dxb_read_data_block(dxb, b.data(), len, len);
  dxb_read_done(dxb);
  return b;
}

// Gives back exactly what the adapter was charged: 22 bytes at a fixed cost of 255 return 277. The
// adapter's balance then ends where it began.
void grant(HostRecorder* r, Dxb_t* dxb, int chan, int bytes)
{
  if (r->grant_back)
    dxb_return_credits(dxb, chan, bytes + dxb->chan[chan].host_fixed_cost);
}

// Common body for callbacks without payload; cb1 and cb2 do the same with one and two arguments.
// Event fields not given here take their defaults.
int cb0(int slot, Dxb_t*, int chan, void* arg)
{
  rec(arg)->events.push_back({slot, chan});
  return 0;
}

int cb1(int slot, Dxb_t*, int chan, int a, void* arg)
{
  rec(arg)->events.push_back({slot, chan, a});
  return 0;
}

int cb2(int slot, Dxb_t*, int chan, int a, int b, void* arg)
{
  rec(arg)->events.push_back({slot, chan, a, b});
  return 0;
}

int on_data(Dxb_t* dxb, int chan, int len, void* arg)
{
  // The payload is copied out and the read finished before the event is stored and credits are
  // returned.
  Bytes data = read_data(dxb, len);
  rec(arg)->events.push_back({DXB_CB_DATA, chan, len, 0, 0, {}, std::move(data)});
  grant(rec(arg), dxb, chan, len);
  return 0;
}

int on_cdata(Dxb_t* dxb, int chan, int flag, int ctrl_len, int data_len, void* arg)
{
  Bytes ctrl = read_ctrl(dxb, ctrl_len);
  Bytes data = read_data(dxb, data_len);
  rec(arg)->events.push_back(
      {DXB_CB_CDATA, chan, flag, ctrl_len, data_len, std::move(ctrl), std::move(data)});
  // Flagged CDATA cost the adapter nothing, so returning credits for it would inflate its balance.
  if (flag == 0)
    grant(rec(arg), dxb, chan, ctrl_len + data_len);
  return 0;
}

// Stores the error after the command and length, and returns no credits because the
// acknowledgement was not charged.
int on_ioctlack(Dxb_t* dxb, int chan, int command, int data_len, int err, void* arg)
{
  Bytes data = read_data(dxb, data_len);
  rec(arg)->events.push_back({DXB_CB_IOCTLACK, chan, command, data_len, err, {}, std::move(data)});
  return 0;
}

// A callback is not told which slot it serves, so the slot is a template argument and each slot
// gets its own function.
template <int Slot>
int slot0(Dxb_t* dxb, int chan, void* arg)
{
  return cb0(Slot, dxb, chan, arg);
}

template <int Slot>
int slot1(Dxb_t* dxb, int chan, int a, void* arg)
{
  return cb1(Slot, dxb, chan, a, arg);
}

template <int Slot>
int slot2(Dxb_t* dxb, int chan, int a, int b, void* arg)
{
  return cb2(Slot, dxb, chan, a, b, arg);
}

}  // namespace

// Each callback gets this recorder's address, so it must stay in place while the channel is
// polled. Called after Link::open, it misses the open's acknowledgement, already handled there;
// called between dxb_open and settle, it can record it.
void HostRecorder::watch(Dxb_t* dxb, int chan)
{
  dxb_set_openack_cb(dxb, chan, slot1<DXB_CB_OPENACK>, this);
  dxb_set_data_cb(dxb, chan, on_data, this);
  dxb_set_cdata_cb(dxb, chan, on_cdata, this);
  dxb_set_closeack_cb(dxb, chan, slot0<DXB_CB_CLOSEACK>, this);
  dxb_set_credit_cb(dxb, chan, slot1<DXB_CB_CREDIT>, this);
  dxb_set_pushack_cb(dxb, chan, slot1<DXB_CB_PUSHACK>, this);
  dxb_set_popack_cb(dxb, chan, slot1<DXB_CB_POPACK>, this);
  dxb_set_linkack_cb(dxb, chan, slot2<DXB_CB_LINKACK>, this);
  dxb_set_unlinkack_cb(dxb, chan, slot2<DXB_CB_UNLINKACK>, this);
  dxb_set_flushack_cb(dxb, chan, slot1<DXB_CB_FLUSHACK>, this);
  dxb_set_ioctlack_cb(dxb, chan, on_ioctlack, this);
  dxb_set_cancel_cb(dxb, chan, slot1<DXB_CB_CANCEL>, this);
}

/* ---- scripted adapter-side service ---- */

namespace {

// Events are read after the callback has returned, so they keep copies rather than spans.
Bytes bytes(std::span<const uint8_t> s)
{
  return {s.begin(), s.end()};
}

}  // namespace

DxbOpenReply ScriptService::on_open(DxbChannel& ch, std::span<const uint8_t> extra)
{
  events.push_back({kDxbOpen, ch.number(), ch.host_fixed_cost(), {}, {}, bytes(extra)});
  // The scripted grant is the only credit this service gives. Its message handlers return none, so
  // a test can predict the host's balance to the byte.
  ch.return_credits(grant);
  return open_reply;
}

void ScriptService::on_data(DxbChannel& ch, std::span<const uint8_t> data)
{
  events.push_back({kDxbData, ch.number(), 0, {}, {}, bytes(data)});
}

void ScriptService::on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                             std::span<const uint8_t> data)
{
  // Control bytes and data go in separate fields, so a test can tell a wrong split from wrong
  // content.
  events.push_back({kDxbCdata, ch.number(), flag, {}, bytes(ctrl), bytes(data)});
}

void ScriptService::on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data)
{
  events.push_back({kDxbIoctl, ch.number(), command, {}, {}, bytes(data)});
}

void ScriptService::on_cancel(DxbChannel& ch, uint16_t code)
{
  events.push_back({kDxbCancel, ch.number(), code});
}

void ScriptService::on_credit(DxbChannel& ch, int32_t credits)
{
  events.push_back({kDxbCredit, ch.number(), credits});
}

// Serves several request types, told apart by req.type in the event, and answers them all with the
// scripted request_ack.
DxbAck ScriptService::on_request(DxbChannel& ch, const DxbRequest& req)
{
  events.push_back({req.type, ch.number(), req.arg, std::string(req.name), {}, bytes(req.extra)});
  return request_ack;
}

void ScriptService::on_close(DxbChannel& ch)
{
  events.push_back({kDxbClose, ch.number()});
}

}  // namespace vka::test
