/*
 * vkdld: the firmware download daemon. Opens the "download" node under the device root,
 * keeps one VELK_DLREQ_GET pending on it and answers each request of the driver (a file
 * name and the number of chunks accepted so far) with VELK_DLREQ_SET carrying the next
 * chunk of that file from the firmware directory: at most 768 bytes, length 0 at the end
 * of the file, a negative length for a file it does not have. A SET the driver leaves
 * unanswered is given up after a while and the daemon sends its next GET, so that it is
 * ready when the driver asks again. Runs until SIGTERM or SIGINT.
 *
 *   vkdld [--root DIR] [--firmware DIR]    (defaults: the root "/", the current directory)
 */
#include <stvelk.h>
#include <vkdev/dev.h>

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware_dir.h"

namespace {

constexpr const char* kNode = "/dev/VELKras/download";
/* Seconds a SET may wait for its answer. The driver takes a SET within one second of
 * asking or not at all, and then asks again with a new GET; a SET left unanswered must not
 * keep the daemon from sending that GET. */
constexpr int kSetTimeout = 2;

volatile sig_atomic_t stop_requested = 0;

void on_stop(int)
{
  stop_requested = 1;
}

/* An I_STR ioctl with `len` bytes of `data`, waiting `timeout` seconds (INFTIM: for
 * ever); 0 or errno. */
int istr(int fd, int cmd, int timeout, void* data, int len)
{
  strioctl s{cmd, timeout, len, static_cast<char*>(data)};
  return dev_ioctl(fd, I_STR, &s) < 0 ? errno : 0;
}

int usage()
{
  std::fprintf(stderr, "usage: vkdld [--root DIR] [--firmware DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  constexpr option kOptions[] = {
      {"root", required_argument, nullptr, 'r'},
      {"firmware", required_argument, nullptr, 'f'},
      {nullptr, 0, nullptr, 0},
  };
  std::string firmware = ".";
  int c;
  while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    if (c == 'r')
      setenv("VELK_ROOT", optarg, 1);
    else if (c == 'f')
      firmware = optarg;
    else
      return usage();
  }
  if (optind != argc)
    return usage();

  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int fd = dev_open(kNode, O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "vkdld: cannot open %s: %s\n", kNode, std::strerror(errno));
    return 1;
  }
  int status = 0;
  while (!stop_requested) {
    Dlreq_t req{};
    int rc = istr(fd, VELK_DLREQ_GET, INFTIM, &req, sizeof req);
    if (rc == 0) {
      Dlchunk_t chunk;
      vkdld::read_chunk(firmware, req.name, req.chunk, &chunk);
      int len = static_cast<int>(sizeof chunk.len) + (chunk.len > 0 ? chunk.len : 0);
      rc = istr(fd, VELK_DLREQ_SET, kSetTimeout, &chunk, len);
      if (rc == ETIME)
        rc = 0;  // the driver stopped waiting for this chunk; it asks for it again
    }
    if (rc != 0 && !(rc == EINTR && stop_requested)) {
      std::fprintf(stderr, "vkdld: download request failed: %s\n", std::strerror(rc));
      status = 1;
      break;
    }
  }
  dev_close(fd);
  return status;
}
