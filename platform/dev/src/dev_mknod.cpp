/*
 * dev_mknod (vkdev/dev.h): a character node for a device number the host serves through a
 * file of the operating system. Called in the caller's thread.
 */
#include <vkdev/dev.h>
#include <vkdev/root_entries.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern "C" int dev_mknod(const char* path, mode_t mode, dev_t dev)
{
  if (!S_ISCHR(mode)) {
    errno = EINVAL;
    return -1;
  }
  std::string entry = vkdev::under_device_root(vkdev::device_number_entry(major(dev), minor(dev)));
  char target[PATH_MAX];
  ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
  if (n < 0) {
    errno = ENXIO;
    return -1;
  }
  target[n] = '\0';
  return symlink(target, path);
}
