/*
 * The serial ports end to end across processes: a vkhost started with --boot on vkdxb and
 * vkasy, the multiport serial board's lines wired with --line, and this program writing and
 * reading vkasy's nodes through platform/dev. Every wait is a poll within the test kit's
 * bound, with the clock running fast.
 */
#include <vkdev/dev.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"
#include "svr4_termios.h"
#include "vkasy_data_pipe.h"

namespace hosttest {
namespace {

using vkasytest::pattern;

constexpr int kSerialBoard = 3;  // the multiport serial board of the default bus
constexpr int kBoundMs = int(std::chrono::milliseconds(kBound).count());

/* The cu node of `port` (from 0) of the multiport serial board. */
std::string cu_node(int port)
{
  char name[32];
  std::snprintf(name, sizeof name, "/dev/vkrasd%02d,cu", port + 1);
  return name;
}

/* One direction of data: `out` written to wfd, what arrives on rfd collected in `in`. */
struct Flow {
  Flow(int w, int r, std::vector<uint8_t> data, size_t n)
      : wfd(w), rfd(r), out(std::move(data)), want(n)
  {
  }

  int wfd;
  int rfd;
  std::vector<uint8_t> out;
  size_t want;  // bytes to collect on rfd
  size_t sent = 0;
  std::vector<uint8_t> in;

  bool done() const { return sent == out.size() && in.size() >= want; }
};

/*
 * Moves the flows on with one poll loop: writes what each may still send, and reads (when
 * `reading`) what arrives. True once every flow is done; false when nothing moved for
 * `idle_ms` or a call failed.
 */
bool pump(std::vector<Flow*> flows, bool reading, int idle_ms = kBoundMs)
{
  for (;;) {
    std::vector<pollfd> fds;
    for (Flow* f : flows) {
      fds.push_back({f->wfd, short(f->sent < f->out.size() ? POLLOUT : 0), 0});
      fds.push_back({f->rfd, short(reading && f->in.size() < f->want ? POLLIN : 0), 0});
    }
    if (std::all_of(flows.begin(), flows.end(), [](Flow* f) { return f->done(); }))
      return true;
    int n = dev_poll(fds.data(), fds.size(), idle_ms);
    if (n <= 0)
      return false;
    for (size_t i = 0; i < flows.size(); i++) {
      Flow* f = flows[i];
      if (fds[2 * i].revents & POLLOUT) {
        ssize_t w = dev_write(f->wfd, f->out.data() + f->sent, f->out.size() - f->sent);
        if (w < 0 && errno != EAGAIN)
          return false;
        f->sent += size_t(std::max<ssize_t>(w, 0));
      }
      if (fds[2 * i + 1].revents & POLLIN) {
        uint8_t buf[8192];
        ssize_t r = dev_read(f->rfd, buf, sizeof buf);
        if (r < 0 && errno != EAGAIN)
          return false;
        f->in.insert(f->in.end(), buf, buf + std::max<ssize_t>(r, 0));
      }
      if ((fds[2 * i].revents | fds[2 * i + 1].revents) & (POLLERR | POLLHUP | POLLNVAL))
        return false;
    }
  }
}

/* A host with the default boards booted and `lines` wired on the multiport serial board. */
class SerialNodesTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& lines, const std::vector<std::string>& more = {})
  {
    std::vector<std::string> extra = {"--boot", "--timescale", "20"};
    extra.insert(extra.end(), more.begin(), more.end());
    for (const std::string& l : lines) {
      extra.push_back("--line");
      extra.push_back(std::to_string(kSerialBoard) + ":" + l);
    }
    host_ = std::make_unique<HostProcess>(extra,
                                          std::vector<std::string>{VKDXB_PATH, VKASY_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("Firmware downloaded to board " + std::to_string(kSerialBoard)));
  }

  /* Opens the cu node of `port` without waiting for carrier, raw at 230400 with CLOCAL. */
  int open_port(int port)
  {
    int fd = dev_open(cu_node(port).c_str(), O_RDWR | O_NONBLOCK | O_NDELAY);
    EXPECT_GE(fd, 0) << cu_node(port) << ": " << std::strerror(errno);
    if (fd < 0)
      return fd;
    fds_.push_back(fd);
    svr4_termios_t t{};
    t.c_cflag = (4 | SVR4_CBAUDEXT) | SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;  // 230400
    strioctl s{SVR4_TCSETS, 0, int(sizeof t), reinterpret_cast<char*>(&t)};
    EXPECT_EQ(dev_ioctl(fd, I_STR, &s), 0) << std::strerror(errno);
    return fd;
  }

  void TearDown() override
  {
    for (int fd : fds_)
      dev_close(fd);
    if (HasFailure() && host_) {
      for (const std::string& l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
    }
  }

  std::unique_ptr<HostProcess> host_;
  std::vector<int> fds_;
};

TEST_F(SerialNodesTest, AMegabyteComesBackThroughALoopbackPlugByteForByte)
{
  ASSERT_NO_FATAL_FAILURE(start({"0=loopback"}));
  int fd = open_port(0);
  ASSERT_GE(fd, 0);
  Flow f{fd, fd, pattern(1 << 20, 1), 1 << 20};
  ASSERT_TRUE(pump({&f}, true)) << f.sent << " sent, " << f.in.size() << " back";
  EXPECT_TRUE(f.in == f.out);
}

/* With the module variable vkasy_liquor_chan set at load, a port's open asks the adapter
 * for a "LIQUOR" channel, which binds the lowest port without a terminal session: the
 * data written on port 3's node comes back through the loopback plug of port 1. */
TEST_F(SerialNodesTest, ALiquorChannelThroughTheModuleVariable)
{
  ASSERT_NO_FATAL_FAILURE(start({"0=loopback"}, {"--set", "vkasy:vkasy_liquor_chan=1"}));
  int fd = open_port(2);
  ASSERT_GE(fd, 0);
  Flow f{fd, fd, pattern(64 << 10, 4), 64 << 10};
  ASSERT_TRUE(pump({&f}, true)) << f.sent << " sent, " << f.in.size() << " back";
  EXPECT_TRUE(f.in == f.out);
}

/* A program sets and reads a port's modes the ordinary way, with the plain requests and a
 * pointer to the record (or the value itself), as under the system's line discipline. */
TEST_F(SerialNodesTest, ModesSetAndReadWithThePlainTerminalRequests)
{
  ASSERT_NO_FATAL_FAILURE(start({"1=loopback"}));
  int fd = open_port(1);
  ASSERT_GE(fd, 0);
  svr4_termios_t set{};
  set.c_cflag = SVR4_B9600 | SVR4_CS8 | SVR4_PARENB | SVR4_CREAD | SVR4_CLOCAL;
  set.c_cc[SVR4_VSTART] = 0x11;
  set.c_cc[SVR4_VSTOP] = 0x13;
  for (int cmd : {SVR4_TCSETS, SVR4_TCSETSW, SVR4_TCSETSF}) {
    ASSERT_EQ(dev_ioctl(fd, cmd, &set), 0) << cmd << ": " << std::strerror(errno);
    svr4_termios_t got{};
    ASSERT_EQ(dev_ioctl(fd, SVR4_TCGETS, &got), 0) << std::strerror(errno);
    EXPECT_EQ(got.c_cflag & ~SVR4_CIBAUD, set.c_cflag) << cmd;  // CIBAUD: the output speed
  }
  svr4_termio_t old{};
  ASSERT_EQ(dev_ioctl(fd, SVR4_TCGETA, &old), 0) << std::strerror(errno);
  EXPECT_EQ(old.c_cflag, uint16_t(set.c_cflag));
  old.c_cflag = uint16_t(SVR4_B9600 | SVR4_CS8 | SVR4_CSTOPB | SVR4_CREAD | SVR4_CLOCAL);
  ASSERT_EQ(dev_ioctl(fd, SVR4_TCSETA, &old), 0) << std::strerror(errno);
  svr4_termios_t got{};
  ASSERT_EQ(dev_ioctl(fd, SVR4_TCGETS, &got), 0);
  EXPECT_EQ(got.c_cflag & 0xFFFF, old.c_cflag);
  for (auto [cmd, value] : {std::pair{SVR4_TCFLSH, SVR4_TCIOFLUSH}, {SVR4_TCXONC, SVR4_TCOON},
                            {SVR4_TCSBRK, 1}})
    EXPECT_EQ(dev_ioctl(fd, cmd, reinterpret_cast<void*>(intptr_t(value))), 0) << cmd;
  /* A record the program does not have is its fault, not the port's. */
  EXPECT_EQ(dev_ioctl(fd, SVR4_TCSETS, reinterpret_cast<void*>(intptr_t(8))), -1);
  EXPECT_EQ(errno, EFAULT);
  /* Data still flows with the new modes. */
  Flow f{fd, fd, pattern(4096, 9), 4096};
  ASSERT_TRUE(pump({&f}, true));
  EXPECT_TRUE(f.in == f.out);
}

TEST_F(SerialNodesTest, ANullModemPairCarriesDataBothWaysAtOnce)
{
  ASSERT_NO_FATAL_FAILURE(start({"2=null:5"}));
  int a = open_port(2);
  int b = open_port(5);
  ASSERT_TRUE(a >= 0 && b >= 0);
  Flow ab{a, b, pattern(256 << 10, 2), 256 << 10};
  Flow ba{b, a, pattern(256 << 10, 3), 256 << 10};
  ASSERT_TRUE(pump({&ab, &ba}, true)) << ab.in.size() << " and " << ba.in.size() << " across";
  EXPECT_TRUE(ab.in == ab.out);
  EXPECT_TRUE(ba.in == ba.out);
}

TEST_F(SerialNodesTest, DataKeepsFlowingAfterManyFlushes)
{
  ASSERT_NO_FATAL_FAILURE(start({"0=loopback"}));
  int fd = open_port(0);
  ASSERT_GE(fd, 0);
  // Each round leaves data on its way in both directions and flushes it; any data or
  // credits the flushes lose would stall the port.
  for (int round = 0; round < 200; round++) {
    Flow f{fd, fd, pattern(600, uint8_t(round)), 0};
    ASSERT_TRUE(pump({&f}, false)) << "round " << round;
    ASSERT_EQ(dev_ioctl(fd, SVR4_TCFLSH, SVR4_TCIOFLUSH), 0) << std::strerror(errno);
  }
  // Bytes already on the line at the last flush may still come back ahead of the new data.
  Flow f{fd, fd, pattern(64 << 10, 0xA5), 64 << 10};
  ASSERT_TRUE(pump({&f}, true));
  while (!std::equal(f.out.rbegin(), f.out.rend(), f.in.rbegin())) {
    f.want = f.in.size() + 1;
    ASSERT_TRUE(pump({&f}, true)) << f.in.size() << " bytes back, not ending with the data";
  }
}

TEST_F(SerialNodesTest, AReaderThatStopsHoldsTheWriterBackAndLosesNothing)
{
  ASSERT_NO_FATAL_FAILURE(start({"0=loopback"}));
  int fd = open_port(0);
  ASSERT_GE(fd, 0);
  Flow f{fd, fd, pattern(512 << 10, 4), 512 << 10};
  // Not reading: once every buffer on the way is full the writer can send no more.
  EXPECT_FALSE(pump({&f}, false, 1000));
  EXPECT_LT(f.sent, f.out.size());
  ASSERT_TRUE(pump({&f}, true)) << f.sent << " sent, " << f.in.size() << " back";
  EXPECT_TRUE(f.in == f.out);
}

}  // namespace
}  // namespace hosttest
