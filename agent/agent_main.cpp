/*
 * agent: answers a remote management console over UDP, one datagram at a
 * time on one socket, in the foreground, until SIGTERM or a socket error.
 * Usage: agent [udp-port]; the settings are described in agent_settings.h.
 * Single-threaded; SIGTERM clears keep_working, which the loop checks after
 * each step, and stops the management calls: a call that waits (for a board,
 * for the adapter's reply) ends early with EINTR, and the request being served
 * issues no further call, so the agent ends without answering it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent_log.h"
#include "agent_request.h"
#include "agent_settings.h"
#include "mgmt_calls.h"

namespace {

volatile std::sig_atomic_t keep_working = 0;

void on_sigterm(int)
{
  keep_working = 0;
  StopMgmtCalls();
}

/*
 * Waits for a datagram.  SIGTERM is blocked from the check of keep_working
 * until ppoll unblocks it, so a SIGTERM that comes before the wait ends the
 * wait at once.  false when the loop is to stop.
 */
bool wait_datagram(int sock, const sigset_t &term)
{
  sigset_t open_mask;
  sigprocmask(SIG_BLOCK, &term, &open_mask);
  bool ready = false;
  if (keep_working) {
    pollfd p{sock, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, &open_mask) < 0 && errno != EINTR)
      agent_log("[ BXMA ] recvfrom failed: errno = %d\n", errno);
    else
      ready = true;
  }
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);
  return ready && keep_working;
}

/* Serves datagrams on a bound socket until SIGTERM or a socket error. */
void serve(int sock, const agent_settings &settings, const sigset_t &term)
{
  static std::uint8_t dgram[AGENT_REPLY_MAX];
  static std::uint8_t reply[AGENT_REPLY_MAX];
  while (wait_datagram(sock, term)) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(sock, dgram, AGENT_DATAGRAM_MAX, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &from_len);
    if (!keep_working)
      return;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (n < 0) {
      agent_log("[ BXMA ] recvfrom failed: errno = %d\n", errno);
      return;
    }
    std::size_t len =
        build_response_string(dgram, static_cast<std::size_t>(n), settings, reply, sizeof reply);
    if (!keep_working)
      return;
    if (len == 0)
      continue;
    ssize_t sent = sendto(sock, reply, len, 0, reinterpret_cast<sockaddr *>(&from), from_len);
    if (!keep_working)
      return;
    if (sent != static_cast<ssize_t>(len)) {
      agent_log("[ BXMA ] sendto failed: errno = %d, byte_count = %d, msg_length = %d\n", errno,
                static_cast<int>(sent), static_cast<int>(len));
      return;
    }
  }
}

/* The main loop: 0 after SIGTERM or a receive or send error, 1 when the
 * socket cannot be made or bound. */
int work(const agent_settings &settings)
{
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    agent_log("[ BXMA ] socket call failed %d\n", errno);
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(settings.port);
  if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    agent_log("[ BXMA ] bind call failed %d\n", errno);
    close(sock);
    return 1;
  }

  /* Without SA_RESTART, so that a waiting call returns EINTR. */
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  keep_working = 1;
  sigaction(SIGTERM, &sa, nullptr);

  serve(sock, settings, term);
  close(sock);
  return 0;
}

constexpr const char AGENT_USAGE[] =
    "usage: agent [PORT]\n"
    "Answers SNMPv1 GetRequest and SetRequest (no GetNext, walks or v2c) on UDP PORT\n"
    "(default $VKAGENT_PORT, else 1161) until SIGTERM. Settings: VKAGENT_PORT,\n"
    "VKAGENT_COMMUNITY (6 characters, default public), VKAGENT_ENTERPRISE (default 16000).\n";

} // namespace

int main(int argc, char **argv)
{
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(AGENT_USAGE, stdout);
    return 0;
  }
  agent_settings settings;
  if (!agent_settings_load(argc > 1 ? argv[1] : nullptr, &settings))
    return 1;
  return work(settings);
}
