/*
 * The relay across processes: a vkhost boots the four default boards, and clients of
 * this program reach them through platform/dev, on the message path and the ioctl path
 * at once, several streams per board; every reply is the board's and the command's own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "serial_flow.h"
#include "mgmt_codes.h"
#include "relay_client.h"
#include "stvelk.h"

namespace {

using namespace relaytest;

constexpr int kBoards = 4;

class RelayAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host_ = std::make_unique<hosttest::HostProcess>(
        std::vector<std::string>{"--boot", "--firmware", VK_FIRMWARE_DIR, "--timescale", "10"},
        std::vector<std::string>{VKDXB_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  }

  std::unique_ptr<hosttest::HostProcess> host_;
};

TEST_F(RelayAcrossProcesses, BothPathsAndTheInformationIoctls)
{
  int info = dev_open(node("info", 0).c_str(), O_RDWR);
  ASSERT_GE(info, 0);
  Ddinfo_t dd = {};
  EXPECT_EQ(dev_ioctl(info, VELK_GETDD, &dd), 0);
  EXPECT_EQ(dd.numbrd, uint32_t(kBoards));
  dev_close(info);

  for (int b = 0; b < kBoards; b++) {
    SCOPED_TRACE(b);
    int fd = dev_open(node("mgmt", b).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Reply r = exchange(fd, GET_MGMT_BOARD_INFO, Bytes(4), 20, uint32_t(b + 1));
    ASSERT_EQ(r.h.error, 0);
    ASSERT_EQ(r.data.size(), 20u);
    uint32_t number;
    std::memcpy(&number, r.data.data(), 4);
    EXPECT_EQ(number, uint32_t(b));
    dev_close(fd);

    int clone = dev_open(node("vkdxb_mgmt", b).c_str(), O_RDWR);
    ASSERT_GE(clone, 0);
    unsigned char adapter[120] = {};
    EXPECT_EQ(dev_ioctl(clone, int(GET_ADAPTER_INFO), adapter), 0);
    EXPECT_NE(std::memcmp(adapter, Bytes(120).data(), 120), 0);
    unsigned char nvram[4] = {};
    EXPECT_EQ(dev_ioctl(clone, int(GET_NVRAM_CONFIG), nvram), -1);
    EXPECT_EQ(errno, EINVAL);
    dev_close(clone);
  }
}

/* The named management nodes, in minor index order: a client's message-path stream. */
const char *const kNamedNodes[] = {"mgmt",    "snmp",    "trace1_", "trace2_", "trace3_",
                                   "trace4_", "trace5_", "trace6_", "auxa",    "auxb"};

/* Wrong or missing replies of `commands` message-path exchanges on `fd` of board `b`,
 * mixing the board's number, the protocol version and the adapter record `adapter`. */
int message_client(int fd, int b, int commands, const unsigned char (&adapter)[120])
{
  int errors = 0;
  for (int i = 0; i < commands; i++) {
    switch (i % 3) {
    case 0: {
      Reply r = exchange(fd, GET_MGMT_BOARD_INFO, Bytes(4), 20, uint32_t(b + 1));
      uint32_t number = 0;
      if (r.data.size() == 20)
        std::memcpy(&number, r.data.data(), 4);
      errors += r.h.error != 0 || r.h.command != GET_MGMT_BOARD_INFO || number != uint32_t(b);
      break;
    }
    case 1: {
      Reply r = exchange(fd, GET_MGMT_PROTOCOL_VERSION, {}, 4, 1);
      errors += r.h.error != 0 || r.h.command != GET_MGMT_PROTOCOL_VERSION || r.data.size() != 4;
      break;
    }
    default: {
      Reply r = exchange(fd, GET_ADAPTER_INFO, {}, 120, uint32_t(b + 1));
      errors += r.h.error != 0 || r.h.command != GET_ADAPTER_INFO ||
                r.data != Bytes(adapter, adapter + 120);
      break;
    }
    }
  }
  return errors;
}

/* Wrong replies of `commands` transparent GET_ADAPTER_INFO ioctls on `fd`. */
int ioctl_client(int fd, int commands, const unsigned char (&adapter)[120])
{
  int errors = 0;
  for (int i = 0; i < commands; i++) {
    unsigned char again[120] = {};
    errors += dev_ioctl(fd, int(GET_ADAPTER_INFO), again) != 0 ||
              std::memcmp(again, adapter, sizeof again) != 0;
  }
  return errors;
}

/*
 * `clients` clients (at most ten) on every board at once, each with a message-path stream
 * on a named node and an ioctl-path stream on a cloning node, driven by threads of their
 * own; half of its `commands` go each way. The wrong or missing replies of each client;
 * a reply from another board or for another command counts.
 */
std::vector<int> run_clients(int clients, int commands)
{
  std::vector<std::thread> threads;
  std::vector<int> bad(size_t(kBoards * clients), 0);
  for (int b = 0; b < kBoards; b++) {
    for (int c = 0; c < clients; c++) {
      threads.emplace_back([b, c, clients, commands, &bad, name = kNamedNodes[c]] {
        int &errors = bad[size_t(b * clients + c)];
        int msg = dev_open(node(name, b).c_str(), O_RDWR);
        int ioc = dev_open(node("vkdxb_mgmt", b).c_str(), O_RDWR);
        unsigned char adapter[120] = {};
        if (msg < 0 || ioc < 0 || dev_ioctl(ioc, int(GET_ADAPTER_INFO), adapter) != 0) {
          errors++;
        } else {
          int ioctl_errors = 0;
          std::thread ioctls([&] { ioctl_errors = ioctl_client(ioc, commands / 2, adapter); });
          errors += message_client(msg, b, commands - commands / 2, adapter);
          ioctls.join();
          errors += ioctl_errors;
        }
        if (msg >= 0)
          dev_close(msg);
        if (ioc >= 0)
          dev_close(ioc);
      });
    }
  }
  for (std::thread &t : threads)
    t.join();
  return bad;
}

TEST_F(RelayAcrossProcesses, ConcurrentClientsGetTheirOwnReplies)
{
  std::vector<int> bad = run_clients(3, 450);
  for (size_t i = 0; i < bad.size(); i++)
    EXPECT_EQ(bad[i], 0) << "client " << i;
}

/* Load: ten clients on each board, each sending 5000 commands, every one answered correctly.
 * The sanitizer builds, where the transport between the processes takes most of a command's
 * time, sends fewer to stay well under a minute. */
#if defined(VK_TSAN)
constexpr int kLoadCommands = 300;
#elif defined(VK_SANITIZE)
constexpr int kLoadCommands = 1500;
#else
constexpr int kLoadCommands = 5000;
#endif

TEST_F(RelayAcrossProcesses, TenClientsPerBoardUnderLoad)
{
  std::vector<int> bad = run_clients(10, kLoadCommands);
  for (size_t i = 0; i < bad.size(); i++)
    EXPECT_EQ(bad[i], 0) << "client " << i;
}

/*
 * Overlapping polls of one board: the multiport serial board driven by its interrupt, so
 * that its interrupt handler and the watchdog both poll it, while management commands run
 * on both paths at once (their callbacks release board_lock in the middle) and a port moves
 * data through a loopback plug. Every reply is its command's own and every byte comes back
 * in order. The sanitizer builds send fewer commands and bytes.
 */
#if defined(VK_TSAN)
constexpr int kStressCommands = 200;
constexpr size_t kStressBytes = 64 << 10;
#elif defined(VK_SANITIZE)
constexpr int kStressCommands = 600;
constexpr size_t kStressBytes = 256 << 10;
#else
constexpr int kStressCommands = 3000;
constexpr size_t kStressBytes = 1 << 20;
#endif

TEST(RelayWithSerialTraffic, InterruptDrivenBoardUnderOverlappingPolls)
{
  const int b = hosttest::kSerialBoard;
  hosttest::HostProcess host({"--boot", "--firmware", VK_FIRMWARE_DIR, "--timescale", "10",
                              "--prop", "instance" + std::to_string(b) + "_use_interrupts=1",
                              "--line", std::to_string(b) + ":0=loopback"},
                             {VKDXB_PATH, VKASY_PATH});
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.wait_for("vkhost: boot pass done"));
  ASSERT_TRUE(host.wait_for("Instance " + std::to_string(b) + " will operate in reduced-latency"));

  int port = hosttest::open_raw_port(0);
  ASSERT_GE(port, 0) << std::strerror(errno);
  std::vector<uint8_t> data(kStressBytes);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i * 13 + (i >> 11));
  hosttest::Flow flow{port, port, data, data.size()};
  bool flowed = false;
  std::thread serial([&] { flowed = hosttest::pump({&flow}, true); });

  const int clients = 6;
  std::vector<int> bad(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&, c] {
      int msg = dev_open(node(kNamedNodes[c], b).c_str(), O_RDWR);
      int ioc = dev_open(node("vkdxb_mgmt", b).c_str(), O_RDWR);
      unsigned char adapter[120] = {};
      if (msg < 0 || ioc < 0 || dev_ioctl(ioc, int(GET_ADAPTER_INFO), adapter) != 0) {
        bad[size_t(c)]++;
      } else {
        int ioctl_errors = 0;
        std::thread ioctls([&] { ioctl_errors = ioctl_client(ioc, kStressCommands / 2, adapter); });
        bad[size_t(c)] += message_client(msg, b, kStressCommands - kStressCommands / 2, adapter);
        ioctls.join();
        bad[size_t(c)] += ioctl_errors;
      }
      if (msg >= 0)
        dev_close(msg);
      if (ioc >= 0)
        dev_close(ioc);
    });
  }
  for (std::thread &t : threads)
    t.join();
  serial.join();
  for (int c = 0; c < clients; c++)
    EXPECT_EQ(bad[size_t(c)], 0) << "client " << c;
  EXPECT_TRUE(flowed) << flow.sent << " sent, " << flow.in.size() << " back";
  EXPECT_TRUE(flow.in == flow.out);
  dev_close(port);
}

} // namespace
