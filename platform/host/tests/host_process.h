/*
 * A vkhost started for a test or a benchmark: in a fresh temporary root with strtst and
 * hosttst loaded, its standard error collected line by line so that a test can wait for a
 * console message. The calling process is the host's client (VELK_ROOT is set to the
 * root).
 */
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

using namespace std::chrono_literals;

/* The bound of every wait for an event in these tests; generous under the thread
 * sanitizer, whose host also runs its clock slower (see host_process.cpp). */
#ifdef VK_TSAN
constexpr auto kBound = 90s;
#else
constexpr auto kBound = 30s;
#endif

class HostProcess {
 public:
  /* Starts vkhost with `extra` options in `root` (default: a new root of its own),
   * loading `modules` (default: strtst and hosttst), and waits for "vkhost: ready" (or the
   * end of its output). With a `launcher` (scripts/serve) the launcher is started with
   * vkhost's path and options, and finds the root in VELK_ROOT; pid() is then the
   * launcher's. The host (or launcher) gets SIGTERM when the thread that constructed this
   * ends, so that a test that crashes leaves no host behind: construct it in a thread that
   * lives as long as the host is needed. */
  explicit HostProcess(const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& modules = {STRTST_PATH, HOSTTST_PATH},
                       const std::string& root = "", const std::string& launcher = "");
  /* Stops the host (SIGTERM) when it still runs and removes a root of its own. */
  ~HostProcess();

  bool ready() const { return ready_; }
  const std::string& root() const { return root_; }
  pid_t pid() const { return pid_; }

  /* True once a line of the host's standard error contains `needle` (lines seen before
   * count, from the line of index `from` on), within kBound. */
  bool wait_for(const std::string& needle, size_t from = 0);

  /* The lines the host has written to standard error so far. */
  std::vector<std::string> lines();

  /* Sends `sig` and waits for the exit; the exit status, or -1 when the host did not end
   * within kBound or died of a signal. */
  int stop(int sig = SIGTERM);

 private:
  void collect(int fd);

  std::string root_;
  bool own_root_ = true;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::thread collector_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // under lock_
  bool eof_ = false;                // under lock_
};

/* While it lives, the processes this one starts may write regular files up to `bytes`
 * bytes only, and a write beyond fails with EFBIG instead of raising SIGXFSZ, as a full
 * disk fails it: for the refusals of a full root. This process writes no files meanwhile. */
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  struct sigaction old_action_ {};
};

/* Waits for process `pid` to end, at most kBound: its wait status, or -1. */
int wait_exit(pid_t pid);

/* Every file and directory under `dir`, relative to it, sorted. */
std::vector<std::string> tree_of(const std::string& dir);

}  // namespace hosttest
