/*
 * The agent end to end: vkhost --boot with the default simulated boards (1 an
 * E1 board with two lines, 2 a BRI board, 3 a modem board, 4 a multiport
 * serial board) in a temporary root, the agent program on a free loopback
 * port against it with snmpget and snmpset as its managers, and the typed
 * management calls of this process against the same host.  Every wait is for
 * an event with a bound (a console line, a datagram, a client's exit), except
 * the clients' own time-out for a wrong community.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "descriptors.h"
#include "host_process.h"
#include "mgmt_calls.h"
#include "snmp_clients.h"

namespace {

using namespace agenttest;

constexpr int DEFAULT_BOARDS = 4;

/* Starts a host with --boot (and extra options) and waits until every board
 * runs. */
void boot(std::unique_ptr<hosttest::HostProcess> *host, const std::vector<std::string> &extra = {})
{
  std::vector<std::string> options{"--boot", "--timescale", "10"};
  options.insert(options.end(), extra.begin(), extra.end());
  *host = std::make_unique<hosttest::HostProcess>(options, std::vector<std::string>{VKDXB_PATH});
  ASSERT_TRUE((*host)->ready());
  ASSERT_TRUE((*host)->wait_for("vkhost: boot pass done"));
  int running = 0;
  for (const std::string &l : (*host)->lines())
    running += l.find("Adapter is ready for use.") != std::string::npos;
  ASSERT_EQ(running, DEFAULT_BOARDS);
}

/* What the host printed, for a failed test. */
void show(const std::unique_ptr<hosttest::HostProcess> &host)
{
  if (host != nullptr)
    for (const std::string &l : host->lines())
      std::fprintf(stderr, "vkhost| %s\n", l.c_str());
}

class BootedHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot(&host_)); }
  void TearDown() override
  {
    if (HasFailure())
      show(host_);
  }

  std::unique_ptr<hosttest::HostProcess> host_;
};

/* The agent program against a booted host. */
class ClientsOnBootedHost : public AgentClients {
 protected:
  void prepare() override { ASSERT_NO_FATAL_FAILURE(boot(&host_)); }
  void TearDown() override
  {
    AgentClients::TearDown();
    if (HasFailure())
      show(host_);
  }

  /* The element text a Get prints (-Oqv: the value only, quoted). */
  std::string get_text(const std::string &sub)
  {
    const run_result r = client("snmpget -Oqv", "public", sub);
    EXPECT_EQ(r.status, 0) << sub << ": " << r.output;
    return r.output;
  }

  std::unique_ptr<hosttest::HostProcess> host_;
};

/* A text as snmpget -Oqv prints it: in quotes, its quotes escaped. */
std::string printed(const std::string &text)
{
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '\\';
    out += c;
  }
  return out + "\"\n";
}

TEST_F(ClientsOnBootedHost, GetPrintsTheLineConfigurationOfAdapterOnePortOne)
{
  EXPECT_EQ(get_text("9.1.1.0"),
            printed("[MESSAGE=\"DS1_CONFIGURATION\" ADAPTER=\"1\" PORT=\"1\" CODING=\"3\" "
                    "FRAMING=\"3\" IF_TYPE=\"2\" LONG_HAUL_LINE_BUILD_OUT=\"2\" "
                    "SHORT_HAUL_LENGTH=\"2\" SIGNALING=\"36\" WINK_DIGITS=\"4\" CLOCKING=\"1\" "
                    "JITTER_ATTENUATION=\"3\" EQ_GAIN_LIMIT=\"2\" LEASED_MASK=\"12\" NFAS=\"0\"]"));
}

TEST_F(ClientsOnBootedHost, SetIsReflectedByTheFollowingGet)
{
  struct set_case {
    const char *sub;
    const char *value;
    const char *before;
    const char *after;
  };
  const set_case cases[] = {
      {"19.4.0.1", "UNPAUSE_RX=\"1\" UNPAUSE_TX=\"1\" RESET=\"0\"",
       "[MESSAGE=\"SERIAL_EXTENDED_CONFIGURATION\" ADAPTER=\"4\" CHANNEL=\"1\" UNPAUSE_RX=\"0\" "
       "UNPAUSE_TX=\"0\" RESET=\"0\"]",
       "[MESSAGE=\"SERIAL_EXTENDED_CONFIGURATION\" ADAPTER=\"4\" CHANNEL=\"1\" UNPAUSE_RX=\"1\" "
       "UNPAUSE_TX=\"1\" RESET=\"0\"]"},
      {"30.2.0.1", "HANGUP=\"1\" CAUSECODE=\"17\"",
       "[MESSAGE=\"B_CHANNEL_EXTENDED_CONFIGURATION\" ADAPTER=\"2\" CHANNEL=\"1\" HANG_UP=\"0\" "
       "CAUSE_CODE=\"16\"]",
       "[MESSAGE=\"B_CHANNEL_EXTENDED_CONFIGURATION\" ADAPTER=\"2\" CHANNEL=\"1\" HANG_UP=\"1\" "
       "CAUSE_CODE=\"17\"]"},
  };
  for (const set_case &c : cases) {
    SCOPED_TRACE(c.sub);
    EXPECT_EQ(get_text(c.sub), printed(c.before));
    const run_result set = client("snmpset", "public", c.sub, std::string(" s '") + c.value + "'");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(get_text(c.sub), printed(c.after));
  }
}

TEST_F(ClientsOnBootedHost, ErrorStatusesWhereTheyBelong)
{
  struct error_case {
    const char *what;
    const char *tool;
    const char *sub;
    const char *rest;
    const char *status;
  };
  const error_case cases[] = {
      {"a Get of an unknown command", "snmpget", "99.1.1.0", "", "(noSuchName)"},
      {"a Set the board refuses", "snmpset", "30.4.0.1", " s 'HANGUP=\"1\" CAUSECODE=\"17\"'",
       "(genError)"},
      {"a Set on an adapter that is not there", "snmpset", "19.9.0.1",
       " s 'UNPAUSE_RX=\"1\" UNPAUSE_TX=\"1\" RESET=\"0\"'", "(genError)"},
  };
  for (const error_case &c : cases) {
    const run_result r = client(c.tool, "public", c.sub, c.rest);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.output.find(c.status), std::string::npos) << c.what << ": " << r.output;
  }
}

TEST_F(ClientsOnBootedHost, NoAnswerForAWrongCommunity)
{
  const run_result r = client("snmpget", "privat", "9.1.1.0", "", 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Timeout: No Response"), std::string::npos) << r.output;
  EXPECT_EQ(get_text("2.1.0.0"), printed("[MESSAGE=\"MANAGEMENT_BOARD_COUNT\" BOARD_COUNT=\"4\"]"))
      << "the agent still answers";
}

/* Each sub-identifier after the prefix must be one byte: a manager encodes a
 * number of 128 or more in several, which names no command, adapter, port or
 * channel of the agent. */
TEST_F(ClientsOnBootedHost, MultiByteSubidentifiersNameNoObject)
{
  struct oid_case {
    const char *sub;
    bool answered;
  };
  const oid_case
      cases[] =
          {
              {"9.1.1.0", true},      {"9.1.1.127", true},
              {"23.3.1.200", false}, /* was answered with channel 129's data */
              {"9.1.1.128", false},   {"9.1.128.0", false},
              {"9.129.1.0", false},   {"137.1.1.0", false},
              {"9.1.1.0.200", false},
          };
  for (const oid_case &c : cases) {
    SCOPED_TRACE(c.sub);
    const run_result r = client("snmpget -Oqv", "public", c.sub);
    if (c.answered) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("(noSuchName)"), std::string::npos) << r.output;
    }
  }
}

/* The serial board (adapter 4) never answers GET_SERIAL_EXT_STATUS, one of
 * the calls command 103 makes for each of its channels. */
class SerialStatusWithheld : public BootedHost {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot(&host_, {"--withhold-mgmt", "3:00E3"})); }
};

/* SIGTERM while a Get of command 103 waits for the first withheld reply: the
 * call ends, no further call is made, and the agent ends without answering. */
TEST_F(SerialStatusWithheld, SigtermEndsAGetOfManyCallsAtItsNextCall)
{
  int port = 0;
  std::unique_ptr<agent_process> agent = start_agent(&port);
  ASSERT_NE(agent, nullptr) << "no answer from the agent";
  console manager(port);
  bytes get = shim_version_get(7);
  get[40] = 103; /* ALL_SERIAL_SUMMARIES of adapter 4 */
  get[41] = 4;
  manager.send(get);
  const std::string withheld = "MGMT: reply to command 0xe3 withheld";
  ASSERT_TRUE(host_->wait_for(withheld));
  agent->terminate();
  EXPECT_EQ(agent->wait_exit(), 0) << "the agent is still making calls";
  int notes = 0;
  for (const std::string &l : host_->lines())
    notes += l.find(withheld) != std::string::npos;
  EXPECT_EQ(notes, 1);
  EXPECT_TRUE(manager.receive(0).empty());
}

/* This process as the host's client through the program's device table:
 * every call opens and closes a management node of the real driver and
 * waits milliseconds for the board's answer, so the count is a thousand: a
 * stream left open would exhaust the ten cloning slots within eleven calls,
 * a descriptor left open shows after one. */
TEST_F(BootedHost, TypedCallsLeaveNoDescriptorBehind)
{
  mgmt_calls_use(nullptr);
  get_mgmt_board_no_response_t count{};
  ASSERT_EQ(GetMgmtBoardCount(&count), 1);
  EXPECT_EQ(count.board_count, static_cast<dxb_uint32>(DEFAULT_BOARDS));
  const int before = descriptors(getpid());
  for (int i = 0; i < 1000; i += 2) {
    adapter_state_t st;
    ASSERT_EQ(GetAdapterState(1 + i / 2 % DEFAULT_BOARDS, &st), 1) << "call " << i;
    ds1_config_t c;
    const dxb_uint32 port = i % 100 == 0 ? 3 : 1; /* the board has no line 3 */
    ASSERT_EQ(GetDS1Configuration(1, port, &c), port == 1 ? 1 : 0) << "call " << i + 1;
    if (port != 1) {
      ASSERT_EQ(GetMgmtLastError(), 0xFFFFFFFFu) << "the refused ioctl";
    }
  }
  EXPECT_EQ(descriptors(getpid()), before);
}

} // namespace
