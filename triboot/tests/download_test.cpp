/*
 * Image download over fake board memory: chunks into RAM, the header and size checks, the
 * CRC check before an image starts, chunk order, skipped images; and the family operations
 * the steps run (vqt reset and start, mxb start words and shutdown, interrupts).
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_hw.h"
#include "triboot/tribl_image.h"

namespace {

using tribltest::Bytes;
using tribltest::FakeHw;
using tribltest::be32;
using tribltest::le32;

constexpr uint32_t kSigPost = 0x74736F70;

/* An mxb board at its POST download; vqt boards at their FEP download. */
std::unique_ptr<FakeHw> at_download(uint16_t device, uint32_t ram_size = 0)
{
  auto hw = std::make_unique<FakeHw>(device, ram_size);
  tri_boot(&hw->ctx);
  hw->run_to_download();
  if (!hw->mxb()) {
    hw->show_post(0x400000, 0, 8, 0x1400, 1);
    hw->poll_signature();
  }
  return hw;
}

bool mxb_started(FakeHw &hw)
{
  return be32(hw.ram()) != 0;
}

TEST(Download, MxbImageLandsAtTheLoadAddressAndStarts)
{
  auto hw = at_download(0x40);
  Bytes img = tribltest::image(true, 4);
  EXPECT_EQ(hw->feed(img), TRIBL_DELAY);
  EXPECT_EQ(hw->ctx.delay, 1000u);
  EXPECT_EQ(memcmp(hw->ram() + 0x2000, img.data(), img.size()), 0);
  /* lui k0, 0xA000; ori k0, k0, 0x2040; jr k0; nop; nop, big-endian. */
  EXPECT_EQ(be32(hw->ram()), 0x3C1AA000u);
  EXPECT_EQ(be32(hw->ram() + 4), 0x375A2040u);
  EXPECT_EQ(be32(hw->ram() + 8), 0x03400008u);
  EXPECT_EQ(be32(hw->ram() + 12) | be32(hw->ram() + 16), 0u);
  EXPECT_EQ(be32(hw->regs() + 0x8158), 0u); // reset released
  EXPECT_EQ(le32(hw->ram() + 0x1004), tribltest::kGhdBus);
  EXPECT_EQ(le32(hw->ram() + 0x1008), 0u);
  EXPECT_EQ(hw->wait_ticks, 40); // the reset at map done and at the first chunk
}

TEST(Download, ChunkSizesDoNotMatter)
{
  for (size_t chunk : {size_t{1}, size_t{27}, size_t{28}, size_t{29}, size_t{768}}) {
    auto hw = at_download(0x40);
    EXPECT_EQ(hw->feed(tribltest::image(true, 1), chunk), TRIBL_DELAY) << chunk;
    EXPECT_EQ(hw->ctx.error, 0u) << chunk;
  }
}

TEST(Download, BrokenImagesAreRefusedAndNotStarted)
{
  struct Case {
    const char *what;
    uint16_t device;
    uint32_t ram_size;
    void (*damage)(Bytes &);
    uint32_t error;
  };
  const Case cases[] = {
      {"CRC one bit off", 0x40, 0, [](Bytes &b) { b[TRIBL_IMG_CRC + 3] ^= 0x01; }, TRIBL_ERR_CRC},
      {"body byte changed", 0x40, 0, [](Bytes &b) { b[5000] ^= 0x80; }, TRIBL_ERR_CRC},
      {"vqt CRC one bit off", 0x23, 0, [](Bytes &b) { b[TRIBL_IMG_CRC] ^= 0x01; }, TRIBL_ERR_CRC},
      /* start page 2 + 64 pages = 0x42000 bytes of RAM needed */
      {"too big for the window", 0x40, 0x41000, [](Bytes &b) { b[TRIBL_IMG_PAGE_COUNT + 1] = 64; },
       TRIBL_ERR_TOO_BIG},
      {"start page beyond the window", 0x40, 0, [](Bytes &b) { b[TRIBL_IMG_START_PAGE] = 0x02; },
       TRIBL_ERR_TOO_BIG},
  };
  for (const Case &c : cases) {
    auto hw = at_download(c.device, c.ram_size);
    bool mxb = hw->mxb();
    Bytes img = tribltest::image(mxb, 4);
    c.damage(img);
    EXPECT_EQ(hw->feed(img), TRIBL_DONE) << c.what;
    EXPECT_EQ(hw->ctx.error, c.error) << c.what;
    if (mxb)
      EXPECT_FALSE(mxb_started(*hw)) << c.what;
    else
      EXPECT_EQ(le32(hw->ram() + tribltest::kGc + 32), 0u) << c.what;
  }
}

TEST(Download, ExactFitIsAccepted)
{
  auto hw = at_download(0x40, 0x42000);
  Bytes img = tribltest::image(true, 64);
  EXPECT_EQ(hw->feed(img), TRIBL_DELAY);
  EXPECT_EQ(hw->ctx.error, 0u);
}

TEST(Download, FileLongerThanTheRamWindowIsRefusedBeforeItIsWritten)
{
  auto hw = at_download(0x40, 0x8000);
  Bytes img = tribltest::image(true, 7); // 0x2000 + 7 pages > 0x8000
  EXPECT_EQ(hw->feed(img), TRIBL_DONE);
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_TOO_BIG);
}

TEST(Download, ChunkOrder)
{
  auto hw = at_download(0x40);
  Bytes img = tribltest::image(true, 1);
  hw->chunk(1, img.data(), 768);
  hw->chunk(3, img.data() + 768, 768); // a gap is accepted: only "above" counts
  EXPECT_EQ(hw->ctx.error, 0u);
  hw->chunk(3, img.data() + 1536, 768);
  EXPECT_EQ(hw->ctx.step, TRIBL_DONE);
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_ORDER);
  EXPECT_EQ(hw->ctx.chunk, 0u);
}

TEST(Download, MissingFileAfterSomeChunksIsOutOfOrder)
{
  auto hw = at_download(0x40);
  Bytes img = tribltest::image(true, 1);
  hw->chunk(1, img.data(), 768);
  hw->chunk(2, img.data() + 768, 768);
  hw->chunk(1, nullptr, 0); // what the host passes for a negative len
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_ORDER);
}

TEST(Download, EmptyFileSkipsTheImage)
{
  auto hw = at_download(0x40);
  hw->chunk(1, nullptr, 0);
  EXPECT_EQ(hw->ctx.step, TRIBL_DELAY);
  EXPECT_EQ(hw->ctx.delay, 1000u);
  EXPECT_EQ(hw->ctx.error, 0u);
  EXPECT_FALSE(mxb_started(*hw));
  EXPECT_EQ(hw->wait_ticks, 20); // no reset for a skipped image
}

TEST(Download, ShortHeader)
{
  auto hw = at_download(0x40);
  Bytes img = tribltest::image(true, 1);
  hw->chunk(1, img.data(), 10);
  hw->chunk(2, nullptr, 0);
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_HEADER);
}

TEST(Download, FirstChunkCapturesPost)
{
  auto hw = std::make_unique<FakeHw>(0x40);
  tri_boot(&hw->ctx);
  hw->run_to_download();
  hw->show_post(0x200000, 7, 16, 0x1400, 2);
  Bytes img = tribltest::image(true, 1);
  hw->chunk(1, img.data(), 768);
  hw->ctx.step = TRIBL_GET_POST;
  tri_boot(&hw->ctx);
  auto *post = static_cast<tribl_post_t *>(hw->ctx.data);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(le32(post->bytes + TRIBL_POST_CHANNELS), 16u);
}

/* vqt_reset's address decoders for a RAM window at 0xE1000000 and a third window at
 * 0xE2000000. */
TEST(VqtReset, AddressDecoders)
{
  struct Case {
    uint16_t device;
    uint32_t ram[4];
  };
  const Case cases[] = {
      {0x1D, {0x10, 0x13, 0x14, 0x17}},
      {0x35, {0x10, 0x1F, 0x20, 0x20}},
      {0x24, {0x10, 0x13, 0x14, 0x17}},
  };
  for (const Case &c : cases) {
    FakeHw hw(c.device);
    tri_boot(&hw.ctx);
    hw.run_to_download();
    for (int n = 0; n < 4; n++)
      EXPECT_EQ(le32(hw.regs() + 0x400 + 4 * n), c.ram[n]) << c.device << " " << n;
    EXPECT_EQ(le32(hw.regs() + 0x440), 0x20u);
    EXPECT_EQ(le32(hw.regs() + 0x444), 0x21u);
    EXPECT_EQ(le32(hw.regs() + 0x438), 0x22u);
    EXPECT_EQ(le32(hw.regs() + 0x43C), 0x23u);
  }
}

TEST(VqtReset, PulsesTheResetWordUnlessPastPost)
{
  FakeHw hw(0x1D);
  hw.third()[0x8040A] = 0x01;
  tri_boot(&hw.ctx);
  hw.run_to_download();
  EXPECT_EQ(hw.third()[0x8040A] | hw.third()[0x8040B] << 8, 0); // asserted, then released

  /* Shutdown resets even a board past POST. */
  hw.show(kSigPost);
  hw.third()[0x8040A] = 0x01;
  hw.ctx.data = nullptr;
  hw.ctx.step = TRIBL_GET_BOARD;
  tri_boot(&hw.ctx);
  auto *b = static_cast<tribl_board_t *>(hw.ctx.data);
  b->ops->shutdown(b);
  EXPECT_EQ(hw.third()[0x8040A], 0);
}

TEST(VqtStart, WritesEntryAndCommandInTheGlobalArea)
{
  auto hw = at_download(0x1D);
  ASSERT_EQ(hw->feed(tribltest::image(false, 2)), TRIBL_DELAY);
  EXPECT_EQ(le32(hw->ram() + tribltest::kGc + 44), 0x80002040u);
  EXPECT_EQ(le32(hw->ram() + tribltest::kGc + 32), 3u);
}

TEST(Interrupt, VqtClearsItsBitsOnlyWhenRunning)
{
  auto hw = at_download(0x23);
  hw->feed(tribltest::image(false, 2));
  tribltest::put_le32(hw->regs() + 0xC18, 0x200000);
  EXPECT_EQ(tribl_intr(1u << 0), 0u); // not running yet
  EXPECT_EQ(le32(hw->regs() + 0xC18), 0x200000u);

  hw->show(0x6C626C67);
  hw->poll_signature();
  ASSERT_EQ(hw->ctx.step, TRIBL_DONE);
  EXPECT_EQ(tribl_intr(0), 0u);
  EXPECT_EQ(tribl_intr(1u << 1), 0u); // another instance's bit
  EXPECT_EQ(tribl_intr(1u << 0), 1u << 0);
  EXPECT_EQ(le32(hw->regs() + 0xC18), 0xFF9FFFFFu);
  tribltest::put_le32(hw->regs() + 0xC18, 0x100000); // none of the wanted bits
  EXPECT_EQ(tribl_intr(1u << 0), 0u);
}

} // namespace
