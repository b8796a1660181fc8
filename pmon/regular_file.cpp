/*
 * Opening the debug and screen-save files (see regular_file.h). The file is opened without
 * following a final symbolic link and without blocking (a FIFO must not hold the program),
 * its type is checked on the descriptor, and only then is it truncated.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FILE *open_regular(const char *path, bool append)
{
  int fd =
      open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0),
           0600);
  if (fd < 0)
    return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  if ((!append && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  FILE *f = fdopen(fd, append ? "a" : "w");
  if (f == nullptr) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}
