/*
 * The serial node helpers of the cross-process tests: raw opens of the cu nodes and the
 * poll loop that moves flows of bytes on.
 */
#include "serial_flow.h"

#include <fcntl.h>
#include <poll.h>
#include <vkdev/dev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "host_process.h"
#include "svr4_termios.h"

namespace hosttest {

std::string cu_node(int port)
{
  char name[32];
  // Ports count from 0 but node names from 1: port 2 gives "/dev/vkrasd03,cu".
  std::snprintf(name, sizeof name, "/dev/vkrasd%02d,cu", port + 1);
  return name;
}

int open_raw_port(int port)
{
  int fd = dev_open(cu_node(port).c_str(), O_RDWR | O_NONBLOCK | O_NDELAY);
  if (fd < 0)
    return -1;
  // All other modes stay zero, so no input or output mapping alters the bytes.
  svr4_termios_t t{};
  t.c_cflag = (4 | SVR4_CBAUDEXT) | SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL;  // 230400
  strioctl s{SVR4_TCSETS, 0, int(sizeof t), reinterpret_cast<char*>(&t)};
  if (dev_ioctl(fd, I_STR, &s) != 0) {
    // dev_close may overwrite errno, and the caller needs the ioctl's.
    int err = errno;
    dev_close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool pump(std::vector<Flow*> flows, bool reading, int idle_ms)
{
  if (idle_ms < 0)
    idle_ms = int(std::chrono::milliseconds(kBound).count());
  for (;;) {
    std::vector<pollfd> fds;
    for (Flow* f : flows) {
      // Flow i owns entries 2i (write) and 2i+1 (read). An entry with no events wanted stays in
      // the set, which keeps this indexing.
      fds.push_back({f->wfd, short(f->sent < f->out.size() ? POLLOUT : 0), 0});
      fds.push_back({f->rfd, short(reading && f->in.size() < f->want ? POLLIN : 0), 0});
    }
    // Tested before polling, as finished flows ask for no events and would only wait out the idle
    // time.
    if (std::all_of(flows.begin(), flows.end(), [](Flow* f) { return f->done(); }))
      return true;
    // The bound starts afresh with each poll, so it limits idleness, not the total time.
    int n = dev_poll(fds.data(), fds.size(), idle_ms);
    if (n <= 0)
      return false;
    for (size_t i = 0; i < flows.size(); i++) {
      Flow* f = flows[i];
      if (fds[2 * i].revents & POLLOUT) {
        ssize_t w = dev_write(f->wfd, f->out.data() + f->sent, f->out.size() - f->sent);
        // EAGAIN only means no room now: w is -1, counts as 0 bytes, and the next poll tries
        // again.
        if (w < 0 && errno != EAGAIN)
          return false;
        f->sent += size_t(std::max<ssize_t>(w, 0));
      }
      if (fds[2 * i + 1].revents & POLLIN) {
        uint8_t buf[8192];
        ssize_t r = dev_read(f->rfd, buf, sizeof buf);
        if (r < 0 && errno != EAGAIN)
          return false;
        // A read is not cut to `want`, so `in` can end up longer than asked.
        f->in.insert(f->in.end(), buf, buf + std::max<ssize_t>(r, 0));
      }
      if ((fds[2 * i].revents | fds[2 * i + 1].revents) & (POLLERR | POLLHUP | POLLNVAL))
        return false;
    }
  }
}

}  // namespace hosttest
