/*
 * One shim run, process start to exit, for a command the adapter answers
 * (GET_MGMT_PROTOCOL_VERSION on the E1 board of vkhost --boot at real clock
 * speed): each run sends the four preliminary commands and the command, three
 * of the five relayed to the adapter through the poll timer, between the
 * node's open and close, each of which waits for the adapter's acknowledgement
 * of its channel.  Printed beside those five poll-paced exchanges times the
 * poll period (10 ms), and beside the start and exit of a process that does
 * nothing (/bin/true), each with its ratio on one line.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host_process.h"
#include "shim_process.h"

namespace {

constexpr int kRuns = 60;
constexpr double kPollPeriodMs = 10.0;
/* The exchanges of a run that the poll period paces: three relayed commands, the open, the
 * close. */
constexpr double kPaced = 5;

using Clock = std::chrono::steady_clock;

/* Wall milliseconds of each of kRuns runs of `argv`; empty when one fails. */
std::vector<double> time_runs(const std::vector<std::string> &argv)
{
  std::vector<double> ms;
  for (int i = 0; i < kRuns; i++) {
    auto start = Clock::now();
    shimtest::shim_result r = shimtest::run_program(argv);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed (%d): %s%s", argv[0].c_str(), r.status, r.out.c_str(),
                   r.err.c_str());
      return {};
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double at(const std::vector<double> &sorted, double q)
{
  return sorted[static_cast<size_t>(q * double(sorted.size() - 1))];
}

} // namespace

int main()
{
  hosttest::HostProcess host({"--boot"}, {VKDXB_PATH});
  if (!host.ready() || !host.wait_for("vkhost: boot pass done")) {
    std::fprintf(stderr, "shim_run_bench: the host did not boot\n");
    return 1;
  }
  std::vector<double> floor = time_runs({"/bin/true"});
  std::vector<double> shim = time_runs({SHIM_PROGRAM, "-k", "5"});
  if (floor.empty() || shim.empty())
    return 1;
  const double baseline = kPaced * kPollPeriodMs;
  std::printf(
      "shim -k 5 (5 exchanges, 3 relayed to the adapter), %d runs, wall ms per run: "
      "min %.2f, median %.2f, p90 %.2f\n",
      kRuns, shim.front(), at(shim, 0.5), at(shim, 0.9));
  std::printf(
      "  median %.2f ms; baseline (3 relayed commands + open + close) x %.0f ms poll "
      "period %.2f ms; ratio %.2f\n",
      at(shim, 0.5), kPollPeriodMs, baseline, at(shim, 0.5) / baseline);
  std::printf(
      "  median %.2f ms; baseline /bin/true (process start and exit) median %.2f ms; "
      "ratio %.2f\n",
      at(shim, 0.5), at(floor, 0.5), at(shim, 0.5) / at(floor, 0.5));
  return 0;
}
