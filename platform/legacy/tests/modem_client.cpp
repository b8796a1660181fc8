/*
 * The test's side of a modem port (see modem_client.h).
 */
#include "modem_client.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <vkdev/dev.h>

namespace legacytest {

// Opens a modem port as a raw terminal and holds a dialogue over it: open_modem hands out a
// descriptor whose reads give up after a second of silence, and expect leans on that to look at
// its deadline between reads.
int open_modem(const std::string& path)
{
  int fd = dev_open(path.c_str(), O_RDWR | O_EXCL | O_NOCTTY);
  termios t;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &t) != 0) {
    if (fd >= 0)
      dev_close(fd);
    return -1;
  }
  cfmakeraw(&t);
  cfsetspeed(&t, B38400);
  t.c_cflag |= CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 10;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    dev_close(fd);
    return -1;
  }
  return fd;
}

bool send(int fd, const std::string& text)
{
  return dev_write(fd, text.data(), text.size()) == ssize_t(text.size());
}

std::string expect(int fd, const std::string& expected)
{
  std::string got;
  auto end = std::chrono::steady_clock::now() + kBound;
  while (got.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end) {
    char buf[256];
    ssize_t n = dev_read(fd, buf, sizeof buf);  // at most a second of silence
    // Zero bytes is a silent second, not the end: the loop goes on until kBound, and only an error
    // stops it early.
    if (n < 0)
      break;
    got.append(buf, size_t(n));
  }
  return got;
}

}  // namespace legacytest
