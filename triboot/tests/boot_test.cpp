/*
 * Whole boots against the simulated boards in-process: both families up to the FEP, the
 * POST header reaching the host, and the failures a board or its files cause. The host
 * clock runs fast; every wait is the boot's own, on that clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "boot_host.h"
#include "fwimage/fw_image.h"
#include "triboot/tribl_image.h"
#include "vkk/clock.h"

namespace {

using tribltest::BootHost;

constexpr uint32_t kSigFep = 0x6C626C67;

/* Boots that succeed run at a factor that leaves a slow board thread a wide margin within
 * the 30 polls of the POST wait; boots whose failure is the test run faster. */
constexpr double kSucceeding = 10;
constexpr double kFailing = 200;

class Boot : public ::testing::Test {
 protected:
  void SetUp() override { vkk::clock_set_timescale(kFailing); }
  void TearDown() override { vkk::clock_set_timescale(1); }

  /* The firmware directory of the build. */
  static void give_files(BootHost &h)
  {
    for (const vka::FirmwareFile &f : vka::firmware_files())
      h.files[f.name] = vka::make_image(f.spec);
  }
};

uint32_t ram_word(vka::Board &b, uint32_t off)
{
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(b.window(0) + off)).load();
}

TEST_F(Boot, EveryFamilyReachesTheFep)
{
  vkk::clock_set_timescale(kSucceeding);
  struct Case {
    uint16_t device;
    uint16_t subsystem;
    uint32_t ram_size;
    uint32_t channels;
  };
  const Case cases[] = {
      {0x1D, 0x51, 0x800000, 60}, {0x35, 0x57, 0x1000000, 48}, {0x24, 0x30, 0x400000, 8},
      {0x23, 0x6B, 0x400000, 4},  {0x40, 0x44, 0x200000, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device << "/" << c.subsystem);
    BootHost h(c.device, c.subsystem);
    give_files(h);
    ASSERT_EQ(h.boot(), 0u);
    vka::Board &b = h.board();
    EXPECT_EQ(b.stage(), vka::Board::Stage::fep);
    EXPECT_TRUE(b.dxb_attached());
    EXPECT_EQ(b.images_refused(), 0u);
    EXPECT_EQ(b.images_started(), c.device == 0x40 ? 2u : 1u);
    uint32_t gc = ram_word(b, 0x1000);
    EXPECT_EQ(ram_word(b, gc), kSigFep);
    EXPECT_EQ(ram_word(b, gc + 4), 0x10000u);

    h.ctx.step = TRIBL_GET_POST;
    tri_boot(&h.ctx);
    auto *post = static_cast<const tribl_post_t *>(h.ctx.data);
    ASSERT_NE(post, nullptr);
    uint32_t memsize, channels;
    std::memcpy(&memsize, post->bytes + TRIBL_POST_MEMSIZE, 4);
    std::memcpy(&channels, post->bytes + TRIBL_POST_CHANNELS, 4);
    EXPECT_EQ(memsize, c.ram_size);
    EXPECT_EQ(channels, c.channels);

    /* The heartbeat counts on the host clock. */
    uint32_t beat = ram_word(b, gc + 12);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ram_word(b, gc + 12) == beat && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    EXPECT_NE(ram_word(b, gc + 12), beat);
  }
}

TEST_F(Boot, ImageWithItsCrcOneBitOffIsNeverStarted)
{
  vkk::clock_set_timescale(kSucceeding);
  for (uint16_t device : {uint16_t{0x1D}, uint16_t{0x40}}) {
    BootHost h(device, device == 0x40 ? 0x42 : 0x50);
    give_files(h);
    for (auto &[name, image] : h.files)
      image[TRIBL_IMG_CRC] ^= 0x10;
    EXPECT_EQ(h.boot(), uint32_t{TRIBL_ERR_CRC}) << device;
    EXPECT_EQ(h.board().images_started(), 0u) << device;
  }
}

TEST_F(Boot, PostSignatureThatNeverComes)
{
  struct Case {
    uint16_t device;
    uint16_t subsystem;
    int polls;
  };
  for (const Case &c : {Case{0x1D, 0x50, 30}, Case{0x40, 0x45, 90}}) {
    BootHost h(c.device, c.subsystem, {.post_never_comes = true});
    give_files(h);
    EXPECT_EQ(h.boot(), uint32_t{TRIBL_ERR_POST}) << c.device;
    EXPECT_EQ(h.polls, c.polls) << c.device;
  }
}

TEST_F(Boot, EmptyFepFileSkipsTheImageAndTheFepNeverComes)
{
  vkk::clock_set_timescale(kSucceeding);
  BootHost h(0x24, 0x31);
  h.files["vor2fep.bin"] = {};
  EXPECT_EQ(h.boot(), uint32_t{TRIBL_ERR_FEP});
  EXPECT_EQ(h.polls - h.polls_before_fep, 30);
  EXPECT_EQ(h.board().images_started(), 0u);
  EXPECT_EQ(h.board().stage(), vka::Board::Stage::post);
}

TEST_F(Boot, MissingPostImageLeavesTheMxbBoardInItsMonitor)
{
  BootHost h(0x40, 0x43);
  give_files(h);
  h.files.erase("mxbpost.bin");
  EXPECT_EQ(h.boot(), uint32_t{TRIBL_ERR_POST});
  EXPECT_EQ(h.polls, 90);
}

} // namespace
