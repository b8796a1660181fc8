/*
 * Every DXB message type between the host library and the adapter's peer, in both
 * directions, on one simulated DMA area: formats, acknowledgements with status and error,
 * channel life cycle, the transmit poll's rotation, ring and page straddles, and the broken
 * state on both ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dxb_link.h"
#include "echo_service.h"

namespace vka::test {
namespace {

// Drives the host library and the adapter's peer by hand on one thread: a test calls a host or
// channel send function, lets link.settle() poll both ends until the rings are empty, then
// compares the events recorded on the two sides with literal expected lists. The link carries the
// shared state, so the host recorder has to be registered after dxb_open returns a channel number
// and before the poll that delivers the open's acknowledgement. Tests that need a ring in a
// particular state write to it or poll one end directly instead of settling. The attach and
// broken-state tests build their own Link, because they spoil the descriptor or leave an end
// unusable.
const Bytes kExtra = {0xde, 0xad, 0xbe, 0xef, 0x01};

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { link.peer().register_service("T", svc); }

  /* Opens "T" with the recorder watching; the channel number. */
  int open_watched(int host_cost = 0)
  {
    // Calls dxb_open directly instead of link.open(), which settles before it returns: the
    // recorder would then be registered too late to see the OPENACK.
    int chan = dxb_open(link.dxb(), "T", host_cost, nullptr, 0);
    EXPECT_GE(chan, 0);
    host.watch(link.dxb(), chan);
    EXPECT_TRUE(link.settle());
    return chan;
  }

  Link link;
  ScriptService svc;
  HostRecorder host;
};

// The two fixed costs travel in opposite directions: the host's 5 goes out with the open and ends
// up in the adapter's channel, while the adapter's 7 comes back in the acknowledgement. Different
// values show a mix-up of the two.
TEST_F(PeerTest, OpenCarriesNameCostAndExtraAndAcknowledgesTheAdapterCost)
{
  svc.open_reply = DxbOpenReply::accept(7);
  int chan = dxb_open(link.dxb(), "T", 5, kExtra.data(), int(kExtra.size()));
  ASSERT_EQ(chan, 0);
  host.watch(link.dxb(), chan);
  ASSERT_TRUE(link.settle());
  // The event's argument holds the host's fixed cost, and the extra bytes arrive as its data
  // block.
  EXPECT_EQ(svc.events, (std::vector<PeerEvent>{{kDxbOpen, 0, 5, {}, {}, kExtra}}));
  EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_OPENACK, 0, 0}}));
  EXPECT_EQ(link.dxb()->chan[0].adapter_fixed_cost, 7);
  ASSERT_NE(link.peer().channel(0), nullptr);
  EXPECT_EQ(link.peer().channel(0)->host_fixed_cost(), 5);
}

struct OpenCase {
  const char* label;
  const char* service;
  DxbOpenReply reply;
  int host_err;  // the openack callback's err
};

// The last two cases set an accepting reply on purpose: no service is registered under those
// names, so the error has to come from the peer and not from the service.
const OpenCase kRefusedOpens[] = {
    {"service_refuses", "T", DxbOpenReply::refuse(3), 3},
    {"unknown_service", "SERIAL", DxbOpenReply::accept(0), kDxbErrNoService},
    {"empty_name", "", DxbOpenReply::accept(0), kDxbErrNoService},
};

// All cases run on one link, and dxb_open must return 0 in each round. That works only because the
// refusal in the round before gave the number back.
TEST_F(PeerTest, RefusedOpenFreesTheChannelAndKeepsItsCallbacks)
{
  for (const OpenCase& c : kRefusedOpens) {
    SCOPED_TRACE(c.label);
    svc.open_reply = c.reply;
    host.events.clear();
    int chan = dxb_open(link.dxb(), c.service, 0, nullptr, 0);
    ASSERT_EQ(chan, 0);
    host.watch(link.dxb(), chan);
    ASSERT_TRUE(link.settle());
    EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_OPENACK, 0, c.host_err}}));
    EXPECT_EQ(link.dxb()->openmap[0], 0u);
    // A refusal frees the number but leaves the callback slots filled, unlike a close
    // acknowledgement, which clears them.
    EXPECT_NE(link.dxb()->chan[0].cb[DXB_CB_DATA].fn, nullptr);
    EXPECT_EQ(link.peer().channel(0), nullptr);
  }
}

// With an ignored open the two ends disagree: the host still holds the channel number, while the
// adapter has no channel for it. The close must be acknowledged all the same, or the host could
// not get the number back.
TEST_F(PeerTest, IgnoredOpenSendsNothingAndItsCloseIsStillAcknowledged)
{
  svc.open_reply = DxbOpenReply::ignore();
  int chan = open_watched();
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(link.peer().channel(uint8_t(chan)), nullptr);
  ASSERT_EQ(dxb_close(link.dxb(), chan), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_CLOSEACK, chan}}));
}

TEST_F(PeerTest, CloseAcknowledgementFreesTheChannelAndClearsItsCallbacks)
{
  int chan = open_watched();
  host.events.clear();
  ASSERT_EQ(dxb_close(link.dxb(), chan), 0);
  ASSERT_TRUE(link.settle());
  // Only the last event is compared, since the service's list still holds what the open recorded.
  EXPECT_EQ(svc.events.back(), (PeerEvent{kDxbClose, chan}));
  EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_CLOSEACK, chan}}));
  for (const Dxbcb_t& cb : link.dxb()->chan[chan].cb)
    EXPECT_EQ(cb.fn, nullptr);
  EXPECT_EQ(link.peer().channel(uint8_t(chan)), nullptr);
  EXPECT_EQ(link.open("T"), chan);  // the number is free again
}

TEST_F(PeerTest, AllChannelsOpenLeavesNoneForTheNextOpen)
{
  for (int i = 0; i < DXB_NCHAN; i++)
    ASSERT_EQ(link.open("T"), i);
  // The error comes straight from dxb_open, with no poll in between, so the host finds the
  // shortage by itself.
  EXPECT_EQ(dxb_open(link.dxb(), "T", 0, nullptr, 0), DXB_ERR_NOCHAN);
  for (int i = 0; i < DXB_NCHAN; i++)
    EXPECT_NE(link.peer().channel(uint8_t(i)), nullptr);
}

/* A host request answered with an acknowledgement, and how the host reports it. */
struct RequestCase {
  const char* label;
  int (*send)(Dxb_t* dxb, int chan);
  // For a push the name and the extra bytes are filled in too; for the other requests the argument
  // is enough.
  PeerEvent seen;  // chan filled in by the test
  DxbAck ack;
  HostEvent reported;
};

int send_link(Dxb_t* d, int c)
{
  return dxb_link(d, c, 0x1234);
}
int send_unlink(Dxb_t* d, int c)
{
  return dxb_unlink(d, c, 0x4321);
}
// The two flush arguments share one 16-bit value, the first in the low byte: 1 and 2 reach the
// service as 0x0201.
int send_flush(Dxb_t* d, int c)
{
  return dxb_flush(d, c, 1, 2);
}
int send_push(Dxb_t* d, int c)
{
  return dxb_push(d, c, "ldterm", kExtra.data(), int(kExtra.size()));
}
int send_pop(Dxb_t* d, int c)
{
  return dxb_pop(d, c);
}

// The acknowledgements reach the host in different shapes. LINKACK reports status and error, and
// the error is passed on only for a refusal: {1, 9} is reported as status 1, error 0. UNLINKACK
// repeats the value from the request next to the error, and the flush, push and pop callbacks get
// the error alone.
const RequestCase kRequests[] = {
    {"link_ok", send_link, {kDxbLink, 0, 0x1234}, {}, {DXB_CB_LINKACK, 0, 0, 0}},
    {"link_refused",
     send_link,
     {kDxbLink, 0, 0x1234},
     DxbAck::refused(9),
     {DXB_CB_LINKACK, 0, -1, 9}},
    {"link_status_1", send_link, {kDxbLink, 0, 0x1234}, {1, 9}, {DXB_CB_LINKACK, 0, 1, 0}},
    {"unlink_ok", send_unlink, {kDxbUnlink, 0, 0x4321}, {}, {DXB_CB_UNLINKACK, 0, 0x4321, 0}},
    {"unlink_refused",
     send_unlink,
     {kDxbUnlink, 0, 0x4321},
     DxbAck::refused(-4),
     {DXB_CB_UNLINKACK, 0, 0x4321, -4}},
    {"flush_ok", send_flush, {kDxbFlush, 0, 0x0201}, {}, {DXB_CB_FLUSHACK, 0, 0}},
    {"flush_refused",
     send_flush,
     {kDxbFlush, 0, 0x0201},
     DxbAck::refused(9),
     {DXB_CB_FLUSHACK, 0, 9}},
    {"push_ok", send_push, {kDxbPush, 0, 0, "ldterm", {}, kExtra}, {}, {DXB_CB_PUSHACK, 0, 0}},
    {"push_refused",
     send_push,
     {kDxbPush, 0, 0, "ldterm", {}, kExtra},
     DxbAck::refused(9),
     {DXB_CB_PUSHACK, 0, 9}},
    {"pop_ok", send_pop, {kDxbPop, 0, 0}, {}, {DXB_CB_POPACK, 0, 0}},
    {"pop_refused", send_pop, {kDxbPop, 0, 0}, DxbAck::refused(9), {DXB_CB_POPACK, 0, 9}},
};

TEST_F(PeerTest, RequestsReachTheServiceAndItsAcknowledgementReachesTheHost)
{
  int chan = open_watched();
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.label);
    // Both lists start empty for each case, so the comparisons below also prove that a request
    // causes exactly one event on each side.
    svc.events.clear();
    host.events.clear();
    svc.request_ack = c.ack;
    ASSERT_EQ(c.send(link.dxb(), chan), 0);
    ASSERT_TRUE(link.settle());
    PeerEvent seen = c.seen;
    seen.chan = chan;
    HostEvent reported = c.reported;
    reported.chan = chan;
    EXPECT_EQ(svc.events, std::vector<PeerEvent>{seen});
    EXPECT_EQ(host.events, std::vector<HostEvent>{reported});
  }
}

// The host sends the request because it considers the channel open. The peer answers for the
// missing channel itself, so the host is not left waiting for an acknowledgement.
TEST_F(PeerTest, RequestOnAChannelTheAdapterDoesNotHoldIsRefused)
{
  svc.open_reply = DxbOpenReply::ignore();
  int chan = open_watched();
  ASSERT_EQ(dxb_link(link.dxb(), chan, 1), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_LINKACK, chan, -1, kDxbErrNotOpen}}));
}

TEST_F(PeerTest, RequestsWaitWhileA2hHasNoRoomForTheirAcknowledgement)
{
  int chan = open_watched();
  // The credits, 1 << 20, far exceed the 128 KB ring, so the fill loops below stop for lack of
  // ring space and not for lack of credits.
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 1 << 20), 0);
  ASSERT_TRUE(link.settle());
  DxbChannel* ch = link.peer().channel(uint8_t(chan));
  const std::pair<int (*)(Dxb_t*, int), HostEvent> requests[] = {
      {[](Dxb_t* d, int c) { return dxb_link(d, c, 1); }, {DXB_CB_LINKACK, chan, 0, 0}},
      {dxb_close, {DXB_CB_CLOSEACK, chan}},
  };
  // The close comes last because it ends the channel that the other request needs.
  for (const auto& [send, ack] : requests) {
    SCOPED_TRACE(ack.slot);
    // The 1000-byte messages leave a gap too small for another of their size; empty messages then
    // fill that gap, until not even a bare header fits.
    for (size_t len : {size_t(1000), size_t(0)}) {
      while (ch->send_data(pattern(len, 5)) == 0) {
      }
    }
    ASSERT_EQ(send(link.dxb(), chan), 0);
    // An unchanged h2a `out` proves that the peer left the request in the ring. Had it consumed
    // the request without room to answer, the acknowledgement would be lost. The poll still
    // returns 0, as waiting is no protocol error.
    uint32_t out = link.h2a().out;
    EXPECT_EQ(link.peer().poll(), 0);
    EXPECT_EQ(link.h2a().out, out);
    ASSERT_TRUE(link.settle());
    // The data messages that filled the ring are delivered first, so the acknowledgement is the
    // last event.
    EXPECT_EQ(host.events.back(), ack);
  }
}

TEST_F(PeerTest, HostBlocksArriveIntactAtTheService)
{
  // The host may send charged messages only against credits the service granted, so the grant must
  // be in place when the channel opens.
  svc.grant = 1000;
  int chan = open_watched();
  Bytes data = pattern(37, 1), ctrl = pattern(5, 2);
  ASSERT_EQ(host_data(link.dxb(), chan, data), 0);
  ASSERT_EQ(host_cdata(link.dxb(), chan, 0, ctrl, data), 0);
  // A block of length zero must arrive as an empty block, next to a control block that is present.
  ASSERT_EQ(host_cdata(link.dxb(), chan, 3, ctrl, {}), 0);
  ASSERT_EQ(host_ioctl(link.dxb(), chan, 0x5401, data), 0);
  ASSERT_EQ(dxb_cancel(link.dxb(), chan, 77), 0);
  ASSERT_TRUE(link.settle());
  std::vector<PeerEvent> want = {
      {kDxbOpen, chan, 0},
      {kDxbData, chan, 0, {}, {}, data},
      {kDxbCdata, chan, 0, {}, ctrl, data},
      {kDxbCdata, chan, 3, {}, ctrl, {}},
      {kDxbIoctl, chan, 0x5401, {}, {}, data},
      {kDxbCancel, chan, 77},
  };
  // The open's grant came back as one credit event: drop it before comparing.
  std::erase_if(svc.events, [](const PeerEvent& e) { return e.type == kDxbCredit; });
  EXPECT_EQ(svc.events, want);
}

TEST_F(PeerTest, AdapterMessagesArriveIntactAtTheHost)
{
  int chan = open_watched();
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 1000), 0);
  ASSERT_TRUE(link.settle());
  DxbChannel* ch = link.peer().channel(uint8_t(chan));
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(svc.events.back(), (PeerEvent{kDxbCredit, chan, 1000}));
  host.events.clear();
  Bytes data = pattern(29, 3), ctrl = pattern(6, 4);
  ASSERT_EQ(ch->send_data(data), 0);
  ASSERT_EQ(ch->send_cdata(0, ctrl, data), 0);
  ASSERT_EQ(ch->send_cdata(2, ctrl, {}), 0);
  // The three acknowledgements cover success with data, a refusal and a nonzero status that is no
  // refusal. As with LINK, the error 5 of {1, 5} is reported to the host as 0.
  ASSERT_EQ(ch->send_ioctlack(0x5402, {}, data), 0);
  ASSERT_EQ(ch->send_ioctlack(0x5403, DxbAck::refused(5), {}), 0);
  ASSERT_EQ(ch->send_ioctlack(0x5404, {1, 5}, {}), 0);
  ASSERT_EQ(ch->send_cancel(78), 0);
  ASSERT_TRUE(link.settle());
  int d = int(data.size()), c = int(ctrl.size());
  // The integers differ by slot: DATA has its length first, CDATA the flag and then both lengths,
  // IOCTLACK the command, the data length and the error.
  std::vector<HostEvent> want = {
      {DXB_CB_DATA, chan, d, 0, 0, {}, data},
      {DXB_CB_CDATA, chan, 0, c, d, ctrl, data},
      {DXB_CB_CDATA, chan, 2, c, 0, ctrl, {}},
      {DXB_CB_IOCTLACK, chan, 0x5402, d, 0, {}, data},
      {DXB_CB_IOCTLACK, chan, 0x5403, 0, 5},
      {DXB_CB_IOCTLACK, chan, 0x5404, 0, 0},
      {DXB_CB_CANCEL, chan, 78},
  };
  EXPECT_EQ(host.events, want);
}

TEST_F(PeerTest, AdapterClearsThePadBytesAfterEachBlock)
{
  int chan = open_watched();
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 100), 0);
  ASSERT_TRUE(link.settle());
  // The next message will start at this index. Nothing may be sent between reading it and the send
  // below, or the dirt and the checked bytes would lie elsewhere.
  uint32_t at = link.a2h().in;
  // The area is filled with a nonzero value first, because pad bytes that were already zero would
  // pass the check even if the adapter never wrote them.
  const Bytes dirt(32, 0xA5);
  ASSERT_TRUE(link.peer().inject_a2h(at, dirt));
  Bytes ctrl = pattern(5, 1), data = pattern(3, 2);
  ASSERT_EQ(link.peer().channel(uint8_t(chan))->send_cdata(0, ctrl, data), 0);
  // 8 header bytes, 5 control bytes and 3 pad bytes, 3 data bytes and 1 pad byte.
  uint8_t ring[20];
  // Reads the ring directly, without polling the host, since the host's callbacks get the blocks
  // without their padding.
  dxb_copy_from_buf(ring, sizeof ring, &link.a2h().buf, at, sizeof ring);
  EXPECT_EQ(Bytes(ring + 13, ring + 16), Bytes(3, 0));
  EXPECT_EQ(Bytes(ring + 16, ring + 19), data);
  EXPECT_EQ(ring[19], 0);
}

// Both directions are tested past 65535. A grant cut to 16 bits would show up as 70000 - 65536 =
// 4464 on the host; the other way, two returns of 65535 and 10 must add up to 65545.
TEST_F(PeerTest, CreditGrantAboveSixteenBitsArrivesWhole)
{
  svc.grant = 70000;
  int chan = open_watched();
  EXPECT_EQ(link.dxb()->chan[chan].credits, 70000);
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 65535), 0);
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 10), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(link.peer().channel(uint8_t(chan))->credits(), 65545);
}

/* The transmit walk starts one channel lower each poll, wrapping inside [chan_lo, chan_hi]. */
TEST_F(PeerTest, TransmitPollRotatesItsStart)
{
  svc.grant = 100;
  for (int i = 0; i < 8; i++)
    ASSERT_EQ(open_watched(), i);
  // Leaves 3, 5 and 7 open, so the range [3, 7] has holes that the walk must step over without
  // losing its place.
  for (int i : {0, 1, 2, 4, 6})
    ASSERT_EQ(dxb_close(link.dxb(), i), 0);
  ASSERT_TRUE(link.settle());
  ASSERT_EQ(link.dxb()->chan_lo, 3);
  ASSERT_EQ(link.dxb()->chan_hi, 7);
  for (int i : {3, 5, 7})
    dxb_set_credit_cb_on_space(link.dxb(), i, 1);
  for (int round = 0; round < 12; round++) {
    int start = link.dxb()->txcur;
    std::vector<int> want;
    for (int i = 0; i < 5; i++) {
      // The walk goes upward from the start and wraps from 7 to 3. With start 6 it visits 6, 7, 3,
      // 4, 5, so the open channels are expected in the order 7, 3, 5.
      int c = 3 + (start - 3 + i) % 5;
      if (c == 3 || c == 5 || c == 7)
        want.push_back(c);
    }
    host.events.clear();
    ASSERT_EQ(dxb_poll(link.dxb()), 0);
    std::vector<int> seen;
    for (const HostEvent& e : host.events) {
      EXPECT_EQ(e.slot, DXB_CB_CREDIT);
      seen.push_back(e.chan);
    }
    EXPECT_EQ(seen, want) << "round " << round << " start " << start;
    // The next start is one lower, and 3 wraps to 7. Twelve rounds take the start through all five
    // positions more than twice.
    EXPECT_EQ(link.dxb()->txcur, start == 3 ? 7 : start - 1);
  }
}

/* ---- ring and page straddles ---- */

class StraddleTest : public ::testing::TestWithParam<Geometry> {
 protected:
  StraddleTest() : link(GetParam()) { link.peer().register_service("T", svc); }

  /* Fills the ring from `in` with messages until `in` is `target`. */
  template <typename Fill>
  void steer(const Dxbq_t& q, uint32_t target, Fill fill)
  {
    for (int i = 0; i < 64 && q.in != target; i++) {
      // Indices wrap at the ring size, a power of two, so masking the difference gives the
      // distance forward even when the target lies behind `in`.
      uint32_t gap = (target - q.in) & (link.ring_size() - 1);
      // Four bytes are kept free so that `in` never catches up with `out`, which would make a full
      // ring look empty.
      uint32_t free = (q.out - q.in - 4) & (link.ring_size() - 1);
      // 60000 keeps a message's length within 16 bits, and the mask keeps `in` on a word boundary.
      // From `in` 0 in a 128 KB ring, the target 131068 is reached in steps of 60000, 60000 and
      // 11068.
      uint32_t step = std::min({gap, free, 60000u}) & ~3u;
      // The 4-byte DATA header is part of the step, so the payload is 4 less. A step of 4 leaves
      // no room for a payload, and 0 tells the caller to send a bare one-word message.
      ASSERT_TRUE(fill(step >= 8 ? step - 4 : 0));
      ASSERT_TRUE(link.settle());
    }
    ASSERT_EQ(q.in, target);
  }

  Link link;
  ScriptService svc;
  HostRecorder host;
};

TEST_P(StraddleTest, HeadersAndBlocksCrossingTheRingEndArriveIntact)
{
  svc.grant = 1u << 20;
  int chan = link.open("T");
  host.watch(link.dxb(), chan);
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 1 << 20), 0);
  ASSERT_TRUE(link.settle());
  DxbChannel* ch = link.peer().channel(uint8_t(chan));
  // The last word of the ring: a CDATA header is 8 bytes long, so one that starts here has its
  // second word at position 0.
  uint32_t end = link.ring_size() - 4;
  // Neither length is a multiple of 4, so both blocks are padded.
  Bytes ctrl = pattern(5, 7), data = pattern(23, 8);

  // h2a: a CDATA whose second header word lies at ring position 0.
  steer(link.h2a(), end, [&](uint32_t n) {
    return n > 0 ? host_data(link.dxb(), chan, pattern(n, 9)) == 0
                 : dxb_cancel(link.dxb(), chan, 1) == 0;
  });
  svc.events.clear();
  ASSERT_EQ(host_cdata(link.dxb(), chan, 0, ctrl, data), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(svc.events, (std::vector<PeerEvent>{{kDxbCdata, chan, 0, {}, ctrl, data}}));

  // a2h: the same crossing in the other direction.
  steer(link.a2h(), end, [&](uint32_t n) {
    return n > 0 ? ch->send_data(pattern(n, 9)) == 0 : ch->send_cancel(1) == 0;
  });
  host.events.clear();
  ASSERT_EQ(ch->send_cdata(0, ctrl, data), 0);
  ASSERT_TRUE(link.settle());
  EXPECT_EQ(host.events, (std::vector<HostEvent>{{DXB_CB_CDATA, chan, 0, 5, 23, ctrl, data}}));
}

/* Messages of every length mod 4 and of many sizes, echoed through several ring wraps. */
TEST_P(StraddleTest, EchoedMessagesOfEverySizeSurviveManyWraps)
{
  EchoService echo(1u << 16, 3);
  link.peer().register_service("ECHO", echo);
  int chan = link.open("ECHO", 2);
  host.watch(link.dxb(), chan);
  ASSERT_EQ(dxb_return_credits(link.dxb(), chan, 1 << 16), 0);
  ASSERT_TRUE(link.settle());
  uint64_t sent = 0;
  // A quarter of the ring leaves room for header and control block: at most 511 bytes in the 2 KB
  // rings and 4999 in the 128 KB ones.
  uint32_t max_len = std::min(link.ring_size() / 4, 5000u);
  for (uint32_t i = 0; sent < 4ull * link.ring_size(); i++) {
    host.events.clear();
    // Both multipliers of the length run have no common factor with the limit (37 against 512 or
    // 5000), so lengths do not repeat early. The seeds i and ~i give the two blocks different
    // contents.
    Bytes ctrl = pattern(i % 11, i), data = pattern((i * 37) % max_len, ~i);
    int rc = i % 3 == 0   ? host_data(link.dxb(), chan, data)
             : i % 3 == 1 ? host_cdata(link.dxb(), chan, int(i % 2), ctrl, data)
                          : host_ioctl(link.dxb(), chan, int(i), data);
    ASSERT_EQ(rc, 0) << i;
    ASSERT_TRUE(link.settle());
    // Credit callbacks depend on when grants arrive, not on the echo, so they are dropped before
    // counting.
    std::erase_if(host.events, [](const HostEvent& e) { return e.slot == DXB_CB_CREDIT; });
    ASSERT_EQ(host.events.size(), 1u) << i;
    const HostEvent& e = host.events[0];
    EXPECT_EQ(e.data, data) << i;
    if (i % 3 == 1) {
      EXPECT_EQ(e.ctrl, ctrl) << i;
    }
    sent += 8 + ctrl.size() + data.size();
  }
  EXPECT_EQ(link.peer().credit_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Geometries, StraddleTest,
                         ::testing::Values(kRealPages, kSmallPages, kScatteredPages,
                                           kScatteredSmallPages),
                         [](const ::testing::TestParamInfo<Geometry>& g) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so a new Geometry must have such a name.
                           return std::string(g.param.name);
                         });

/* ---- attach ---- */

struct DescCase {
  const char* label;
  void (*spoil)(Dxbphys_t* d);
};

// Each case damages one field of a valid descriptor for 32 pages of 4096 bytes. For example, size
// 0x10000 contradicts 32 * 4096 = 0x20000, and page shift 11 contradicts a page size of 4096,
// which needs 12.
const DescCase kBadDescriptors[] = {
    {"no_pages", [](Dxbphys_t* d) { d->h2a.npages = 0; }},
    {"too_many_pages", [](Dxbphys_t* d) { d->a2h.npages = 129; }},
    {"page_not_pow2", [](Dxbphys_t* d) { d->h2a.pagesize = 4095; }},
    {"size_mismatch", [](Dxbphys_t* d) { d->a2h.size = 0x10000; }},
    {"pagemask_wrong", [](Dxbphys_t* d) { d->h2a.pagemask = 0x7FF; }},
    {"pageshift_wrong", [](Dxbphys_t* d) { d->a2h.pageshift = 11; }},
    {"sizemask_wrong", [](Dxbphys_t* d) { d->h2a.sizemask = 0xFFFF; }},
    {"alignmask_wrong", [](Dxbphys_t* d) { d->a2h.alignmask = 0x1FFFF; }},
    {"page_not_mapped", [](Dxbphys_t* d) { d->a2h.page[5].bus = 0x1000; }},
    {"index_unaligned", [](Dxbphys_t* d) { d->h2a_out += 2; }},
    {"index_not_mapped", [](Dxbphys_t* d) { d->a2h_in = 0x1000; }},
};

TEST(DxbAttach, DescriptorThatDescribesNoUsableRingIsRefused)
{
  Link link;
  Dxbphys_t good = *link.desc();
  // The undamaged descriptor must attach first; otherwise the refusals below would prove nothing
  // about the damaged field.
  ASSERT_NE(DxbPeer::attach(vkk::BusSpace::instance(), link.desc_bus()), nullptr);
  for (const DescCase& c : kBadDescriptors) {
    SCOPED_TRACE(c.label);
    c.spoil(link.desc());
    EXPECT_EQ(DxbPeer::attach(vkk::BusSpace::instance(), link.desc_bus()), nullptr);
    *link.desc() = good;
  }
  EXPECT_EQ(DxbPeer::attach(vkk::BusSpace::instance(), 0x1000), nullptr);
}

/* ---- the broken state ---- */

struct HostileCase {
  const char* label;
  uint32_t first_word;  // written at a2h `in`
  int32_t in_delta;     // a2h `in` published as old in + delta (mod 2^32)
};

// The low byte of the word is the message type, so 0x14 is type 20. The last two cases keep the
// same word and make only the index impossible: 6 is no multiple of 4, and 0x20000 + 4 lies past
// the end of a 128 KB ring.
const HostileCase kBreakers[] = {
    {"type_20", 0x00000014, 4},
    {"type_0", 0x00000000, 4},
    {"type_1", 0x00000001, 4},
    {"in_not_aligned", 0x00000006, 6},
    {"in_beyond_ring", 0x00000006, 0x20000 + 4},
};

TEST(DxbBroken, UnknownTypeOrImpossibleIndexBreaksTheHostForGood)
{
  for (const HostileCase& c : kBreakers) {
    SCOPED_TRACE(c.label);
    // A fresh link for each case, because a broken end does not recover. It is destroyed at the
    // end of the round, as only one may exist at a time.
    Link l;
    ScriptService s;
    s.grant = 100;
    l.peer().register_service("T", s);
    HostRecorder h;
    int chan = dxb_open(l.dxb(), "T", 0, nullptr, 0);
    h.watch(l.dxb(), chan);
    ASSERT_TRUE(l.settle());
    h.events.clear();
    uint32_t at = l.a2h().in;
    uint8_t word[4];
    std::memcpy(word, &c.first_word, 4);
    // The word is written before the index that publishes it, the order a real sender uses.
    ASSERT_TRUE(l.peer().inject_a2h(at, word));
    ASSERT_TRUE(l.peer().inject_a2h_in(at + uint32_t(c.in_delta)));
    EXPECT_EQ(dxb_poll(l.dxb()), DXB_ERR_LENGTH);
    EXPECT_EQ(l.dxb()->broken, 1);
    uint32_t out = l.a2h().out, h2a_in = l.h2a().in;
    // The call still succeeds on a broken host, but the credits must not go out: h2a `in` is
    // compared after the polls. Those polls return 0, so the error is reported once only.
    ASSERT_EQ(dxb_return_credits(l.dxb(), chan, 10), 0);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(dxb_poll(l.dxb()), 0);
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(l.a2h().out, out);
    EXPECT_EQ(l.h2a().in, h2a_in);  // no CREDIT went out
  }
}

TEST(DxbBroken, HostBreakingTheProtocolStopsThePeer)
{
  struct Case {
    const char* label;
    uint32_t word;
    uint32_t in_delta;
  };
  // In the last case the upper half of the word gives the length: 0x0040 is 64 bytes of DATA after
  // the header, but `in` moves by only 4, so the message claims more than was published.
  const Case cases[] = {
      {"unknown_type", 0x00000014, 4},
      {"in_not_aligned", 0x00000006, 2},
      {"beyond_in", 0x00400002, 4},  // DATA of 64 bytes, one word published
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Link l;
    ScriptService s;
    l.peer().register_service("T", s);
    int chan = l.open("T");
    ASSERT_EQ(chan, 0);
    uint32_t at = l.h2a().in;
    // Writes into the host's ring and index directly, since the library's send calls would not
    // produce such messages.
    dxb_copy_to_buf_no_sync(&l.h2a().buf, at, &c.word, 4);
    l.h2a().in = at + c.in_delta;
    EXPECT_EQ(l.peer().poll(), kDxbBadLength);
    EXPECT_TRUE(l.peer().broken());
    uint32_t a2h_in = l.a2h().in;
    // After the error a poll does nothing: it returns 0 and leaves a2h `in` where it was.
    EXPECT_EQ(l.peer().poll(), 0);
    EXPECT_EQ(l.a2h().in, a2h_in);
  }
}

}  // namespace
}  // namespace vka::test
