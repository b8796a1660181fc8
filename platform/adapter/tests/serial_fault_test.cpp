/*
 * The serial firmware's fault hooks: forced signal changes, breaks, line errors, a
 * withheld reply and malformed packets sent to the host; and the record of received
 * packets waited on from another thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "serial_link.h"

namespace vka::test {
namespace {

using namespace std::chrono_literals;

// Raises DTR and RTS and asks for reports of every signal. In the replies expected below, the
// second byte echoes the request's second byte, while a report sent unasked carries 0 there. That
// is how the tests tell the two apart.
const Bytes kRaise = sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR | SDXB_M_RTS});

/* A loopback port 0 with DTR and RTS up (status 0xB3), its channel's replies taken. */
struct LoopbackPort {
  SerialLink l;
  int chan;

  // The cable is plugged before DTR and RTS go up, so they come back as CTS 0x10, DSR 0x20 and CD
  // 0x80, which with the two outputs 0x03 make 0xB3. The reply is taken here so that a test sees
  // only what it causes itself.
  explicit LoopbackPort(uint8_t mint = 0xFF)
  {
    l.fw.plug_loopback(0);
    chan = l.open("SERIAL", 0);
    l.send(chan, sdxb(4, {SDXB_MSTAT, 0x03, mint, SDXB_M_DTR | SDXB_M_RTS}));
    l.take_packets(chan);
  }
};

struct SignalCase {
  const char* name;
  uint8_t mint;  // the host's change-report mask
  // Only the bits set here are overridden by value; the others keep following the wiring.
  uint8_t mask;  // forced inputs
  uint8_t value;
  int report;  // status byte of the unsolicited MSTAT, -1 none
};

// Each expected status is 0xB3 with the forced inputs changed: losing CD (0x80) gives 0x33, adding
// RI (0x40) gives 0xF3, and losing DSR and CD (0x20 and 0x80) gives 0x13. No report is due when
// the forced level equals the wired one, when the bit is an output, or when the changed signal is
// outside mint.
const SignalCase kSignals[] = {
    {"carrier_lost", 0xFF, SDXB_M_CD, 0, 0x33},
    {"ring", 0xFF, SDXB_M_RI, SDXB_M_RI, 0xF3},
    {"cts_dropped", 0xFF, SDXB_M_CTS, 0, 0xA3},
    {"dsr_and_cd_dropped", 0xFF, SDXB_M_DSR | SDXB_M_CD, 0, 0x13},
    {"forced_as_wired", 0xFF, SDXB_M_CD, SDXB_M_CD, -1},
    {"outputs_not_forced", 0xFF, SDXB_M_DTR, 0, -1},
    {"outside_report_mask", SDXB_M_CD, SDXB_M_RI, SDXB_M_RI, -1},
    {"inside_report_mask", SDXB_M_CD, SDXB_M_CD, 0, 0x33},
};

class SerialSignalFault : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SerialSignalFault, ReportedWhenTheHostAskedForThatSignal)
{
  const SignalCase& c = GetParam();
  LoopbackPort p(c.mint);
  p.l.fw.force_signals(0, c.mask, c.value);
  p.l.run(1);
  std::vector<Bytes> got = p.l.take_packets(p.chan);
  // The silent cases end here, since without a first change there is no change back to look for.
  if (c.report < 0) {
    EXPECT_TRUE(got.empty());
    return;
  }
  EXPECT_EQ(got, std::vector<Bytes>{Bytes({SDXB_MSTAT, 0, uint8_t(c.report), 0})});
  // Released, the wiring speaks again and the change back is reported too.
  p.l.fw.force_signals(0, 0, 0);
  p.l.run(2);
  EXPECT_EQ(p.l.take_packets(p.chan), std::vector<Bytes>{Bytes({SDXB_MSTAT, 0, 0xB3, 0})});
}

INSTANTIATE_TEST_SUITE_P(Table, SerialSignalFault, ::testing::ValuesIn(kSignals),
                         [](const auto& p) { return std::string(p.param.name); });

// First a break is reported as it happens. Then reporting is switched off, and the break must stay
// silent until an event request fetches it. The same request sent again returns 0, so fetching
// also clears the kept event.
TEST(SerialBreakFault, ReportedAtOnceWhenAskedForElseKeptForTheNextEventRequest)
{
  LoopbackPort p;
  Bytes break_report = {SDXB_EVENT, 0, 0x00, 0x02};
  p.l.send(p.chan, sdxb(4, {SDXB_EVENT, 0x02, 0x02, 0x02}));
  EXPECT_EQ(p.l.take_packets(p.chan), std::vector<Bytes>{Bytes({SDXB_EVENT, 0x02, 0, 0})});
  p.l.fw.inject_break(0);
  p.l.run(1);
  EXPECT_EQ(p.l.take_packets(p.chan), std::vector<Bytes>{break_report});

  p.l.send(p.chan, sdxb(4, {SDXB_EVENT, 0x02, 0x00, 0x00}));
  p.l.take_packets(p.chan);
  p.l.fw.inject_break(0);
  p.l.run(2);
  EXPECT_TRUE(p.l.take_packets(p.chan).empty());
  p.l.send(p.chan, sdxb(4, {SDXB_EVENT, 0x03, 0x00, 0x02}));
  EXPECT_EQ(p.l.take_packets(p.chan), std::vector<Bytes>{Bytes({SDXB_EVENT, 0x03, 0x00, 0x02})});
  p.l.send(p.chan, sdxb(4, {SDXB_EVENT, 0x03, 0x00, 0x02}));
  EXPECT_EQ(p.l.take_packets(p.chan), std::vector<Bytes>{Bytes({SDXB_EVENT, 0x03, 0, 0})});
}

// The sender gets no packet for its own break; only the far port, which asked for break events, is
// told.
TEST(SerialBreakFault, BreakSentByThePortArrivesAtTheOtherEndOfTheCable)
{
  SerialLink l;
  l.fw.plug_null_modem(1, 2);
  int a = l.open("SERIAL", 1);
  int b = l.open("SERIAL", 2);
  l.send(b, sdxb(4, {SDXB_EVENT, 0x02, 0x02, 0x02}));
  l.take_packets(b);
  l.send(a, sdxb(4, {SDXB_BREAK, 0x02, 0xFA, 0x00}));
  l.run(1);
  EXPECT_TRUE(l.take_packets(a).empty());
  EXPECT_EQ(l.take_packets(b), std::vector<Bytes>{Bytes({SDXB_EVENT, 0, 0x00, 0x02})});
}

TEST(SerialLineErrorFault, CountersReportedAndClearedOnlyWhenAsked)
{
  LoopbackPort p;
  p.l.fw.inject_line_errors(0, 0, 2);
  p.l.fw.inject_line_errors(0, 7, 5);
  // Counters are numbered 0 to 10, so 10 is the last that fits: 4 head bytes plus 11 counters of 4
  // bytes make the 48-byte reply.
  p.l.fw.inject_line_errors(0, 10, 1);
  p.l.fw.inject_line_errors(0, 11, 9);  // no such counter: ignored
  Bytes keep = sdxb(4, {SDXB_LERR, 0x03, 0xE8, 0x03});
  Bytes clear = sdxb(4, {SDXB_LERR, 0x07, 0xE8, 0x03});
  Bytes counted = sdxb(48, {SDXB_LERR, 0x03});
  // Counter n starts at byte 4 + 4n, so counter 7 is at byte 32. The counts are below 256, so
  // setting the low byte is enough.
  counted[4] = 2;
  counted[4 + 4 * 7] = 5;
  counted[4 + 4 * 10] = 1;
  p.l.send(p.chan, keep);
  // Bit 0x04 of the second byte asks for clearing. This reply still carries the old counts, and
  // only the next one shows zeros.
  p.l.send(p.chan, clear);
  p.l.send(p.chan, keep);
  Bytes counted_clear = counted;
  counted_clear[1] = 0x07;
  std::vector<Bytes> expected = {counted, counted_clear, sdxb(48, {SDXB_LERR, 0x03})};
  EXPECT_EQ(p.l.take_packets(p.chan), expected);
}

// Port 1's MSTAT reply and port 0's PARAM reply must both pass without using up the withholding.
// Of the two MSTAT requests on port 0, the first goes unanswered and the second is answered.
TEST(SerialWithheldReply, OnlyTheNextReplyOfThatCommandOnThatPortIsLost)
{
  SerialLink l(2);
  int a = l.open("SERIAL", 0);
  int b = l.open("SERIAL", 1);
  l.fw.withhold_reply(0, SDXB_MSTAT);
  l.send(b, kRaise);
  l.send(a, sdxb_param(0x03, 9600));
  l.send(a, kRaise);
  l.send(a, kRaise);
  EXPECT_EQ(l.take_packets(b), std::vector<Bytes>{Bytes({SDXB_MSTAT, 0x03, 0x03, 0})});
  std::vector<Bytes> expected = {sdxb_param(0x03, 9600), Bytes{SDXB_MSTAT, 0x03, 0x03, 0}};
  EXPECT_EQ(l.take_packets(a), expected);
}

TEST(SerialWithheldReply, HeldSyncIsTheOneLost)
{
  SerialLink l;
  int chan = l.open("SERIAL", 0);
  l.fw.withhold_reply(0, SDXB_SYNC);
  l.write(chan, pattern(96, 1));
  l.send(chan, sdxb(4, {SDXB_SYNC, 0x01}));
  l.run(1);
  EXPECT_TRUE(l.take_packets(chan).empty());
  // Answered without another run, which shows that the withholding was spent on the first SYNC.
  l.send(chan, sdxb(4, {SDXB_SYNC, 0x01}));
  EXPECT_EQ(l.take_packets(chan), std::vector<Bytes>{Bytes({SDXB_SYNC, 0x01, 0, 0})});
}

struct MalformedCase {
  const char* name;
  Bytes packet;
};

const MalformedCase kMalformed[] = {
    {"empty", {}},
    {"shorter_than_head", {SDXB_MSTAT}},
    {"param_too_short", sdxb(8, {SDXB_PARAM, 0})},
    {"lerr_too_short", sdxb(8, {SDXB_LERR, 0})},
    {"unknown_command", sdxb(4, {0x42, 0})},
    {"too_large", sdxb(600, {SDXB_SEQ, 0})},
};

class SerialMalformedPacket : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SerialMalformedPacket, ReachesTheHostAsItIsOnTheNamedChannel)
{
  SerialLink l;
  // A second channel on the same port, of another service, shows that the packet is routed by
  // service as well as by port.
  int tty = l.open("SERIAL", 1);
  int lp = l.open("TXPRINT", 1);
  ASSERT_TRUE(l.fw.inject_packet(1, SerialKind::print, GetParam().packet));
  l.run(1);
  EXPECT_TRUE(l.take_packets(tty).empty());
  EXPECT_EQ(l.take_packets(lp), std::vector<Bytes>{GetParam().packet});
  auto cdata = std::find_if(l.host.events.begin(), l.host.events.end(),
                            [](const HostEvent& e) { return e.slot == DXB_CB_CDATA; });
  EXPECT_EQ(cdata, l.host.events.end());  // taken above, with flag 1: uncharged
}

INSTANTIATE_TEST_SUITE_P(Table, SerialMalformedPacket, ::testing::ValuesIn(kMalformed),
                         [](const auto& p) { return std::string(p.param.name); });

// The LIQUOR channel opened with 1 is found under port 0, not port 1, so the second call is
// refused and the last one succeeds. Port 0 has no SERIAL channel, so the first call is refused
// too.
TEST(SerialMalformedPacket, RefusedWithoutAChannelOfThatService)
{
  SerialLink l;
  l.open("LIQUOR", 1);
  EXPECT_FALSE(l.fw.inject_packet(0, SerialKind::serial, Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(l.fw.inject_packet(1, SerialKind::liquor, Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(l.fw.inject_packet(4, SerialKind::serial, Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(l.fw.inject_packet(0, SerialKind::liquor, Bytes{0, 0, 0, 0}));
}

TEST(SerialLog, WaitedOnFromAnotherThreadWithABound)
{
  SerialLink l;
  int chan = l.open("SERIAL", 2);
  // Noted before the thread starts, so the search covers everything the driver causes, even
  // packets logged before the wait begins.
  size_t from = l.fw.log().size();
  auto is_param = [](const SerialRecord& r) { return r.port == 2 && r.is_sdxb(SDXB_PARAM); };
  std::thread driver([&] {
    l.send(chan, sdxb(4, {SDXB_SYNC, 0x01}));
    l.send(chan, sdxb_param(0x02, 19200));
    l.write(chan, pattern(10, 1));
    dxb_close(l.link.dxb(), chan);
    l.link.settle();
  });
  std::optional<SerialRecord> got = l.fw.log().wait_for(from, is_param, 30s);
  // Joined before the first assertion that can leave the test, because destroying a joinable
  // thread ends the program. It also ensures that the close is in the log before the records are
  // read; the wait itself may return as soon as PARAM arrives.
  driver.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ctrl, sdxb_param(0x02, 19200));
  EXPECT_EQ(got->chan, chan);
  std::vector<uint8_t> types;
  for (const SerialRecord& r : l.fw.log().records())
    types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<uint8_t>{kDxbOpen, kDxbCdata, kDxbCdata, kDxbData, kDxbClose}));
  // A packet that never comes: the wait ends at its bound.
  EXPECT_FALSE(l.fw.log()
                   .wait_for(
                       0, [](const SerialRecord& r) { return r.is_sdxb(SDXB_BREAK); }, 10ms)
                   .has_value());
}

}  // namespace
}  // namespace vka::test
