/*
 * The agent program under test: started on a free loopback port with the
 * default settings (the caller's VELK_ROOT passes on), its standard error
 * kept, its exit awaited through a process descriptor; and a console that
 * sends datagrams to it.  Every wait is bounded by BOUND_MS.  For the tests
 * and the agent's benchmark.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace agenttest {

using bytes = std::vector<std::uint8_t>;

inline constexpr int BOUND_MS = 20000;

/* A Get of command 1 (MANAGEMENT_SHIM_VERSION) with a one-byte request id,
 * for the default prefix; the community's last byte as given. */
inline bytes shim_version_get(std::uint8_t id, std::uint8_t community_last = 'c')
{
  return {0x30,           0x2C, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
          community_last, 0xA0, 0x1F, 0x02, 0x01, id,   0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
          0x30,           0x14, 0x30, 0x12, 0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xFD,
          0x00,           0x39, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
}

/* A UDP port that was free a moment ago. */
inline int free_port()
{
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class agent_process {
 public:
  explicit agent_process(const std::string &port_arg)
  {
    int err[2] = {-1, -1};
    if (pipe(err) != 0)
      err[0] = err[1] = -1; /* the program keeps this standard error */
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      /* the agent ends with the test, so a crashed test leaves no agent
       * holding its output */
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(127);
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      unsetenv("VKAGENT_PORT");
      unsetenv("VKAGENT_COMMUNITY");
      unsetenv("VKAGENT_ENTERPRISE");
      execl(AGENT_PROGRAM, "agent", port_arg.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(err[1]);
    stderr_ = err[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~agent_process()
  {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait_exit();
    }
    close(pidfd_);
    close(stderr_);
  }
  agent_process(const agent_process &) = delete;
  agent_process &operator=(const agent_process &) = delete;

  pid_t pid() const { return pid_; }
  void terminate() { kill(pid_, SIGTERM); }

  /* Whether the program has ended (without reaping it). */
  bool ended() const
  {
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  /* The exit status, or -1 when the program did not end within the bound. */
  int wait_exit()
  {
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, BOUND_MS) != 1)
      return -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

  /* What the program wrote to standard error (after it ended). */
  std::string messages()
  {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(stderr_, buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stderr_ = -1;
  int status_ = -1;
};

class console {
 public:
  explicit console(int port) : sock_(socket(AF_INET, SOCK_DGRAM, 0))
  {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  ~console() { close(sock_); }
  console(const console &) = delete;
  console &operator=(const console &) = delete;

  void send(const bytes &d)
  {
    sendto(sock_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_);
  }

  /* The next reply, or empty when none came within ms. */
  bytes receive(int ms)
  {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return {};
    bytes b(8192);
    ssize_t n = recv(sock_, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return b;
  }

  /* Sends the Get until the agent answers (it may still be binding), or
	 * until it has ended. */
  bytes first_answer(const bytes &d, const agent_process &agent)
  {
    for (int waited = 0; waited < BOUND_MS && !agent.ended(); waited += 100) {
      send(d);
      bytes r = receive(100);
      if (!r.empty())
        return r;
    }
    return {};
  }

 private:
  int sock_;
  sockaddr_in to_{};
};

/* An agent that answers on a port that was free; another port is tried when
 * the one picked was taken in the meantime.  nullptr when none answers. */
inline std::unique_ptr<agent_process> start_agent(int *port)
{
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = free_port();
    auto agent = std::make_unique<agent_process>(std::to_string(*port));
    console c(*port);
    if (!c.first_answer(shim_version_get(1), *agent).empty())
      return agent;
  }
  return nullptr;
}

} // namespace agenttest
