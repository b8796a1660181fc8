/*
 * Running vkdld beside the host (see download_daemon.h). The reaper thread waits for the
 * daemon's end and reports an end the host did not ask for. It notes the end under the lock
 * before it reaps the process, and stop() signals only under the lock while no end is
 * noted, so that a signal can never reach another process that took the daemon's id.
 */
#include "download_daemon.h"

#include <sys/cmn_err.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace vkhost {

DownloadDaemon::~DownloadDaemon()
{
  stop();
}

bool DownloadDaemon::start(const std::string& program, const std::string& root,
                           const std::string& firmware, std::string* error)
{
  std::vector<std::string> args = {program, "--root", root, "--firmware", firmware};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // The host blocks its stop signals and ignores SIGPIPE; the daemon starts with neither.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(&pid_, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "cannot start " + program + ": " + std::strerror(rc);
    pid_ = -1;
    return false;
  }
  reaper_ = std::thread([this] { reap(); });
  return true;
}

void DownloadDaemon::reap()
{
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  bool unasked;
  {
    std::lock_guard g(lock_);
    exited_ = true;
    unasked = !stopping_;
    changed_.notify_all();
  }
  waitpid(pid_, nullptr, 0);
  if (unasked)
    cmn_err(CE_WARN, "vkhost: vkdld ended (%s %d)",
            info.si_code == CLD_EXITED ? "exit status" : "signal", info.si_status);
}

void DownloadDaemon::download_opened()
{
  std::lock_guard g(lock_);
  opened_ = true;
  changed_.notify_all();
}

bool DownloadDaemon::wait_serving(std::chrono::milliseconds bound)
{
  std::unique_lock lk(lock_);
  changed_.wait_for(lk, bound, [this] { return opened_ || exited_ || stopping_; });
  return opened_ && !stopping_;
}

void DownloadDaemon::stop_waiting()
{
  std::lock_guard g(lock_);
  stopping_ = true;
  changed_.notify_all();
}

void DownloadDaemon::stop()
{
  stop_waiting();
  {
    std::lock_guard g(lock_);
    if (pid_ > 0 && !exited_)
      kill(pid_, SIGTERM);
  }
  if (reaper_.joinable())
    reaper_.join();
}

}  // namespace vkhost
