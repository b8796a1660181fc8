/*
 * The agent against a host whose boards do not run yet: a Get whose
 * management node open waits for its board still lets SIGTERM end the agent
 * (the wait ends with EINTR, no reply goes out, the status is 0).
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent_process.h"
#include "descriptors.h"
#include "host_process.h"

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

} // namespace
