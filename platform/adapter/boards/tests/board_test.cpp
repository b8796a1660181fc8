/*
 * The simulated boards on their own: what the factory builds per model, the monitor and
 * POST, a short reset pulse, the check of a started image, the heartbeat and its fault, and
 * the interrupt of an interrupt-driven multiport serial board. Waits are bounded polls of
 * what the board shows; the host clock runs fast.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "boards/board.h"
#include "dxb/dxb.h"
#include "fwimage/fw_image.h"
#include "testhost.h"
#include "triboot/tribl_image.h"
#include "vkk/clock.h"

namespace {

constexpr uint32_t kSigBoot = 0x746F6F62;
constexpr uint32_t kSigPost = 0x74736F70;
constexpr uint32_t kSigFep = 0x6C626C67;
constexpr uint32_t kGc = vka::Board::kGlobalArea;

/* True once `cond` holds, false after 20 s of real time. */
bool eventually(const std::function<bool()>& cond)
{
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

std::atomic_ref<uint32_t> word(uint8_t* base, uint32_t off)
{
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off));
}

std::atomic_ref<uint16_t> half(uint8_t* base, uint32_t off)
{
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(base + off));
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { vkk::clock_set_timescale(100); }
  void TearDown() override { vkk::clock_set_timescale(1); }

  static vka::Board& board(const std::unique_ptr<vkk::PciDevice>& dev)
  {
    return dynamic_cast<vka::Board&>(*dev);
  }
  static uint32_t signature(vka::Board& b) { return word(b.window(0), kGc).load(); }
};

TEST_F(BoardTest, FactoryBuildsEachFamilysWindows)
{
  struct Case {
    uint16_t device, subsystem;
    size_t sizes[6];  // per base register
    bool interrupt;
  };
  const Case cases[] = {
      {0x1D, 0x53, {0x800000, 0, 0, 0x100000, 0x10000, 0}, false},
      {0x35, 0x54, {0x1000000, 0, 0, 0x100000, 0x10000, 0}, false},
      {0x24, 0x31, {0x400000, 0, 0, 0x100000, 0x10000, 0}, false},
      {0x23, 0x60, {0x400000, 0, 0, 0x100000, 0x10000, 0}, false},
      {0x40, 0x42, {0x200000, 0x10000, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    auto dev = vka::make_board(0x7E3C, c.device, c.subsystem);
    ASSERT_NE(dynamic_cast<vka::Board*>(dev.get()), nullptr) << c.device;
    EXPECT_EQ(dev->config_read16(0), 0x7E3C);
    EXPECT_EQ(dev->config_read16(2), c.device);
    EXPECT_EQ(dev->config_read16(0x2C), 0x7E3C);
    EXPECT_EQ(dev->config_read16(0x2E), c.subsystem);
    for (unsigned bar = 0; bar < 6; bar++) {
      EXPECT_EQ(dev->window_size(bar), c.sizes[bar]) << c.device << " bar " << bar;
      EXPECT_EQ(dev->config_read32(0x10 + 4 * bar), dev->window_bus_address(bar));
    }
    EXPECT_EQ(dev->has_interrupt(), c.interrupt) << c.device;
    EXPECT_EQ(dev->config_read8(0x3D), c.interrupt ? 1 : 0) << c.device;
  }
}

TEST_F(BoardTest, UnknownIdentificationGetsABareDevice)
{
  struct Case {
    uint16_t vendor, device, subsystem;
  };
  for (const Case& c : {Case{0x7E3D, 0x1D, 0x50}, Case{0x7E3C, 0x41, 0x42},
                        Case{0x7E3C, 0x1D, 0x54}, Case{0x7E3C, 0x40, 0x46}}) {
    auto dev = vka::make_board(c.vendor, c.device, c.subsystem);
    EXPECT_EQ(dynamic_cast<vka::Board*>(dev.get()), nullptr);
    EXPECT_EQ(dev->config_read16(0), c.vendor);
    EXPECT_EQ(dev->config_read16(2), c.device);
    EXPECT_EQ(dev->config_read16(0x2E), c.subsystem);
    EXPECT_EQ(dev->window(0), nullptr);
  }
}

TEST_F(BoardTest, InterruptLineCanBeMissing)
{
  auto dev = vka::make_board(0x7E3C, 0x40, 0x45, {.no_interrupt_line = true});
  EXPECT_FALSE(dev->has_interrupt());
}

TEST_F(BoardTest, VqtReachesPostByItselfAndAgainAfterAShortResetPulse)
{
  auto dev = vka::make_board(0x7E3C, 0x23, 0x61);
  vka::Board& b = board(dev);
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigPost; }));
  uint8_t* gc = b.window(0) + kGc;
  EXPECT_EQ(word(b.window(0), 0x1000).load(), kGc);
  EXPECT_EQ(word(gc, 4).load(), 0x10000u);
  EXPECT_EQ(word(gc, 0xE4).load(), 0x400000u);
  EXPECT_EQ(word(gc, 0xF0).load(), 4u);
  uint32_t table = word(gc, 0xF8).load();
  bool end = false;
  for (uint32_t e = table; e < table + 128 * 16 && !end; e += 16)
    end = half(b.window(0), e).load() == 0xFFFF;
  EXPECT_TRUE(end);

  /* The reset word asserted and released at once, as the host does it. */
  half(b.window(3), 0x8040A).store(0x8000);
  half(b.window(3), 0x8040A).store(0);
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigBoot; }));
  EXPECT_TRUE(eventually([&] { return signature(b) == kSigPost; }));
}

TEST_F(BoardTest, PostThatNeverComes)
{
  auto dev = vka::make_board(0x7E3C, 0x1D, 0x50, {.post_never_comes = true});
  vka::Board& b = board(dev);
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigBoot; }));
  double until = vkk::clock_seconds() + 5;  // well past the monitor's time to POST
  ASSERT_TRUE(eventually([&] { return vkk::clock_seconds() > until; }));
  EXPECT_EQ(signature(b), kSigBoot);
}

/* Writes `image` at the load address and starts it at its entry through the global area. */
void vqt_start(vka::Board& b, const std::vector<uint8_t>& image)
{
  std::memcpy(b.window(0) + 0x2000, image.data(), image.size());
  word(b.window(0), kGc + 44).store(0x80002040);
  word(b.window(0), kGc + 32).store(3);
}

TEST_F(BoardTest, BadImagesNeverReachTheFep)
{
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"CRC one bit off", [](std::vector<uint8_t>& i) { i[TRIBL_IMG_CRC] ^= 1; }},
      {"body changed", [](std::vector<uint8_t>& i) { i[9000] ^= 1; }},
      {"a POST image",
       [](std::vector<uint8_t>& i) {
         i[0] = vka::kImagePost;
         vka::seal_image(i, false);
       }},
      {"big-endian header",
       [](std::vector<uint8_t>& i) {
         i = vka::make_image({true, vka::kImageFep, 2, 16, 0x40});
       }},
  };
  for (const Case& c : cases) {
    auto dev = vka::make_board(0x7E3C, 0x24, 0x30);
    vka::Board& b = board(dev);
    ASSERT_TRUE(eventually([&] { return signature(b) == kSigPost; }));
    std::vector<uint8_t> image = vka::make_image({false, vka::kImageFep, 2, 16, 0x40});
    c.damage(image);
    vqt_start(b, image);
    ASSERT_TRUE(eventually([&] { return b.images_started() == 1; })) << c.what;
    EXPECT_EQ(b.images_refused(), 1u) << c.what;
    EXPECT_EQ(signature(b), kSigPost) << c.what;
    EXPECT_EQ(b.stage(), vka::Board::Stage::post) << c.what;
  }
}

TEST_F(BoardTest, HeartbeatCountsOnTheHostClockUntilItStops)
{
  auto dev = vka::make_board(0x7E3C, 0x24, 0x30);
  vka::Board& b = board(dev);
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigPost; }));
  vqt_start(b, vka::make_image({false, vka::kImageFep, 2, 16, 0x40}));
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigFep; }));
  EXPECT_FALSE(b.dxb_attached());  // no host descriptor page

  auto beat = [&] { return word(b.window(0), kGc + 12).load(); };
  uint32_t first = beat();
  ASSERT_TRUE(eventually([&] { return beat() >= first + 10; }));  // ten per clock-second

  b.stop_heartbeat();
  double settle = vkk::clock_seconds() + 0.5;
  ASSERT_TRUE(eventually([&] { return vkk::clock_seconds() > settle; }));
  uint32_t stopped = beat();
  double until = vkk::clock_seconds() + 3;
  ASSERT_TRUE(eventually([&] { return vkk::clock_seconds() > until; }));
  EXPECT_EQ(beat(), stopped);
  EXPECT_EQ(signature(b), kSigFep);

  /* After a reset the new FEP counts again. */
  half(b.window(3), 0x8040A).store(0x8000);
  half(b.window(3), 0x8040A).store(0);
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigPost; }));
  vqt_start(b, vka::make_image({false, vka::kImageFep, 2, 16, 0x40}));
  ASSERT_TRUE(eventually([&] { return signature(b) == kSigFep; }));
  EXPECT_TRUE(eventually([&] { return beat() >= 5; }));
}

/* An mxb board running its FEP on the rings of `dma`; the host descriptor page asks for
 * interrupts every `period_ms`. */
void mxb_run_fep(vka::Board& b, dxbtest::TestHost& dma, uint32_t period_ms)
{
  ASSERT_EQ(dma.setup(1), 0);
  const uint32_t magic = 0x74736F68;
  std::memcpy(dma.ghd(), &magic, 4);
  std::memcpy(dma.ghd() + 4, &period_ms, 4);
  uint8_t* ram = b.window(0);
  word(ram, 0x1004).store(dma.ghd_bus());
  std::vector<uint8_t> image = vka::make_image({true, vka::kImageFep, 2, 16, 0x40});
  std::memcpy(ram + 0x2000, image.data(), image.size());
  const uint32_t jump[5] = {0x3C1AA000, 0x375A2040, 0x03400008, 0, 0};
  for (int n = 0; n < 5; n++)
    word(ram, 4 * n).store(__builtin_bswap32(jump[n]));
  word(b.window(1), 0x8158).store(0);  // release: the processor jumps to the image
  ASSERT_TRUE(eventually([&] { return b.stage() == vka::Board::Stage::fep; }));
}

TEST_F(BoardTest, MxbRunsThePlantedImageAndServesDxb)
{
  dxbtest::TestHost dma;  // outlives the board
  auto dev = vka::make_board(0x7E3C, 0x40, 0x44);
  vka::Board& b = board(dev);
  mxb_run_fep(b, dma, 0);
  EXPECT_TRUE(b.dxb_attached());
  EXPECT_EQ(signature(b), kSigFep);

  /* Held in reset, the processor stops and the DXB peer with it. */
  word(b.window(1), 0x8158).store(__builtin_bswap32(0x60));
  EXPECT_TRUE(eventually([&] { return b.stage() == vka::Board::Stage::reset; }));
  EXPECT_FALSE(b.dxb_attached());
  dev.reset();
}

TEST_F(BoardTest, InterruptDrivenMxbRaisesItsLineAfterDxbWork)
{
  dxbtest::TestHost dma;  // outlives the board
  auto dev = vka::make_board(0x7E3C, 0x40, 0x45);
  vka::Board& b = board(dev);
  mxb_run_fep(b, dma, 10);

  auto raised = std::async(std::launch::async, [&] { return dev->interrupt_wait(); });
  /* An OPEN of a service the board lacks: its refusal is DXB work. */
  EXPECT_GE(dxb_open(dma.dxb(), "NOSUCH", 0, nullptr, 0), 0);
  if (raised.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    dev->interrupt_stop();
  EXPECT_TRUE(raised.get());
  dev.reset();
}

/*
 * The host's side of an mxb interrupt, as the boot library's clear operation does it through
 * the driver's mapping: reads of the acknowledge register (0) until the status register
 * (0x10) shows idle (bit 0); returns how many reads it took.
 */
int mxb_clear(uint8_t* regs)
{
  int reads = 0;
  while (!(__builtin_bswap32(word(regs, 0x10).load()) & 1)) {
    (void)word(regs, 0).load();
    reads++;
  }
  return reads;
}

TEST_F(BoardTest, InterruptDrivenMxbTakesItsEventAtTheHostsAcknowledgement)
{
  dxbtest::TestHost dma;  // outlives the board
  auto dev = vka::make_board(0x7E3C, 0x40, 0x45);
  vka::Board& b = board(dev);
  mxb_run_fep(b, dma, 10);
  uint8_t* regs = dev->mapped_window(1);
  auto beat = [&] { return word(b.window(0), kGc + 12).load(); };
  // The status as the board shows it, without a read the board would see.
  auto pending = [&] { return !(__builtin_bswap32(word(b.window(1), 0x10).load()) & 1); };
  std::atomic<int> raises{0};
  std::thread line([&] {
    while (dev->interrupt_wait())
      raises++;
  });

  /* An OPEN of a service the board lacks: its refusal is DXB work. The event stays pending
   * however long the host takes (several heartbeats, each 1 ms here), and one read of the
   * acknowledge register takes it. */
  EXPECT_GE(dxb_open(dma.dxb(), "NOSUCH", 0, nullptr, 0), 0);
  ASSERT_TRUE(eventually([&] { return raises == 1; }));
  uint32_t first = beat();
  ASSERT_TRUE(eventually([&] { return beat() >= first + 4; }));
  EXPECT_TRUE(pending());
  EXPECT_EQ(mxb_clear(regs), 1);

  /* Work done after the acknowledgement but before the host has read the idle status is
   * signalled only after that read, so the host's loop never meets an event it did not
   * take. */
  EXPECT_GE(dxb_open(dma.dxb(), "NOSUCH", 0, nullptr, 0), 0);
  ASSERT_TRUE(eventually([&] { return raises == 2; }));
  EXPECT_TRUE(pending());
  (void)word(regs, 0).load();  // taken: the loop's last read of the status is still to come
  EXPECT_FALSE(pending());
  EXPECT_GE(dxb_open(dma.dxb(), "ALSONOT", 0, nullptr, 0), 0);
  uint32_t second = beat();
  ASSERT_TRUE(eventually([&] { return beat() >= second + 4; }));
  EXPECT_EQ(raises, 2);
  EXPECT_EQ(mxb_clear(regs), 0);  // that read: the next event may come
  EXPECT_TRUE(eventually([&] { return raises == 3; }));
  EXPECT_EQ(mxb_clear(regs), 1);
  dev->interrupt_stop();
  line.join();
  dev.reset();
}

}  // namespace
