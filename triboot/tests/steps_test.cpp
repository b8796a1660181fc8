/*
 * The step machine over fake board memory: registration and its window table, map done,
 * the DXB set-up hand-over, the signature waits with their limits, POST capture, the lookups
 * and unregistration.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_hw.h"

namespace {

using tribltest::FakeHw;

// These must equal TRIBL_SIG_BOOT, TRIBL_SIG_POST and TRIBL_SIG_FEP of the library's internal
// header.
constexpr uint32_t kSigBoot = 0x746F6F62;
constexpr uint32_t kSigPost = 0x74736F70;
constexpr uint32_t kSigFep = 0x6C626C67;

TEST(Register, RefusesBadIdentification)
{
  struct Case {
    const char *what;
    uint16_t vendor;
    uint16_t device;
    uint32_t error;
  };
  // Each row spoils one field of an otherwise good 0x1D board, so the error can only come from
  // that field.
  const Case cases[] = {
      {"vendor", 0x7E3D, 0x1D, TRIBL_ERR_VENDOR},
      {"device", 0x7E3C, 0x41, TRIBL_ERR_DEVICE},
      {"device of neither family", 0x7E3C, 0x1E, TRIBL_ERR_DEVICE},
  };
  for (const Case &c : cases) {
    FakeHw hw(0x1D);
    hw.ctx.vendor = c.vendor;
    hw.ctx.device = c.device;
    tri_boot(&hw.ctx);
    EXPECT_EQ(hw.ctx.step, TRIBL_DONE) << c.what;
    EXPECT_EQ(hw.ctx.error, c.error) << c.what;
  }
}

TEST(Register, MissingWindow)
{
  FakeHw vqt(0x24);
  vqt.bars[3] = {}; // no third window
  tri_boot(&vqt.ctx);
  EXPECT_EQ(vqt.ctx.error, TRIBL_ERR_NO_BAR);

  // The first board is still alive here, so this one takes id 2 to keep a duplicate id out of the
  // result.
  FakeHw mxb(0x40, 0, 2);
  mxb.bars[1] = {};
  tri_boot(&mxb.ctx);
  EXPECT_EQ(mxb.ctx.error, TRIBL_ERR_NO_BAR);
}

TEST(Register, DuplicateAndFullTable)
{
  FakeHw first(0x40, 0, 7);
  tri_boot(&first.ctx);
  ASSERT_EQ(first.ctx.step, TRIBL_MAP_ADDRS);

  tribl_bar_t bars[TRIBL_NBARS] = {{0xE1000000, 0, 1}, {0xE3000000, 0, 2}};
  // Copying the context keeps id 7, the cause of the refusal. The copy gets its own window table
  // because registration rewrites the table it is given.
  tribl_ctx_t dup = first.ctx;
  dup.step = TRIBL_REGISTER;
  dup.data = bars;
  tri_boot(&dup);
  EXPECT_EQ(dup.error, TRIBL_ERR_DUP_ID);

  /* 31 more distinct ids fill the table; the 33rd is refused. */
  std::vector<tribl_ctx_t> more(32);
  // With `first` holding one entry, n = 0 to 30 bring the table to its 32 entries, and n = 31 is
  // the one refused.
  for (uint32_t n = 0; n < 32; n++) {
    tribl_bar_t *b = new tribl_bar_t[TRIBL_NBARS]{{0xE1000000, 0, 1}, {0xE3000000, 0, 2}};
    more[n] = first.ctx;
    more[n].id = 100 + n;
    more[n].step = TRIBL_REGISTER;
    more[n].data = b;
    tri_boot(&more[n]);
    // The table is freed right after the call, so registration must not keep a pointer to it; the
    // library saves the table only at map done.
    delete[] b;
    EXPECT_EQ(more[n].error, n < 31 ? 0u : uint32_t{TRIBL_ERR_NO_DEVICES}) << n;
  }
  // The refused context is unregistered too; it has no entry, so that call just leaves an error in
  // its own context.
  for (tribl_ctx_t &c : more) {
    c.step = TRIBL_UNREGISTER;
    tri_boot(&c);
  }
  /* The entries are free again. */
  dup.id = 99;
  // A new id is needed because `first` still holds 7.
  dup.step = TRIBL_REGISTER;
  dup.error = 0;
  tri_boot(&dup);
  EXPECT_EQ(dup.step, TRIBL_MAP_ADDRS);
  dup.step = TRIBL_UNREGISTER;
  tri_boot(&dup);
}

TEST(Register, TypedTableGetsDefaultSizesAndFirstTypesRewritten)
{
  FakeHw hw(0x1D);
  tri_boot(&hw.ctx);
  ASSERT_EQ(hw.ctx.step, TRIBL_MAP_ADDRS);
  EXPECT_EQ(hw.bars[0].size, 0x800000u);
  EXPECT_EQ(hw.bars[3].size, 0x100000u);
  EXPECT_EQ(hw.bars[4].size, 0x10000u);
  // The table went in with types 1, 0, 0, 3, 2, 0. The first three entries come back as 1, 2, 3
  // whatever they held, while entries 3 and 4 keep their own types.
  const uint32_t types[] = {1, 2, 3, 3, 2, 0};
  for (int n = 0; n < TRIBL_NBARS; n++)
    EXPECT_EQ(hw.bars[n].type, types[n]) << n;
}

// With every type 0 the library finds windows by their place in the table. The result is packed as
// RAM, registers, third window, so the registers of a three-window board move from entry 4 to
// entry 1.
TEST(Register, PositionalTableIsRewrittenByWindow)
{
  struct Case {
    uint16_t device;
    uint32_t ram_size;
  };
  for (const Case &c : {Case{0x35, 0x1000000}, Case{0x23, 0x400000}, Case{0x40, 0x200000}}) {
    FakeHw hw(c.device);
    for (tribl_bar_t &b : hw.bars)
      b.type = 0;
    tri_boot(&hw.ctx);
    ASSERT_EQ(hw.ctx.step, TRIBL_MAP_ADDRS) << c.device;
    bool mxb = c.device == 0x40;
    EXPECT_EQ(hw.bars[0].base, tribltest::kRamBus);
    EXPECT_EQ(hw.bars[0].size, c.ram_size);
    EXPECT_EQ(hw.bars[0].type, 1u);
    EXPECT_EQ(hw.bars[1].base, tribltest::kRegsBus);
    EXPECT_EQ(hw.bars[1].size, 0x10000u);
    EXPECT_EQ(hw.bars[1].type, 2u);
    EXPECT_EQ(hw.bars[2].base, mxb ? 0 : tribltest::kThirdBus);
    EXPECT_EQ(hw.bars[2].type, mxb ? 0u : 3u);
    // The OR is 0 only if base, size and type are all 0.
    for (int n = 3; n < TRIBL_NBARS; n++)
      EXPECT_EQ(hw.bars[n].base | hw.bars[n].size | hw.bars[n].type, 0u) << n;
  }
}

TEST(Steps, UnregisteredIdAndHostSteps)
{
  tribl_ctx_t c{};
  c.id = 55;
  // These steps need a registered board, and no board has id 55.
  for (int32_t step : {TRIBL_MADDRS_DONE, TRIBL_DL_FEP, TRIBL_WAIT_SIG, TRIBL_UNREGISTER}) {
    c.step = step;
    c.error = 0;
    tri_boot(&c);
    EXPECT_EQ(c.error, TRIBL_ERR_UNREGISTERED) << step;
    EXPECT_EQ(c.step, TRIBL_DONE);
  }
  // Steps that belong to the host, and numbers that are no step, must leave the context untouched;
  // the id is not even reported as unregistered.
  for (int32_t step : {int32_t{TRIBL_MAP_ADDRS}, 3, int32_t{TRIBL_DELAY}, 16, 0}) {
    c.step = step;
    c.error = 0;
    tri_boot(&c);
    EXPECT_EQ(c.step, step);
    EXPECT_EQ(c.error, 0u);
  }
  // A null context must simply return; a crash here would fail the test.
  tri_boot(nullptr);
}

TEST(MapDone, MxbResetsTestsRamAndSetsUpDxbBeforePost)
{
  FakeHw hw(0x40);
  tri_boot(&hw.ctx);
  // The run goes through mapping, map done and the DXB set-up, where step() supplies kGhdBus, the
  // value later expected at RAM 0x1004.
  ASSERT_EQ(hw.run_to_download(), TRIBL_DL_POST);
  EXPECT_EQ(tribltest::be32(hw.regs() + 0x8158), 0x60u); // held in reset
  EXPECT_EQ(hw.waits, 1);
  EXPECT_EQ(hw.wait_ticks, 20);
  EXPECT_EQ(tribltest::le32(hw.ram() + 0x1004), tribltest::kGhdBus);
  EXPECT_STREQ(hw.ctx.name, "fennixp.bin");
  /* The RAM test leaves each word of 0x2000 .. 0xFFFFC holding its index. */
  EXPECT_EQ(tribltest::le32(hw.ram() + 0x2000), 0u);
  // This is the first word that proves the test ran, since index 0 at 0x2000 looks the same as
  // untouched memory. The last word tested, at 0xFFFF8, holds 0x3F7FE, and the zeros at 0xFFFFC
  // and 0x1FFC show that the range was not overrun.
  EXPECT_EQ(tribltest::le32(hw.ram() + 0x2004), 1u);
  EXPECT_EQ(tribltest::le32(hw.ram() + 0xFFFF8), (0xFFFF8u - 0x2000) / 4);
  EXPECT_EQ(tribltest::le32(hw.ram() + 0xFFFFC), 0u);
  EXPECT_EQ(tribltest::le32(hw.ram() + 0x1FFC), 0u);
}

TEST(MapDone, VqtPastPostIsNotResetAndWaitsForPost)
{
  FakeHw hw(0x23);
  hw.show(kSigPost);
  // A marker that must survive, as a reset would alter this byte.
  hw.third()[0x8040A] = 0x34;
  tri_boot(&hw.ctx);
  hw.run_to_download(); // stops at the first signature poll
  ASSERT_EQ(hw.ctx.step, TRIBL_DELAY);
  EXPECT_EQ(hw.ctx.delay, 1000u);
  // An empty name means that no image is requested: POST already shows, so the board goes straight
  // to the signature wait.
  EXPECT_EQ(hw.ctx.name[0], '\0');
  EXPECT_EQ(hw.third()[0x8040A], 0x34); // not reset
  EXPECT_EQ(hw.wait_ticks, 20);
  EXPECT_EQ(tribltest::le32(hw.regs() + 0xC24), 0x600000u); // unmasked
}

TEST(MapDone, NoRamAddress)
{
  FakeHw hw(0x40);
  tri_boot(&hw.ctx);
  // The mapping is done by hand because step() would fill in every address. The callback also
  // answers map requests with 0, so RAM has no address from either source.
  hw.bars[0].base = 0; // the host mapped nothing
  hw.bars[1].base = reinterpret_cast<uintptr_t>(hw.regs());
  hw.ctx.data = hw.bars;
  hw.ctx.step = TRIBL_MADDRS_DONE;
  tri_boot(&hw.ctx);
  EXPECT_EQ(hw.ctx.error, TRIBL_ERR_NO_VADDR);
}

/* Boots a board of `device` up to its POST wait. */
std::unique_ptr<FakeHw> at_post_wait(uint16_t device)
{
  auto hw = std::make_unique<FakeHw>(device);
  tri_boot(&hw->ctx);
  if (hw->mxb()) {
    hw->run_to_download();
    hw->feed(tribltest::image(true, 4));
  } else {
    hw->run_to_download();
  }
  return hw;
}

TEST(SignatureWait, PostThatNeverComesFailsAtTheFamilyLimit)
{
  struct Case {
    uint16_t device;
    int polls;
  };
  // Polls are one second apart, so the limits stand for 30 and 90 seconds.
  for (const Case &c : {Case{0x1D, 30}, Case{0x40, 90}}) {
    auto hw = at_post_wait(c.device);
    ASSERT_EQ(hw->ctx.step, TRIBL_DELAY) << c.device;
    hw->show(kSigBoot); // the monitor runs, POST never finishes
    EXPECT_EQ(hw->poll_signature(), c.polls) << c.device;
    EXPECT_EQ(hw->ctx.step, TRIBL_DONE);
    EXPECT_EQ(hw->ctx.error, TRIBL_ERR_POST);
    /* The POST area is captured for diagnosis. */
    hw->ctx.step = TRIBL_GET_POST;
    tri_boot(&hw->ctx);
    EXPECT_NE(hw->ctx.data, nullptr);
  }
}

TEST(SignatureWait, WrongVersionIsNoSignature)
{
  auto hw = at_post_wait(0x24);
  hw->show(kSigPost);
  tribltest::put_le32(hw->ram() + tribltest::kGc + 4, 0x10001);
  // Version 0x10001 instead of 0x10000 makes the signature count as absent, so the wait runs to
  // its full limit instead of failing early.
  EXPECT_EQ(hw->poll_signature(), 30);
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_POST);
}

TEST(SignatureWait, AreaOutsideRamFailsAtOnceByStage)
{
  auto hw = at_post_wait(0x24);
  // The offset 0x3FFF00 leaves just 0x100 bytes up to the end of the window. Such an area can
  // never become valid, so one poll is enough to fail.
  tribltest::put_le32(hw->ram() + 0x1000, 0x400000 - 0x100); // no room for the area
  EXPECT_EQ(hw->poll_signature(), 1);
  EXPECT_EQ(hw->ctx.error, TRIBL_ERR_POST);
}

TEST(SignatureWait, VqtPostTestsRamCapturesPostAndAsksForFep)
{
  auto hw = at_post_wait(0x1D);
  hw->show_post(0x800000, 0x1234, 60, 0x1400, 3);
  // Dirt inside the second tested range; the check below expects it replaced by the word's index,
  // 0x40000.
  hw->ram()[0x500000] = 0xEE;
  EXPECT_EQ(hw->poll_signature(), 1);
  ASSERT_EQ(hw->ctx.step, TRIBL_DL_FEP);
  EXPECT_STREQ(hw->ctx.name, "vqtf.bin");
  /* RAM 0x20000 .. 0x37FFFF and 0x400000 .. 0x77DFFB tested. */
  EXPECT_EQ(tribltest::le32(hw->ram() + 0x20000), 0u);
  // Indexes restart at 0 in each range, so the last word of the first range holds 0xD7FFF. The
  // POST area lies below 0x20000 and survives the test.
  EXPECT_EQ(tribltest::le32(hw->ram() + 0x37FFFC), 0x360000u / 4 - 1);
  EXPECT_EQ(tribltest::le32(hw->ram() + 0x500000), (0x500000u - 0x400000) / 4);
  EXPECT_EQ(tribltest::le32(hw->ram() + 0x380000), 0u);

  hw->ctx.step = TRIBL_GET_POST;
  tri_boot(&hw->ctx);
  auto *post = static_cast<tribl_post_t *>(hw->ctx.data);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(tribltest::le32(post->bytes + TRIBL_POST_MEMSIZE), 0x800000u);
  EXPECT_EQ(tribltest::le32(post->bytes + TRIBL_POST_E8), 0x1234u);
  EXPECT_EQ(tribltest::le32(post->bytes + TRIBL_POST_CHANNELS), 60u);
  /* Three entries, the third the end mark; nothing after it. */
  const uint8_t *e = post->bytes + TRIBL_POST_HEADER;
  EXPECT_EQ(tribltest::le32(e + 4), 0xA0u);
  EXPECT_EQ(tribltest::le32(e + 32 + 4), 0xA2u);
  EXPECT_EQ(e[32] | e[33] << 8, 0xFFFF);
  EXPECT_EQ(tribltest::le32(e + 48 + 4), 0u);
}

TEST(SignatureWait, SmallVqtRamTestRange)
{
  FakeHw hw(0x24); // 4 MB: RAM test from 0x20000 over (0x400000 - 0x82004 - 0xA0000)
  tri_boot(&hw.ctx);
  hw.run_to_download();
  hw.show_post(0x400000, 0, 8, 0x1400, 1);
  hw.poll_signature();
  ASSERT_EQ(hw.ctx.step, TRIBL_DL_FEP);
  // This comes to 0x2FDFF8, whose word holds index 0xB77FE; the range ends at 0x2FDFFC, so the
  // word 8 bytes further on must still be 0.
  uint32_t last = 0x20000 + 0x400000 - 0x82004 - 0xA0000 - 4;
  EXPECT_EQ(tribltest::le32(hw.ram() + (last & ~3u)), ((last & ~3u) - 0x20000) / 4);
  EXPECT_EQ(tribltest::le32(hw.ram() + (last & ~3u) + 8), 0u);
}

TEST(SignatureWait, FepSignatureEndsTheMachine)
{
  auto hw = at_post_wait(0x40);
  hw->show_post(0x200000, 0, 8, 0x1400, 1);
  hw->poll_signature();
  ASSERT_EQ(hw->ctx.step, TRIBL_DL_FEP);
  EXPECT_STREQ(hw->ctx.name, "fennixf.bin");
  // feed() numbers its chunks from 1 again, which the library accepts only if its last chunk
  // number was cleared after the POST image.
  hw->feed(tribltest::image(true, 16));
  hw->show(kSigFep);
  EXPECT_EQ(hw->poll_signature(), 1);
  EXPECT_EQ(hw->ctx.step, TRIBL_DONE);
  EXPECT_EQ(hw->ctx.error, 0u);
  EXPECT_EQ(hw->ctx.name[0], '\0');

  // The board lookup requires `data` to be null on entry and then puts its result there, so an
  // immediate second call is refused.
  hw->ctx.data = nullptr;
  hw->ctx.step = TRIBL_GET_BOARD;
  tri_boot(&hw->ctx);
  auto *b = static_cast<tribl_board_t *>(hw->ctx.data);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->device, 0x40);
  EXPECT_NE(b->ops->shutdown, nullptr);
  hw->ctx.step = TRIBL_GET_BOARD; // data not null: refused
  tri_boot(&hw->ctx);
  EXPECT_EQ(hw->ctx.error, TRIBL_PROTO_ERROR);
}

TEST(Steps, ShutdownReturnsTheTableAndFreesTheEntry)
{
  FakeHw hw(0x40);
  tri_boot(&hw.ctx);
  hw.run_to_download();
  // This lookup overwrites `data`, so the window table seen after the shutdown must come from the
  // library's own saved pointer.
  hw.ctx.step = TRIBL_RAM_10C0;
  tri_boot(&hw.ctx);
  EXPECT_EQ(hw.ctx.data, hw.ram() + 0x10C0);
  hw.ctx.step = TRIBL_SHUTDOWN;
  tri_boot(&hw.ctx);
  EXPECT_EQ(hw.ctx.step, TRIBL_DONE);
  EXPECT_EQ(hw.ctx.data, hw.bars);
  EXPECT_EQ(tribltest::be32(hw.regs() + 0x8158), 0x60u);
  // The lookup now fails because the shutdown has freed the entry. The destructor's later
  // unregistration therefore finds nothing to free.
  hw.ctx.step = TRIBL_GET_POST;
  tri_boot(&hw.ctx);
  EXPECT_EQ(hw.ctx.error, TRIBL_ERR_UNREGISTERED);
}

} // namespace
