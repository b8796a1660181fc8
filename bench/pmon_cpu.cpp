/*
 * CPU time of pmon on its polling screens: pmon in tmux against vkhost --boot with the
 * default simulated boards, left alone on the identify screen and then on the channel
 * status screen of the multiport serial board, each redrawn every 0.5 s. Prints the
 * process's CPU time (user and system, the scheduler's count in /proc) per second of wall time and per poll,
 * beside the poll period that is its baseline, and the share of the period it takes.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host_process.h"
#include "pmon_screen.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kPollPeriod = 0.5; // seconds between two refreshes of both screens
constexpr auto kMeasure = 10s;

/* CPU time of `pid` in seconds: the scheduler's nanosecond count (user and system). */
double cpu_seconds(int pid)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns * 1e-9;
}

void measure(const char *screen, int pid)
{
  double cpu0 = cpu_seconds(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(kMeasure);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpu_seconds(pid) - cpu0;
  double polls = wall / kPollPeriod;
  std::printf(
      "%-16s wall %5.2f s  CPU %7.2f ms  = %6.2f ms CPU/s  %6.3f ms CPU/poll"
      "  (baseline: poll period %.0f ms; ratio %.4f of it)\n",
      screen, wall, cpu * 1e3, cpu / wall * 1e3, cpu / polls * 1e3, kPollPeriod * 1e3,
      cpu / polls / kPollPeriod);
}

} // namespace

int main()
{
  hosttest::HostProcess host({"--boot"}, {VKDXB_PATH, VKASY_PATH});
  if (!host.ready() || !host.wait_for("vkhost: boot pass done")) {
    std::fprintf(stderr, "pmon_cpu: the host did not boot\n");
    return 1;
  }
  pmontest::PmonRun run;
  run.velk_root = host.root();
  run.args = {"-m"};
  pmontest::PmonScreen s(run);
  int pid = s.pid();
  if (pid <= 0 || !s.wait_for("4 Zentrix MJ (PCI)")) {
    std::fprintf(stderr, "pmon_cpu: no identify screen\n");
    return 1;
  }
  measure("identify", pid);
  s.keys({"k", "Enter"});
  if (!s.wait_for("Zentrix MJ (PCI) Channel  1")) {
    std::fprintf(stderr, "pmon_cpu: no channel screen\n");
    return 1;
  }
  measure("channel status", pid);
  s.keys({"q"});
  s.wait_for("#Ports");
  s.keys({"q"});
  return s.wait_exit() == 0 ? 0 : 1;
}
