/*
 * km_admin's full query run of one port across processes: the wall time of
 * "km_admin -q -D -B -G -g -p 1 -c 1" (every query an E1 line answers: -E is
 * the modem boards' and --print_e1r2 ends in the driver) against vkhost --boot
 * at clock factor 1, program start, node open and close included.  Printed
 * beside its baseline: the management commands the run sent, as the E1
 * board's MGMT firmware recorded them, and the node's open and close (each
 * waits for the adapter's acknowledgement of its DXB channel open or close),
 * times the 10 ms poll period that paces each reply; and the ratio, on one
 * line.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host_process.h"
#include "km_admin_run.h"
#include "vka/mgmt_service_log.h"

namespace {

constexpr int kRuns = 30;
constexpr double kPollPeriod = 0.010;
/* The acknowledged exchanges of a run besides its commands: the channel open and close. */
constexpr double kOpenClose = 2;

using Clock = std::chrono::steady_clock;

} // namespace

int main()
{
  char dir[] = "/tmp/km_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  std::string record = std::string(dir) + "/mgmt0";
  int status = 1;
  {
    hosttest::HostProcess host({"--boot", "--mgmt-record", dir}, {VKDXB_PATH});
    if (host.ready() && host.wait_for("vkhost: boot pass done")) {
      const std::vector<std::string> args = {"-q", "-D", "-B", "-G", "-g", "-p", "1", "-c", "1"};
      std::vector<double> took;
      size_t before =
          vka::MgmtLog::read_file(record).value_or(std::vector<vka::MgmtCommandRecord>{}).size();
      bool ok = true;
      for (int i = 0; i < kRuns && ok; i++) {
        auto start = Clock::now();
        kmtest::km_run r = kmtest::run_km(args);
        took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ok = r.status == 0;
      }
      size_t after =
          vka::MgmtLog::read_file(record).value_or(std::vector<vka::MgmtCommandRecord>{}).size();
      if (ok) {
        std::sort(took.begin(), took.end());
        double median = took[took.size() / 2];
        double commands = double(after - before) / kRuns;
        double baseline = (commands + kOpenClose) * kPollPeriod;
        std::printf(
            "km_admin -q -D -B -G -g -p 1 -c 1 on the E1 board, %d runs (min %.1f ms, "
            "max %.1f ms)\n",
            kRuns, took.front() * 1e3, took.back() * 1e3);
        std::printf(
            "wall time per run median %.1f ms; baseline (%.0f commands + open + close) x "
            "10 ms poll period %.1f ms; ratio %.2f\n",
            median * 1e3, commands, baseline * 1e3, median / baseline);
        status = 0;
      } else {
        std::fprintf(stderr, "km_admin failed\n");
      }
    }
  }
  unlink(record.c_str());
  for (int i = 1; i < 4; i++)
    unlink((std::string(dir) + "/mgmt" + std::to_string(i)).c_str());
  rmdir(dir);
  return status;
}
