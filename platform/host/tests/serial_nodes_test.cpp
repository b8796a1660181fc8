/*
 * The serial ports end to end across processes: a vkhost started with --boot on vkdxb and
 * vkasy, the multiport serial board's lines wired with --line, and this program writing and
 * reading vkasy's nodes through platform/dev. Every wait is a poll within the test kit's
 * bound, with the clock running fast.
 */
#include <vkdev/dev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "serial_flow.h"
#include "svr4_termios.h"
#include "vkasy_data_pipe.h"

namespace hosttest {
namespace {

using vkasytest::pattern;

/* A host with the default boards booted and `lines` wired on the multiport serial board. */
class SerialNodesTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& lines)
  {
    std::vector<std::string> extra = {"--boot", "--timescale", "20"};
    for (const std::string& l : lines) {
      extra.push_back("--line");
      extra.push_back(std::to_string(kSerialBoard) + ":" + l);
    }
    host_ = std::make_unique<HostProcess>(extra,
                                          std::vector<std::string>{VKDXB_PATH, VKASY_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("Firmware downloaded to board " + std::to_string(kSerialBoard)));
  }

  /* Opens the cu node of `port` raw (open_raw_port); closed at the end of the test. */
  int open_port(int port)
  {
    int fd = open_raw_port(port);
    EXPECT_GE(fd, 0) << cu_node(port) << ": " << std::strerror(errno);
    if (fd >= 0)
      fds_.push_back(fd);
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
