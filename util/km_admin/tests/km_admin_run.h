/*
 * km_admin run as a child process for the tests: its arguments, the device
 * root it gets in VELK_ROOT (the caller's environment otherwise), and what it
 * left: exit status, standard output and standard error, read from files
 * after it ended.  The exit is awaited through a process descriptor with a
 * bound.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kmtest {

inline constexpr int BOUND_MS = 60000;

struct km_run {
  int status; /* exit status; -1 when it did not end within the bound */
  std::string out;
  std::string err;
};

inline std::string file_text(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/* Runs km_admin with `args`; `root` empty keeps the caller's VELK_ROOT. */
inline km_run run_km(const std::vector<std::string> &args, const std::string &root = "")
{
  char dir[] = "/tmp/km_run.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return {-1, "", "mkdtemp failed"};
  std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    if (!root.empty())
      setenv("VELK_ROOT", root.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>("km_admin")};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KM_ADMIN_PROGRAM, argv.data());
    _exit(127);
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  km_run r{-1, "", ""};
  if (poll(&p, 1, BOUND_MS) == 1) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(pidfd);
  r.out = file_text(out);
  r.err = file_text(err);
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(dir);
  return r;
}

} // namespace kmtest
