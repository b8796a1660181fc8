/*
 * The modem services: the node's minor number, the lmbd major from modinfo (run by its
 * absolute path without a shell, its answer range-checked), the temporary node in a
 * private directory, and the wait for a modem's answer on a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vq_modem.h"

namespace {

TEST(VqModem, MinorNumberOfBoardAndChannel)
{
  EXPECT_EQ(vq_minor(1, 16 + 3), 1101u);
  EXPECT_EQ(vq_minor(9, 0x1FF), (1u * 1024) + 0xFF * 4 + 1);
}

/* A modinfo stand-in: a script of `body`; the path of the script. */
std::string script(const std::string &name, const std::string &body)
{
  std::string path = std::string(::testing::TempDir()) + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

TEST(VqModem, MajorFromModinfoOnlyWhenValid)
{
  struct Case {
    const char *name;
    const char *body;
    int major;
  } cases[] = {
      {"mi_good", "echo 'lmbd 87 some text'", 87},
      {"mi_none", "echo 'no such module'", -1},
      {"mi_silent", "true", -1},
      {"mi_huge", "echo 99999999999999999999", -1},
      {"mi_wide", "echo 70000", -1},
  };
  for (const Case &c : cases) {
    std::string path = script(c.name, c.body);
    modinfo_path = path.c_str();
    EXPECT_EQ(lmbd_major(), c.major) << c.name;
  }
  modinfo_path = "/nonexistent/modinfo";
  EXPECT_EQ(lmbd_major(), -1);
  // The arguments reach the program as they are, never through a shell.
  std::string echo = script("mi_args", "echo \"$#:$1:$2\" > " + std::string(::testing::TempDir()) +
                                           "mi_args.out; echo 5");
  modinfo_path = echo.c_str();
  EXPECT_EQ(lmbd_major(), 5);
  std::ifstream in(std::string(::testing::TempDir()) + "mi_args.out");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "2:-g:lmbd");
  modinfo_path = "/usr/sbin/modinfo";
}

TEST(VqModem, TempNodeLivesInAPrivateDirectoryAndGoesWithIt)
{
  // The device root publishes the two numbers as the host does (vkdev/root_entries.h).
  std::string root = std::string(::testing::TempDir()) + "vq_root";
  std::filesystem::remove_all(root);
  ASSERT_TRUE(std::filesystem::create_directories(root + "/dev/devno"));
  ASSERT_EQ(symlink("/dev/null", (root + "/dev/devno/87:1101").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (root + "/dev/devno/87:1105").c_str()), 0);
  setenv("VELK_ROOT", root.c_str(), 1);
  std::string prefix = std::string(::testing::TempDir()) + "velk_lbtmp";
  std::string dir, path;
  struct stat null_st;
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  {
    TempNode a, b;
    ASSERT_TRUE(a.make(prefix.c_str(), "velk_lbtmp0", makedev(87, 1101)));
    ASSERT_TRUE(b.make(prefix.c_str(), "velk_lbtmp0", makedev(87, 1105)));
    EXPECT_NE(a.path(), b.path()); // the same name twice: two directories
    path = a.path();
    dir = path.substr(0, path.rfind('/'));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, null_st.st_rdev);
    TempNode c;
    EXPECT_FALSE(c.make(prefix.c_str(), "velk_lbtmp1", makedev(87, 1109))); // not served
    EXPECT_EQ(errno, ENXIO);
  }
  unsetenv("VELK_ROOT");
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

struct RespCase {
  const char *name;
  const char *sent;
  const char *expected;
  int size;
  int result;
  const char *buffer;
};

class VqResp : public ::testing::TestWithParam<RespCase> {};

TEST_P(VqResp, Answer)
{
  const RespCase &c = GetParam();
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(vq_set_modes(slave), 0);
  ASSERT_EQ(write(master, c.sent, std::strlen(c.sent)), ssize_t(std::strlen(c.sent)));
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(get_vq_resp(1, 1, c.size, c.expected, buffer, slave), c.result);
  if (c.size >= 1) {
    EXPECT_STREQ(buffer, c.buffer);
    EXPECT_EQ(buffer[c.size], '\0'); // the room for the terminating NUL
  }
  close(master);
  close(slave);
}

const RespCase kResp[] = {
    {"OkBetweenLineEnds", "\r\nOK\r\n", "OK", 32, 0, "OK"},
    {"SomethingElse", "ERROR\r\n", "OK", 32, 2, "ERROR\r\n"},
    {"Silence", "", "OK", 32, 1, ""},
    {"OnlyLineEnds", "\r\n\r\n", "OK", 32, 1, ""},
    {"BufferFullWithoutTheText", "ABCDEFG", "OK", 4, 2, "ABCD"},
    {"BufferFullEndingInTheText", "ABOK", "OK", 4, 0, "ABOK"},
    {"NoRoom", "OK", "OK", 0, -1, ""},
};

INSTANTIATE_TEST_SUITE_P(VqModem, VqResp, ::testing::ValuesIn(kResp),
                         [](const auto &p) { return std::string(p.param.name); });

void no_op(int) {}

/* A signal that does not end pmon (a new terminal size, say) interrupts the wait's read
 * (a tenth of the way into its second of silence): the wait goes on to its end. */
TEST(VqModem, AnswerWaitGoesOnAfterAnInterruptedRead)
{
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(vq_set_modes(slave), 0);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = no_op; // no SA_RESTART: the read returns with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval t{};
  t.it_value.tv_usec = 100000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &t, nullptr), 0);
  char buffer[33];
  EXPECT_EQ(get_vq_resp(1, 1, 32, "OK", buffer, slave), 1);
  sigaction(SIGALRM, &old, nullptr);
  close(master);
  close(slave);
}

} // namespace
