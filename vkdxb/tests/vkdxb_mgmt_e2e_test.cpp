/*
 * Management streams across processes: a vkhost boots the default boards on vkdxb alone,
 * and this program is its client through platform/dev. Information records shorter than
 * their full size in the I_STR form, message-path requests that carry a data part, opens
 * interrupted by signals at random points, and streams held open while their board goes
 * off line and boots again. The firmware's open channels are counted by vkhost's SIGUSR1
 * report.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "relay_client.h"
#include "stvelk.h"

namespace {

using namespace relaytest;
using namespace std::chrono_literals;

std::string ready_line(int b)
{
  return "vkdxb: Firmware downloaded to board " + std::to_string(b) + ", instance " +
         std::to_string(b) + ".  Adapter is ready for use.";
}

class MgmtStreams : public ::testing::Test {
 protected:
  /* Starts a host on vkdxb with --boot and `extra`; waits until it is ready (not for the
   * boot pass). */
  void start(std::vector<std::string> extra)
  {
    extra.insert(extra.begin(), {"--boot", "--firmware", VK_FIRMWARE_DIR});
    host_ = std::make_unique<hosttest::HostProcess>(extra, std::vector<std::string>{VKDXB_PATH});
    ASSERT_TRUE(host_->ready());
  }

  void TearDown() override
  {
    if (HasFailure() && host_ != nullptr) {
      for (const std::string &l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
    }
  }

  /* How many DXB channels the firmware of board `b` holds open, from a fresh SIGUSR1
   * report of the host; -1 when none came. */
  int channels_open(int b)
  {
    size_t from = host_->lines().size();
    std::string needle = "vkhost: board " + std::to_string(b) + ": ";
    kill(host_->pid(), SIGUSR1);
    if (!host_->wait_for(needle, from))
      return -1;
    std::vector<std::string> lines = host_->lines();
    for (size_t i = from; i < lines.size(); i++) {
      size_t at = lines[i].find(needle);
      if (at != std::string::npos)
        return std::atoi(lines[i].c_str() + at + needle.size());
    }
    return -1;
  }

  /* Polls the report until board `b`'s firmware holds `want` channels, within the bound;
   * the last count seen. */
  int await_channels(int b, int want)
  {
    int seen = channels_open(b);
    for (auto end = std::chrono::steady_clock::now() + hosttest::kBound;
         seen != want && seen >= 0 && std::chrono::steady_clock::now() < end;
         seen = channels_open(b))
      std::this_thread::sleep_for(20ms);
    return seen;
  }

  std::unique_ptr<hosttest::HostProcess> host_;
};

/* The port status record in the I_STR form with `len` bytes: the ioctl's own length. */
TEST_F(MgmtStreams, ShortStatusRecordsAreAcknowledgedWithTheBytesTheyHold)
{
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10"}));
  ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  for (const char *name : {"info", "vkdxb_mgmt"}) {
    for (int len : {36, 50, 68}) {
      SCOPED_TRACE(std::string(name) + " with " + std::to_string(len) + " bytes");
      int fd = dev_open(node(name, 0).c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      Bytes rec(sizeof(Dxbstat_t), 0xA5);
      std::memset(rec.data(), 0, 8); // port 0 of board 0
      strioctl sio = {VELK_GETSTAT, -1, len, reinterpret_cast<char *>(rec.data())};
      EXPECT_EQ(dev_ioctl(fd, I_STR, &sio), 0) << std::strerror(errno);
      EXPECT_EQ(sio.ic_len, len);
      // No serial driver: the port fields are zero, the rest is as it was sent.
      Bytes expected(sizeof(Dxbstat_t), 0xA5);
      std::fill(expected.begin(), expected.begin() + 36, 0);
      EXPECT_EQ(rec, expected);
      dev_close(fd);
    }
  }
}

TEST_F(MgmtStreams, AMessagePathRequestWithADataPartIsAnsweredWithTheReplyAlone)
{
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10"}));
  ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  int clone = dev_open(node("vkdxb_mgmt", 0).c_str(), O_RDWR);
  ASSERT_GE(clone, 0);
  unsigned char adapter[120] = {};
  ASSERT_EQ(dev_ioctl(clone, int(GET_ADAPTER_INFO), adapter), 0);
  dev_close(clone);
  uint32_t board_zero = 0;
  struct Case {
    const char *what;
    uint16_t cmd;
    Bytes payload;
    uint16_t rsp_len;
    Bytes reply;
  };
  const Case cases[] = {
      {"relayed to the adapter", GET_ADAPTER_INFO, {}, 120, Bytes(adapter, adapter + 120)},
      {"answered by the driver", GET_MGMT_BOARD_INFO, Bytes(4), 20, {}},
  };
  int fd = dev_open(node("mgmt", 0).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = exchange(fd, c.cmd, c.payload, c.rsp_len, 1, Bytes(50, 0x5A));
    EXPECT_EQ(r.h.error, 0);
    ASSERT_EQ(r.data.size(), c.rsp_len);
    if (!c.reply.empty())
      EXPECT_EQ(r.data, c.reply);
    else
      EXPECT_EQ(std::memcmp(r.data.data(), &board_zero, 4), 0);
  }
  dev_close(fd);
}

/*
 * The multiport serial board (board 3) in reduced-latency mode: each relayed command is
 * answered through the board interrupt. Were a reply left for the once-a-second watchdog,
 * the commands in a row would take far longer than the bound.
 */
TEST_F(MgmtStreams, AnInterruptDrivenBoardAnswersWithoutTheWatchdog)
{
  constexpr int kCommands = 100;
  ASSERT_NO_FATAL_FAILURE(start({"--prop", "instance3_use_interrupts=1"}));
  ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  ASSERT_TRUE(host_->wait_for("vkdxb: Instance 3 will operate in reduced-latency mode"));
  ASSERT_TRUE(host_->wait_for(ready_line(3)));
  int fd = dev_open(node("mgmt", 3).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int answered = 0;
  for (auto end = std::chrono::steady_clock::now() + hosttest::kBound;
       answered < kCommands && std::chrono::steady_clock::now() < end; answered++) {
    Reply r = exchange(fd, GET_ADAPTER_INFO, {}, 120, 4);
    ASSERT_EQ(r.h.error, 0) << "command " << answered;
    ASSERT_EQ(r.data.size(), 120u);
  }
  EXPECT_EQ(answered, kCommands);
  dev_close(fd);
}

void ignore_signal(int) {}

/*
 * Opens of a cloning node, each interrupted by a signal at a random point of its way
 * (most of them while the open waits for the adapter's acknowledgement): every channel
 * an interrupted open made is closed again, so the firmware ends up holding what it held
 * before, and the next opens get a channel at once.
 */
TEST_F(MgmtStreams, OpensInterruptedAtRandomPointsLeaveNoChannelBehind)
{
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10"}));
  ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  const int before = channels_open(0);
  ASSERT_GE(before, 0);

  struct sigaction sa = {}, old = {};
  sa.sa_handler = ignore_signal; // no SA_RESTART: the open ends with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
  std::random_device seed;
  unsigned s = seed();
  SCOPED_TRACE("seed " + std::to_string(s));
  std::mt19937 rng(s);
  std::uniform_int_distribution<int> point_us(0, 4000);
  int interrupted = 0;
  for (int i = 0; i < 300; i++) {
    int error = 0;
    std::thread opener([&error] {
      int fd = dev_open(node("vkdxb_mgmt", 0).c_str(), O_RDWR);
      error = fd < 0 ? errno : 0;
      sigset_t usr2;
      sigemptyset(&usr2);
      sigaddset(&usr2, SIGUSR2);
      pthread_sigmask(SIG_BLOCK, &usr2, nullptr); // the close is not interrupted
      if (fd >= 0)
        dev_close(fd);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(point_us(rng)));
    pthread_kill(opener.native_handle(), SIGUSR2);
    opener.join();
    ASSERT_TRUE(error == 0 || error == EINTR) << "open " << i << ": " << std::strerror(error);
    interrupted += error == EINTR;
  }
  sigaction(SIGUSR2, &old, nullptr);
  std::printf("%d of 300 opens interrupted\n", interrupted);
  EXPECT_GT(interrupted, 0);

  EXPECT_EQ(await_channels(0, before), before);
  for (int i = 0; i < 10; i++) {
    int fd = dev_open(node("vkdxb_mgmt", 0).c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << "open " << i << ": " << std::strerror(errno);
    unsigned char adapter[120] = {};
    EXPECT_EQ(dev_ioctl(fd, int(GET_ADAPTER_INFO), adapter), 0);
    dev_close(fd);
  }
}

/*
 * Streams opened on board 0 before its heartbeat stops, each with a command outstanding
 * that the adapter never answers: when the board goes off line the commands end with the
 * board's error, later commands fail the same way, and after the board has booted again
 * the old streams touch nothing of the new boot while streams opened since keep working,
 * before and after the old ones close.
 */
TEST_F(MgmtStreams, AStreamHeldAcrossAHeartbeatLossAndTheRebootFailsCleanly)
{
  static_assert(GET_ADAPTER_STATE == 0x0002);
  ASSERT_NO_FATAL_FAILURE(
      start({"--timescale", "2", "--stop-heartbeat", "0", "--withhold-mgmt", "0:0002"}));
  ASSERT_TRUE(host_->wait_for(ready_line(0)));
  int old_msg = dev_open(node("mgmt", 0).c_str(), O_RDWR);
  int old_ioc = dev_open(node("vkdxb_mgmt", 0).c_str(), O_RDWR);
  ASSERT_GE(old_msg, 0);
  ASSERT_GE(old_ioc, 0);
  unsigned char adapter[120] = {};
  ASSERT_EQ(dev_ioctl(old_ioc, int(GET_ADAPTER_INFO), adapter), 0);
  const Bytes adapter_record(adapter, adapter + sizeof adapter);
  ASSERT_EQ(exchange(old_msg, GET_ADAPTER_INFO, {}, 120, 1).data, adapter_record);

  ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  ASSERT_TRUE(send_request(old_msg, GET_ADAPTER_STATE, {}, 24, 1));
  int ioc_rc = 0, ioc_errno = 0;
  std::thread waiting([&] {
    unsigned char state[24];
    ioc_rc = dev_ioctl(old_ioc, int(GET_ADAPTER_STATE), state);
    ioc_errno = errno;
  });
  ASSERT_TRUE(host_->wait_for("Adapter is off-line."));
  Reply pending = receive_reply(old_msg);
  waiting.join();
  EXPECT_EQ(pending.h.error, MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL);
  EXPECT_EQ(pending.h.command, GET_ADAPTER_STATE);
  EXPECT_EQ(ioc_rc, -1);
  EXPECT_EQ(ioc_errno, ENXIO);
  EXPECT_EQ(exchange(old_msg, GET_ADAPTER_INFO, {}, 120, 1).h.error,
            MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL);

  size_t from = host_->lines().size();
  int boot = dev_open("/dev/VELKras/dload_start", O_RDWR);
  ASSERT_GE(boot, 0) << std::strerror(errno);
  dev_close(boot);
  ASSERT_TRUE(host_->wait_for(ready_line(0), from));
  int new_msg = dev_open(node("snmp", 0).c_str(), O_RDWR);
  int new_ioc = dev_open(node("vkdxb_mgmt", 0).c_str(), O_RDWR);
  ASSERT_GE(new_msg, 0);
  ASSERT_GE(new_ioc, 0);
  auto new_streams_work = [&] {
    Reply r = exchange(new_msg, GET_ADAPTER_INFO, {}, 120, 1);
    EXPECT_EQ(r.h.error, 0);
    EXPECT_EQ(r.data, adapter_record);
    unsigned char again[120] = {};
    EXPECT_EQ(dev_ioctl(new_ioc, int(GET_ADAPTER_INFO), again), 0) << std::strerror(errno);
    EXPECT_EQ(Bytes(again, again + sizeof again), adapter_record);
  };
  new_streams_work();

  EXPECT_EQ(exchange(old_msg, GET_ADAPTER_INFO, {}, 120, 1).h.error,
            MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL);
  unsigned char none[120];
  EXPECT_EQ(dev_ioctl(old_ioc, int(GET_ADAPTER_INFO), none), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(dev_close(old_msg), 0);
  EXPECT_EQ(dev_close(old_ioc), 0);
  for (int i = 0; i < 3; i++)
    new_streams_work();

  int reopened = dev_open(node("mgmt", 0).c_str(), O_RDWR);
  ASSERT_GE(reopened, 0) << std::strerror(errno);
  EXPECT_EQ(exchange(reopened, GET_ADAPTER_INFO, {}, 120, 1).data, adapter_record);
  dev_close(reopened);
  dev_close(new_msg);
  dev_close(new_ioc);
}

} // namespace
