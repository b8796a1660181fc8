/*
 * Round trips across processes: I_STR ioctls of a client on a node of vkhost (strtst's
 * echo of 16 bytes), transparent ioctls (strtst's XFORM of 16 bytes: two copy-ins and a
 * copy-out through the client), and, in the same run, raw SOCK_SEQPACKET ping-pongs of a
 * message of the I_STR's size between two processes, the floor under every host call.
 * Prints the rates and each ioctl's cost in raw round trips (aim for I_STR: at most 2).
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

constexpr int kBatches = 10;
constexpr int kPerBatch = 2000; // the two kinds alternate batch by batch, so that the load
                                // of the machine weighs on both alike
constexpr size_t kData = 16;
constexpr size_t kMessage = sizeof(vkdev::wire::Header) + sizeof(vkdev::wire::IoctlStrReq) + kData;

using Clock = std::chrono::steady_clock;

/* The raw peer: a child echoing every record on its end of a socket pair. */
struct Echo {
  int fd = -1;
  pid_t child = -1;

  Echo()
  {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
      return;
    child = fork();
    if (child == 0) {
      close(sv[0]);
      char buf[kMessage];
      ssize_t n;
      while ((n = recv(sv[1], buf, sizeof buf, 0)) > 0)
        send(sv[1], buf, static_cast<size_t>(n), 0);
      _exit(0);
    }
    close(sv[1]);
    fd = sv[0];
  }
  ~Echo()
  {
    close(fd);
    if (child > 0)
      waitpid(child, nullptr, 0);
  }
};

/* One batch of ping-pongs; false when one fails. */
bool raw_batch(int fd, Clock::duration *spent)
{
  char buf[kMessage] = {};
  auto start = Clock::now();
  for (int i = 0; i < kPerBatch; i++) {
    if (send(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf) ||
        recv(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf))
      return false;
  }
  *spent += Clock::now() - start;
  return true;
}

/* One batch of transparent XFORMs on a host node; false when one fails. */
bool transparent_batch(int fd, Clock::duration *spent)
{
  struct {
    uint32_t n;
    char bytes[kData];
  } arg{kData, "0123456789abcde"};
  auto start = Clock::now();
  for (int i = 0; i < kPerBatch; i++) {
    if (dev_ioctl(fd, STRTST_XFORM, &arg) != static_cast<int>(kData))
      return false;
  }
  *spent += Clock::now() - start;
  return true;
}

/* One batch of I_STR echoes on a host node; false when one fails. */
bool ioctl_batch(int fd, Clock::duration *spent)
{
  char data[kData] = "0123456789abcde";
  auto start = Clock::now();
  for (int i = 0; i < kPerBatch; i++) {
    strioctl s{STRTST_ECHO, INFTIM, static_cast<int>(kData), data};
    if (dev_ioctl(fd, I_STR, &s) != 0 || s.ic_len != static_cast<int>(kData))
      return false;
  }
  *spent += Clock::now() - start;
  return true;
}

double per_second(Clock::duration d)
{
  return kBatches * kPerBatch / std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
  hosttest::HostProcess host;
  if (!host.ready()) {
    std::fprintf(stderr, "host_ioctl_bench: vkhost did not start\n");
    return 1;
  }
  int fd = dev_open("/dev/VELKras/strtst1", O_RDWR);
  Echo echo;
  Clock::duration ioctl_time{}, transparent_time{}, raw_time{};
  bool ok = fd >= 0 && echo.fd >= 0;
  for (int b = 0; b < kBatches && ok; b++)
    ok = ioctl_batch(fd, &ioctl_time) && raw_batch(echo.fd, &raw_time) &&
         transparent_batch(fd, &transparent_time);
  dev_close(fd);
  if (!ok) {
    std::fprintf(stderr, "host_ioctl_bench: a round trip failed\n");
    return 1;
  }
  double ioctls = per_second(ioctl_time);
  double transparent = per_second(transparent_time);
  double raw = per_second(raw_time);
  std::printf(
      "ioctl round trips across processes (I_STR, %zu bytes): %.0f /s; baseline raw "
      "SOCK_SEQPACKET ping-pongs (%zu bytes) %.0f /s; ratio %.2f raw round trips each "
      "(aim: at most 2)\n",
      kData, ioctls, kMessage, raw, raw / ioctls);
  std::printf(
      "transparent ioctls (XFORM, %zu bytes, three copies): %.0f /s; baseline raw "
      "SOCK_SEQPACKET ping-pongs (%zu bytes) %.0f /s; ratio %.2f raw round trips each\n",
      kData, transparent, kMessage, raw, raw / transparent);
  return 0;
}
