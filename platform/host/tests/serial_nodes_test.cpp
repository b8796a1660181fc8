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
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_process.h"
#include "serial_flow.h"
#include "stvelk.h"
#include "svr4_termios.h"
#include "vkasy_data_pipe.h"

namespace hosttest {
namespace {

using vkasytest::pattern;

/* A node of `port` (from 0) of the multiport serial board: "cu", "tty" or "lp". */
std::string port_node(int port, const char* kind)
{
  char name[32];
  std::snprintf(name, sizeof name, "/dev/vkrasd%02d,%s", port + 1, kind);
  return name;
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
    host_ = std::make_unique<HostProcess>(extra, std::vector<std::string>{VKDXB_PATH, VKASY_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("Firmware downloaded to board " + std::to_string(kSerialBoard)));
  }

  /* Opens the cu node of `port` without waiting for carrier, raw at 230400 with CLOCAL. */
  int open_port(int port)
  {
    return open_node(cu_node(port), O_RDWR | O_NONBLOCK | O_NDELAY, kRaw230400);
  }

  /* Opens `node` with `oflag` and sets the control modes `cflag`; the test closes it at
   * its end unless it takes it over (forget). */
  int open_node(const std::string& node, int oflag, uint32_t cflag)
  {
    int fd = dev_open(node.c_str(), oflag);
    EXPECT_GE(fd, 0) << node << ": " << std::strerror(errno);
    if (fd < 0)
      return fd;
    fds_.push_back(fd);
    set_cflag(fd, cflag);
    return fd;
  }

  static void set_cflag(int fd, uint32_t cflag)
  {
    svr4_termios_t t{};
    t.c_cflag = cflag;
    EXPECT_EQ(istr(fd, SVR4_TCSETS, &t, sizeof t), 0) << std::strerror(errno);
  }

  /* An I_STR request with `len` bytes at `buf`, which takes the answer. */
  static int istr(int fd, int cmd, void* buf, size_t len)
  {
    strioctl s{cmd, 0, int(len), static_cast<char*>(buf)};
    return dev_ioctl(fd, I_STR, &s);
  }

  void forget(int fd) { std::erase(fds_, fd); }

  static constexpr uint32_t kRaw230400 = (4 | SVR4_CBAUDEXT) | SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;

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
  for (auto [cmd, value] :
       {std::pair{SVR4_TCFLSH, SVR4_TCIOFLUSH}, {SVR4_TCXONC, SVR4_TCOON}, {SVR4_TCSBRK, 1}})
    EXPECT_EQ(dev_ioctl(fd, cmd, reinterpret_cast<void*>(intptr_t(value))), 0) << cmd;
  /* A record the program does not have is its fault, not the port's. */
  EXPECT_EQ(dev_ioctl(fd, SVR4_TCSETS, reinterpret_cast<void*>(intptr_t(8))), -1);
  EXPECT_EQ(errno, EFAULT);
  /* Data still flows with the new modes. */
  Flow f{fd, fd, pattern(4096, 9), 4096};
  ASSERT_TRUE(pump({&f}, true));
  EXPECT_TRUE(f.in == f.out);
}

/* vkdxb's port status, read again and again while a program changes the port's modes, is
 * one whole setting each time; and the host ends cleanly, which under the thread sanitizer
 * means that the status and the modes' writer never raced. */
TEST_F(SerialNodesTest, PortStatusReadWhileTheModesChangeIsOneWholeSetting)
{
  ASSERT_NO_FATAL_FAILURE(start({}));
  int fd = open_port(0);
  ASSERT_GE(fd, 0);
  int info = dev_open("/dev/VELKras/info0", O_RDWR);
  ASSERT_GE(info, 0) << std::strerror(errno);
  struct Setting {
    uint32_t iflag, oflag, cflag;
  };
  const Setting settings[] = {
      {0, 0, kRaw230400},
      {SVR4_ICRNL | SVR4_ISTRIP, SVR4_OPOST | SVR4_ONLCR, kRaw230400 | SVR4_CSTOPB},
  };
  std::atomic<bool> done{false};
  auto writer = std::async(std::launch::async, [&] {
    int error = 0;
    for (int i = 0; i < 400 && error == 0; i++) {
      svr4_termios_t t{};
      t.c_iflag = settings[i % 2].iflag;
      t.c_oflag = settings[i % 2].oflag;
      t.c_cflag = settings[i % 2].cflag;
      error = istr(fd, SVR4_TCSETS, &t, sizeof t) == 0 ? 0 : errno;
    }
    done = true;
    return error;
  });
  int reads = 0;
  for (; !done; reads++) {
    Dxbstat_t st{};
    st.info_brd = kSerialBoard;
    ASSERT_EQ(istr(info, VELK_GETSTAT, &st, sizeof st), 0) << std::strerror(errno);
    bool whole = std::any_of(std::begin(settings), std::end(settings), [&](const Setting& s) {
      return st.info_iflag == s.iflag && st.info_oflag == s.oflag &&
             st.info_cflag == (s.cflag & 0xFFFF);
    });
    ASSERT_TRUE(whole) << std::hex << st.info_iflag << " " << st.info_oflag << " " << st.info_cflag;
  }
  int error = writer.get();
  EXPECT_EQ(error, 0) << std::strerror(error);
  EXPECT_GT(reads, 0);
  dev_close(info);
  forget(fd);
  dev_close(fd);
  EXPECT_EQ(host_->stop(), 0);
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

/* ---- Sessions: close, dial-in behind dial-out, frames, the lp node's options ------------- */

constexpr uint32_t kRaw = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;
constexpr uint32_t kB110 = 3;
constexpr uint32_t kB38400 = 15;
constexpr uint32_t kB921600 = 7 | SVR4_CBAUDEXT;

void no_op_handler(int) {}

/* Signals sent to the test's threads interrupt their host calls without ending the
 * process. */
void catch_sigusr1()
{
  struct sigaction sa = {};
  sa.sa_handler = no_op_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
}

/* Writes all of `data` to fd (blocking) and then closes it, on a thread of its own; the
 * close's result is the future's (0, or the errno of a failed close), -2 a failed write. */
struct WriteAndClose {
  WriteAndClose(int fd, const std::vector<uint8_t>& data)
  {
    task = std::async(std::launch::async, [this, fd, &data] {
      thread = pthread_self();
      size_t sent = 0;
      while (sent < data.size()) {
        ssize_t w = dev_write(fd, data.data() + sent, data.size() - sent);
        if (w < 0)
          return -2;
        sent += size_t(w);
      }
      closing = true;
      int rc = dev_close(fd);
      return rc == 0 ? 0 : rc == -1 ? errno : -3;
    });
  }

  std::future<int> task;
  std::atomic<bool> closing{false};
  pthread_t thread{};
};

class SerialSessionTest;

/* One case: the wiring of the multiport serial board and what runs against it. */
struct SessionCase {
  const char* name;
  std::vector<std::string> lines;
  void (SerialSessionTest::*run)(const SessionCase& c);
  uint32_t speed;  // close cases: the writer's speed; dial-in cases: 1 with HUPCL
  size_t bytes;    // close cases: bytes written; dial-in cases: unread input left behind
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
  *os << c.name;
}

class SerialSessionTest : public SerialNodesTest,
                          public ::testing::WithParamInterface<SessionCase> {
 public:
  /* Output queued at close reaches the peer, every byte in order: the close waits. */
  void close_drains(const SessionCase& c)
  {
    int w = open_node(cu_node(1), O_RDWR, c.speed | kRaw);
    int r = open_port(2);
    ASSERT_TRUE(w >= 0 && r >= 0);
    forget(w);
    std::vector<uint8_t> data = pattern(c.bytes, 7);
    WriteAndClose wc(w, data);
    Flow in{r, r, {}, data.size()};
    EXPECT_TRUE(pump({&in}, true)) << in.in.size() << " of " << data.size() << " arrived";
    EXPECT_EQ(wc.task.get(), 0);
    EXPECT_TRUE(in.in == data);
  }

  /* A close that a signal interrupts while it drains flushes the rest and fails with EINTR;
   * the descriptor is closed, and the port works again afterwards. */
  void close_interrupted(const SessionCase& c)
  {
    catch_sigusr1();
    int w = open_node(cu_node(1), O_RDWR, c.speed | kRaw);
    int r = open_port(2);
    ASSERT_TRUE(w >= 0 && r >= 0);
    forget(w);
    // Written in pieces of 64 KB, the last of which is still in the driver at the close.
    std::vector<uint8_t> data = pattern(c.bytes, 9);
    WriteAndClose wc(w, data);
    Flow in{r, r, {}, 0};
    while (!wc.closing) {
      in.want = in.in.size() + 1;
      ASSERT_TRUE(pump({&in}, true)) << "the writer stalled at " << in.in.size();
    }
    // The close is draining the output: more keeps arriving than the adapter held.
    in.want = in.in.size() + 4 * 4096;
    ASSERT_TRUE(pump({&in}, true)) << "no output after the close began: " << in.in.size();
    while (wc.task.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      pthread_kill(wc.thread, SIGUSR1);
      in.want = in.in.size() + 1;
      (void)pump({&in}, true, 20);
    }
    EXPECT_EQ(wc.task.get(), EINTR);
    in.want = data.size();
    EXPECT_FALSE(pump({&in}, true, 1000));
    EXPECT_LT(in.in.size(), data.size()) << "the interrupted close sent everything";
    EXPECT_TRUE(std::equal(in.in.begin(), in.in.end(), data.begin()));
    expect_closed(w);
    reopen_carries(r);
  }

  /* A close whose drain stalls (the peer reads nothing, so nothing moves for 15 seconds)
   * flushes the rest and fails with EIO; the descriptor is closed, the port works again. */
  void close_stalled(const SessionCase& c)
  {
    int w = open_node(cu_node(1), O_RDWR | O_NONBLOCK, c.speed | kRaw);
    int r = open_port(2);
    ASSERT_TRUE(w >= 0 && r >= 0);
    forget(w);
    std::vector<uint8_t> data = pattern(c.bytes, 14);
    Flow unread{w, r, data, 0};
    // Not read: once every buffer on the way is full the writer can send no more.
    EXPECT_FALSE(pump({&unread}, false, 1000));
    ASSERT_LT(unread.sent, data.size()) << "nothing holds the writer back";
    // The last close is a blocking descriptor's, so that it waits for the output.
    int last = dev_open(cu_node(1).c_str(), O_RDWR);
    ASSERT_GE(last, 0) << std::strerror(errno);
    ASSERT_EQ(dev_close(w), 0);
    ASSERT_EQ(dev_close(last), -1);
    EXPECT_EQ(errno, EIO);
    expect_closed(last);
    Flow in{r, r, {}, data.size()};
    EXPECT_FALSE(pump({&in}, true, 1000));
    EXPECT_LT(in.in.size(), unread.sent) << "the stalled close sent everything";
    EXPECT_TRUE(std::equal(in.in.begin(), in.in.end(), data.begin()));
    reopen_carries(r);
  }

  /* The descriptor of a close that failed is closed all the same. */
  static void expect_closed(int fd)
  {
    EXPECT_EQ(dev_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
  }

  /* Port 1 opens again and carries new data to the reader `r` of port 2. */
  void reopen_carries(int r)
  {
    int again = open_port(1);
    ASSERT_GE(again, 0);
    Flow next{again, r, pattern(2000, 10), 2000};
    ASSERT_TRUE(pump({&next}, true));
    EXPECT_TRUE(std::equal(next.out.rbegin(), next.out.rend(), next.in.rbegin()));
  }

  /* A blocking dial-in open waiting while a dial-out session is open completes when it
   * closes, and then carries new data, also when the dial-out left input unread. */
  void dial_in_behind_dial_out(const SessionCase& c)
  {
    catch_sigusr1();
    int peer = open_port(2);  // its DTR is port 1's carrier
    int out = open_node(cu_node(1), O_RDWR | O_NONBLOCK, kRaw230400 | (c.speed ? SVR4_HUPCL : 0));
    ASSERT_TRUE(peer >= 0 && out >= 0);
    if (c.bytes > 0) {
      // Not read: once every buffer on the way is full the peer can send no more.
      Flow unread{peer, out, pattern(c.bytes, 11), 0};
      EXPECT_FALSE(pump({&unread}, false, 1000));
    }
    std::atomic<pthread_t> opener{};
    auto tty = std::async(std::launch::async, [&] {
      opener = pthread_self();
      return dev_open(port_node(1, "tty").c_str(), O_RDWR);
    });
    // Data through another pair of ports gives the dial-in time to reach its wait.
    int a = open_port(4), b = open_port(5);
    Flow settle{a, b, pattern(8192, 12), 8192};
    ASSERT_TRUE(pump({&settle}, true));
    ASSERT_EQ(tty.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the dial-in opened while the dial-out was open";
    // Output left to drain keeps the close going past the modem status it asks for first.
    std::vector<uint8_t> last = pattern(2000, 16);
    ASSERT_EQ(dev_write(out, last.data(), last.size()), ssize_t(last.size()));
    forget(out);
    ASSERT_EQ(dev_close(out), 0);
    bool opened = tty.wait_for(kBound) == std::future_status::ready;
    if (!opened)
      pthread_kill(opener, SIGUSR1);
    int fd = tty.get();
    ASSERT_TRUE(opened) << "the dial-in never opened";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    fds_.push_back(fd);
    set_cflag(fd, kRaw230400);
    // What the peer could not send before still comes first; the new data ends the input.
    std::vector<uint8_t> fresh = pattern(2000, 13);
    size_t sent = 0;
    Flow in{fd, fd, {}, 0};
    while (sent < fresh.size() || in.in.size() < fresh.size() ||
           !std::equal(fresh.rbegin(), fresh.rend(), in.in.rbegin())) {
      ssize_t w = dev_write(peer, fresh.data() + sent, fresh.size() - sent);
      ASSERT_TRUE(w >= 0 || errno == EAGAIN) << std::strerror(errno);
      sent += size_t(std::max<ssize_t>(w, 0));
      in.want = in.in.size() + 1;
      ASSERT_TRUE(pump({&in}, true)) << in.in.size() << " bytes reached the dial-in";
    }
  }

  /* In synchronous framing a frame above the limit is refused at once; the next small
   * frame goes through. */
  void sync_frame_above_window(const SessionCase& c)
  {
    int fd = open_port(0);
    ASSERT_GE(fd, 0);
    uint8_t mode[12] = {};
    ASSERT_EQ(istr(fd, SVR4_S_IOCSETMODE, mode, sizeof mode), 0) << std::strerror(errno);
    std::vector<uint8_t> big = pattern(c.bytes, 14);
    strbuf data{0, int(big.size()), reinterpret_cast<char*>(big.data())};
    EXPECT_EQ(dev_putmsg(fd, nullptr, &data, 0), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(dev_write(fd, big.data(), big.size()), -1);
    EXPECT_EQ(errno, ERANGE);
    std::vector<uint8_t> small = pattern(100, 15);
    data = {0, int(small.size()), reinterpret_cast<char*>(small.data())};
    ASSERT_EQ(dev_putmsg(fd, nullptr, &data, 0), 0) << std::strerror(errno);
    Flow back{fd, fd, {}, small.size()};
    ASSERT_TRUE(pump({&back}, true)) << back.in.size() << " bytes came back";
    EXPECT_TRUE(back.in == small);
  }

  /* The option block is the channel's: what the lp node sets the cu node sees, and the lp
   * node's speed follows its fast flag. */
  void lp_options_on_cu(const SessionCase&)
  {
    int cu = open_port(1);
    int lp = open_node(port_node(1, "lp"), O_RDWR | O_NONBLOCK, kB110 | kRaw);
    ASSERT_TRUE(cu >= 0 && lp >= 0);
    uint8_t opts[36] = {};
    ASSERT_EQ(istr(lp, VELK_GETA, opts, sizeof opts), 0) << std::strerror(errno);
    uint16_t flags = 0x0002;  // the fast speeds
    std::memcpy(opts, &flags, sizeof flags);
    ASSERT_EQ(istr(lp, VELK_SETA, opts, sizeof opts), 0) << std::strerror(errno);
    uint32_t speed = 0;
    ASSERT_EQ(istr(lp, VELK_GETBAUD, &speed, sizeof speed), 0);
    EXPECT_EQ(speed, 115200u) << "B110 with the fast flag";
    uint32_t on = 1;
    ASSERT_EQ(istr(lp, SVR4_TIOCSSOFTCAR, &on, sizeof on), 0);
    uint32_t softcar = 0;
    ASSERT_EQ(istr(cu, SVR4_TIOCGSOFTCAR, &softcar, sizeof softcar), 0);
    EXPECT_EQ(softcar, 1u);
    uint8_t seen[36] = {};
    ASSERT_EQ(istr(cu, VELK_GETA, seen, sizeof seen), 0);
    std::memcpy(&flags, seen, sizeof flags);
    EXPECT_EQ(flags, 0x0102) << "the fast flag and the soft carrier";
    // vkdxb's port status reads the channel's option block: ALTPIN set through the lp node.
    for (uint16_t altpin : {0x0200, 0x0000}) {
      flags = uint16_t(0x0102 | altpin);
      std::memcpy(opts, &flags, sizeof flags);
      ASSERT_EQ(istr(lp, VELK_SETA, opts, sizeof opts), 0) << std::strerror(errno);
      int info = dev_open("/dev/VELKras/info0", O_RDWR);
      ASSERT_GE(info, 0) << std::strerror(errno);
      Dxbstat_t st{};
      st.info_chan = 1;
      st.info_brd = kSerialBoard;
      EXPECT_EQ(istr(info, VELK_GETSTAT, &st, sizeof st), 0) << std::strerror(errno);
      EXPECT_EQ(st.info_iflag & 0x80, altpin != 0 ? 0x80u : 0u) << altpin;
      dev_close(info);
    }
  }
};

TEST_P(SerialSessionTest, Case)
{
  const SessionCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(c.lines));
  (this->*c.run)(c);
}

const SessionCase kSessionCases[] = {
    {"CloseDrainsQueuedOutputAt38400",
     {"1=null:2"},
     &SerialSessionTest::close_drains,
     kB38400,
     100000},
    {"CloseDrainsQueuedOutputAt921600",
     {"1=null:2"},
     &SerialSessionTest::close_drains,
     kB921600,
     262144},
    {"CloseInterruptedBySignalFlushes",
     {"1=null:2", "4=null:5"},
     &SerialSessionTest::close_interrupted,
     kB38400,
     4 << 16},
    {"CloseStalledByAPeerThatDoesNotReadFlushes",
     {"1=null:2"},
     &SerialSessionTest::close_stalled,
     kB921600,
     1 << 20},
    {"DialInBehindDialOutWithHupcl",
     {"1=null:2", "4=null:5"},
     &SerialSessionTest::dial_in_behind_dial_out,
     1,
     0},
    {"DialInBehindDialOutWithoutHupcl",
     {"1=null:2", "4=null:5"},
     &SerialSessionTest::dial_in_behind_dial_out,
     0,
     0},
    {"DialInBehindDialOutThatLeftInputUnread",
     {"1=null:2", "4=null:5"},
     &SerialSessionTest::dial_in_behind_dial_out,
     0,
     512 << 10},
    {"SyncFrameAboveTheWindowRefused",
     {"0=loopback"},
     &SerialSessionTest::sync_frame_above_window,
     0,
     5000},
    {"LpOptionsSeenOnCu", {}, &SerialSessionTest::lp_options_on_cu, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Sessions, SerialSessionTest, ::testing::ValuesIn(kSessionCases),
                         [](const ::testing::TestParamInfo<SessionCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hosttest
