/*
 * Counting the descriptors a process holds, for the tests that a call or a
 * request leaves none behind.
 */
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>

namespace agenttest {

/* The entries of /proc/<pid>/fd (with "." and ".."), or -1 when the process
 * is not there. */
inline int descriptors(pid_t pid)
{
  int n = 0;
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr)
    return -1;
  while (readdir(d) != nullptr)
    ++n;
  closedir(d);
  return n;
}

} // namespace agenttest
