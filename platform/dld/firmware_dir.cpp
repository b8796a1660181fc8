/*
 * Reading image chunks from the firmware directory (see firmware_dir.h).
 */
#include "firmware_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vkdld {

namespace {

/* The name as a string, or "" when it is not a plain file name. */
std::string plain_name(const char (&name)[VELK_DL_NAME_MAX])
{
  const void* nul = std::memchr(name, '\0', sizeof name);
  if (nul == nullptr)
    return "";
  std::string s(name, static_cast<const char*>(nul));
  if (s == "." || s == ".." || s.find('/') != std::string::npos)
    return "";
  return s;
}

}  // namespace

void read_chunk(const std::string& dir, const char (&name)[VELK_DL_NAME_MAX], uint32_t chunk,
                Dlchunk_t* out)
{
  out->len = -1;
  std::string file = plain_name(name);
  if (file.empty())
    return;
  int fd = open((dir + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  off_t at = static_cast<off_t>(chunk) * VELK_DL_CHUNK_MAX;
  size_t got = 0;
  while (got < sizeof out->data) {
    ssize_t n = pread(fd, out->data + got, sizeof out->data - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      close(fd);
      return;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out->len = static_cast<int32_t>(got);
}

}  // namespace vkdld
