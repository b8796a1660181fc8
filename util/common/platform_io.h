/*
 * The device seam on platform/dev, for the programs.
 */
#pragma once

#include <vkdev/dev.h>

#include "device_io.h"

/* Each method forwards its arguments and result unchanged to the matching dev_ call. The object
   holds no descriptor, so whoever opens one must close it. */
class platform_io final : public device_io {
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
