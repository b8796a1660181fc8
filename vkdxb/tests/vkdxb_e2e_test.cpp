/*
 * vkdxb end to end: a vkhost with the default boards boots them through vkdld, and a
 * client's open of "dload_start" boots a board again after its heartbeat stopped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "vkdev/dev.h"

namespace {

std::string ready_line(int n)
{
  return "vkdxb: Firmware downloaded to board " + std::to_string(n) + ", instance " +
         std::to_string(n) + ".  Adapter is ready for use.";
}

/* Index of the first line at or after `from` that contains `needle`, -1 when none. */
int find_line(const std::vector<std::string>& lines, const std::string& needle, int from = 0)
{
  for (size_t i = size_t(from); i < lines.size(); i++)
    if (lines[i].find(needle) != std::string::npos)
      return int(i);
  return -1;
}

std::vector<std::string> host_args(std::vector<std::string> more = {})
{
  std::vector<std::string> args = {"--boot", "--firmware", VK_FIRMWARE_DIR, "--timescale", "10"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(VkdxbEndToEnd, TheDefaultBoardsBootInOrderThroughTheDaemon)
{
  hosttest::HostProcess host(host_args(), {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.wait_for("vkhost: boot pass done"));
  std::vector<std::string> lines = host.lines();
  int at = 0;
  for (int n = 0; n < 4; n++) {
    at = find_line(lines, ready_line(n), at);
    EXPECT_GE(at, 0) << n;
  }
  EXPECT_EQ(find_line(lines, "Error during firmware download"), -1);
}

TEST(VkdxbEndToEnd, AStoppedHeartbeatTakesTheBoardOffLineUntilTheNextPass)
{
  hosttest::HostProcess host(host_args({"--stop-heartbeat", "2"}), {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.wait_for("Adapter is off-line."));
  std::vector<std::string> lines = host.lines();
  int warn = find_line(lines, "WARNING: vkdxb: Heartbeat has stopped on instance 2.");
  ASSERT_GE(warn, 0);
  EXPECT_NE(lines[size_t(warn) + 1].find("Adapter is off-line."), std::string::npos);

  int fd = dev_open("/dev/VELKras/dload_start", O_RDWR);
  ASSERT_GE(fd, 0);
  dev_close(fd);
  auto deadline = std::chrono::steady_clock::now() + hosttest::kBound;
  do {
    lines = host.lines();
    if (find_line(lines, ready_line(2), warn) >= 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(find_line(lines, ready_line(2), warn), 0);
  EXPECT_EQ(find_line(lines, ready_line(0), warn), -1);  // only the board off line booted
}

}  // namespace
