/*
 * The seam through which the tools reach an adapter's management node: open,
 * close and the STREAMS putmsg/getmsg calls.  The programs pass platform_io
 * (platform/dev); the tests pass a scripted stream.
 */
#pragma once

#include <sys/stropts.h>

class device_io {
 public:
  virtual ~device_io() = default;
  virtual int open(const char *path, int oflag) = 0; /* a descriptor, or -1 */
  virtual int close(int fd) = 0;
  virtual int putmsg(int fd, const strbuf *ctl, const strbuf *data, int flags) = 0;
  virtual int getmsg(int fd, strbuf *ctl, strbuf *data, int *flags) = 0;
};
