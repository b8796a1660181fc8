/* A pseudo-terminal pair of the host system carrying a block of bytes, for comparison. */
#include "vkasy_pty.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

double own_cpu_seconds()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Whole seconds and microseconds are summed apart: 1.25 s user and 0.5 s system give 1 + 0.75 =
  // 1.75.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

PtyFigure pty_transfer(size_t bytes)
{
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return {-1, 0};
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    close(master);
    return {-1, 0};
  }
  struct termios t;
  tcgetattr(slave, &t);
  // In canonical mode the slave would hold input back until a newline, and the block, all 'x', has
  // none.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::vector<char> out(bytes, 'x'), in(bytes);
  double cpu = own_cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  // The pair buffers far less than a large block, so one thread writing it all before reading
  // would block forever.
  std::thread writer([&] {
    for (size_t off = 0; off < bytes;) {
      ssize_t n = write(master, out.data() + off, bytes - off);
      if (n <= 0)
        return;
      off += size_t(n);
    }
  });
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = read(slave, in.data() + got, bytes - got);
    if (n <= 0)
      break;
    got += size_t(n);
  }
  writer.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // RUSAGE_SELF covers both threads, so the difference includes the writer's time.
  cpu = own_cpu_seconds() - cpu;
  close(slave);
  close(master);
  // A transfer that ended early reports -1, not a rate.
  return {got == bytes ? double(bytes) / s : -1, cpu};
}
