/*
 * The download protocol between vkdxb and the daemon, and the boot failures it and the
 * images lead to: bad images, chunks out of order, files skipped, a missing or silent
 * daemon, signature waits that run out, and requests the "download" node refuses.
 */
#include <sys/ddi.h>

#include <cstring>

#include "vkdxb_harness.h"
#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/streamhead.h"

namespace vkdxbtest {
namespace {

/* Clock speed-ups of the tests that time a wait (the daemon's 60 seconds, the POST
 * polls): lower under the thread sanitizer, where the boot steps around the wait take
 * more real time and so more clock time. */
#ifdef VK_TSAN
constexpr double kDaemonWaitScale = 10;
constexpr double kPostWaitScale = 5;
#else
constexpr double kDaemonWaitScale = 200;
constexpr double kPostWaitScale = 20;
#endif

constexpr const char *kErrorHead = "WARNING: vkdxb: Error during firmware download to instance 0:";

class VkdxbDownload : public Vkdxb {
 protected:
  void SetUp() override
  {
    Vkdxb::SetUp();
    vkk::clock_set_timescale(10);
  }

  /* The console line after the error head of a failed boot, "" when there is none. */
  std::string boot_error() const
  {
    std::vector<std::string> lines = vkk::console_lines();
    int head = console_index(kErrorHead);
    return head >= 0 && size_t(head) + 1 < lines.size() ? lines[size_t(head) + 1] : "";
  }

  void expect_not_running(int instance)
  {
    EXPECT_EQ(attached(instance)->state, 1);
    EXPECT_EQ(polling(instance), nullptr);
  }
};

/* ---- Images the boot library refuses ------------------------------------------------- */

struct BadImageCase {
  const char *what;
  std::function<void(std::vector<uint8_t> &)> spoil; // applied to "vor2fep.bin"
  Daemon::Policy policy;
  const char *text;
};

TEST_F(VkdxbDownload, RefusedImagesFailTheBootWithTheirCode)
{
  const BadImageCase cases[] = {
      {"CRC field one bit off",
       [](std::vector<uint8_t> &f) { f[24] ^= 0x01; },
       {},
       "CRC check failed.\n"},
      {"image beyond the RAM window",
       [](std::vector<uint8_t> &f) {
         f[10] = 0x00; // page count 0x400 (little-endian): 2 + 1024 pages > 4 MB
         f[11] = 0x04;
       },
       {},
       "Code too big.\n"},
      {"file lost after two chunks",
       {},
       [](const Request &, int nth, Answer *a) {
         if (nth != 2)
           return false;
         a->len = -1;
         return true;
       },
       "A packet was received out of order.\n"},
  };
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  for (const BadImageCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto files = firmware();
    if (c.spoil)
      c.spoil(files["vor2fep.bin"]);
    start_daemon(c.policy, files);
    vkk::console_clear();
    EXPECT_EQ(boot_pass(), ENXIO);
    EXPECT_EQ(boot_error(), c.text);
    EXPECT_EQ(board(0)->images_started(), 0u);
    expect_not_running(0);
    stop_daemon();
  }
}

/* ---- Files the daemon cannot supply: the image is skipped ---------------------------- */

struct SkipCase {
  const char *what;
  bool have_file;
  int32_t first_len; // answer to the first GET; 0 with have_file: an empty file
};

TEST_F(VkdxbDownload, AnImageTheDaemonCannotSupplyIsSkipped)
{
  const SkipCase cases[] = {
      {"no such file", false, 0},
      {"empty file", true, 0},
      {"chunk of 769 bytes", true, VELK_DL_CHUNK_MAX + 1},
  };
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  for (const SkipCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto files = firmware();
    if (!c.have_file)
      files.erase("vor2fep.bin");
    else if (c.first_len == 0)
      files["vor2fep.bin"].clear();
    start_daemon(
        [&c](const Request &, int nth, Answer *a) {
          // The FEP signature wait that follows is long: let the clock run fast.
          vkk::clock_set_timescale(200);
          if (nth != 0 || c.first_len <= VELK_DL_CHUNK_MAX)
            return false;
          a->len = c.first_len;
          return true;
        },
        files);
    vkk::console_clear();
    EXPECT_EQ(boot_pass(), ENXIO);
    EXPECT_EQ(boot_error(), "FEP error.\n");
    ASSERT_EQ(daemon()->requests().size(), 1u);
    EXPECT_EQ(daemon()->requests()[0].name, "vor2fep.bin");
    EXPECT_EQ(board(0)->images_started(), 0u);
    stop_daemon();
    vkk::clock_set_timescale(10);
  }
}

/* ---- The daemon ------------------------------------------------------------------------ */

TEST_F(VkdxbDownload, WithoutADaemonTheBootFailsAfterSixtySeconds)
{
  vkk::clock_set_timescale(kDaemonWaitScale);
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  double start = vkk::clock_seconds();
  EXPECT_EQ(boot_pass(), ENXIO);
  double took = vkk::clock_seconds() - start;
  EXPECT_GE(console_index("WARNING: vkdxb: Firmware download to instance 0 failed: No daemon?"), 0);
  EXPECT_GE(took, 60.0);
  EXPECT_LT(took, 75.0);
  expect_not_running(0);
}

TEST_F(VkdxbDownload, ASilentDaemonIsAskedForTheSameChunkAgain)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon([](const Request &, int nth, Answer *a) {
    a->silent = nth == 0 || nth == 5;
    return a->silent;
  });
  EXPECT_EQ(boot_pass(), 0);
  std::vector<Request> r = daemon()->requests();
  ASSERT_GT(r.size(), 6u);
  EXPECT_EQ(r[0].chunk, 0u);
  EXPECT_EQ(r[1].chunk, 0u);
  EXPECT_EQ(r[5].chunk, 4u);
  EXPECT_EQ(r[6].chunk, 4u);
  EXPECT_EQ(r[7].chunk, 5u);
  EXPECT_EQ(polling(0), attached(0));
}

TEST_F(VkdxbDownload, ASetArrivingAfterItsWaitRanOutIsNotTakenForTheNextChunk)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon([](const Request &, int nth, Answer *a) {
    if (nth != 2)
      return false;
    a->late_ms = 1500; // the driver waits one second for it
    return true;
  });
  EXPECT_EQ(boot_pass(), 0);
  EXPECT_EQ(polling(0), attached(0));
  EXPECT_LT(console_index("CRC"), 0);
}

TEST_F(VkdxbDownload, DloadStartIsOpenOnlyOnceAtATime)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  start_daemon();
  vkk::StreamFile *first = nullptr;
  ASSERT_EQ(open_node(0x20001, &first), 0);
  EXPECT_EQ(open_node(0x20001), EBUSY);
  vkk::sh_close(first);
  // Closed again, the node runs a pass, which finds nothing left to boot.
  EXPECT_EQ(boot_pass(), ENXIO);
  EXPECT_EQ(console_count("Firmware downloaded"), 1);
}

/* ---- Signature waits ----------------------------------------------------------------------- */

struct PostWaitCase {
  uint16_t device, subsys;
  double polls; // one-second polls before the wait gives up
};

TEST_F(VkdxbDownload, APostSignatureThatNeverComesFailsAfterTheFamilysPolls)
{
  const PostWaitCase cases[] = {{0x24, 0x31, 30}, {0x40, 0x45, 90}};
  start_daemon();
  for (const PostWaitCase &c : cases) {
    SCOPED_TRACE(c.polls);
    vka::BoardFaults faults;
    faults.post_never_comes = true;
    ASSERT_EQ(attach(0, c.device, c.subsys, faults), 0);
    vkk::clock_set_timescale(kPostWaitScale);
    vkk::console_clear();
    double start = vkk::clock_seconds();
    EXPECT_EQ(boot_pass(), ENXIO);
    double took = vkk::clock_seconds() - start;
    EXPECT_EQ(boot_error(), "POST error.\n");
    EXPECT_GE(took, c.polls);
    EXPECT_LT(took, c.polls + 15);
    ASSERT_EQ(detach(0), 0);
    vkk::clock_set_timescale(10);
  }
}

/* ---- Requests the "download" node refuses ----------------------------------------------- */

TEST_F(VkdxbDownload, MalformedOrUnknownRequestsAreRefusedWithEinval)
{
  ASSERT_EQ(attach(0, 0x23, 0x61), 0);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open_node(0x20000, &sf), 0);
  const struct {
    const char *what;
    int cmd;
    int32_t len; // the SET's len word
    int size;    // bytes sent
  } cases[] = {
      {"unknown command", 0x64AC, 0, 16},
      {"GET without room for the answer", VELK_DLREQ_GET, 0, 8},
      {"SET shorter than its len", VELK_DLREQ_SET, 100, 4 + 99},
      {"SET without a len", VELK_DLREQ_SET, 0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char buf[sizeof(Dlchunk_t)] = {};
    std::memcpy(buf, &c.len, sizeof c.len);
    int len = 0, rval = 0;
    EXPECT_EQ(vkk::sh_ioctl_str(sf, c.cmd, 5, buf, c.size, sizeof buf, &len, &rval), EINVAL);
  }
  EXPECT_EQ(console_count("VELKras: unexpected ioctl in vkdxb_handle_download_ioctl()\n"), 1);
  vkk::sh_close(sf);
}

} // namespace
} // namespace vkdxbtest
