/*
 * The standard SNMPv1 clients snmpget and snmpset as managers of an agent on
 * loopback: one call of a client with its output and exit status, and a
 * fixture with the agent program running.  The client's own time-out bounds
 * its wait for an answer.
 */
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_process.h"

namespace agenttest {

/* Output (standard output and error) and exit status of a shell command. */
struct run_result {
  std::string output;
  int status;
};

inline run_result run(const std::string &command)
{
  run_result r{"", -1};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr)
    return r;
  char buf[512];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool snmp_clients_installed()
{
  return run("command -v snmpget snmpset").status == 0;
}

/* A persistent-state directory of the clients' own for this test process,
 * laid out as they expect it, so that a fresh machine's first call does not
 * report the directories it creates; removed when the process ends. */
class snmp_state_dir {
 public:
  snmp_state_dir()
  {
    char name[] = "/tmp/vksnmp.XXXXXX";
    if (mkdtemp(name) == nullptr)
      return;
    path_ = name;
    std::filesystem::create_directory(path_ + "/cert_indexes");
  }
  ~snmp_state_dir()
  {
    if (!path_.empty())
      std::filesystem::remove_all(path_);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string &snmp_persistent_dir()
{
  static const snmp_state_dir dir;
  return dir.path();
}

/* One client call against the agent on 127.0.0.1:port: tool (with its output
 * options), community, the identifier after the agent's default prefix, and
 * the rest of the command line; no retry, timeout in seconds. */
inline run_result snmp_client(const std::string &tool, int port, const std::string &community,
                              const std::string &sub, const std::string &rest = "",
                              int timeout = 10)
{
  return run("SNMP_PERSISTENT_DIR=" + snmp_persistent_dir() + " " + tool + " -v1 -r 0 -t " +
             std::to_string(timeout) + " -c " + community + " 127.0.0.1:" + std::to_string(port) +
             " 1.3.6.1.4.1.16000.57.2.1." + sub + rest);
}

/* The agent program on a free port with the clients as its managers; the
 * test is skipped when the clients are not installed.  prepare() runs before
 * the agent starts.  After the test SIGTERM ends the agent with status 0; on
 * a failure its messages are shown. */
class AgentClients : public ::testing::Test {
 protected:
  virtual void prepare() {}

  void SetUp() override
  {
    if (!snmp_clients_installed())
      GTEST_SKIP() << "snmpget and snmpset are not installed";
    ASSERT_NO_FATAL_FAILURE(prepare());
    agent_ = start_agent(&port_);
    ASSERT_NE(agent_, nullptr) << "no answer from the agent";
  }
  void TearDown() override
  {
    if (agent_ == nullptr)
      return;
    agent_->terminate();
    EXPECT_EQ(agent_->wait_exit(), 0);
    if (HasFailure())
      std::fprintf(stderr, "agent| %s", agent_->messages().c_str());
  }

  run_result client(const std::string &tool, const std::string &community, const std::string &sub,
                    const std::string &rest = "", int timeout = 10)
  {
    return snmp_client(tool, port_, community, sub, rest, timeout);
  }

  int port_ = 0;
  std::unique_ptr<agent_process> agent_;
};

} // namespace agenttest
