/*
 * One shim run, process start to exit, for a command the adapter answers
 * (GET_MGMT_PROTOCOL_VERSION on the E1 board of vkhost --boot at real clock
 * speed): each run sends the four preliminary commands and the command, three
 * of the five relayed to the adapter through the poll timer.  Printed beside
 * the poll period (10 ms) and beside the start and exit of a process that does
 * nothing (/bin/true), with the ratios.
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
  std::printf("shim -k 5 (5 exchanges, 3 relayed to the adapter), %d runs, wall ms per run:\n",
              kRuns);
  std::printf("  shim        min %7.2f  median %7.2f  p90 %7.2f\n", shim.front(), at(shim, 0.5),
              at(shim, 0.9));
  std::printf("  /bin/true   min %7.2f  median %7.2f  p90 %7.2f  (process start and exit)\n",
              floor.front(), at(floor, 0.5), at(floor, 0.9));
  std::printf("  poll period %7.2f\n", kPollPeriodMs);
  std::printf("  ratio shim/poll period %.2f, shim/process floor %.2f (medians)\n",
              at(shim, 0.5) / kPollPeriodMs, at(shim, 0.5) / at(floor, 0.5));
  return 0;
}
