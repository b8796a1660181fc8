/*
 * The program's device table: the client library's device calls made
 * through the device layer (vkdev/dev.h), which serves the host's nodes and
 * passes every other path to the operating system.  User context.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/stropts.h>
#include <vkdev/dev.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt_device.h"

namespace {

int node_open(const char *path, int oflag)
{
  return dev_open(path, oflag);
}

/* The device layer finds "/dev/..." nodes below VELK_ROOT when it is set; the
 * existence test looks where it looks. */
int node_exists(const char *path)
{
  std::string where = path;
  const char *root = std::getenv("VELK_ROOT");
  if (root != nullptr && *root != '\0' && std::strncmp(path, "/dev/", 5) == 0)
    where = std::string(root) + path;
  struct stat st;
  return stat(where.c_str(), &st) == 0 ? 1 : 0;
}

int node_ioctl(int fd, int cmd, void *arg)
{
  return dev_ioctl(fd, cmd, arg);
}

int node_str_ioctl(int fd, int cmd, int timeout, void *buf, int len)
{
  strioctl sio{cmd, timeout, len, static_cast<char *>(buf)};
  return dev_ioctl(fd, I_STR, &sio);
}

int node_putmsg(int fd, const void *ctl, int ctl_len)
{
  strbuf c{0, ctl_len, static_cast<char *>(const_cast<void *>(ctl))};
  return dev_putmsg(fd, &c, nullptr, 0);
}

int node_getmsg(int fd, void *ctl, int ctl_room, int *ctl_len, void *data, int data_room,
                int *data_len)
{
  strbuf c{ctl_room, 0, static_cast<char *>(ctl)};
  strbuf d{data_room, 0, static_cast<char *>(data)};
  int flags = 0;
  int r = dev_getmsg(fd, &c, &d, &flags);
  *ctl_len = c.len;
  *data_len = d.len;
  return r;
}

constexpr mgmt_device_ops dev_ops = {
    node_open,      dev_close,   node_exists, node_ioctl,
    node_str_ioctl, node_putmsg, node_getmsg, dev_set_wait_mask,
};

} // namespace

const mgmt_device_ops &mgmt_device()
{
  return dev_ops;
}
