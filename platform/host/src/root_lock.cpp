/*
 * The root's lock file (see root_lock.h).
 *
 * A host that ends removes the file before it lets go of the lock, so a host that opened
 * the old file in between finds, once it holds the lock, that the name now leads elsewhere
 * (or nowhere) and tries again on the file the name leads to.
 */
#include "root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vkhost {

namespace {

constexpr const char* kLockFile = "var/run/vkhost.lock";

/* The process id written in the lock file, "unknown" when it cannot be read. */
std::string holder_of(int fd)
{
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown" : text;
}

/* Opens the lock file at `path`, making it when there is none: the descriptor, with
 * *made telling whether this call made the file; -1 with errno set. */
int open_lock_file(const std::string& path, bool* made)
{
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EEXIST) {
      *made = fd >= 0;
      return fd;
    }
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) {
      *made = false;
      return fd;
    }
    // Removed by the host that held it in between: make it again.
  }
}

/* Writes all of `text` at the start of `fd`: 0 or errno. */
int write_at_start(int fd, const std::string& text)
{
  for (size_t done = 0; done < text.size();) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0)
      return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

/* True when `fd` is still the file at `path`. */
bool still_at(int fd, const std::string& path)
{
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

RootLock::~RootLock()
{
  release();
}

void RootLock::release()
{
  if (fd_ < 0)
    return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

bool RootLock::take(RootTree& root, std::string* error)
{
  path_ = root.path(kLockFile);
  int rc = root.make_parents(kLockFile);
  for (; rc == 0;) {
    bool made;
    int fd = open_lock_file(path_, &made);
    if (fd < 0) {
      rc = errno;
      break;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      rc = errno;
      if (rc == EWOULDBLOCK) {
        *error = root.dir() + " is served by another host (process " + holder_of(fd) +
                 "); stop it first or choose another root";
        close(fd);
        return false;
      }
      close(fd);
      break;
    }
    if (!still_at(fd, path_)) {
      close(fd);
      continue;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    rc = ftruncate(fd, 0) != 0 ? errno : write_at_start(fd, pid);
    if (rc != 0) {
      if (made)  // a file of ours, and no other host can use it while we hold it
        unlink(path_.c_str());
      close(fd);
      break;
    }
    fd_ = fd;
    return true;
  }
  *error = "cannot lock " + path_ + ": " + std::strerror(rc);
  return false;
}

}  // namespace vkhost
