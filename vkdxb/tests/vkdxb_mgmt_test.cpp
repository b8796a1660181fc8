/*
 * Opens and closes of the management nodes against a booted board whose firmware serves
 * "MGMT": the ten cloning slots, the named nodes, channel opens and closes the adapter
 * refuses or never acknowledges, and an open that waits for its board.
 */
#include <fcntl.h>
#include <sys/ddi.h>

#include <future>
#include <set>

#include "vkdxb_mgmt_fixture.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkdxbtest {
namespace {

using namespace std::chrono_literals;

class VkdxbMgmtOpen : public VkdxbMgmt {};

struct Opened {
  int rc;
  vkk::StreamFile *sf;
  minor_t minor;
};

/* Opens `dev` from a user-context thread of its own. */
std::future<Opened> open_async(dev_t dev, int oflag,
                               std::promise<vkk::UserContext *> *ctx = nullptr)
{
  return std::async(std::launch::async, [dev, oflag, ctx] {
    vkk::UserContext uc;
    if (ctx != nullptr)
      ctx->set_value(&uc);
    Opened o = {0, nullptr, 0};
    dev_t newdev = 0;
    o.rc = vkk::sh_open(dev, oflag, 0, &o.sf, &newdev);
    o.minor = getminor(newdev);
    return o;
  });
}

/* Eleven opens at once: ten streams with ten cloning slots of their own, one ENODEV;
 * a closed one's slot serves the next open. */
TEST_F(VkdxbMgmtOpen, ElevenConcurrentClonesOneRefused)
{
  std::vector<std::future<Opened>> opens;
  for (int i = 0; i < 11; i++)
    opens.push_back(open_async(dev(kClone0), 0));
  std::set<minor_t> minors;
  int refused = 0;
  for (auto &f : opens) {
    Opened o = f.get();
    if (o.rc == ENODEV) {
      refused++;
      continue;
    }
    ASSERT_EQ(o.rc, 0);
    open_.push_back(o.sf);
    minors.insert(o.minor);
  }
  EXPECT_EQ(refused, 1);
  std::set<minor_t> expect;
  for (minor_t idx = 10; idx < 20; idx++)
    expect.insert(node_minor(1, 0, idx));
  EXPECT_EQ(minors, expect);
  EXPECT_EQ(console_count("VELKras: could not open mgmt device because there are no free mgmt "
                          "structures available\n"),
            1);

  // Every stream relays on its own channel.
  for (vkk::StreamFile *sf : open_)
    EXPECT_EQ(exchange(sf, GET_MGMT_PROTOCOL_VERSION, {}, 4).h.error, MGMT_OK);

  vkk::StreamFile *third = open_[3];
  close_kept(third);
  Opened again = open_async(dev(kClone0), 0).get();
  ASSERT_EQ(again.rc, 0);
  open_.push_back(again.sf);
  EXPECT_EQ(open_async(dev(kClone0), 0).get().rc, ENODEV);
}

TEST_F(VkdxbMgmtOpen, SecondOpenOfANamedNodeIsBusy)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  vkk::StreamFile *second = nullptr;
  EXPECT_EQ(open_node(kMgmt0, &second), EBUSY);
  // The first stream still works, and after its close the node opens again.
  EXPECT_EQ(exchange(sf, GET_MGMT_PROTOCOL_VERSION, {}, 4).h.error, MGMT_OK);
  close_kept(sf);
  vkk::StreamFile *reopened = open_kept(kMgmt0);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(exchange(reopened, GET_MGMT_PROTOCOL_VERSION, {}, 4).h.error, MGMT_OK);
}

TEST_F(VkdxbMgmtOpen, NamedNodesAndBadMinors)
{
  for (minor_t index = 0; index < 10; index++) {
    SCOPED_TRACE(index);
    vkk::StreamFile *sf = open_kept(node_minor(0, 0, index));
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(exchange(sf, GET_MGMT_BOARD_NO, {}, 4).data, u32s({1}));
  }
  vkk::console_clear();
  EXPECT_EQ(open_node(node_minor(0, 0, 10)), ENXIO);
  EXPECT_EQ(open_node(node_minor(1, 0, 10)), ENXIO);
  EXPECT_EQ(console_count("VELKras: No management device with this minor.\n"), 2);
  EXPECT_EQ(open_node(node_minor(3, 0, 0)), ENXIO);
}

/* A refused "MGMT" channel fails the open with EIO at once; an open the adapter never
 * acknowledges fails with EIO after 10 seconds; either way the slot is free again. */
TEST_F(VkdxbMgmtOpen, RefusedAndUnacknowledgedChannelOpens)
{
  const struct {
    const char *name;
    vka::DxbOpenReply reply;
    clock_t min_ticks, max_ticks;
  } cases[] = {
      {"refused", vka::DxbOpenReply::refuse(2), 0, drv_usectohz(5000000)},
      {"never acknowledged", vka::DxbOpenReply::ignore(), drv_usectohz(10000000),
       drv_usectohz(12000000)},
  };
  for (const auto &c : cases) {
    for (minor_t minor : {kMgmt0, kClone0}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(minor);
      vkk::console_clear();
      service().set_open_reply(c.reply);
      clock_t start = ddi_get_lbolt();
      EXPECT_EQ(open_node(minor), EIO);
      clock_t took = ddi_get_lbolt() - start;
      EXPECT_GE(took, c.min_ticks);
      EXPECT_LT(took, c.max_ticks);
      EXPECT_EQ(console_count("VELKras: open timed out\n"), 1);
      service().set_open_reply(vka::DxbOpenReply::accept(0));
      vkk::StreamFile *sf = open_kept(minor);
      ASSERT_NE(sf, nullptr);
      EXPECT_EQ(exchange(sf, GET_MGMT_PROTOCOL_VERSION, {}, 4).h.error, MGMT_OK);
      close_kept(sf);
    }
  }
}

/* Channels of the board's object that still hold a close acknowledgement callback. */
int closeack_callbacks(Dxbbrd_t *board)
{
  int n = 0;
  mutex_enter(&board->board_lock);
  for (const Dxbchan_t &c : board->dxb->chan)
    n += c.cb[DXB_CB_CLOSEACK].fn != nullptr;
  mutex_exit(&board->board_lock);
  return n;
}

/* A close the adapter never acknowledges fails with EIO after 15 seconds and takes its
 * callback off the channel, so that a late acknowledgement does not end a later close of
 * the slot; the slot opens and relays again afterwards. */
TEST_F(VkdxbMgmtOpen, UnacknowledgedCloseTimesOut)
{
  for (minor_t minor : {kMgmt0, kClone0}) {
    SCOPED_TRACE(minor);
    vkk::StreamFile *sf = nullptr;
    ASSERT_EQ(open_node(minor, &sf), 0);
    vkk::console_clear();
    service().set_close_acked(false);
    clock_t start = ddi_get_lbolt();
    EXPECT_EQ(vkk::sh_close(sf), EIO);
    clock_t took = ddi_get_lbolt() - start;
    EXPECT_GE(took, drv_usectohz(15000000));
    EXPECT_LT(took, drv_usectohz(17000000));
    EXPECT_EQ(console_count("VELKras: close timed out\n"), 1);
    EXPECT_EQ(closeack_callbacks(attached(0)), 0);
    service().set_close_acked(true);
    vkk::StreamFile *again = open_kept(minor);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(exchange(again, GET_MGMT_PROTOCOL_VERSION, {}, 4).h.error, MGMT_OK);
    close_kept(again);
  }
}

/* The multiport serial board on its interrupt, with a serial data trace keeping the
 * firmware busy (and so interrupting) also while the board is off line. */
class VkdxbMgmtInterrupt : public VkdxbMgmt {
 protected:
  void SetUp() override
  {
    Vkdxb::SetUp();
    vkk::set_driver_property("vkdxb", "instance0_use_interrupts", 1);
    boot(0x40, 0x42);
  }

  /* A stream of "mgmt0" with the trace of serial channel 0 on and its first record read. */
  vkk::StreamFile *open_traced()
  {
    vkk::StreamFile *sf = open_kept(kMgmt0);
    EXPECT_NE(sf, nullptr);
    if (sf == nullptr)
      return nullptr;
    EXPECT_EQ(exchange(sf, SET_SERIAL_RXTX_DATA_TRC, u32s({0, 1}), 0).h.error, MGMT_OK);
    EXPECT_EQ(receive(sf).h.error, MGMT_UNSOLICITED);
    return sf;
  }
};

/* Board interrupts race the heartbeat loss that takes the board off line and the boot
 * that releases its DXB object and makes a new one: the interrupt serves the board only
 * while it runs, so it never asks the boot library to clear an interrupt of a board that
 * is not registered there and never polls an object being released. */
TEST_F(VkdxbMgmtInterrupt, InterruptsRaceHeartbeatLossAndReboot)
{
  ASSERT_NE(attached(0)->flags & DXBBRD_F_INTR, 0);
  for (int round = 1; round <= 2; round++) { // three boots per board at most
    SCOPED_TRACE(round);
    vkk::StreamFile *sf = open_traced();
    ASSERT_NE(sf, nullptr);
    // The word stops well above what the next boot's firmware has counted to at the
    // watchdog's first look, which would take that boot off line at once.
    delay(drv_usectohz(3000000));
    board(0)->stop_heartbeat();
    ASSERT_TRUE(vkk::console_wait_for("Adapter is off-line.", 30s));
    for (int i = 0; i < 100 && polling(0) != nullptr; i++)
      delay(drv_usectohz(10000));
    ASSERT_EQ(polling(0), nullptr);
    vkk::console_clear();
    // Off line, the firmware goes on sending trace records and interrupting.
    delay(drv_usectohz(2000000));
    close_kept(sf);
    ASSERT_EQ(boot_pass(), 0);
    ASSERT_EQ(polling(0), attached(0));
    EXPECT_EQ(console_count("assertion failed"), 0) << "an interrupt served a board off line";
  }
  vkk::StreamFile *sf = open_traced();
  ASSERT_NE(sf, nullptr);
  EXPECT_EQ(exchange(sf, GET_ADAPTER_INFO, {}, 120).h.error, MGMT_OK);
}

/* An open of a board that does not run waits, non-blocking too, until the board runs;
 * a signal ends the wait with EINTR. */
class VkdxbMgmtWait : public Vkdxb {};

TEST_F(VkdxbMgmtWait, OpenWaitsForTheBoardNonBlockingToo)
{
  vkk::clock_set_timescale(20);
  ASSERT_EQ(attach(0, 0x1D, 0x51), 0);

  std::promise<vkk::UserContext *> ctx;
  std::future<Opened> interrupted = open_async(dev(kMgmt0), O_NONBLOCK, &ctx);
  vkk::UserContext *opener = ctx.get_future().get();
  opener->post_signal();
  ASSERT_EQ(interrupted.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(interrupted.get().rc, EINTR);

  std::future<Opened> waiting = open_async(dev(kMgmt0), O_NONBLOCK);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  Opened o = waiting.get();
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(vkk::sh_close(o.sf), 0);
}

} // namespace
} // namespace vkdxbtest
