/*
 * The agent program on loopback: it answers a Get that the client library
 * answers itself, stays silent for a wrong community, ends with status 0 on
 * SIGTERM, and refuses a bad port or a port in use with status 1; and the
 * standard SNMPv1 clients snmpget and snmpset against it, for what needs no
 * driver.  Every wait is for an event (a datagram, the child's exit) with a
 * generous bound, except the clients' own time-out for the wrong community.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_process.h"
#include "snmp_clients.h"

namespace {

using namespace agenttest;

const std::string shim_text = "[MESSAGE=\"MANAGEMENT_SHIM_VERSION\" VERSION=\"2\"]";

TEST(AgentProgram, AnswersOnLoopbackAndEndsOnSigterm)
{
  int port = 0;
  const std::unique_ptr<agent_process> agent = start_agent(&port);
  ASSERT_NE(agent, nullptr) << "no answer from the agent";
  console c(port);
  const bytes first = c.first_answer(shim_version_get(1), *agent);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(std::string(first.end() - static_cast<long>(shim_text.size()), first.end()), shim_text);

  /* A wrong community is not answered, the right one after it is; answers
	 * to the repeated first Get (id 1) may still be queued. */
  c.send(shim_version_get(0x51, 'x'));
  c.send(shim_version_get(0x52));
  bytes r;
  do
    r = c.receive(BOUND_MS);
  while (r.size() > 21 && r[21] == 1);
  ASSERT_GT(r.size(), 21u);
  EXPECT_EQ(r[21], 0x52) << "the first other reply answers the right community";

  agent->terminate();
  EXPECT_EQ(agent->wait_exit(), 0);
}

TEST(AgentProgram, RefusesBadPortAndPortInUse)
{
  {
    agent_process bad("0");
    EXPECT_EQ(bad.wait_exit(), 1);
    EXPECT_NE(bad.messages().find("[ BXMA ] bad UDP port \"0\""), std::string::npos);
  }
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
  agent_process busy(std::to_string(ntohs(a.sin_port)));
  EXPECT_EQ(busy.wait_exit(), 1);
  EXPECT_NE(busy.messages().find("[ BXMA ] bind call failed 98\n"), std::string::npos);
  close(holder);
}

TEST(AgentProgram, HelpPrintsItsUsage)
{
  for (const char *flag : {"-h", "--help"}) {
    const run_result r = run(std::string(AGENT_PROGRAM) + " " + flag);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.output.rfind("usage: agent [PORT]\n", 0), 0u) << r.output;
  }
}

using StandardClients = AgentClients;

TEST_F(StandardClients, GetPrintsTheElementText)
{
  const run_result r = client("snmpget -Oqv", "public", "1.1.1.0");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "\"[MESSAGE=\\\"MANAGEMENT_SHIM_VERSION\\\" VERSION=\\\"2\\\"]\"\n");
  const run_result info = client("snmpget -Oqv", "public", "0");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(info.output.rfind("\"[MESSAGE=\\\"AGENT_INFORMATION\\\"", 0), 0u) << info.output;
}

TEST_F(StandardClients, ErrorStatusesWhereTheyBelong)
{
  const run_result unknown_get = client("snmpget", "public", "99.1.1.0");
  EXPECT_NE(unknown_get.status, 0);
  EXPECT_NE(unknown_get.output.find("(noSuchName)"), std::string::npos) << unknown_get.output;

  const run_result missing = client("snmpset", "public", "23.1.0.2", " s 'HANGUP=\"1\"'");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("(genError)"), std::string::npos) << missing.output;

  const run_result unknown_set = client("snmpset", "public", "5.1.0.2", " s 'X=\"1\"'");
  EXPECT_NE(unknown_set.status, 0);
  EXPECT_NE(unknown_set.output.find("(badValue)"), std::string::npos) << unknown_set.output;
}

TEST_F(StandardClients, NoAnswerForAWrongCommunity)
{
  const run_result r = client("snmpget", "privat", "1.1.1.0", "", 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Timeout: No Response"), std::string::npos) << r.output;
}

} // namespace
