/*
 * Standard error sent to /dev/null while a quiet_stderr lives: the agent's
 * log lines of refused requests kept out of a test's or the benchmark's
 * output.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

class quiet_stderr {
 public:
  quiet_stderr() : saved_(dup(STDERR_FILENO))
  {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~quiet_stderr()
  {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;

 private:
  int saved_;
};
