/*
 * shim: sends one management command, chosen by number, to an adapter on the
 * STREAMS path of its management node and prints the record that comes back
 * (or, after a trace command, every trace event).  The node is reached
 * through platform/dev.
 */
#include <vkdev/dev.h>

#include "shim_run.h"

namespace {

class dev_io : public shim_io {
 public:
  int open(const char *path, int oflag) override { return dev_open(path, oflag); }
  int close(int fd) override { return dev_close(fd); }
  int putmsg(int fd, const strbuf *ctl, const strbuf *data, int flags) override
  {
    return dev_putmsg(fd, ctl, data, flags);
  }
  int getmsg(int fd, strbuf *ctl, strbuf *data, int *flags) override
  {
    return dev_getmsg(fd, ctl, data, flags);
  }
};

} // namespace

int main(int argc, char **argv)
{
  dev_io io;
  return shim_run(argc, argv, io);
}
