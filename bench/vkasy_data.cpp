/*
 * Throughput of the serial driver on its real path: a booted vkhost (vkdxb and vkasy on
 * a 16-port serial board, its ports looped back with --line) and this
 * program its client through platform/dev, writing to and reading back from the terminal
 * nodes, raw at 230400. At clock factor 1 and at a higher one, through one port and through
 * 16 at once; each figure beside the simulated line's ceiling (speed / 10 bits x clock
 * factor) and the credit ceiling (the adapter's 4096-byte window per 10 ms poll x clock
 * factor), with the ratio to the lower of the two; CPU time (host and client) per byte
 * beside a pseudo-terminal pair's.
 */
#include <vkdev/dev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "svr4_termios.h"
#include "vkasy_data_pipe.h"
#include "vkasy_pty.h"

namespace {

constexpr const char *kBoard = "40:45"; // the 16-port serial board, alone on the bus
constexpr int kPorts = 16;
constexpr double kSpeed = 230400;
constexpr double kLineSeconds = 3;    // each run moves what the line carries in this long
constexpr double kWindow = 4096;      // the adapter's credit window, bytes
constexpr double kPollPeriod = 0.010; // the poll timer of a polled board, clock seconds
constexpr uint32_t kRaw230400 = (4 | SVR4_CBAUDEXT) | SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;
constexpr int kIdleMs = 30000;

std::string cu_node(int port)
{
  char name[32];
  std::snprintf(name, sizeof name, "/dev/vkrasa%02d,cu", port + 1);
  return name;
}

/* User and system time of process `pid` so far, in seconds; 0 when unknown. */
double process_cpu_seconds(pid_t pid)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t paren = line.rfind(')');
  if (paren == std::string::npos)
    return 0;
  std::istringstream rest(line.substr(paren + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14)
      utime = std::stoul(field);
    if (i == 15)
      stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

/* Writes `data` to port fd and reads it back; true when it came back whole. */
bool loop_port(int fd, const std::vector<uint8_t> &data)
{
  size_t sent = 0, got = 0;
  std::vector<uint8_t> in(data.size());
  while (got < data.size()) {
    pollfd p{fd, short(POLLIN | (sent < data.size() ? POLLOUT : 0)), 0};
    if (dev_poll(&p, 1, kIdleMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      return false;
    if (p.revents & POLLOUT) {
      ssize_t w = dev_write(fd, data.data() + sent, data.size() - sent);
      if (w < 0 && errno != EAGAIN)
        return false;
      sent += size_t(std::max<ssize_t>(w, 0));
    }
    if (p.revents & POLLIN) {
      ssize_t r = dev_read(fd, in.data() + got, data.size() - got);
      if (r < 0 && errno != EAGAIN)
        return false;
      got += size_t(std::max<ssize_t>(r, 0));
    }
  }
  return in == data;
}

struct Figure {
  double per_port = -1; // bytes per second per port
  double cpu_per_byte = 0;
};

/* Every one of `nports` ports moves the same block at once. */
Figure run_ports(const hosttest::HostProcess &host, int nports, double factor)
{
  std::vector<int> fds;
  for (int i = 0; i < nports; i++) {
    int fd = dev_open(cu_node(i).c_str(), O_RDWR | O_NONBLOCK | O_NDELAY);
    svr4_termios_t t{};
    t.c_cflag = kRaw230400;
    strioctl s{SVR4_TCSETS, 0, int(sizeof t), reinterpret_cast<char *>(&t)};
    if (fd < 0 || dev_ioctl(fd, I_STR, &s) != 0)
      return {};
    fds.push_back(fd);
  }
  const std::vector<uint8_t> data =
      vkasytest::pattern(size_t(kSpeed / 10 * factor * kLineSeconds), 9);
  std::vector<int> ok(fds.size(), 0);
  double cpu = process_cpu_seconds(host.pid()) + own_cpu_seconds();
  auto begin = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < fds.size(); i++)
      threads.emplace_back([&, i] { ok[i] = loop_port(fds[i], data); });
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  cpu = process_cpu_seconds(host.pid()) + own_cpu_seconds() - cpu;
  for (int fd : fds)
    dev_close(fd);
  if (std::count(ok.begin(), ok.end(), 0) != 0)
    return {};
  double bytes = double(data.size()) * double(fds.size());
  return {double(data.size()) / s, cpu / bytes};
}

void print(const char *what, const Figure &f, int nports, double factor)
{
  double line = kSpeed / 10 * factor;
  double credit = kWindow / kPollPeriod * factor;
  double ceiling = std::min(line, credit);
  std::printf(
      "  %-9s %10.0f bytes/s per port, %10.0f in all; ceilings per port: line %.0f, "
      "credit %.0f; ratio %.3f (aim at least 0.9); %.1f ns CPU per byte\n",
      what, f.per_port, f.per_port * nports, line, credit, f.per_port / ceiling,
      f.cpu_per_byte * 1e9);
}

bool measure(double factor)
{
  std::vector<std::string> extra = {"--board",
                                    kBoard,
                                    "--boot",
                                    "--firmware",
                                    VK_FIRMWARE_DIR,
                                    "--timescale",
                                    std::to_string(factor)};
  for (int p = 0; p < kPorts; p++) {
    extra.push_back("--line");
    extra.push_back("0:" + std::to_string(p) + "=loopback");
  }
  hosttest::HostProcess host(extra, {VKDXB_PATH, VKASY_PATH});
  if (!host.ready() || !host.wait_for("vkhost: boot pass done")) {
    std::fprintf(stderr, "vkasy_data_bench: the host did not boot\n");
    return false;
  }
  Figure one = run_ports(host, 1, factor);
  Figure many = run_ports(host, kPorts, factor);
  std::printf("clock factor %g:\n", factor);
  print("1 port", one, 1, factor);
  print("16 ports", many, kPorts, factor);
  return one.per_port > 0 && many.per_port > 0;
}

} // namespace

int main()
{
  bool ok = measure(1) && measure(20);
  PtyFigure pty = pty_transfer(4 << 20);
  std::printf(
      "pseudo-terminal pair (baseline, no line model): %.0f bytes/s, %.1f ns CPU per "
      "byte\n",
      pty.bytes_per_second, pty.cpu_seconds / double(4 << 20) * 1e9);
  return ok && pty.bytes_per_second > 0 ? 0 : 1;
}
