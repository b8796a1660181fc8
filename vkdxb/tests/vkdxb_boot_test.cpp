/*
 * Bringing boards up through "dload_start" with the in-test download daemon: both
 * families, the board interrupt and its fallback, the passes and their attempt limit, and
 * the heartbeat watchdog. The long waits run at a raised clock factor.
 */
#include <sys/ddi.h>

#include <chrono>
#include <cstring>
#include <future>

#include "vkdxb_harness.h"
#include "vkk/bus.h"
#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkdxbtest {
namespace {

using namespace std::chrono_literals;

constexpr minor_t kInfo0 = 0x20005;

std::string ready_line(int board, int instance)
{
  return "vkdxb: Firmware downloaded to board " + std::to_string(board) + ", instance " +
         std::to_string(instance) + ".  Adapter is ready for use.\n";
}

/* Waits on the host clock (the kernel's delay), never on wall time. */
void clock_wait(double seconds)
{
  delay(drv_usectohz(clock_t(seconds * 1e6)));
}

class VkdxbBoot : public Vkdxb {
 protected:
  void SetUp() override
  {
    Vkdxb::SetUp();
    vkk::clock_set_timescale(10);
  }

  uint32_t ram32(int instance, uint32_t off) const
  {
    uint32_t v;
    std::memcpy(&v, attached(instance)->ram_vaddr + off, sizeof v);
    return v;
  }
};

TEST_F(VkdxbBoot, BothFamiliesComeUpThroughTheDaemon)
{
  ASSERT_EQ(attach(0, 0x1D, 0x50), 0);
  ASSERT_EQ(attach(1, 0x40, 0x44), 0);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);

  int first = console_index(ready_line(0, 0));
  ASSERT_GE(first, 0);
  EXPECT_GT(console_index(ready_line(1, 1)), first);
  const struct {
    int instance;
    uint32_t channels, memory;
  } expect[] = {{0, 30, 0x800000}, {1, 8, 0x200000}};
  for (const auto &e : expect) {
    SCOPED_TRACE(e.instance);
    Dxbbrd_t *b = attached(e.instance);
    EXPECT_EQ(polling(e.instance), b);
    EXPECT_EQ(b->state, 0xff);
    EXPECT_EQ(b->magic, 0x5042);
    EXPECT_EQ(b->TotalChannels, e.channels);
    EXPECT_EQ(b->physsize, e.memory);
    ASSERT_NE(b->dxb, nullptr);
    EXPECT_NE(b->gc_ptr, nullptr);
    EXPECT_TRUE(board(e.instance)->dxb_attached());
    // The DXB object closes the DMA area; the host descriptor page precedes it.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b->dxb) + ((sizeof(Dxb_t) + 4095) & ~size_t(4095)),
              b->dma_vaddr + b->dma_len);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b->ghd), b->dma_vaddr + 64 * 4096);
    EXPECT_EQ(b->ghd->magic, 0x74736F68u);
    EXPECT_EQ(b->ghd->intr_period, 0u);
    EXPECT_EQ(ram32(e.instance, 0x1004), vkk::BusSpace::instance().bus_address(b->ghd));
    EXPECT_EQ(xlate(e.instance).board, b);
    EXPECT_EQ(xlate(e.instance).dxb, b->dxb);
  }
  std::vector<std::string> names;
  for (const Request &r : daemon()->requests())
    if (names.empty() || names.back() != r.name)
      names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"vor2fep.bin", "mxbpost.bin", "mxb2fep.bin"}));
  EXPECT_EQ(daemon()->requests().front().chunk, 0u);

  // Nothing left to boot.
  size_t asked = daemon()->requests().size();
  vkk::console_clear();
  EXPECT_EQ(boot_pass(), ENXIO);
  EXPECT_EQ(daemon()->requests().size(), asked);
  EXPECT_EQ(console_count("Firmware downloaded"), 0);
}

TEST_F(VkdxbBoot, SerialBoardRunsOnItsInterruptOrFallsBackToPolling)
{
  vkk::set_driver_property("vkdxb", "instance0_use_interrupts", 1);
  vkk::set_driver_property("vkdxb", "instance1_use_interrupts", 1);
  ASSERT_EQ(attach(0, 0x40, 0x42), 0);
  vka::BoardFaults no_line;
  no_line.no_interrupt_line = true;
  ASSERT_EQ(attach(1, 0x40, 0x43, no_line), 0);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);

  EXPECT_EQ(attached(0)->use_interrupts, 1u);
  EXPECT_NE(attached(0)->flags & DXBBRD_F_INTR, 0);
  EXPECT_EQ(attached(0)->ghd->intr_period, 10u);
  EXPECT_GE(console_index(ready_line(0, 0)), 0);

  int warn = console_index("WARNING: vkdxb: ddi_get_iblock_cookie() failed on instance 1.");
  ASSERT_GE(warn, 0);
  EXPECT_EQ(console_index("Falling back to polling on this adapter.\n"), warn + 1);
  EXPECT_EQ(attached(1)->use_interrupts, 0u);
  EXPECT_EQ(attached(1)->flags & DXBBRD_F_INTR, 0);
  EXPECT_EQ(attached(1)->ghd->intr_period, 0u);
  EXPECT_GE(console_index(ready_line(1, 1)), 0);
}

TEST_F(VkdxbBoot, OpensOfABoardsNodesWaitUntilItRuns)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  EXPECT_EQ(open_node(0x20105), ENXIO); // instance 1 has no board
  EXPECT_EQ(open_node(0x22805), ENXIO); // instance 40
  EXPECT_GE(console_index("VELKras: bad instance number requested\n"), 0);

  // A signal ends the wait with EINTR.
  std::promise<vkk::UserContext *> context;
  std::future<int> opened = std::async(std::launch::async, [&] {
    vkk::UserContext uc;
    context.set_value(&uc);
    return open_node(kInfo0);
  });
  vkk::UserContext *opener = context.get_future().get();
  EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout);
  opener->post_signal();
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(opened.get(), EINTR);

  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  EXPECT_EQ(open_node(kInfo0), 0);
  vkk::console_clear();
  EXPECT_EQ(open_node(0x20006), ENXIO);
  EXPECT_EQ(console_index("VELKras: No diagnostic device with this minor.\n"), 0);
}

TEST_F(VkdxbBoot, ThreeAttemptsPerBoardAtMost)
{
  vkk::clock_set_timescale(200);
  vka::BoardFaults faults;
  faults.post_never_comes = true;
  ASSERT_EQ(attach(0, 0x24, 0x30, faults), 0);
  for (int pass = 1; pass <= 3; pass++) {
    SCOPED_TRACE(pass);
    vkk::console_clear();
    EXPECT_EQ(boot_pass(), ENXIO);
    EXPECT_GE(console_index("WARNING: vkdxb: Error during firmware download to instance 0:"), 0);
    EXPECT_GE(console_index("POST error.\n"), 0);
    EXPECT_EQ(attached(0)->state, 1);
    EXPECT_EQ(polling(0), nullptr);
  }
  vkk::console_clear();
  EXPECT_EQ(boot_pass(), ENXIO);
  EXPECT_EQ(console_count("Error during firmware download"), 0);
}

TEST_F(VkdxbBoot, HeartbeatLossTakesTheBoardOffLineOnceUntilBootedAgain)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  size_t mappings = vkk::BusSpace::instance().mappings();

  vkk::console_clear();
  board(0)->stop_heartbeat();
  ASSERT_TRUE(vkk::console_wait_for("Heartbeat has stopped", 30s));
  clock_wait(3);
  EXPECT_EQ(console_count("Heartbeat has stopped"), 1);
  int warn = console_index("WARNING: vkdxb: Heartbeat has stopped on instance 0.");
  ASSERT_GE(warn, 0);
  EXPECT_EQ(console_index("Adapter is off-line.\n"), warn + 1);
  EXPECT_EQ(polling(0), nullptr);
  EXPECT_EQ(attached(0)->state, 0xff);
  EXPECT_NE(attached(0)->dxb, nullptr);

  // An open of the board's nodes waits until a boot pass brings it back.
  std::packaged_task<int()> opener([this] {
    vkk::UserContext uc;
    return open_node(kInfo0);
  });
  std::future<int> opened = opener.get_future();
  std::thread t(std::move(opener));
  EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(boot_pass(), 0);
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
  t.join();
  EXPECT_EQ(opened.get(), 0);
  EXPECT_GE(console_index(ready_line(0, 0)), 0);
  // The second boot released the first one's DMA area before it made a new one.
  EXPECT_EQ(vkk::BusSpace::instance().mappings(), mappings);
}

/* On a machine too loaded to run a board's thread, the clock waits for the board: the
 * watchdog never finds a heartbeat standing that the firmware had no time to count. */
TEST_F(VkdxbBoot, AStalledBoardThreadHoldsTheClockAndKeepsItsHeartbeat)
{
  constexpr double kFactor = 20; // a board has 50 ms of real time per watchdog check
  vkk::clock_set_timescale(kFactor);
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  clock_wait(2); // the watchdog checks the running board

  vkk::console_clear();
  board(0)->pause_thread();
  double paused_at = vkk::clock_seconds();
  // The real time of five checks at this factor: a clock that ran on would take the
  // board off line at the second.
  const auto checks = std::chrono::milliseconds(int(5 * 1000 / kFactor));
  EXPECT_FALSE(vkk::console_wait_for("Heartbeat has stopped", checks));
  EXPECT_LE(vkk::clock_seconds() - paused_at, vkk::kClockLead + 1e-9); // to within rounding
  board(0)->resume_thread();

  clock_wait(3); // the clock runs on with the board
  EXPECT_GE(vkk::clock_seconds() - paused_at, 3);
  EXPECT_EQ(console_count("Heartbeat has stopped"), 0);
  EXPECT_NE(polling(0), nullptr);
}

TEST_F(VkdxbBoot, ABoardWithoutAGlobalAreaIsNotWatched)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  vkk::console_clear();
  attached(0)->gc_ptr = nullptr; // as when RAM 0x1000 points outside 1..0x400000
  board(0)->stop_heartbeat();
  ASSERT_TRUE(vkk::console_wait_for("No heartbeat word", 30s));
  clock_wait(3);
  EXPECT_EQ(console_count("NOTICE: vkdxb: No heartbeat word on instance 0; it is not watched."), 1);
  EXPECT_EQ(console_count("Heartbeat has stopped"), 0);
  EXPECT_EQ(polling(0), attached(0));
}

TEST_F(VkdxbBoot, DetachOfARunningBoardReleasesEverything)
{
  size_t before = vkk::BusSpace::instance().mappings();
  ASSERT_EQ(attach(0, 0x35, 0x57), 0);
  size_t windows = vkk::BusSpace::instance().mappings();
  start_daemon();
  ASSERT_EQ(boot_pass(), 0);
  EXPECT_GT(vkk::BusSpace::instance().mappings(), windows);
  ASSERT_EQ(detach(0), 0);
  EXPECT_EQ(vkk::BusSpace::instance().mappings(), windows);
  EXPECT_EQ(xlate(0).pages, nullptr);
  EXPECT_EQ(polling(0), nullptr);
  devices_.clear();
  EXPECT_EQ(vkk::BusSpace::instance().mappings(), before);

  // The instance comes back and boots again: nothing of the first boot is left over.
  ASSERT_EQ(attach(0, 0x35, 0x57), 0);
  vkk::console_clear();
  ASSERT_EQ(boot_pass(), 0);
  EXPECT_GE(console_index(ready_line(0, 0)), 0);
}

} // namespace
} // namespace vkdxbtest
