/*
 * The agent's message writer (see agent_log.h).
 */
#include "agent_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

void agent_log(const char *format, ...)
{
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf ends even cut text with a NUL, so strlen gives the bytes to write, at most 2047.
  const std::size_t n = std::strlen(buf);
  if (write(STDERR_FILENO, buf, n) < 0)
    return;
}
