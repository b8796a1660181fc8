/*
 * Open and close: the board wait, the channel open and its answers, the carrier wait,
 * dial-in and dial-out exclusion, hang-up on carrier loss, HUPCL with the DTR low time and
 * the reclose hold, and the mended faults of the open and close paths.
 */
#include <poll.h>

#include "vkasy_fixture.h"
#include "vkk/clock.h"

namespace vkasytest {
namespace {

constexpr int64_t kHz = 100;

Bytes mstat_report(uint8_t status)
{
  return {SDXB_MSTAT, 0, status, 0};
}

/* Index of the first packet at or after `from` that matches `bytes`, -1 when none. */
int find(const std::vector<Packet> &pk, const Bytes &bytes, size_t from = 0)
{
  for (size_t i = from; i < pk.size(); i++)
    if (pk[i].bytes == bytes)
      return int(i);
  return -1;
}

TEST_F(Vkasy, BoardWaitNonBlockingRefusedBlockingEndsWhenTheBoardRuns)
{
  add_board({.running = false});
  ASSERT_EQ(load_vkasy(), 0);
  vkk::StreamFile *sf = nullptr;
  EXPECT_EQ(open(VKASY_KIND_CU, 0, O_NONBLOCK, &sf), EAGAIN);
  EXPECT_EQ(open(VKASY_KIND_CU, 0, O_NDELAY, &sf), EAGAIN);
  AsyncOpen blocked(dev(VKASY_KIND_CU, 0), 0);
  AsyncOpen signalled(dev(VKASY_KIND_CU, 1), 0);
  signalled.signal();
  EXPECT_EQ(signalled.result(), EINTR);
  EXPECT_FALSE(blocked.done());
  EXPECT_TRUE(stub_.opens().empty());
  set_running();
  EXPECT_EQ(blocked.result(), 0);
}

TEST_F(Vkasy, BadMinorsAreRefused)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  dev_t newdev;
  vkk::StreamFile *sf = nullptr;
  major_t major = getmajor(dev(0, 0));
  EXPECT_EQ(vkk::sh_open(makedevice(major, VKASY_MINOR(0, 32, 0)), 0, 0, &sf, &newdev), ENXIO);
  EXPECT_EQ(vkk::sh_open(makedevice(major, VKASY_MINOR(0, 4, 0)), 0, 0, &sf, &newdev), ENXIO);
  EXPECT_EQ(vkk::sh_open(makedevice(major, VKASY_MINOR(3, 3, 0)), 0, 0, &sf, &newdev), ENXIO);
}

TEST_F(Vkasy, RefusedChannelGivesEagainAndNoChannel)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_open_reply(vka::DxbOpenReply::refuse(19));
  vkk::StreamFile *sf = nullptr;
  EXPECT_EQ(open(VKASY_KIND_CU, 2, 0, &sf), EAGAIN);
  EXPECT_EQ(port(2)->dxbchan, -1);
  EXPECT_TRUE(stub_.packets().empty());
  stub_.set_open_reply(vka::DxbOpenReply::accept(0));
  ASSERT_EQ(open(VKASY_KIND_CU, 2, 0, &sf), 0);
  vkk::sh_close(sf);
}

/* Regression: the channel of an open that was never acknowledged is closed, not reused as
 * if it were open; a later open gets a fresh channel and works. */
TEST_F(Vkasy, UnacknowledgedOpenGivesEioThenALaterOpenWorks)
{
  vkk::clock_set_timescale(100);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_open_reply(vka::DxbOpenReply::ignore());
  vkk::StreamFile *sf = nullptr;
  EXPECT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), EIO);
  EXPECT_EQ(port(0)->dxbchan, -1);
  EXPECT_EQ(port(0)->chan_state, CHAN_CLOSED);
  stub_.set_open_reply(vka::DxbOpenReply::accept(0));
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  EXPECT_EQ(stub_.opens().size(), 2u);
  std::vector<Packet> pk = stub_.packets();
  ASSERT_FALSE(pk.empty());
  EXPECT_EQ(pk[0].bytes, (Bytes{SDXB_BUFSIZE, 0x02, 0, 0}));
  for (const Packet &p : pk)
    EXPECT_EQ(p.chan, port(0)->dxbchan);
  vkk::sh_close(sf);
}

/* Regression: a reply the adapter never sends ends the open with EIO after a bound, and
 * what the open set up is taken down on the still open channel before it is closed. */
TEST_F(Vkasy, WithheldReplyEndsTheOpenWithEioAndCleansUp)
{
  vkk::clock_set_timescale(100);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.withhold(SDXB_LERR, true);
  vkk::StreamFile *sf = nullptr;
  EXPECT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), EIO);
  ASSERT_TRUE(stub_.wait_closes(1));
  std::vector<Packet> pk = stub_.packets();
  int close_at = find(pk, {});
  ASSERT_GE(close_at, 0);
  EXPECT_GE(find(pk, {SDXB_MSTAT, 0x02, 0, 0x03}), 0);
  EXPECT_LT(find(pk, {SDXB_MSTAT, 0x02, 0, 0x03}), close_at);
  EXPECT_EQ(port(0)->chan_state, CHAN_CLOSED);
  stub_.withhold(SDXB_LERR, false);
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  vkk::sh_close(sf);
}

/* Regression: a blocking tty open without carrier waits; a signal ends it with EINTR, and
 * the clean-up packets go out while the channel is still open, none after its close. */
TEST_F(Vkasy, TtyOpenWaitsForCarrierSignalGivesEintr)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  {
    AsyncOpen tty(dev(VKASY_KIND_TTY, 0), 0);
    ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.open_waiters == 1; }));
    EXPECT_FALSE(tty.done());
    tty.signal();
    EXPECT_EQ(tty.result(), EINTR);
  }
  ASSERT_TRUE(stub_.wait_closes(1));
  std::vector<Packet> pk = stub_.packets();
  int close_at = find(pk, {});
  ASSERT_GE(close_at, 0);
  EXPECT_EQ(size_t(close_at), pk.size() - 1) << "nothing is sent after the close";
  int drop = find(pk, {SDXB_MSTAT, 0x02, 0, 0x03});
  EXPECT_GE(drop, 0);
  EXPECT_LT(drop, close_at);
  EXPECT_EQ(port(0)->dxbchan, -1);
}

TEST_F(Vkasy, TtyOpenEndsWhenCarrierComes)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  AsyncOpen tty(dev(VKASY_KIND_TTY, 0), 0);
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.open_waiters == 1; }));
  stub_.send(port(0)->dxbchan, mstat_report(SDXB_M_CD | 0x03));
  EXPECT_EQ(tty.result(), 0);
}

TEST_F(Vkasy, TtyOpenNonBlockingReturnsAtOnce)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_TTY, 0, O_NONBLOCK, &sf), 0);
  vkk::sh_close(sf);
}

/* Dial-in and dial-out exclusion: the second open's result while the first is open. */
struct ExclusionCase {
  const char *id;
  int first, second, second_flags;
  int expected;
};

constexpr ExclusionCase kExclusion[] = {
    {"tty_while_cu", VKASY_KIND_CU, VKASY_KIND_TTY, O_NONBLOCK, EBUSY},
    {"cu_while_tty", VKASY_KIND_TTY, VKASY_KIND_CU, 0, EBUSY},
    {"cu_while_cu", VKASY_KIND_CU, VKASY_KIND_CU, 0, 0},
    {"tty_while_tty", VKASY_KIND_TTY, VKASY_KIND_TTY, 0, 0},
    {"lp_while_cu", VKASY_KIND_CU, VKASY_KIND_LP, 0, 0},
    {"exclusive_on_open_port", VKASY_KIND_CU, VKASY_KIND_CU, O_EXCL, EBUSY},
};

class VkasyExclusion : public Vkasy, public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(VkasyExclusion, SecondOpen)
{
  const ExclusionCase &c = GetParam();
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_carrier(true);
  vkk::StreamFile *first = nullptr;
  vkk::StreamFile *second = nullptr;
  ASSERT_EQ(open(c.first, 0, 0, &first), 0);
  EXPECT_EQ(open(c.second, 0, c.second_flags, &second), c.expected);
  if (c.expected == 0)
    vkk::sh_close(second);
  vkk::sh_close(first);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VkasyExclusion, ::testing::ValuesIn(kExclusion),
                         [](const auto &tc) { return std::string(tc.param.id); });

TEST_F(Vkasy, CarrierLossHangsUp)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_carrier(true);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_TTY, 0, 0, &sf), 0);
  EXPECT_FALSE(vkk::sh_poll(sf) & POLLHUP);
  stub_.send(port(0)->dxbchan, mstat_report(0x03));
  EXPECT_TRUE(wait_hangup(sf));
  EXPECT_TRUE(port(0)->un_flags & UN_HUNGUP);
  vkk::sh_close(sf);
}

/* Regression: when vkdxb takes a board off line after a heartbeat loss, its open ports
 * are hung up, since no modem-status report comes any more. */
TEST_F(Vkasy, BoardOffLineHangsUpOpenPorts)
{
  vkk::clock_set_timescale(10);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_carrier(true);
  vkk::StreamFile *tty = nullptr;
  vkk::StreamFile *cu = nullptr;
  ASSERT_EQ(open(VKASY_KIND_TTY, 0, 0, &tty), 0);
  ASSERT_EQ(open(VKASY_KIND_CU, 1, 0, &cu), 0);
  take_offline();
  EXPECT_TRUE(wait_hangup(tty));
  EXPECT_TRUE(wait_hangup(cu));
  vkk::sh_close(cu);
  vkk::sh_close(tty);
}

/* HUPCL drops DTR at close; a quick reopen waits for the reclose half a second later and
 * raises DTR no earlier than 3 s after it dropped while the line has carrier, at once
 * without.  A kept low time is a lower bound the driver enforces, so that case runs the
 * clock fast; "at once" is shown against the 3 s, so that case runs the clock at real
 * speed, where a loaded machine's delays stay far below it. */
struct HupclCase {
  const char *id;
  bool carrier;
  bool low_time_kept;
  double timescale;
};

constexpr HupclCase kHupcl[] = {
    {"carrier_waits_out_dtr_low_time", true, true, 10},
    {"no_carrier_raises_dtr_at_once", false, false, 1},
};

class VkasyHupcl : public Vkasy, public ::testing::WithParamInterface<HupclCase> {};

TEST_P(VkasyHupcl, QuickReopen)
{
  const HupclCase &c = GetParam();
  vkk::clock_set_timescale(c.timescale);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_carrier(c.carrier);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  stub_.clear();
  /* The reclose half a second later is armed inside the close, so it counts from a tick
   * taken before it. */
  int64_t closed = vkk::clock_ticks();
  ASSERT_EQ(vkk::sh_close(sf), 0);
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  std::vector<Packet> pk = stub_.packets();
  int drop = find(pk, {SDXB_MSTAT, 0x02, 0, 0});
  int raise = find(pk, {SDXB_MSTAT, 0x03, 0xFF, 0x03});
  ASSERT_GE(drop, 0);
  ASSERT_GT(raise, drop);
  EXPECT_EQ(pk[size_t(raise)].tick - pk[size_t(drop)].tick >= 3 * kHz, c.low_time_kept);
  EXPECT_EQ(stub_.opens().size(), 2u);
  int reopened = find(pk, {SDXB_BUFSIZE, 0x02, 0, 0});
  ASSERT_GE(reopened, 0);
  EXPECT_GE(pk[size_t(reopened)].tick - closed, kHz / 2);
  vkk::sh_close(sf);
}

INSTANTIATE_TEST_SUITE_P(Carrier, VkasyHupcl, ::testing::ValuesIn(kHupcl),
                         [](const auto &tc) { return std::string(tc.param.id); });

/* Regression: a dial-in open that waited behind the close of a dial-out session raises
 * DTR and RTS again on the channel it keeps, so the modem brings carrier and it goes on. */
TEST_F(Vkasy, DialInOpenBehindClosingDialOutRaisesTheLines)
{
  vkk::clock_set_timescale(10);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  stub_.set_carrier(true);
  vkk::StreamFile *cu = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &cu), 0);
  int chan = port(0)->dxbchan;
  /* Bytes left to send and a drain that is not answered keep the close busy. */
  stub_.withhold(SDXB_SYNC, true);
  stub_.send(chan, {SDXB_SEQ, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0});
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.tout == 5; }));
  std::thread closer([&] {
    vkk::UserContext uc;
    vkk::sh_close(cu);
  });
  ASSERT_TRUE(stub_.wait_command(SDXB_SYNC, 1));
  stub_.clear();
  AsyncOpen tty(dev(VKASY_KIND_TTY, 0), 0);
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.open_waiters == 1; }));
  closer.join();
  EXPECT_EQ(tty.result(), 0);
  std::vector<Packet> pk = stub_.packets();
  EXPECT_EQ(find(pk, {}), -1) << "the kept channel is not closed";
  int drop = find(pk, {SDXB_MSTAT, 0x02, 0, 0});
  ASSERT_GE(drop, 0);
  EXPECT_GT(find(pk, {SDXB_MSTAT, 0x03, 0xFF, 0x03}, size_t(drop)), drop);
  EXPECT_EQ(port(0)->dxbchan, chan);
}

/* The reply of a request is waited for with a bound: a drain without echo gives up, and
 * the close says that output was lost. */
TEST_F(Vkasy, CloseDrainWithoutEchoGivesUp)
{
  vkk::clock_set_timescale(100);
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  stub_.withhold(SDXB_SYNC, true);
  stub_.send(port(0)->dxbchan, {SDXB_SEQ, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0});
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.tout == 5; }));
  EXPECT_EQ(vkk::sh_close(sf), EIO);
  EXPECT_EQ(count(stub_.packets(), SDXB_SYNC), 1u);
  EXPECT_EQ(stub_.closes().size(), 1u);
}

} // namespace
} // namespace vkasytest
