/*
 * The vq modems on real pseudo-terminals, reached through nodes made with dev_mknod in a
 * device root that publishes their numbers as the host does: the node is the modem's
 * terminal, numbers nobody serves are refused, a call between two ports, a close that
 * hangs up, and nothing of an earlier use left for the next.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <vkdev/dev.h>
#include <vkdev/root_entries.h>

#include "modem_client.h"
#include "stvelk.h"
#include "vq_modem_ports.h"

using legacytest::expect;
using legacytest::open_modem;
using legacytest::send;

namespace {

constexpr unsigned kMajor = 40;
constexpr unsigned kBoard = 1;

class ModemPorts : public ::testing::Test {
 protected:
  void SetUp() override
  {
    root_ = std::string(::testing::TempDir()) + "vqports_XXXXXX";
    ASSERT_NE(mkdtemp(root_.data()), nullptr);
    std::vector<std::vector<vklegacy::VqModemPort>> boards(kBoard + 1);
    boards[kBoard] = {{0, 16, {}}, {0, 17, {}}};
    std::string error;
    ASSERT_TRUE(ports_.start(boards, &error)) << error;
    ASSERT_EQ(mkdir((root_ + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/dev/devno").c_str(), 0755), 0);
    for (const auto& s : ports_.served()) {
      std::string entry = vkdev::device_number_entry(kMajor, lmbd_minor(s.board, s.channel));
      ASSERT_EQ(symlink(s.slave.c_str(), (root_ + "/" + entry).c_str()), 0);
    }
    setenv("VELK_ROOT", root_.c_str(), 1);
  }

  void TearDown() override
  {
    for (int fd : fds_)
      dev_close(fd);
    ports_.stop();
    unsetenv("VELK_ROOT");
    std::string rm = "rm -rf " + root_;
    ASSERT_EQ(system(rm.c_str()), 0);
  }

  /* Makes the node of `channel` and opens it; -1 on failure. */
  int open_channel(unsigned channel)
  {
    std::string path = root_ + "/node" + std::to_string(channel);
    if (access(path.c_str(), F_OK) != 0 &&
        dev_mknod(path.c_str(), S_IFCHR | 0600, makedev(kMajor, lmbd_minor(kBoard, channel))) != 0)
      return -1;
    int fd = open_modem(path);
    if (fd >= 0)
      fds_.push_back(fd);
    return fd;
  }

  void close_fd(int fd)
  {
    std::erase(fds_, fd);
    dev_close(fd);
  }

  std::string root_;
  vklegacy::VqModemPorts ports_;
  std::vector<int> fds_;
};

TEST_F(ModemPorts, NodeOpensTheModemAsATerminal)
{
  int fd = open_channel(16);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(isatty(fd));
  ASSERT_TRUE(send(fd, "\rAT&F\r"));
  EXPECT_EQ(expect(fd, "OK\r\n"), "\rAT&F\r\r\nOK\r\n");
}

TEST_F(ModemPorts, NodesOfNumbersNobodyServesAreRefused)
{
  struct Case {
    const char* what;
    mode_t mode;
    dev_t dev;
    bool existing;
    int error;
  } cases[] = {
      {"unserved minor", S_IFCHR | 0600, makedev(kMajor, lmbd_minor(kBoard, 18)), false, ENXIO},
      {"unserved major", S_IFCHR | 0600, makedev(kMajor + 1, lmbd_minor(kBoard, 16)), false, ENXIO},
      {"block node", S_IFBLK | 0600, makedev(kMajor, lmbd_minor(kBoard, 16)), false, EINVAL},
      {"name taken", S_IFCHR | 0600, makedev(kMajor, lmbd_minor(kBoard, 16)), true, EEXIST},
  };
  for (const Case& c : cases) {
    std::string path = root_ + "/refused";
    unlink(path.c_str());
    if (c.existing) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    errno = 0;
    EXPECT_EQ(dev_mknod(path.c_str(), c.mode, c.dev), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    if (c.existing)
      rmdir(path.c_str());
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, false) << c.what;
  }
}

TEST_F(ModemPorts, CallCarriesDataAndACloseHangsUp)
{
  int a = open_channel(16), b = open_channel(17);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int fd : {a, b}) {
    ASSERT_TRUE(send(fd, "\rATE0\r"));
    ASSERT_EQ(expect(fd, "OK\r\n"), "\rATE0\r\r\nOK\r\n");
  }
  ASSERT_TRUE(send(a, "\rATD\r"));
  ASSERT_TRUE(send(b, "\rATA\r"));
  EXPECT_EQ(expect(a, "CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
  EXPECT_EQ(expect(b, "CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
  std::string data(128, 'A');
  ASSERT_TRUE(send(a, data));
  EXPECT_EQ(expect(b, data), data);
  close_fd(a);
  EXPECT_EQ(expect(b, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(ModemPorts, NextUserFindsNothingOfTheLast)
{
  int a = open_channel(16), b = open_channel(17);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(send(a, "\rAT\r"));
  // The answer is written in one piece: once it can be read it is all there, unread.
  pollfd p{a, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, int(std::chrono::milliseconds(legacytest::kBound).count())), 1);
  int waiting = 0;
  ASSERT_EQ(ioctl(a, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, int(std::string("\rAT\r\r\nOK\r\n").size()));
  close_fd(a);
  // An answer on the other port: the server has seen the close before it read the command.
  ASSERT_TRUE(send(b, "\rAT\r"));
  ASSERT_EQ(expect(b, "OK\r\n"), "\rAT\r\r\nOK\r\n");
  a = open_channel(16);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(send(a, "\rATI\r"));
  EXPECT_EQ(expect(a, "ERROR\r\n"), "\rATI\r\r\nERROR\r\n");
}

}  // namespace
