/*
 * The agent against a host whose boards do not run yet: a Get whose
 * management node open waits for its board still lets SIGTERM end the agent
 * (the wait ends with EINTR, no reply goes out, the status is 0); and the
 * typed calls of this process, through a device table that raises SIGTERM
 * just before each open, between a call's stop check and its first wait.
 */
#include <gtest/gtest.h>
#include <vkdev/dev.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "agent_process.h"
#include "descriptors.h"
#include "host_process.h"
#include "mgmt_calls.h"
#include "mgmt_device.h"
#include "mgmt_errors.h"

namespace {

using namespace agenttest;

/* A Get of command 9 (DS1_CONFIGURATION), adapter 1, port 1. */
const bytes ds1_config_get = {
    0x30, 0x2C, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0, 0x1F, 0x02,
    0x01, 0x09, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x14, 0x30, 0x12, 0x06, 0x0E, 0x2B, 0x06,
    0x01, 0x04, 0x01, 0xFD, 0x00, 0x39, 0x02, 0x01, 0x09, 0x01, 0x01, 0x00, 0x05, 0x00};

TEST(AgentWithHost, SigtermEndsAWaitForABoard)
{
  hosttest::HostProcess host({}, {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  int port = 0;
  const std::unique_ptr<agent_process> agent = start_agent(&port);
  ASSERT_NE(agent, nullptr);
  const int idle = descriptors(agent->pid());
  console c(port);
  c.send(ds1_config_get);
  /* The open of the board's management node is the agent's one more
	 * descriptor; it waits there, as the board never runs. */
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
  while (descriptors(agent->pid()) <= idle && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_GT(descriptors(agent->pid()), idle) << "the agent never opened the node";
  agent->terminate();
  EXPECT_EQ(agent->wait_exit(), 0);
  EXPECT_TRUE(c.receive(0).empty()) << "no reply after SIGTERM";
}

/* The device layer's calls, with SIGTERM raised at the start of every open. */
int open_after_sigterm(const char *path, int oflag)
{
  raise(SIGTERM);
  return dev_open(path, oflag);
}
int no_node(const char *)
{
  return 0;
}
int ioctl_call(int fd, int cmd, void *arg)
{
  return dev_ioctl(fd, cmd, arg);
}
int no_str_ioctl(int, int, int, void *, int)
{
  errno = EINVAL;
  return -1;
}
int no_putmsg(int, const void *, int)
{
  errno = ENOSTR;
  return -1;
}
int no_getmsg(int, void *, int, int *, void *, int, int *)
{
  errno = ENOSTR;
  return -1;
}

/* A SIGTERM that comes after a typed call checked for a stop, before its open
 * waits for the board: the open's wait ends at once instead of lasting until
 * the board runs (never, here), and later calls fail without a device call. */
TEST(AgentWithHost, ASigtermJustBeforeADeviceCallEndsItsWait)
{
  std::future<std::pair<int, dxb_uint32>> call; // ended by the host's end at worst
  hosttest::HostProcess host({}, {VKDXB_PATH});
  ASSERT_TRUE(host.ready());
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) { StopMgmtCalls(); };
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &old);
  mgmt_calls_use(nullptr);
  call = std::async(std::launch::async, [] {
    adapter_state_t st;
    int ok = GetAdapterState(1, &st);
    return std::pair{ok, GetMgmtLastError()};
  });
  bool ended = call.wait_for(std::chrono::milliseconds(BOUND_MS)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the open waited for the board after the stop";
  if (ended) {
    EXPECT_EQ(call.get().first, 0);
    adapter_state_t st;
    EXPECT_EQ(GetAdapterState(1, &st), 0);
    EXPECT_EQ(GetMgmtLastError(), static_cast<dxb_uint32>(MGMT_SHIM_ERROR_NOT_INITIALIZED));
  }
  mgmt_calls_use(nullptr);
  sigaction(SIGTERM, &old, nullptr);
}

} // namespace

const mgmt_device_ops &mgmt_device()
{
  static constexpr mgmt_device_ops ops = {
      open_after_sigterm, dev_close, no_node,   ioctl_call,
      no_str_ioctl,       no_putmsg, no_getmsg, dev_set_wait_mask,
  };
  return ops;
}
