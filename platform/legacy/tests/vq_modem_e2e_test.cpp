/*
 * The vq modems of vkhost --boot --legacy as pmon reaches them: modinfo gives lmbd's major
 * number, dev_mknod makes the nodes of two ports of the PZ's M8vq module from it, and the
 * pair test's dialogue runs through them; the fixture's knobs reach the modems.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <vkdev/dev.h>

#include "host_process.h"
#include "modem_client.h"
#include "stvelk.h"

using legacytest::expect;
using legacytest::open_modem;
using legacytest::send;

namespace {

// Drives modinfo, device nodes and modem dialogues against one running host. The suite starts the
// host once and its tests share it, while each test makes its own directory of nodes and closes
// its own descriptors. A port is reached in steps: modinfo prints the major number, makedev joins
// it to the minor of board and channel, dev_mknod makes the node and open_modem opens it. From
// there the tests send a command and compare everything read up to the expected ending.
constexpr unsigned kPz = 3;  // the PZ among the lmbd boards of the fixture

struct Outcome {
  int status;
  std::string output;
};

/* modinfo with `args`, its standard output and error together. */
Outcome modinfo(const std::string& args)
{
  std::string cmd = std::string(MODINFO_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Outcome r{-1, ""};
  if (p == nullptr)
    return r;
  char buf[256];
  // Reading to the end of the output before pclose keeps modinfo from blocking on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    r.output.append(buf, n);
  int st = pclose(p);
  // -1 stands for a popen that failed and for a shell that did not exit normally, so it differs
  // from each status the tests expect.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class VqModemE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    host_ = std::make_unique<hosttest::HostProcess>(
        std::vector<std::string>{"--boot", "--timescale", "10", "--legacy", LEGACY_FIXTURE},
        std::vector<std::string>{VKDXB_PATH, VKASY_PATH});
    ASSERT_TRUE(host_->ready());
    // The tests need the boot pass finished, not just a ready host, so the suite waits for its
    // message as well.
    ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  }
  static void TearDownTestSuite() { host_.reset(); }

  void SetUp() override
  {
    // A host that failed to start, or is no longer ready, fails the test here before any node is
    // made.
    ASSERT_TRUE(host_ && host_->ready());
    dir_ = std::string(::testing::TempDir()) + "velk_lbtmpXXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }

  void TearDown() override
  {
    // The host outlives the test, so a descriptor left open would still hold its port when the
    // next test runs.
    for (int fd : fds_)
      dev_close(fd);
    std::filesystem::remove_all(dir_);
  }

  /* lmbd's major number as modinfo gives it; -1 when it gives none. */
  static int lmbd_major()
  {
    Outcome r = modinfo("-g lmbd");
    return r.status == 0 ? std::atoi(r.output.c_str()) : -1;
  }

  /* Makes the node of the PZ's channel `channel` as pmon does and opens it. */
  int open_port(unsigned channel)
  {
    // The name depends on the channel alone, so a test can open each channel once: 16 gives
    // velk_lbtmp16, and a second dev_mknod would find the name taken.
    std::string path = dir_ + "/velk_lbtmp" + std::to_string(channel);
    dev_t dev = makedev(unsigned(lmbd_major()), lmbd_minor(kPz, channel));
    if (dev_mknod(path.c_str(), S_IFCHR | 0600, dev) != 0)
      return -1;
    int fd = open_modem(path);
    if (fd >= 0)
      fds_.push_back(fd);
    return fd;
  }

  static std::unique_ptr<hosttest::HostProcess> host_;
  std::string dir_;
  std::vector<int> fds_;
};

std::unique_ptr<hosttest::HostProcess> VqModemE2E::host_;

TEST_F(VqModemE2E, ModinfoGivesTheMajorOfLoadedDriversOnly)
{
  int major = lmbd_major();
  ASSERT_GT(major, 0);
  // The modem ports' numbers are lmbd's.
  std::string first = std::to_string(major) + ":" + std::to_string(lmbd_minor(kPz, 16));
  struct stat st;
  // lstat looks at the entry itself, so this checks that the number is published and not what the
  // entry leads to.
  EXPECT_EQ(lstat((host_->root() + "/dev/devno/" + first).c_str(), &st), 0) << first;
  struct Case {
    const char* args;
    int status;
    const char* output;
  } cases[] = {
      {"-g lmxx", 1, "modinfo: lmxx: no such module loaded\n"},
      {"-g", 2, "usage: modinfo -g DRIVER\n"},
      {"-x lmbd", 2, "usage: modinfo -g DRIVER\n"},
  };
  for (const Case& c : cases) {
    Outcome r = modinfo(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.output, c.output) << c.args;
  }
  EXPECT_EQ(modinfo("-g lmbd").output, std::to_string(major) + "\n");
}

TEST_F(VqModemE2E, PairTestDialogueThroughNodesMadeFromTheMajor)
{
  int a = open_port(16), b = open_port(17);
  ASSERT_GE(a, 0) << std::strerror(errno);
  ASSERT_GE(b, 0) << std::strerror(errno);
  // The leading CR ends an empty line, which gets no answer. Echo is still on while ATE0 is typed,
  // so that command comes back before its OK; the ATS64 line after it does not.
  for (int fd : {a, b}) {
    ASSERT_TRUE(send(fd, "\rAT&F\r"));
    EXPECT_EQ(expect(fd, "OK\r\n"), "\rAT&F\r\r\nOK\r\n");
    ASSERT_TRUE(send(fd, "\rATE0\r"));
    EXPECT_EQ(expect(fd, "OK\r\n"), "\rATE0\r\r\nOK\r\n");
    ASSERT_TRUE(send(fd, "\rATS64=10X3&D2\r"));
    EXPECT_EQ(expect(fd, "OK\r\n"), "\r\nOK\r\n");
  }
  ASSERT_TRUE(send(a, "\rATD\r"));
  ASSERT_TRUE(send(b, "\rATA\r"));
  EXPECT_EQ(expect(a, "CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
  EXPECT_EQ(expect(b, "CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
  const std::string data(128, 'A');
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}, std::pair{a, b}}) {
    ASSERT_TRUE(send(from, data));
    EXPECT_EQ(expect(to, data), data);
  }
  for (int fd : {a, b}) {
    // The escape returns a port to command mode but keeps the call, which is why b still gets NO
    // CARRIER when a sends ATZ below.
    ASSERT_TRUE(send(fd, "+++"));
    EXPECT_EQ(expect(fd, "OK\r\n"), "\r\nOK\r\n");
  }
  ASSERT_TRUE(send(a, "\rATZ\r"));
  EXPECT_EQ(expect(a, "OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(expect(b, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  ASSERT_TRUE(send(b, "\rATZ\r"));
  EXPECT_EQ(expect(b, "OK\r\n"), "\r\nOK\r\n");
}

TEST_F(VqModemE2E, FixtureKnobsReachTheModems)
{
  struct Case {
    unsigned channel;
    const char* answer;
  } cases[] = {
      {16, "\rAT-V-N\r\r\nIE02069\r\n01.05\r\n\r\nOK\r\n"},
      {18, "\rAT-V-N\r\r\nIE02069\r\n02.00\r\n\r\nOK\r\n"},
      {20, "\rAT-V-N\r\r\nI34A2038\r\n01.05\r\n\r\nOK\r\n"},
  };
  // The three channels differ in chipset or version, so knobs that reached the wrong port would
  // show in the answer.
  for (const Case& c : cases) {
    int fd = open_port(c.channel);
    ASSERT_GE(fd, 0) << c.channel;
    ASSERT_TRUE(send(fd, "\rAT-V-N\r"));
    EXPECT_EQ(expect(fd, "OK\r\n"), c.answer) << c.channel;
  }
}

}  // namespace
