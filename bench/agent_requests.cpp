/*
 * Cost of the agent's request path in one process: datagrams through the
 * reader, the dispatcher, a handler and the reply builder, with the
 * management command answered by the driver stand-in behind the client
 * library's device table.  Prints the CPU time of the process per request
 * for a Get that needs one management command (the T1/E1 line
 * configuration), for a Set, and for a datagram that is
 * dropped: its log line goes to /dev/null, and the cost of writing that line
 * alone, measured beside it, is taken out of its figure.  The baseline of
 * these is one datagram of the request's size sent and received on loopback,
 * the socket work around each request in the agent's loop.  Then the same Get
 * end to end: the agent program on loopback against vkhost --boot with the
 * default simulated boards at clock factor 1, each Get awaited before the
 * next, beside its baseline: the fresh open of the node the command goes on,
 * the command and the close, each paced by the 10 ms poll period.  Each figure is on one line with its
 * baseline and the ratio.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "agent_log.h"
#include "agent_process.h"
#include "agent_request.h"
#include "fake_board.h"
#include "host_process.h"
#include "mgmt_calls.h"
#include "mgmt_codes.h"
#include "quiet_stderr.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr double kPollPeriod = 0.010;
/* The poll-paced exchanges of one Get on the ioctl path: the open, the command, the close. */
constexpr double kGetExchanges = 3;

double seconds(clockid_t clock)
{
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/* CPU seconds of the process per call of `one`, over `count` calls. */
template <class F>
double cpu_per_call(int count, F one)
{
  const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < count; ++i)
    one();
  return (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / count;
}

/* CPU seconds per datagram of `size` bytes sent and received on loopback; 0 on a failure. */
double udp_datagram_seconds(std::size_t size, int count)
{
  int in = socket(AF_INET, SOCK_DGRAM, 0), out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  double per = 0;
  if (in >= 0 && out >= 0 && bind(in, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(in, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
    bytes d(size), r(AGENT_REPLY_MAX);
    bool ok = true;
    per = cpu_per_call(count, [&]() {
      ok = ok &&
           sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
               static_cast<ssize_t>(d.size()) &&
           recv(in, r.data(), r.size(), 0) == static_cast<ssize_t>(d.size());
    });
    per = ok ? per : 0;
  }
  close(in);
  close(out);
  return per;
}

void print_line(const char *name, double per, double baseline)
{
  std::printf("%-34s %7.3f us CPU/request; baseline datagram send+receive %.3f us; ratio %.2f\n",
              name, per * 1e6, baseline * 1e6, per / baseline);
}

/* CPU seconds per request of `dgram` through the request path. */
double request_seconds(const bytes &dgram, const agent_settings &s, int count)
{
  bytes reply(AGENT_REPLY_MAX);
  return cpu_per_call(count, [&]() {
    build_response_string(dgram.data(), dgram.size(), s, reply.data(), reply.size());
  });
}

/* The dropped datagram, its log line to /dev/null and that line's own cost taken out. */
void run_dropped(const char *name, const bytes &dgram, const agent_settings &s, int count,
                 double baseline)
{
  quiet_stderr quiet;
  double per = request_seconds(dgram, s, count);
  double line = cpu_per_call(count, []() { agent_log("[ BXMA ] genErr parse error\n"); });
  print_line(name, per - line, baseline);
  std::printf("%-34s (its log line alone, taken out: %.3f us)\n", "", line * 1e6);
}

/* The agent program against a booted host at clock factor 1; false (with a message) when
 * the host, its boards or the agent did not come up, or a Get went unanswered. */
bool run_against_host(const char *name, const bytes &dgram, int count)
{
  hosttest::HostProcess host({"--boot"}, {VKDXB_PATH});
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
  const double wall0 = seconds(CLOCK_MONOTONIC);
  const double cpu0 = seconds(agent_cpu);
  for (int i = 0; i < count; ++i) {
    c.send(dgram);
    if (c.receive(agenttest::BOUND_MS).empty()) {
      std::fprintf(stderr, "Get %d went unanswered\n", i);
      return false;
    }
  }
  const double wall = (seconds(CLOCK_MONOTONIC) - wall0) / count;
  const double cpu = (seconds(agent_cpu) - cpu0) / count;
  const double baseline = kGetExchanges * kPollPeriod;
  std::printf(
      "%s: %.2f ms/request (agent %.0f us CPU/request); baseline open + command + close "
      "x 10 ms poll period %.2f ms; ratio %.2f\n",
      name, wall * 1e3, cpu * 1e6, baseline * 1e3, wall / baseline);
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

  const double datagram = udp_datagram_seconds(get.size(), 200000);
  if (datagram <= 0) {
    std::fprintf(stderr, "no datagram on loopback\n");
    return 1;
  }
  print_line("Get DS1_CONFIGURATION (1 command)", request_seconds(get, s, 200000), datagram);
  print_line("Set MODEM_CONFIGURATION", request_seconds(set, s, 200000), datagram);
  run_dropped("wrong community (dropped)", wrong, s, 2000000, datagram);
  return run_against_host("Get DS1_CONFIGURATION, booted host at clock factor 1", get, 300) ? 0 : 1;
}
