/*
 * The resident bytes of the test process, from /proc/self/statm; 0 when it
 * cannot be read.  For the tests that check freed records go back to the
 * system.
 */
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

inline std::size_t resident()
{
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, pages = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu %lu", &size, &pages) != 2)
      pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
