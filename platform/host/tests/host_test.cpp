/*
 * Cross-process tests of vkhost and platform/dev: this program is the client of a host
 * started in a temporary root with strtst (nodes "strtst", "strtst1".."strtst15") and
 * hosttst ("hosttst_block").
 */
#include <vkdev/dev.h>
#include <vkdev/transport.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_process.h"
#include "raw_client.h"
#include "strtst.h"

namespace hosttest {
namespace {

using vkdev::wire::Op;

int open_node(const std::string& name, int oflag = O_RDWR)
{
  return dev_open(("/dev/VELKras/" + name).c_str(), oflag);
}

/* An I_STR ioctl: the errno (0 on success), with the answer in *answer. */
int istr(int fd, int cmd, std::string data, std::string* answer = nullptr, int timeout = INFTIM)
{
  std::vector<char> buf(4096);
  std::copy(data.begin(), data.end(), buf.begin());
  strioctl s{cmd, timeout, static_cast<int>(data.size()), buf.data()};
  if (dev_ioctl(fd, I_STR, &s) < 0)
    return errno;
  if (answer != nullptr)
    answer->assign(buf.data(), static_cast<size_t>(s.ic_len));
  return 0;
}

/* STRTST_XFORM on `text` in this process's memory: the ioctl's result, the bytes after it
 * in *out. */
int xform(int fd, const std::string& text, std::string* out)
{
  struct {
    uint32_t n;
    char bytes[STRTST_XFORM_MAX];
  } arg{};
  arg.n = static_cast<uint32_t>(text.size());
  memcpy(arg.bytes, text.data(), text.size());
  int rc = dev_ioctl(fd, STRTST_XFORM, &arg);
  out->assign(arg.bytes, text.size());
  return rc;
}

/* getmsg into rooms of ctl_room and data_room bytes: errno or 0, and the parts. */
struct Got {
  int rc;
  int more;
  int flags;
  int ctl_len;
  int data_len;
  std::string ctl;
  std::string data;
};

Got getmsg(int fd, int ctl_room, int data_room, int flags = 0)
{
  std::vector<char> c(static_cast<size_t>(std::max(ctl_room, 1)));
  std::vector<char> d(static_cast<size_t>(std::max(data_room, 1)));
  strbuf ctl{ctl_room, -1, c.data()}, data{data_room, -1, d.data()};
  Got g{};
  g.flags = flags;
  g.more = dev_getmsg(fd, &ctl, &data, &g.flags);
  g.rc = g.more < 0 ? errno : 0;
  g.ctl_len = ctl.len;
  g.data_len = data.len;
  if (g.rc == 0) {
    g.ctl.assign(c.data(), static_cast<size_t>(std::max(ctl.len, 0)));
    g.data.assign(d.data(), static_cast<size_t>(std::max(data.len, 0)));
  }
  return g;
}

int putmsg(int fd, const char* ctl, const char* data, int flags = 0)
{
  strbuf c{0, ctl ? static_cast<int>(strlen(ctl)) : -1, const_cast<char*>(ctl)};
  strbuf d{0, data ? static_cast<int>(strlen(data)) : -1, const_cast<char*>(data)};
  return dev_putmsg(fd, &c, &d, flags) < 0 ? errno : 0;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()); }
  void TearDown() override
  {
    if (HasFailure()) {
      for (const std::string& l : host_.lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
    }
  }
  HostProcess host_;
};

/* ---- stream-head operations from another process -------------------------------- */

TEST_F(HostTest, IstrAnswersComeBackAndRefusalsKeepTheirErrno)
{
  int fd = open_node("strtst1");
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string answer;
  EXPECT_EQ(istr(fd, STRTST_ECHO, "hello", &answer), 0);
  EXPECT_EQ(answer, "hello");
  EXPECT_EQ(istr(fd, STRTST_IOC | 99, ""), EINVAL);
  uint32_t ticks = 1000;  // the answer comes after 10 s; the caller waits 1 s
  EXPECT_EQ(istr(fd, STRTST_DELAYED, std::string(reinterpret_cast<char*>(&ticks), 4), nullptr, 1),
            ETIME);
  strioctl bad{STRTST_ECHO, INFTIM, 4, reinterpret_cast<char*>(8)};
  EXPECT_EQ(dev_ioctl(fd, I_STR, &bad), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(dev_close(fd), 0);
}

TEST_F(HostTest, TransparentIoctlWorksOnTheCallersMemory)
{
  int fd = open_node("strtst1");
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_EQ(xform(fd, "abcdef", &out), 6);
  EXPECT_EQ(out, "fedcba");
  char arg[64];

  struct Case {
    int cmd;
    void* arg;
    int error;
  };
  const Case cases[] = {
      {STRTST_XFORM, reinterpret_cast<void*>(16), EFAULT},  // unreadable caller memory
      {STRTST_IOC | 99, arg, EINVAL},                       // unknown: refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dev_ioctl(fd, c.cmd, c.arg), -1) << c.cmd;
    EXPECT_EQ(errno, c.error) << c.cmd;
  }
  EXPECT_EQ(xform(fd, "xyz", &out), 3);  // the stream still serves
  EXPECT_EQ(out, "zyx");
  dev_close(fd);
}

TEST_F(HostTest, BadAnswersOfTheDriverFailTheCallerOnly)
{
  int fd = open_node("strtst1");
  ASSERT_GE(fd, 0);
  struct Case {
    int cmd;
    bool transparent;
    const char* what;
  };
  constexpr Case cases[] = {
      {STRTST_COPYOUT_SHORT, true, "a copy-out carrying less than it asks"},
      {STRTST_COPYOUT_HUGE, true, "a copy-out larger than a copy may be"},
      {STRTST_ACK_TWICE, false, "an ioctl acknowledged twice"},
      {STRTST_WRONG_ID, false, "an acknowledgement of another ioctl"},
  };
  for (const Case& c : cases) {
    std::vector<char> mem(64, 'm');
    int rc = c.transparent ? dev_ioctl(fd, c.cmd, mem.data()) : istr(fd, c.cmd, "");
    if (c.transparent)
      rc = rc < 0 ? errno : 0;
    EXPECT_EQ(rc, EPROTO) << c.what;
    EXPECT_EQ(mem, std::vector<char>(64, 'm')) << c.what;  // nothing copied out
    std::string answer;
    EXPECT_EQ(istr(fd, STRTST_ECHO, "ok", &answer), 0) << c.what;
    EXPECT_EQ(answer, "ok") << c.what;
  }
  dev_close(fd);
}

TEST_F(HostTest, NonBlockingWriterGetsEagainWhileHighPriorityPasses)
{
  int fd = open_node("strtst12", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(istr(fd, STRTST_STOP, ""), 0);
  const std::string chunk(300, 'x');
  int rc = 0;
  for (int i = 0; i < 10 && rc == 0; i++)
    rc = putmsg(fd, nullptr, chunk.c_str());
  EXPECT_EQ(rc, EAGAIN);
  EXPECT_EQ(putmsg(fd, "urgent", nullptr, RS_HIPRI), 0);
  Got g = getmsg(fd, 256, 256, RS_HIPRI);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.ctl, "urgent");
  EXPECT_EQ(g.flags, RS_HIPRI);
  dev_close(fd);
}

TEST_F(HostTest, MessagesKeepTheirPartsAndBoundaries)
{
  int fd = open_node("strtst2");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(putmsg(fd, "ctl", "data1"), 0);
  ASSERT_EQ(putmsg(fd, nullptr, "data2"), 0);
  ASSERT_EQ(putmsg(fd, "urgent", nullptr, RS_HIPRI), 0);

  Got g = getmsg(fd, 16, 16);  // the high-priority message passes the others
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.flags, RS_HIPRI);
  EXPECT_EQ(g.ctl, "urgent");
  EXPECT_EQ(g.data_len, -1);

  g = getmsg(fd, 2, 3);  // short rooms leave the rest for the next getmsg
  EXPECT_EQ(g.more, MORECTL | MOREDATA);
  EXPECT_EQ(g.ctl, "ct");
  EXPECT_EQ(g.data, "dat");
  g = getmsg(fd, 16, 16);
  EXPECT_EQ(g.more, 0);
  EXPECT_EQ(g.ctl, "l");
  EXPECT_EQ(g.data, "a1");

  g = getmsg(fd, -1, 16);  // a control part not taken; this message has none
  EXPECT_EQ(g.more, 0);
  EXPECT_EQ(g.data, "data2");

  ASSERT_EQ(dev_write(fd, "bytes", 5), 5);
  char buf[16] = {};
  EXPECT_EQ(dev_read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "bytes");

  EXPECT_EQ(putmsg(fd, nullptr, nullptr, RS_HIPRI), EINVAL);
  dev_close(fd);
}

TEST_F(HostTest, FlushReachesTheDriver)
{
  int fd = open_node("strtst3");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dev_ioctl(fd, I_FLUSH, FLUSHW), 0);
  EXPECT_EQ(dev_ioctl(fd, I_FLUSH, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  std::string answer;
  ASSERT_EQ(istr(fd, STRTST_STATS, "", &answer), 0);
  strtst_stats st;
  ASSERT_EQ(answer.size(), sizeof st);
  memcpy(&st, answer.data(), sizeof st);
  EXPECT_EQ(st.flushes, 1u);
  EXPECT_EQ(st.last_flush, static_cast<uint32_t>(FLUSHW));
  dev_close(fd);
}

TEST_F(HostTest, HangupEndsReadsAndFailsWrites)
{
  int fd = open_node("strtst4");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(istr(fd, STRTST_HANGUP, ""), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(dev_poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  Got g = getmsg(fd, 8, 8);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.ctl_len, 0);
  EXPECT_EQ(g.data_len, 0);
  EXPECT_EQ(dev_write(fd, "x", 1), -1);
  EXPECT_EQ(errno, ENXIO);
  dev_close(fd);
}

TEST_F(HostTest, CloneOpensGetStreamsOfTheirOwnAndPlainOpensShare)
{
  int a = open_node("strtst");
  int b = open_node("strtst");
  int c = open_node("strtst5");
  int d = open_node("strtst5");
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0 && d >= 0);
  ASSERT_EQ(dev_write(a, "A", 1), 1);
  ASSERT_EQ(dev_write(c, "C", 1), 1);
  char buf[4] = {};
  EXPECT_EQ(dev_read(d, buf, 4), 1);  // d shares c's stream
  EXPECT_EQ(buf[0], 'C');
  pollfd p{b, POLLIN, 0};
  EXPECT_EQ(dev_poll(&p, 1, 0), 0);  // b's stream is its own
  EXPECT_EQ(dev_read(a, buf, 4), 1);
  EXPECT_EQ(buf[0], 'A');
  for (int fd : {a, b, c, d})
    EXPECT_EQ(dev_close(fd), 0);
}

TEST_F(HostTest, PollMixesHostFilesAndOrdinaryDescriptors)
{
  int fd = open_node("strtst6");
  int writer = open_node("strtst6");
  ASSERT_GE(fd, 0);
  ASSERT_GE(writer, 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);

  pollfd set[2] = {{fd, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
  EXPECT_EQ(dev_poll(set, 2, 0), 0);
  set[0].events = POLLIN | POLLOUT;
  EXPECT_EQ(dev_poll(set, 2, 0), 1);
  EXPECT_EQ(set[0].revents, POLLOUT);

  set[0].events = POLLIN;
  ASSERT_EQ(write(pipefd[1], "p", 1), 1);
  EXPECT_EQ(dev_poll(set, 2, -1), 1);
  EXPECT_EQ(set[1].revents, POLLIN);
  char c;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);

  // A poll that waits is woken by data another client's write brings up.
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = dev_poll(set, 2, -1); });
  ASSERT_EQ(dev_write(writer, "w", 1), 1);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(set[0].revents & POLLIN);
  EXPECT_EQ(set[1].revents, 0);
  close(pipefd[0]);
  close(pipefd[1]);
  dev_close(fd);
  dev_close(writer);
}

/* ---- signals ------------------------------------------------------------------ */

void on_signal(int) {}

class SignalTest : public HostTest {
 protected:
  void SetUp() override
  {
    HostTest::SetUp();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGUSR1, &sa, &old_);
  }
  void TearDown() override
  {
    sigaction(SIGUSR1, &old_, nullptr);
    HostTest::TearDown();
  }

  /* Signals `thread` once its thread `tid` waits in the host call (its ppoll). */
  static void signal_when_waiting(pthread_t thread, pid_t tid)
  {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream f(path);
      long nr = -1;
      f >> nr;
      if (nr == SYS_ppoll)
        break;
      std::this_thread::yield();
    }
    pthread_kill(thread, SIGUSR1);
  }

  struct sigaction old_;
};

TEST_F(SignalTest, BlockingOpenEndsWithEintrAndTheDriverSeesTheInterruptedWait)
{
  pthread_t self = pthread_self();
  std::thread signaller([&] {
    if (host_.wait_for("hosttst: open waits"))
      pthread_kill(self, SIGUSR1);
  });
  EXPECT_EQ(open_node("hosttst_block"), -1);
  EXPECT_EQ(errno, EINTR);
  signaller.join();
  EXPECT_TRUE(host_.wait_for("hosttst: open wait interrupted"));
}

TEST_F(SignalTest, BlockingCallsEndWithEintrAndTheFileServesOn)
{
  int fd = open_node("strtst7");
  ASSERT_GE(fd, 0);
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  pthread_t self = pthread_self();

  std::thread s1([&] { signal_when_waiting(self, tid); });
  Got g = getmsg(fd, 8, 8);  // the stream head's wait for a message
  s1.join();
  EXPECT_EQ(g.rc, EINTR);

  std::thread s2([&] { signal_when_waiting(self, tid); });
  EXPECT_EQ(istr(fd, STRTST_BLOCK, ""), EINTR);  // the driver's cv_wait_sig
  s2.join();

  ASSERT_EQ(dev_write(fd, "ok", 2), 2);
  g = getmsg(fd, 8, 8);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "ok");
  dev_close(fd);
}

/* The rule for a signal: it counts for the call it names, reported before or after the
 * host started it, and never for a later call. */
TEST_F(HostTest, SignalCountsForItsCallOnly)
{
  RawClient raw(host_.root() + "/dev/VELKras/strtst11");
  ASSERT_EQ(raw.open_file(), 0);
  auto reply_of = [&](uint32_t seq) {
    auto m = raw.receive();
    auto v = m ? vkdev::wire::parse(m->data(), m->size(), vkdev::wire::Sender::Host) : std::nullopt;
    EXPECT_TRUE(v && v->op == Op::Reply && v->seq == seq);
    return v ? v->get<vkdev::wire::Reply>().error : -1;
  };
  vkdev::wire::IoctlStrReq block{STRTST_BLOCK, INFTIM};
  ASSERT_TRUE(raw.send_bytes(message(Op::IoctlStr, 2, &block, sizeof block)));
  ASSERT_TRUE(raw.send_bytes(message(Op::Signal, 2)));
  EXPECT_EQ(reply_of(2), EINTR);

  ASSERT_TRUE(raw.send_bytes(message(Op::Signal, 2)));  // late: ignored
  uint32_t ticks = 5;
  vkdev::wire::IoctlStrReq delayed{STRTST_DELAYED, INFTIM};
  ASSERT_TRUE(raw.send_bytes(message(Op::IoctlStr, 3, &delayed, sizeof delayed,
                                     std::string(reinterpret_cast<char*>(&ticks), 4))));
  EXPECT_EQ(reply_of(3), 0);  // its wait for the answer was not interrupted
}

TEST(HostBus, BoardsAttachInBusOrderWithTheirProperties)
{
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // console lines expected, in this order
  };
  const Case cases[] = {
      {{"--prop", "instance3_use_interrupts=1", "--prop", "instance0_use_interrupts=1"},
       {"vkdxb: Velk Torvane DV 60 KB2 (board 0, instance 0)", "instance0_use_interrupts: ignored;",
        "vkdxb: Velk Torvane DV J4N (board 1, instance 1)",
        "vkdxb: Velk Zentrix DV 8 (board 2, instance 2)",
        "vkdxb: Velk Zentrix 8y PCI (board 3, instance 3)",
        "vkdxb: Instance 3 will operate in reduced-latency mode"}},
      {{"--board", "35:57", "--board", "0x40:0x45"},
       {"vkdxb: Velk Torvane DV 48 KA2 (board 0, instance 0)",
        "vkdxb: Velk Zentrix 16y PCI (board 1, instance 1)"}},
  };
  for (const Case& c : cases) {
    HostProcess host(c.options, {VKDXB_PATH});
    ASSERT_TRUE(host.ready()) << c.options[1];
    std::vector<std::string> lines = host.lines();
    auto at = lines.begin();
    for (const std::string& want : c.lines) {
      at = std::find_if(at, lines.end(),
                        [&](const std::string& l) { return l.find(want) != std::string::npos; });
      EXPECT_NE(at, lines.end()) << want;
    }
    struct stat st;
    EXPECT_EQ(stat((host.root() + "/dev/VELKras/vkdxb_mgmt0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(host.stop(), 0);
  }
}

/* The 60 clock seconds vkdxb waits for a download daemon pass in 0.6 s at --timescale 100,
 * well inside the bound; at the real clock's pace they would not. */
TEST(HostBus, TheClockRunsAtTheTimescale)
{
  HostProcess host({"--board", "40:44", "--timescale", "100"}, {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  RawClient boot(host.root() + "/dev/VELKras/dload_start");
  ASSERT_TRUE(boot.connected());
  vkdev::wire::OpenReq open{O_RDWR};
  ASSERT_TRUE(boot.send_bytes(message(Op::Open, 1, &open, sizeof open)));
  EXPECT_TRUE(host.wait_for("vkdxb: Firmware download to instance 0 failed: No daemon?"));
  auto m = boot.receive();
  ASSERT_TRUE(m);
  auto v = vkdev::wire::parse(m->data(), m->size(), vkdev::wire::Sender::Host);
  ASSERT_TRUE(v && v->op == Op::Reply);
  EXPECT_EQ(v->get<vkdev::wire::Reply>().error, ENXIO);  // no board came up
}

/* ---- clients that die or misbehave ---------------------------------------------- */

TEST_F(HostTest, ClientKilledInATransparentIoctlIsClosedAsAtExit)
{
  std::string node = host_.root() + "/dev/VELKras/strtst8";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    RawClient c(node);
    vkdev::wire::FlushReq flush{FLUSHW};
    vkdev::wire::IoctlTransparentReq x{STRTST_XFORM, 0, 0x1000};
    bool ok = c.open_file() == 0 && c.send_bytes(message(Op::Flush, 2, &flush, sizeof flush)) &&
              c.receive() && c.send_bytes(message(Op::IoctlTransparent, 3, &x, sizeof x));
    auto m = ok ? c.receive() : std::nullopt;  // the host's Copyin
    char r =
        m && vkdev::wire::parse(m->data(), m->size(), vkdev::wire::Sender::Host)->op == Op::Copyin
            ? 'y'
            : 'n';
    (void)!write(ready[1], &r, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  ASSERT_EQ(r, 'y');
  kill(child, SIGKILL);
  ASSERT_NE(wait_exit(child), -1);

  // The child's file was closed: a new open of the node gets a fresh stream (the child's
  // flush no longer counted), and its transparent ioctls are served.
  bool fresh = false;
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!fresh && std::chrono::steady_clock::now() < deadline) {
    int fd = open_node("strtst8");
    ASSERT_GE(fd, 0);
    std::string answer;
    ASSERT_EQ(istr(fd, STRTST_STATS, "", &answer), 0);
    fresh = reinterpret_cast<const strtst_stats*>(answer.data())->flushes == 0;
    if (fresh) {
      std::string out;
      EXPECT_EQ(xform(fd, "abc", &out), 3);
      EXPECT_EQ(out, "cba");
    }
    dev_close(fd);
  }
  EXPECT_TRUE(fresh);
}

TEST_F(HostTest, ManyClientsEachGetTheirOwnAnswers)
{
  constexpr int kClients = 64;
  constexpr int kCalls = 1000;
  std::vector<pid_t> children;
  for (int i = 0; i < kClients; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open_node("strtst" + std::to_string(1 + i % 15));
      int bad = fd < 0;
      for (int k = 0; k < kCalls && !bad; k++) {
        std::string sent = "client " + std::to_string(i) + " call " + std::to_string(k);
        std::string answer;
        bad = istr(fd, STRTST_ECHO, sent, &answer) != 0 || answer != sent;
      }
      _exit(bad || dev_close(fd) != 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = wait_exit(pid);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(HostTest, MalformedMessagesAreRefusedAndOthersServedOn)
{
  vkdev::wire::OpenReq open{0};
  vkdev::wire::ReadReq too_long{vkdev::wire::kMaxPart + 1};
  vkdev::wire::GetmsgReq big_room{0, 0, static_cast<int32_t>(vkdev::wire::kMaxPart + 1)};
  vkdev::wire::PutmsgReq lying{0, 10, 2};
  vkdev::wire::CopyAnswer answer{0};
  vkdev::wire::Header bad_reserved{static_cast<uint16_t>(Op::Close), 7, 2};
  std::vector<uint8_t> reserved(sizeof bad_reserved);
  memcpy(reserved.data(), &bad_reserved, sizeof bad_reserved);
  struct Case {
    const char* what;
    bool opened;  // an Open goes first
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"truncated header", false, {1, 0, 0}},
      {"unknown op", false, message(static_cast<Op>(99), 1)},
      {"an op only the host sends", false, message(Op::Reply, 1)},
      {"a call before Open", false, message(Op::Close, 1)},
      {"Open with its fixed part cut short", false, message(Op::Open, 1, &open, 2)},
      {"payload on an op without one", false, message(Op::Open, 1, &open, sizeof open, "x")},
      {"seq 0", false, message(Op::Open, 0, &open, sizeof open)},
      {"a second Open", true, message(Op::Open, 2, &open, sizeof open)},
      {"reserved bits set", true, reserved},
      {"a copy answer nobody asked for", true, message(Op::CopyoutDone, 2, &answer, sizeof answer)},
      {"a read beyond the largest part", true, message(Op::Read, 2, &too_long, sizeof too_long)},
      {"a getmsg room beyond the largest part", true,
       message(Op::Getmsg, 2, &big_room, sizeof big_room)},
      {"putmsg lengths that do not add up", true,
       message(Op::Putmsg, 2, &lying, sizeof lying, "abc")},
  };
  for (const Case& c : cases) {
    RawClient raw(host_.root() + "/dev/VELKras/strtst9");
    ASSERT_TRUE(raw.connected()) << c.what;
    if (c.opened) {
      ASSERT_EQ(raw.open_file(), 0) << c.what;
    }
    ASSERT_TRUE(raw.send_bytes(c.bytes)) << c.what;
    auto m = raw.receive();
    ASSERT_TRUE(m) << c.what;
    auto v = vkdev::wire::parse(m->data(), m->size(), vkdev::wire::Sender::Host);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->op, Op::Refused) << c.what;
    EXPECT_EQ(v->get<vkdev::wire::Refused>().error, EPROTO) << c.what;
    EXPECT_TRUE(raw.closed_by_host()) << c.what;
  }
  int fd = open_node("strtst9");
  ASSERT_GE(fd, 0);
  std::string answer_text;
  EXPECT_EQ(istr(fd, STRTST_ECHO, "still here", &answer_text), 0);
  EXPECT_EQ(answer_text, "still here");
  dev_close(fd);
}

/* ---- paths that are not host nodes ------------------------------------------------ */

TEST_F(HostTest, OtherPathsGoToTheOperatingSystem)
{
  std::string file = host_.root() + "/plain";
  int fd = dev_open(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dev_write(fd, "abc", 3), 3);
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  char buf[4] = {};
  EXPECT_EQ(dev_read(fd, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  int avail = -1;
  EXPECT_EQ(dev_ioctl(fd, FIONREAD, &avail), 0);
  EXPECT_EQ(avail, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(dev_poll(&p, 1, 0), 1);
  strbuf b{0, 0, buf};
  EXPECT_EQ(dev_putmsg(fd, nullptr, &b, 0), -1);
  EXPECT_EQ(errno, ENOSTR);
  EXPECT_EQ(dev_close(fd), 0);
  EXPECT_EQ(access(file.c_str(), F_OK), 0);

  // A "/dev/" path that the root does not hold is the system's own.
  fd = dev_open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dev_write(fd, "x", 1), 1);
  EXPECT_EQ(dev_close(fd), 0);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  fd = dev_open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  EXPECT_EQ(dev_ioctl(fd, TCGETS, &t), 0);
  EXPECT_EQ(dev_write(fd, "pty\n", 4), 4);
  EXPECT_EQ(dev_close(fd), 0);
  close(master);

  EXPECT_EQ(dev_open((host_.root() + "/missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(HostTest, NodeOfAHostThatHasGoneGivesEnxio)
{
  int fd = open_node("strtst10");
  ASSERT_GE(fd, 0);
  std::string root = host_.root();
  ASSERT_EQ(host_.stop(), 0);
  EXPECT_EQ(istr(fd, STRTST_ECHO, "x"), ENXIO);
  EXPECT_EQ(dev_close(fd), -1);
  EXPECT_EQ(errno, ENXIO);
}

/* ---- the root ------------------------------------------------------------------- */

TEST(HostRoot, ShutdownLeavesTheRootAsItFoundIt)
{
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    HostProcess host;
    ASSERT_TRUE(host.ready()) << sig;
    EXPECT_TRUE(std::filesystem::exists(host.root() + "/var/adm/messages")) << sig;
    struct stat st;
    ASSERT_EQ(stat((host.root() + "/dev/VELKras/strtst1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    int fd = open_node("strtst1");  // an open file is hung up, not left behind
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host.stop(sig), 0) << sig;
    EXPECT_TRUE(tree_of(host.root()).empty()) << sig;
    dev_close(fd);
  }
}

TEST(HostRoot, ALogThatExistedIsAppendedAndKept)
{
  char dir[] = "/tmp/vkhost-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  std::filesystem::create_directories(root + "/var/adm");
  std::ofstream(root + "/var/adm/messages") << "an older line\n";
  {
    HostProcess host({"--root", root});  // the later --root wins
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.stop(), 0);
  }
  std::ifstream log(root + "/var/adm/messages");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("an older line\n", 0), 0u);
  EXPECT_NE(text.find("vkhost: ready\n"), std::string::npos);
  EXPECT_EQ(tree_of(root), (std::vector<std::string>{"var", "var/adm", "var/adm/messages"}));
  std::filesystem::remove_all(root);
}

/* A root whose disk is full: the start is refused for the lock it cannot write, and
 * nothing it made is left behind. */
TEST(HostRoot, AFullRootIsRefusedAndLeftAsItWas)
{
  std::unique_ptr<HostProcess> host;
  {
    FileSizeLimit full(0);
    host = std::make_unique<HostProcess>();
  }
  EXPECT_FALSE(host->ready());
  EXPECT_EQ(host->stop(), 1);
  EXPECT_TRUE(host->wait_for("vkhost: cannot lock " + host->root() +
                             "/var/run/vkhost.lock: File too large"));
  EXPECT_TRUE(tree_of(host->root()).empty());
}

/* A log that cannot be written (its disk is full) is reported once on standard error, and
 * the host serves on without it. */
TEST(HostRoot, ALogOnAFullDiskIsReportedOnceAndTheHostServesOn)
{
  char dir[] = "/tmp/vkhost-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  std::filesystem::create_directories(root + "/var/adm");
  std::filesystem::create_symlink("/dev/full", root + "/var/adm/messages");
  std::vector<std::string> lines;
  {
    HostProcess host({}, {STRTST_PATH, HOSTTST_PATH}, root);
    ASSERT_TRUE(host.ready());
    int fd = open_node("strtst1");
    EXPECT_GE(fd, 0);
    dev_close(fd);
    EXPECT_EQ(host.stop(), 0);
    lines = host.lines();
  }
  const std::string report =
      "console: cannot write the log " + root + "/var/adm/messages (No space left on device)";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(report) == 0; }),
            1)
      << testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkhost: ready"), lines.end());
  EXPECT_TRUE(std::filesystem::is_symlink(root + "/var/adm/messages"));  // kept
  std::filesystem::remove(root + "/var/adm/messages");
  EXPECT_EQ(tree_of(root), (std::vector<std::string>{"var", "var/adm"}));
  std::filesystem::remove_all(root);
}

TEST(HostRoot, BadCommandLinesAreRefused)
{
  const std::vector<std::string> cases[] = {
      {"--board", "zz:1"},
      {"--board", "1:2:3:4"},
      {"--timescale", "0"},
      {"--prop", "novalue"},
      {"--prop", "instance0_altpin=yes"},
      {"--bogus"},
      {"--stop-heartbeat", "1"},  // only with --boot
      {"--firmware", "/tmp"},     // only with --boot
      {"--boot", "--firmware", "/nonexistent"},
      {"--boot", "--stop-heartbeat", "32"},
      {"--boot", "--stop-heartbeat", "4"},                     // the default bus has boards 0 to 3
      {"--boot", "--board", "99:1", "--stop-heartbeat", "0"},  // no simulated adapter
      {"--line", "3:0=bogus"},
      {"--line", "3:0"},
      {"--line", "3=loopback"},
      {"--line", "3:0=null:0"},  // a cable from a port to itself
      {"--line", "3:0=null:"},
      {"--line", "4:0=loopback"},  // no board 4
      {"--line", "3:8=loopback"},  // the 8-port board has ports 0 to 7
      {"--line", "3:0=null:99"},
      {"--timescale", "0.01"},
      {"--timescale", "1000"},
      {"--set", "vkdxb"},
      {"--set", "vkdxb:=1"},
      {"--set", "vkdxb:x=one"},
      {"--set", "nomodule:x=1"},   // no such module is loaded
      {"--withhold-mgmt", "0:2"},  // only with --boot
      {"--boot", "--withhold-mgmt", "0"},
      {"--boot", "--withhold-mgmt", "0:10000"},
      {"--boot", "--withhold-mgmt", "4:2"},  // no board 4
      {"--mgmt-record", "/nonexistent"},     // no directory for the records
      {"--mgmt-fault", "0:21=bogus"},
      {"--mgmt-fault", "0:21=error"},
      {"--mgmt-fault", "0:21=long:1"},
      {"--mgmt-fault", "0:21=unsolicited:1:2"},
      {"--mgmt-fault", "0:21=patch:1:2:256"},
      {"--mgmt-fault", "0:10000=long"},
      {"--mgmt-fault", "0=long"},
      {"--mgmt-fault", "4:21=long"},  // no board 4
  };
  for (const auto& extra : cases) {
    HostProcess host(extra);
    EXPECT_FALSE(host.ready()) << testing::PrintToString(extra);
    EXPECT_EQ(host.stop(), 2) << testing::PrintToString(extra);
  }
}

/* What only the loaded modules can tell ends the start too, with its reason and status
 * 1 instead of "ready". */
TEST(HostRoot, StartsThatCannotServeAreRefused)
{
  const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--board", "1D:51", "--board", "1234:5678:9"},
       "vkhost: board 1 (1234:5678:9) is not attached: vkdxb does not take it"},
      {{"--set", "vkdxb:vkdxb_no_such_variable=1"}, "no variable vkdxb_no_such_variable"},
      {{"--set", "vkdxb:vkdxb_board_attached=1"}, "is not a number"},
  };
  for (const auto& c : cases) {
    HostProcess host(c.options, {VKDXB_PATH});
    EXPECT_FALSE(host.ready()) << c.message;
    EXPECT_EQ(host.stop(), 1) << c.message;
    EXPECT_TRUE(host.wait_for(c.message)) << c.message;
    EXPECT_TRUE(tree_of(host.root()).empty()) << c.message;
  }
}

/* Every process whose command line names `root`. */
std::vector<pid_t> processes_on(const std::string& root)
{
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(e.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(root) != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

/* The run script's server: a stop of the script by its process id, by the signals a user
 * or a closed terminal sends, reaches the host and its download daemon, which end before
 * the script does, and leave no socket behind. */
TEST(HostRoot, StoppingTheServeScriptStopsTheHostFirst)
{
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    HostProcess served({"--boot", "--timescale", "10"}, {VKDXB_PATH}, "", SERVE_PATH);
    ASSERT_TRUE(served.ready()) << sig;
    ASSERT_TRUE(served.wait_for("vkhost: boot pass done")) << sig;
    EXPECT_EQ(processes_on(served.root()).size(), 2u) << "vkhost and vkdld, " << sig;
    EXPECT_EQ(served.stop(sig), 0) << sig;
    EXPECT_TRUE(processes_on(served.root()).empty()) << sig;
    EXPECT_TRUE(tree_of(served.root()).empty()) << sig;
  }
}

/* One host per root: a second one is refused with the holder's process id and leaves the
 * first one serving; a root left with sockets by a host that was killed is served again
 * in full by the next. */
TEST(HostRoot, OneHostPerRoot)
{
  HostProcess first;
  ASSERT_TRUE(first.ready());
  const std::vector<std::string> before = tree_of(first.root());
  {
    HostProcess second({}, {STRTST_PATH, HOSTTST_PATH}, first.root());
    EXPECT_FALSE(second.ready());
    EXPECT_EQ(second.stop(), 1);
    EXPECT_TRUE(second.wait_for(first.root() + " is served by another host (process " +
                                std::to_string(first.pid()) + ")"));
  }
  EXPECT_EQ(tree_of(first.root()), before);
  int fd = open_node("strtst1");
  EXPECT_GE(fd, 0) << "the first host still serves";
  dev_close(fd);

  EXPECT_EQ(first.stop(SIGKILL), -1);
  ASSERT_FALSE(tree_of(first.root()).empty()) << "a killed host leaves its sockets";
  HostProcess next({}, {STRTST_PATH, HOSTTST_PATH}, first.root());
  ASSERT_TRUE(next.ready());
  for (const std::string& line : next.lines())
    EXPECT_EQ(line.find("cannot publish"), std::string::npos) << line;
  fd = open_node("strtst1");
  EXPECT_GE(fd, 0);
  dev_close(fd);
  EXPECT_EQ(next.stop(), 0);
  for (const std::string& f : tree_of(first.root()))
    EXPECT_FALSE(std::filesystem::is_socket(first.root() + "/" + f)) << f;
}

/* ---- a test process that dies with its host running ---------------------------------- */

enum class Death { TestCrashes, HostKilled };

/* The child's part: a booted host with its download daemon, the root on standard output,
 * then `death`: a crash of the test process, or the host killed and the test ending. */
[[noreturn]] void die_beside_a_host(Death death)
{
  HostProcess host({"--boot", "--timescale", "10"}, {VKDXB_PATH});
  std::string line = host.ready() && host.wait_for("vkhost: boot pass done") ? host.root() : "";
  line += "\n";
  (void)!write(1, line.data(), line.size());
  if (death == Death::HostKilled) {
    kill(host.pid(), SIGKILL);
    wait_exit(host.pid());
    _exit(0);
  }
  std::abort();
}

/* Reads `fd` to its end, within kBound: the text, and whether the end came. */
std::pair<std::string, bool> read_to_end(int fd)
{
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
      return {text, false};
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      return {text, n == 0};
    text.append(buf, static_cast<size_t>(n));
  }
}

/* A test that dies with its host running leaves nothing that holds its output (as ctest's
 * pipe, which every process started from the test inherits): a crash of the test ends the
 * host, which stops its download daemon and removes what it made under the root; a host
 * that is killed takes its daemon with it. */
TEST(HostLifetime, NothingOutlivesATestThatDies)
{
  for (Death death : {Death::TestCrashes, Death::HostKilled}) {
    SCOPED_TRACE(death == Death::TestCrashes ? "the test crashes" : "the host is killed");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      die_beside_a_host(death);
    }
    close(out[1]);
    auto [text, ended] = read_to_end(out[0]);
    close(out[0]);
    int status = wait_exit(child);
    std::string root = text.substr(0, text.find('\n'));
    ASSERT_FALSE(root.empty()) << "the host did not boot";
    EXPECT_TRUE(ended) << "a process started by the test still holds its output";
    EXPECT_EQ(processes_on(root), std::vector<pid_t>{});
    if (death == Death::TestCrashes) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
      EXPECT_EQ(tree_of(root), std::vector<std::string>{});
    }
    for (pid_t pid : processes_on(root))
      kill(pid, SIGKILL);
    std::filesystem::remove_all(root);
  }
}

}  // namespace
}  // namespace hosttest
