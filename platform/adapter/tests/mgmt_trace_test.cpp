/*
 * Trace events of the MGMT service: TRACE_HEADER_T fields, rising sequence numbers only on
 * the channel that switched the trace on, the D-channel link set-up (with TEI assignment on
 * basic-rate lines) and the frames of the simulated calls with the call record that follows
 * them, B-channel and serial data with the modem's fax session, the faults that spoil every
 * n-th event, switching off and closing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mgmt_errors.h"
#include "mgmt_link.h"
#include "vka/mgmt_model_trace.h"

namespace vka::test {
namespace {

TRACE_HEADER_T header_of(const Bytes& event)
{
  TRACE_HEADER_T h{};
  std::memcpy(&h, event.data(), std::min(sizeof h, event.size()));
  return h;
}

/* The traced bytes after the 32 fixed header bytes. */
Bytes data_of(const Bytes& event)
{
  size_t fixed = offsetof(TRACE_HEADER_T, payload);
  return Bytes(event.begin() + long(fixed), event.begin() + long(fixed + header_of(event).length));
}

/* Serves `steps` trace periods from `start`, settling after each. */
void run(MgmtLink& m, double start, int steps)
{
  for (int i = 0; i < steps; i++) {
    m.serve(start + i * kMgmtTracePeriod);
    ASSERT_TRUE(m.link.settle());
  }
}

TEST(MgmtTrace, EventsGoOnlyToTheChannelThatAskedWithRisingSequences)
{
  MgmtLink m(kBriBoard);
  int a = m.open(), b = m.open(), quiet = m.open();
  ASSERT_EQ(m.command(a, SET_DCHAN_DATA_TRC, words({3, MGMT_TRC_ON}))->err, MGMT_OK);
  ASSERT_EQ(m.command(b, SET_SERIAL_RXTX_DATA_TRC, words({6, MGMT_TRC_ON}))->err, MGMT_OK);
  ASSERT_EQ(m.command(b, SET_BCHAN_TX_DATA_TRC, words({1, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  run(m, 5.25, 25);

  auto on_a = m.take_events(a), on_b = m.take_events(b);
  EXPECT_TRUE(m.take_events(quiet).empty());
  ASSERT_EQ(on_a.size(), 25u);
  ASSERT_EQ(on_b.size(), 50u);
  for (size_t i = 0; i < on_a.size(); i++) {
    TRACE_HEADER_T h = header_of(on_a[i]);
    EXPECT_EQ(h.sequence, i + 1);
    EXPECT_EQ(h.data_type, DCHAN_RXTX_DATA);
    EXPECT_EQ(h.port, 3u);
    EXPECT_EQ(on_a[i].size(), std::max<size_t>(sizeof h, 32 + h.length));
  }
  std::set<uint32_t> types;
  for (size_t i = 0; i < on_b.size(); i++) {
    TRACE_HEADER_T h = header_of(on_b[i]);
    EXPECT_EQ(h.sequence, i + 1);  // one count for every trace of the channel
    types.insert(h.data_type);
    if (h.data_type == SERIAL_RXTX_DATA) {
      EXPECT_EQ(h.channel, 6u);
      EXPECT_EQ(h.port, 4u);  // two channels per line
    } else {
      EXPECT_EQ(h.channel, 1u);
      EXPECT_EQ(h.status & 1, 0u);  // transmit only
    }
  }
  EXPECT_EQ(types, (std::set<uint32_t>{BCHAN_TX_DATA, SERIAL_RXTX_DATA}));
  TRACE_HEADER_T last = header_of(on_a.back());
  EXPECT_EQ(last.time_stamp.seconds, 8u);
  EXPECT_EQ(last.time_stamp.mseconds, 250u);
}

TEST(MgmtTrace, EventsFollowTheHostClock)
{
  MgmtLink m(kSerialBoard);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_SERIAL_RX_DATA_TRC, words({9, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  for (double t : {1.0, 1.0, 1.0625, 1.125, 1.125, 1.2, 1.25}) {
    m.serve(t);
    ASSERT_TRUE(m.link.settle());
  }
  auto events = m.take_events(chan);
  ASSERT_EQ(events.size(), 3u);  // at 1.0, 1.125 and 1.25
  Bytes text = data_of(events[1]);
  EXPECT_EQ(std::string(text.begin(), text.end()), "show port 9\r");
  EXPECT_EQ(header_of(events[1]).status & 1, 1u);
}

/* The D-channel frames of the link set-up and of one call: direction, control field (the
 * N(S)/N(R) octets of I and S frames apart) and the Q.931 message type of I frames. */
struct FrameCase {
  bool received;
  uint8_t control;  // 0: an I frame
  uint8_t message;  // Q.931 message type of an I frame
};

const FrameCase kPriLinkUp[] = {
    {false, 0x7F, 0},  // SABME, P set
    {true, 0x73, 0},   // UA, F set
};

const FrameCase kCallFrames[] = {
    {true, 0, 0x05},   // SETUP
    {false, 0, 0x02},  // CALL PROCEEDING
    {true, 0x01, 0},   // RR
    {false, 0, 0x01},  // ALERTING
    {false, 0, 0x07},  // CONNECT
    {true, 0, 0x0F},   // CONNECT ACKNOWLEDGE
    {false, 0x01, 0},  // RR
    {true, 0, 0x75},   // STATUS ENQUIRY
    {false, 0, 0x7D},  // STATUS
    {true, 0x05, 0},   // RNR
    {true, 0x01, 0},   // RR
    {true, 0, 0x45},   // DISCONNECT
    {false, 0, 0x4D},  // RELEASE
    {true, 0, 0x5A},   // RELEASE COMPLETE
    {false, 0x01, 0},  // RR
};
constexpr uint32_t kCallLength = sizeof kCallFrames / sizeof kCallFrames[0];

TEST(MgmtTrace, DChannelBringsTheLinkUpAndCarriesTheFramesOfSimulatedCalls)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_DCHAN_DATA_TRC, words({2, MGMT_TRC_ON}))->err, MGMT_OK);
  auto call_state = [&](uint32_t line_channel) {
    return word_at(m.command(chan, GET_CALL_STATUS, words({2, line_channel}))->data,
                   offsetof(call_status_t, call_state));
  };
  std::vector<FrameCase> frames(std::begin(kPriLinkUp), std::end(kPriLinkUp));
  for (int call = 0; call < 2; call++)
    frames.insert(frames.end(), std::begin(kCallFrames), std::end(kCallFrames));
  uint32_t tx_sent = 0, rx_sent = 0, step = 0;
  for (const FrameCase& c : frames) {
    uint32_t call = step < 2 ? 0 : (step - 2) / kCallLength;
    m.host.events.clear();
    run(m, 10.0 + step++ * kMgmtTracePeriod, 1);
    auto events = m.take_events(chan);
    ASSERT_EQ(events.size(), 1u);
    Bytes f = data_of(events[0]);
    ASSERT_GE(f.size(), 3u);
    SCOPED_TRACE(step);
    EXPECT_EQ(header_of(events[0]).status & 1, c.received ? 1u : 0u);
    EXPECT_EQ(f[0] >> 2, 0);  // SAPI 0
    EXPECT_EQ(f[1], 0x01);    // TEI 0
    bool command = c.control == 0 || c.control == 0x7F;
    EXPECT_EQ((f[0] >> 1) & 1, command == c.received ? 1 : 0);  // network commands carry C/R 1
    if (c.control == 0x7F || c.control == 0x73) {
      EXPECT_EQ(f, Bytes({f[0], 0x01, c.control}));
      continue;
    }
    ASSERT_GE(f.size(), 4u);
    if (c.control != 0) {
      EXPECT_EQ(f[2], c.control);
      EXPECT_EQ(f[3] >> 1, int(c.received ? tx_sent : rx_sent));
      continue;
    }
    EXPECT_EQ(f[2] >> 1, int(c.received ? rx_sent : tx_sent));
    EXPECT_EQ(f[3] >> 1, int(c.received ? tx_sent : rx_sent));
    ASSERT_GE(f.size(), 9u);
    EXPECT_EQ(f[4], 0x08);  // Q.931
    EXPECT_EQ(f[5], 2);     // call reference of two octets
    EXPECT_EQ(f[6] & 0x80, c.received ? 0 : 0x80);
    EXPECT_EQ(f[7], 1 + call);
    EXPECT_EQ(f[8], c.message);
    (c.received ? rx_sent : tx_sent)++;
    if (c.message == 0x05) {
      // Channel identification names the call's B channel, whose record shows the call.
      const uint8_t primary_rate_id[] = {0x18, 0x03, 0xA9, 0x83};
      auto id = std::search(f.begin() + 9, f.end(), std::begin(primary_rate_id),
                            std::end(primary_rate_id));
      ASSERT_NE(id, f.end());
      EXPECT_EQ(*(id + 4), 0x80 | (call + 1));  // timeslots 1 and 2 of the line
      EXPECT_EQ(call_state(call + 1), CALL_INBOUND);
    }
    if (c.message == 0x5A) {
      EXPECT_EQ(call_state(call + 1), CALL_NEUTRAL);
    }
  }
}

TEST(MgmtTrace, BasicRateLinkUpWithTeiAssignmentAndCheck)
{
  MgmtLink m(kBriBoard);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_DCHAN_DATA_TRC, words({3, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  run(m, 1.0, 7);
  auto events = m.take_events(chan);
  ASSERT_EQ(events.size(), 7u);
  const uint8_t tei = 64 + 3, ai = tei << 1 | 1;
  const Bytes expected[] = {
      {0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x33, 0x01, 0xFF},  // ID request from the user, any TEI
      {0xFE, 0xFF, 0x03, 0x0F, 0x12, 0x33, 0x02, ai},    // ID assigned by the network
      {0x00, ai, 0x7F},                                  // SABME
      {0x00, ai, 0x73},                                  // UA
      {0xFE, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x04, ai},    // ID check request
      {0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x33, 0x05, ai},    // ID check response
  };
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(data_of(events[i]), expected[i]) << i;
  Bytes setup = data_of(events[6]);
  ASSERT_GE(setup.size(), 9u);
  EXPECT_EQ(setup[1], ai);
  EXPECT_EQ(setup[8], 0x05);
}

TEST(MgmtTrace, EachCallTakesTheTimeslotOfItsBChannel)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_DCHAN_DATA_TRC, words({1, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  run(m, 1.0, 2 + 16 * kCallLength);
  auto events = m.take_events(chan);
  ASSERT_EQ(events.size(), 2 + 16 * kCallLength);
  for (uint32_t call = 0; call < 16; call++) {
    Bytes setup = data_of(events[2 + call * kCallLength]);
    ASSERT_EQ(setup[8], 0x05);
    auto ts = word_at(m.command(chan, GET_CALL_STATUS, words({1, call + 1}))->data,
                      offsetof(call_status_t, timeslot));
    EXPECT_EQ(ts, call < 15 ? call + 1 : 17);  // timeslot 16 carries the D channel
    size_t bearer = setup[10];                 // the channel identification follows it
    EXPECT_EQ(setup[9 + 2 + bearer + 4], 0x80 | ts);
  }
}

/* Twelve D-channel events of line 1 of an E1 board whose every `period`-th event is spoilt. */
std::vector<Bytes> dchan_events(uint32_t period)
{
  MgmtLink m(kE1Board);
  m.svc.set_trace_faults(period);
  int chan = m.open();
  EXPECT_EQ(m.command(chan, SET_DCHAN_DATA_TRC, words({1, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  run(m, 1.0, 12);
  return m.take_events(chan);
}

TEST(MgmtTrace, FaultsSpoilEveryPeriodthEvent)
{
  auto good = dchan_events(0), spoilt = dchan_events(3);
  ASSERT_EQ(spoilt.size(), 12u);
  ASSERT_EQ(good.size(), 12u);
  // events 3, 6, 9 and 12: a gap of two, a cut frame, an overrunning element, a long length
  EXPECT_EQ(header_of(spoilt[1]).sequence, 2u);
  EXPECT_EQ(header_of(spoilt[2]).sequence, 5u);
  EXPECT_EQ(data_of(spoilt[2]), data_of(good[2]));
  Bytes cut = data_of(spoilt[5]), whole = data_of(good[5]);
  EXPECT_LT(cut.size(), whole.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
  Bytes over = data_of(spoilt[8]);
  ASSERT_EQ(over.size(), data_of(good[8]).size() + 3);
  EXPECT_GT(over[over.size() - 2], 1);  // the element's length runs past the frame
  TRACE_HEADER_T h = header_of(spoilt[11]);
  EXPECT_EQ(h.length, header_of(good[11]).length + kMgmtTraceOverclaim);
  EXPECT_EQ(spoilt[11].size(), good[11].size());
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10})
    EXPECT_EQ(data_of(spoilt[i]), data_of(good[i])) << i;
}

TEST(MgmtTrace, DataStreamsBothWaysAndTheModemsFaxSession)
{
  MgmtLink m(kModemBoard);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_SERIAL_RXTX_DATA_TRC, words({2, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  run(m, 1.0, 11);
  auto events = m.take_events(chan);
  ASSERT_EQ(events.size(), 11u);
  std::string session;
  for (const Bytes& e : events) {
    Bytes d = data_of(e);
    session += (header_of(e).status & 1) ? "<" : ">";
    session += std::string(d.begin(), d.end());
  }
  EXPECT_EQ(session.rfind(">AT+FCLASS=1\r<\r\nOK\r\n>AT+FRM=96\r<\r\nCONNECT\r\n<", 0), 0u);
  EXPECT_NE(session.find(std::string("\x10\x03\r\nOK\r\n>ATH\r<\r\nOK\r\n")), std::string::npos);
}

TEST(MgmtTrace, BChannelDataFramedBothWays)
{
  MgmtLink bri(kBriBoard);
  int b = bri.open();
  ASSERT_EQ(bri.command(b, SET_BCHAN_RXTX_DATA_TRC, words({1, MGMT_TRC_ON}))->err, MGMT_OK);
  bri.host.events.clear();
  run(bri, 1.0, 4);
  auto data = bri.take_events(b);
  ASSERT_EQ(data.size(), 4u);
  for (size_t i = 0; i < data.size(); i++) {
    EXPECT_EQ(header_of(data[i]).status & 1, i % 2 == 0 ? 1u : 0u);
    Bytes d = data_of(data[i]);
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(d.front(), 0x7E);
    EXPECT_EQ(d.back(), 0x7E);
  }
}

TEST(MgmtTrace, SwitchingOffOrClosingEndsTheEvents)
{
  MgmtLink m(kE1Board);
  int a = m.open(), b = m.open();
  ASSERT_EQ(m.command(a, SET_BCHAN_RXTX_DATA_TRC, words({4, MGMT_TRC_ON}))->err, MGMT_OK);
  ASSERT_EQ(m.command(b, SET_SERIAL_TX_DATA_TRC, words({5, MGMT_TRC_ON}))->err, MGMT_OK);
  run(m, 1.0, 3);
  EXPECT_EQ(m.take_events(a).size(), 3u);
  EXPECT_EQ(m.take_events(b).size(), 3u);

  ASSERT_EQ(m.command(a, SET_BCHAN_RXTX_DATA_TRC, words({4, MGMT_TRC_OFF}))->err, MGMT_OK);
  ASSERT_EQ(dxb_close(m.link.dxb(), b), 0);
  ASSERT_TRUE(m.link.settle());
  run(m, 2.0, 3);
  EXPECT_TRUE(m.take_events(a).empty());
  EXPECT_TRUE(m.take_events(b).empty());
  EXPECT_EQ(m.command(a, GET_SERIAL_TX_DATA_TRC, words({5}))->data, words({5, MGMT_TRC_OFF}));

  // Switched on again, the trace counts on from the channel's last number.
  ASSERT_EQ(m.command(a, SET_BCHAN_RXTX_DATA_TRC, words({4, MGMT_TRC_ON}))->err, MGMT_OK);
  run(m, 3.0, 1);
  auto again = m.take_events(a);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(header_of(again[0]).sequence, 4u);
}

TEST(MgmtTrace, AnEventWithoutCreditsIsLostAndLeavesAGap)
{
  MgmtLink m(kSerialBoard);
  int chan = m.open();
  m.host.grant_back = false;
  ASSERT_EQ(m.command(chan, SET_SERIAL_TX_DATA_TRC, words({0, MGMT_TRC_ON}))->err, MGMT_OK);
  m.host.events.clear();
  int steps = MgmtLink::kCredits / 56 + 10;  // each event costs 32 + 24 bytes
  run(m, 1.0, steps);
  auto seen = m.take_events(chan);
  ASSERT_LT(seen.size(), size_t(steps));
  m.host.grant_back = true;
  dxb_return_credits(m.link.dxb(), chan, MgmtLink::kCredits);
  ASSERT_TRUE(m.link.settle());
  run(m, 1.0 + steps * kMgmtTracePeriod, 1);
  auto after = m.take_events(chan);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(header_of(seen.back()).sequence, seen.size());
  EXPECT_EQ(header_of(after[0]).sequence, uint32_t(steps + 1));
}

}  // namespace
}  // namespace vka::test
