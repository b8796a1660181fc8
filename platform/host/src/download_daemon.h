/*
 * The download daemon of a host started with --boot: vkdld, run as a child process on the
 * host's root. It runs in a process group of its own, so that a terminal's interrupt
 * reaches the host alone, which then stops the daemon in its turn: only after a boot pass
 * in progress has ended, since a pass without its daemon would wait for it at every chunk.
 *
 * Called from the main thread (start, stop_waiting, stop), the boot thread (wait_serving)
 * and the node server's open listener (download_opened); internally locked.
 */
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vkhost {

class DownloadDaemon {
 public:
  DownloadDaemon() = default;
  ~DownloadDaemon();  // stop()
  DownloadDaemon(const DownloadDaemon&) = delete;
  DownloadDaemon& operator=(const DownloadDaemon&) = delete;

  /* Spawns `program` --root `root` --firmware `firmware`. False with the reason in *error
   * when it cannot be started. Called once. */
  bool start(const std::string& program, const std::string& root, const std::string& firmware,
             std::string* error);

  /* A client has opened "download". */
  void download_opened();

  /* Waits at most `bound` for the first open of "download": true once it came; false when
   * the daemon ended first, the bound passed or stop_waiting() was called. */
  bool wait_serving(std::chrono::milliseconds bound);

  /* Ends a wait_serving in progress and every later one with false (host shutdown). */
  void stop_waiting();

  /* Sends the daemon SIGTERM and waits for it to end; nothing when it was not started. */
  void stop();

 private:
  void reap();

  pid_t pid_ = -1;  // the daemon, -1 before start
  std::thread reaper_;

  std::mutex lock_;
  std::condition_variable changed_;
  // Under lock_:
  bool opened_ = false;    // "download" was opened
  bool exited_ = false;    // the daemon has ended
  bool stopping_ = false;  // stop() or stop_waiting() was called
};

}  // namespace vkhost
