/*
 * The MGMT service's fault hooks, as the driver's relay meets them: an error code, a wrong
 * command, an over-long reply, no reply, a delayed reply, a refused channel and an open
 * that is never acknowledged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mgmt_errors.h"
#include "mgmt_link.h"
#include "vka/mgmt_model_trace.h"

namespace vka::test {
namespace {

/* The acknowledgement of GET_DS1_STATUS for line 1 under a fault. */
struct FaultCase {
  const char* label;
  MgmtFault fault;
  // False means that no acknowledgement may come at all; the fields below are then not compared.
  bool acknowledged;
  int command;
  int len;
  int err;
};

// The second field of a fault names the command it is meant for, and 0 stands for whichever comes
// next. So the last two rows inject the same error, once for GET_DS1_STATUS, where it shows, and
// once for GET_DS1_CONFIG, where the status reply stays whole at 12 bytes.
const FaultCase kFaults[] = {
    {"error",
     {MgmtFault::Kind::error, 0, MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL},
     true,
     GET_DS1_STATUS,
     0,
     MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL},
    {"wrong_command", {MgmtFault::Kind::wrong_command}, true, GET_DS1_STATUS + 1, 12, 0},
    {"long_reply", {MgmtFault::Kind::long_reply}, true, GET_DS1_STATUS, 16, 0},
    {"no_reply", {MgmtFault::Kind::no_reply}, false, 0, 0, 0},
    {"for_this_code",
     {MgmtFault::Kind::error, GET_DS1_STATUS, BAD_DFC},
     true,
     GET_DS1_STATUS,
     0,
     BAD_DFC},
    {"for_other_code",
     {MgmtFault::Kind::error, GET_DS1_CONFIG, BAD_DFC},
     true,
     GET_DS1_STATUS,
     12,
     0},
};

TEST(MgmtFault, EachFaultChangesOneAcknowledgementAndThenClears)
{
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.label);
    // A new link per row keeps a fault that has not struck, as in the last row, from reaching the
    // next one.
    MgmtLink m(kE1Board);
    int chan = m.open();
    // The reply before the fault is the reference for both later comparisons.
    auto plain = m.command(chan, GET_DS1_STATUS, words({1}));
    m.svc.inject(c.fault);
    auto ack = m.command(chan, GET_DS1_STATUS, words({1}));
    ASSERT_EQ(ack.has_value(), c.acknowledged);
    if (ack) {
      EXPECT_EQ(ack->command, c.command);
      EXPECT_EQ(ack->len, c.len);
      EXPECT_EQ(ack->err, c.err);
      // Walks the length of the plain reply, so for long_reply the first 12 of the 16 bytes must
      // match and the 4 added ones are left open. Rows without data are skipped.
      if (c.len >= 12) {
        EXPECT_TRUE(std::equal(plain->data.begin(), plain->data.end(), ack->data.begin()));
      }
    }
    // A fault lasts for one command. The row set for GET_DS1_CONFIG is left out because its fault
    // has not met its command yet.
    if (c.fault.command == 0 || c.fault.command == GET_DS1_STATUS) {
      auto next = m.command(chan, GET_DS1_STATUS, words({1}));
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->err, MGMT_OK);
      EXPECT_EQ(next->data, plain->data);
    }
  }
}

TEST(MgmtFault, ADelayedReplyComesWhenItsTimeHasCome)
{
  MgmtLink m(kSerialBoard);
  int chan = m.open();
  // Sets the clock the delay counts from: 100.0 + 2.5 makes the reply due at 102.5, so 102.4 is
  // still too early.
  m.serve(100.0);
  m.svc.inject({MgmtFault::Kind::delay, 0, 0, 2.5});
  EXPECT_FALSE(m.command(chan, GET_SERIAL_STATUS, words({3})).has_value());
  m.serve(102.4);
  ASSERT_TRUE(m.link.settle());
  for (const HostEvent& e : m.host.events)
    EXPECT_NE(e.slot, DXB_CB_IOCTLACK);
  m.serve(102.5);
  ASSERT_TRUE(m.link.settle());
  // command() cleared the events before it sent, so the late acknowledgement must be the single
  // thing the host saw since then.
  ASSERT_EQ(m.host.events.size(), 1u);
  EXPECT_EQ(m.host.events[0].slot, DXB_CB_IOCTLACK);
  EXPECT_EQ(m.host.events[0].a, int(GET_SERIAL_STATUS));
  EXPECT_EQ(m.host.events[0].b, 56);
}

TEST(MgmtFault, AReplyWaitsForRoomInTheAdaptersRing)
{
  // Small pages let a hundred trace periods fill the ring.
  MgmtLink m(kSerialBoard, kSmallPages);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_SERIAL_TX_DATA_TRC, words({2, MGMT_TRC_ON}))->err, MGMT_OK);
  // Trace events fill a2h while the host does not read it.
  for (int i = 0; i < 100; i++)
    m.serve(1.0 + i * kMgmtTracePeriod);
  // Without this the reply might find room at once and the test would prove nothing.
  ASSERT_LT(dxb_bytes_free(&m.link.a2h()), 64);
  m.host.events.clear();
  // Sent by hand, as command() would settle the link straight away and let the host empty the
  // ring.
  ASSERT_EQ(host_ioctl(m.link.dxb(), chan, GET_SERIAL_EXT_STATUS, words({2})), 0);
  // The adapter has to take the command while the ring is still full; the settle that follows lets
  // the host read and the held reply go out.
  ASSERT_GE(m.link.peer().poll(), 1);
  ASSERT_TRUE(m.link.settle());
  std::vector<int> slots;
  for (const HostEvent& e : m.host.events)
    slots.push_back(e.slot);
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.back(), DXB_CB_IOCTLACK);  // after the events that filled the ring
  EXPECT_EQ(m.host.events.back().data, m.svc.read(SERIAL_EXT_STATUS, 2));
}

TEST(MgmtFault, RefusedAndUnacknowledgedOpens)
{
  MgmtLink m(kModemBoard);
  m.svc.set_open_reply(DxbOpenReply::refuse(kDxbErrNoService));
  // Opened without open(), which would go on to grant credits on a channel that was never
  // accepted.
  int refused = dxb_open(m.link.dxb(), "MGMT", 0, nullptr, 0);
  m.host.watch(m.link.dxb(), refused);
  ASSERT_TRUE(m.link.settle());
  EXPECT_EQ(m.host.events, (std::vector<HostEvent>{{DXB_CB_OPENACK, refused, kDxbErrNoService}}));

  m.host.events.clear();
  m.svc.set_open_reply(DxbOpenReply::ignore());
  int ignored = dxb_open(m.link.dxb(), "MGMT", 0, nullptr, 0);
  m.host.watch(m.link.dxb(), ignored);
  ASSERT_TRUE(m.link.settle());
  EXPECT_TRUE(m.host.events.empty());

  m.svc.set_open_reply(DxbOpenReply::accept(0));
  // The same link still takes a normal open after one refused and one ignored.
  int chan = m.open();
  ASSERT_GE(chan, 0);
  EXPECT_EQ(m.command(chan, GET_MGMT_PROTOCOL_VERSION, {})->data,
            words({MGMT_PROTOCOL_VERSION_VALUE}));
}

/* A trace event at a chosen moment: before the reply of the command it is set for, or a
 * while after it; its length field and its size as given. */
TEST(MgmtFault, UnsolicitedEventsBeforeTheReplyOrLater)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  m.serve(10.0);
  MgmtFault now{MgmtFault::Kind::unsolicited, GET_DS1_STATUS};
  now.data_type = 0xA5;
  // The length field and the real size are set apart on purpose: the header claims 1900 while 20
  // bytes follow it.
  now.length = 1900;
  now.size = 20;
  m.svc.inject(now);
  auto ack = m.command(chan, GET_DS1_STATUS, words({1}));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->err, MGMT_OK);
  auto events = m.take_events(chan);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 32u + 20u);
  TRACE_HEADER_T h{};
  std::memcpy(&h, events[0].data(), 32);
  EXPECT_EQ(h.data_type, 0xA5u);
  EXPECT_EQ(h.length, 1900u);
  EXPECT_EQ(h.time_stamp.seconds, 10u);
  // Bytes 32 and 51 are the first and last of the 20 after the header; 'T' is 19 letters past 'A'.
  EXPECT_EQ(events[0][32], 'A');
  EXPECT_EQ(events[0][51], 'T');

  MgmtFault later{MgmtFault::Kind::unsolicited, GET_DS1_CONFIG};
  // Set at clock 10.0, so the event is due at 10.5, and the command itself is answered without
  // waiting for it.
  later.delay = 0.5;
  later.size = 3000;
  m.svc.inject(later);
  ASSERT_TRUE(m.command(chan, GET_DS1_CONFIG, words({1})).has_value());
  EXPECT_TRUE(m.take_events(chan).empty());
  m.serve(10.4);
  ASSERT_TRUE(m.link.settle());
  EXPECT_TRUE(m.take_events(chan).empty());
  m.serve(10.5);
  ASSERT_TRUE(m.link.settle());
  events = m.take_events(chan);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].size(), 32u + 3000u);
}

TEST(MgmtFault, PatchOverwritesReplyBytesWithinTheReply)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  auto plain = m.command(chan, GET_ADAPTER_INFO, {});
  // The last three values are offset, count and fill byte. 110 + 40 runs past the 120-byte reply,
  // so just the 10 bytes from 110 on may change and the length must stay.
  m.svc.inject({MgmtFault::Kind::patch, GET_ADAPTER_INFO, 0, 0, 0, 0, 0, 110, 40, 0x53});
  auto patched = m.command(chan, GET_ADAPTER_INFO, {});
  ASSERT_TRUE(patched.has_value());
  ASSERT_EQ(patched->data.size(), 120u);
  Bytes want = plain->data;
  std::fill(want.begin() + 110, want.end(), 0x53);
  EXPECT_EQ(patched->data, want);
}

}  // namespace
}  // namespace vka::test
