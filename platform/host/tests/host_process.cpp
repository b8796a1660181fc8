/*
 * Starting and stopping vkhost for the cross-process tests (see host_process.h).
 */
#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace hosttest {

namespace {

/* Starts argv[0] with standard error on `err`. The host ends as it does on SIGTERM when the
 * thread that started it ends, whether the test returns, fails or crashes (the kernel's
 * parent-death signal, kept across exec). It starts with no signal blocked, whatever the
 * test thread holds, and with the stop signals at their default action even when the test
 * runs with them ignored (as a background job does), as a program started from a terminal
 * would. Between fork and exec only async-signal-safe calls. */
pid_t spawn(char* const* argv, int err)
{
  sigset_t none;
  sigemptyset(&none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
    _exit(127);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaction(sig, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(err, 2);
  execv(argv[0], argv);
  _exit(127);
}

#ifdef VK_TSAN
/* Under the thread sanitizer every thread of the host runs several times slower: a clock
 * speed-up above this is divided by it, so that the firmware's heartbeat and the drivers'
 * waits keep their margins in real time. */
constexpr int kTsanSlowdown = 5;

void slow_down(std::vector<std::string>& args)
{
  for (size_t i = 0; i + 1 < args.size(); i++) {
    if (args[i] != "--timescale")
      continue;
    int speedup = std::atoi(args[i + 1].c_str());
    if (speedup > kTsanSlowdown)
      args[i + 1] = std::to_string(speedup / kTsanSlowdown);
  }
}
#endif

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& extra,
                         const std::vector<std::string>& modules, const std::string& root,
                         const std::string& launcher)
    : own_root_(root.empty())
{
  char dir[] = "/tmp/vkhost-test-XXXXXX";
  root_ = own_root_ ? mkdtemp(dir) : root;
  setenv("VELK_ROOT", root_.c_str(), 1);

  std::vector<std::string> args = {VKHOST_PATH, "--root", root_};
  if (!launcher.empty())
    args = {launcher, VKHOST_PATH};
  for (const std::string& m : modules) {
    args.push_back("--module");
    args.push_back(m);
  }
  args.insert(args.end(), extra.begin(), extra.end());
#ifdef VK_TSAN
  slow_down(args);
#endif
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0)
    return;
  pid_ = spawn(argv.data(), err[1]);
  close(err[1]);
  collector_ = std::thread([this, fd = err[0]] { collect(fd); });
  ready_ = pid_ > 0 && wait_for("vkhost: ready");
}

HostProcess::~HostProcess()
{
  if (pid_ > 0)
    stop();
  if (collector_.joinable())
    collector_.join();

  if (own_root_)
    std::filesystem::remove_all(root_);
}

void HostProcess::collect(int fd)
{
  std::string partial;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    partial.append(buf, static_cast<size_t>(n));
    std::lock_guard g(lock_);
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
      lines_.push_back(partial.substr(0, nl));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard g(lock_);
  eof_ = true;
  changed_.notify_all();
}

std::vector<std::string> HostProcess::lines()
{
  std::lock_guard g(lock_);
  return lines_;
}

bool HostProcess::wait_for(const std::string& needle, size_t from)
{
  auto seen = [&] {
    return lines_.size() > from &&
           std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  std::unique_lock lk(lock_);
  changed_.wait_for(lk, kBound, [&] { return eof_ || seen(); });
  return seen();
}

int HostProcess::stop(int sig)
{
  if (pid_ <= 0)
    return -1;
  kill(pid_, sig);
  int status = wait_exit(pid_);
  if (status == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action_);
  getrlimit(RLIMIT_FSIZE, &old_);
  rlimit lower = old_;
  lower.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &lower);
}

FileSizeLimit::~FileSizeLimit()
{
  setrlimit(RLIMIT_FSIZE, &old_);
  sigaction(SIGXFSZ, &old_action_, nullptr);
}

int wait_exit(pid_t pid)
{
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0)
    return -1;
  pollfd p{pidfd, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count()));
  close(pidfd);
  int status;
  if (ready != 1 || waitpid(pid, &status, 0) != pid)
    return -1;
  return status;
}

std::vector<std::string> tree_of(const std::string& dir)
{
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hosttest
