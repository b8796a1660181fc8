/*
 * The shim program as a child process for the end-to-end tests and the
 * benchmark: started with its arguments (optionally through another program,
 * such as setpriv), its standard output and error collected apart, its exit
 * awaited.  Every wait is bounded by BOUND_MS; a child that outlives the
 * bound is killed and reported with status -1.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace shimtest {

inline constexpr int BOUND_MS = 30000;

class shim_child {
 public:
  /* Starts `argv` (argv[0] the program path). */
  explicit shim_child(const std::vector<std::string> &argv)
  {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~shim_child()
  {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
      close(out_fd_);
    if (err_fd_ >= 0)
      close(err_fd_);
  }
  shim_child(const shim_child &) = delete;
  shim_child &operator=(const shim_child &) = delete;

  /* Reads until standard output holds `needle`; false at its end or the bound. */
  bool wait_output(const std::string &needle)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (out_.find(needle) == std::string::npos) {
      if (!pump(deadline))
        return out_.find(needle) != std::string::npos;
    }
    return true;
  }

  /* Reads both outputs to their end and waits for the exit: the exit status,
	 * or -1 when the child did not end within the bound or died of a signal. */
  int wait_exit()
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (pump(deadline)) {
    }
    if (out_fd_ >= 0 || err_fd_ >= 0) {
      kill(pid_, SIGKILL); /* past the bound */
    }
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) && (out_fd_ < 0 && err_fd_ < 0) ? WEXITSTATUS(st) : -1;
    return status_;
  }

  /* Sends `sig` to the child. */
  void signal(int sig) const { kill(pid_, sig); }

  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }

 private:
  /* One round of reading; false when both outputs have ended or the bound passed. */
  bool pump(std::chrono::steady_clock::time_point deadline)
  {
    if (out_fd_ < 0 && err_fd_ < 0)
      return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
      return false;
    read_from(fds[0], &out_fd_, &out_);
    read_from(fds[1], &err_fd_, &err_);
    return true;
  }

  static void read_from(const pollfd &p, int *fd, std::string *to)
  {
    if (*fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      return;
    char buf[4096];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      to->append(buf, static_cast<size_t>(n));
    } else {
      close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -2;
  std::string out_;
  std::string err_;
};

struct shim_result {
  int status;
  std::string out;
  std::string err;
};

/* Runs the program to its end. */
inline shim_result run_program(const std::vector<std::string> &argv)
{
  shim_child c(argv);
  int status = c.wait_exit();
  return {status, c.out(), c.err()};
}

} // namespace shimtest
