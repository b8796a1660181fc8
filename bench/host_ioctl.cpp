/*
 * Round trips across processes: I_STR ioctls of a client on a node of vkhost (strtst's
 * echo of 16 bytes), and, in the same run, raw SOCK_SEQPACKET ping-pongs of a message of
 * the same size between two processes, the floor under every host call. Prints both rates
 * and their ratio.
 */
#include <vkdev/dev.h>
#include <vkdev/transport.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host_process.h"
#include "strtst.h"

namespace {

constexpr int kRounds = 20000;
constexpr size_t kData = 16;
constexpr size_t kMessage =
    sizeof(vkdev::wire::Header) + sizeof(vkdev::wire::IoctlStrReq) + kData;

using Clock = std::chrono::steady_clock;

double per_second(Clock::duration d, int rounds)
{
  return rounds / std::chrono::duration<double>(d).count();
}

/* Ping-pongs of kMessage bytes with an echoing child; rounds per second, or 0. */
double raw_pingpong()
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
    return 0;
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    char buf[kMessage];
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, 0)) > 0)
      send(sv[1], buf, static_cast<size_t>(n), 0);
    _exit(0);
  }
  close(sv[1]);
  char buf[kMessage] = {};
  auto start = Clock::now();
  int done = 0;
  for (; done < kRounds; done++) {
    if (send(sv[0], buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf) ||
        recv(sv[0], buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf))
      break;
  }
  auto elapsed = Clock::now() - start;
  close(sv[0]);
  waitpid(child, nullptr, 0);
  return done == kRounds ? per_second(elapsed, kRounds) : 0;
}

/* I_STR echoes on one open node; rounds per second, or 0. */
double ioctl_roundtrips()
{
  int fd = dev_open("/dev/VELKras/strtst1", O_RDWR);
  if (fd < 0)
    return 0;
  char data[kData] = "0123456789abcde";
  auto start = Clock::now();
  int done = 0;
  for (; done < kRounds; done++) {
    strioctl s{STRTST_ECHO, INFTIM, static_cast<int>(kData), data};
    if (dev_ioctl(fd, I_STR, &s) != 0 || s.ic_len != static_cast<int>(kData))
      break;
  }
  auto elapsed = Clock::now() - start;
  dev_close(fd);
  return done == kRounds ? per_second(elapsed, kRounds) : 0;
}

}  // namespace

int main()
{
  hosttest::HostProcess host;
  if (!host.ready()) {
    std::fprintf(stderr, "host_ioctl_bench: vkhost did not start\n");
    return 1;
  }
  double ioctls = ioctl_roundtrips();
  double raw = raw_pingpong();
  if (ioctls == 0 || raw == 0) {
    std::fprintf(stderr, "host_ioctl_bench: a round trip failed\n");
    return 1;
  }
  std::printf("ioctl round trips across processes (I_STR, %zu bytes): %.0f /s\n", kData, ioctls);
  std::printf("raw SOCK_SEQPACKET ping-pongs (%zu bytes):             %.0f /s\n", kMessage, raw);
  std::printf("ratio raw / ioctl:                                      %.2f\n", raw / ioctls);
  return 0;
}
