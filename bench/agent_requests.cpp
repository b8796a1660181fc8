/*
 * Throughput of the agent's request path in one process: datagrams through
 * the reader, the dispatcher, a handler and the reply builder, with the
 * management command answered by the driver stand-in behind the client
 * library's device table.  Prints requests per second and the CPU time of
 * the process per request for a Get that needs one management command (the
 * T1/E1 line configuration), for a Set, and for a datagram that is dropped.
 * Beside them the same Get end to end: the agent program on loopback against
 * vkhost --boot with the default simulated boards, each Get awaited before
 * the next, with the agent process's own CPU time per request.
 */
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "agent_process.h"
#include "agent_request.h"
#include "fake_board.h"
#include "host_process.h"
#include "mgmt_calls.h"
#include "mgmt_codes.h"

namespace {

using bytes = std::vector<std::uint8_t>;

double seconds(clockid_t clock)
{
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void print_figures(const char *name, int count, double wall, double cpu, std::size_t total)
{
  std::printf("%-34s %10.0f requests/s  %7.2f us CPU/request  (%zu reply bytes each)\n", name,
              count / wall, cpu / count * 1e6, total / static_cast<std::size_t>(count));
}

void run(const char *name, const bytes &dgram, const agent_settings &s, int count)
{
  bytes reply(AGENT_REPLY_MAX);
  std::size_t total = 0;
  const double wall0 = seconds(CLOCK_MONOTONIC);
  const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < count; ++i)
    total += build_response_string(dgram.data(), dgram.size(), s, reply.data(), reply.size());
  const double wall = seconds(CLOCK_MONOTONIC) - wall0;
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  print_figures(name, count, wall, cpu, total);
}

/* The agent program against a booted host; false (with a message) when the
 * host, its boards or the agent did not come up, or a Get went unanswered. */
bool run_against_host(const char *name, const bytes &dgram, int count)
{
  hosttest::HostProcess host({"--boot", "--timescale", "10"}, {VKDXB_PATH});
  if (!host.ready() || !host.wait_for("vkhost: boot pass done")) {
    std::fprintf(stderr, "the host did not boot its boards\n");
    return false;
  }
  int port = 0;
  const std::unique_ptr<agenttest::agent_process> agent = agenttest::start_agent(&port);
  clockid_t agent_cpu;
  if (agent == nullptr || clock_getcpuclockid(agent->pid(), &agent_cpu) != 0) {
    std::fprintf(stderr, "no agent answers\n");
    return false;
  }
  agenttest::console c(port);
  std::size_t total = 0;
  const double wall0 = seconds(CLOCK_MONOTONIC);
  const double cpu0 = seconds(agent_cpu);
  for (int i = 0; i < count; ++i) {
    c.send(dgram);
    const bytes r = c.receive(agenttest::BOUND_MS);
    if (r.empty()) {
      std::fprintf(stderr, "Get %d went unanswered\n", i);
      return false;
    }
    total += r.size();
  }
  const double wall = seconds(CLOCK_MONOTONIC) - wall0;
  const double cpu = seconds(agent_cpu) - cpu0;
  print_figures(name, count, wall, cpu, total);
  agent->terminate();
  return agent->wait_exit() == 0;
}

} // namespace

int main()
{
  fake::boards().reset(1);
  fake::boards().put(1, DS1_CONFIG, {1}, ds1_config_t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  agent_settings s;
  if (!agent_settings_make(nullptr, nullptr, nullptr, &s))
    return 1;
  /* Get 1.3.6.1.4.1.16000.57.2.1.9.1.1.0: DS1_CONFIGURATION of adapter 1, port 1. */
  const bytes get = {0x30, 0x2C, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
                     'c',  0xA0, 0x1F, 0x02, 0x01, 0x2A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                     0x30, 0x14, 0x30, 0x12, 0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xFD,
                     0x00, 0x39, 0x02, 0x01, 0x09, 0x01, 0x01, 0x00, 0x05, 0x00};
  /* Set of MODEM_CONFIGURATION, channel 2. */
  bytes set = {0x30, 0x40, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
               'c',  0xA3, 0x33, 0x02, 0x01, 0x2A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
               0x30, 0x28, 0x30, 0x26, 0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xFD,
               0x00, 0x39, 0x02, 0x01, 0x17, 0x01, 0x00, 0x02, 0x04, 0x14};
  for (char c : "HANGUP=\"1\" RESET=\"0\"")
    if (c != '\0')
      set.push_back(static_cast<std::uint8_t>(c));
  bytes wrong = get;
  wrong[12] = 'x';

  run("Get DS1_CONFIGURATION (1 command)", get, s, 200000);
  run("Set MODEM_CONFIGURATION", set, s, 200000);
  run("wrong community (dropped)", wrong, s, 2000000);
  return run_against_host("Get DS1_CONFIGURATION, booted host", get, 1000) ? 0 : 1;
}
