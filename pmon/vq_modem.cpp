/*
 * Temporary modem nodes, the lmbd major number and the modem answer wait (see vq_modem.h).
 */
#include "vq_modem.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vkdev/dev.h>

#include "adapters.h"
#include "legacy_config.h"
#include "settings.h"
#include "signals.h"

// Talks to a modem port through a device node made for the occasion. vq_get_device asks modinfo
// for the driver's major, derives the minor from board and channel, and has a TempNode create the
// node, which must exist until vq_open_port has opened its path. The descriptor then serves
// vq_send and get_vq_resp. The one-second read timeout set by vq_set_modes is the clock by which
// get_vq_resp counts its waits.
extern char **environ;

const char *modinfo_path = "/usr/sbin/modinfo";

namespace {

constexpr long kMajorMax = 0xFFF; // the widest major of the extended device format

/* The first decimal number of `text`, or -1 when none in range. */
long first_number(const char *text)
{
  const char *p = text;
  while (*p != '\0' && (*p < '0' || *p > '9'))
    p++;
  if (*p == '\0')
    return -1;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(p, &end, 10);
  // strtol reports overflow only through errno, hence the reset above. "major 240" gives 240 and
  // 4095 still passes, while 4096 gives -1.
  return errno == 0 && v >= 0 && v <= kMajorMax ? v : -1;
}

} // namespace

int lmbd_major()
{
  int out[2];
  if (pipe(out) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char *argv[] = {const_cast<char *>(modinfo_path), const_cast<char *>("-g"),
                  const_cast<char *>("lmbd"), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, modinfo_path, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before the loop below, or read would never see end of
  // file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    dbg("***** get_vq_device *****\n");
    dbg("Couldn't do popen()\n");
    dbg("modinfo -g lmbd\n");
    return -1;
  }
  char text[128];
  size_t got = 0;
  // A pipe may deliver the answer in pieces. At most 127 bytes are kept, leaving room for the
  // terminator.
  for (ssize_t n;
       got < sizeof text - 1 && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += size_t(n);
  text[got] = '\0';
  // Closing before the wait keeps a child with more to write from blocking on a full pipe, which
  // would hang waitpid.
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  long major = first_number(text);
  if (major < 0) {
    dbg("***** get_vq_device *****\n");
    dbg("Couldn't do fscanf()\n");
    dbg("modinfo -g lmbd\n");
  }
  return int(major);
}

TempNode::~TempNode()
{
  remove();
}

bool TempNode::make(const char *prefix, const char *leaf, dev_t dev)
{
  remove();
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
  // afterwards.
  std::string templ = std::string(prefix) + "XXXXXX";
  if (mkdtemp(templ.data()) == nullptr)
    return false;
  dir_ = templ;
  // The callback keeps this object's address, which is why a TempNode can't be copied.
  on_signal_.emplace([this] { remove(); });
  // Set before the node exists, so that cleanup at any later point covers it.
  path_ = dir_ + "/" + leaf;
  if (dev_mknod(path_.c_str(), S_IFCHR | 0600, dev) != 0) {
    // remove() makes system calls that may change errno, which the caller reports.
    int e = errno;
    remove();
    errno = e;
    return false;
  }
  return true;
}

// Unlinks the node first, since rmdir takes only an empty directory. The cleared names make a
// repeated call harmless, and the signal cleanup stays registered until both removals have been
// tried.
void TempNode::remove()
{
  if (!path_.empty())
    unlink(path_.c_str());
  if (!dir_.empty())
    rmdir(dir_.c_str());
  path_.clear();
  dir_.clear();
  on_signal_.reset();
}

int vq_get_device(int board, int k, int port, const char *prefix, const char *leaf, TempNode *node)
{
  int fd, b;
  adapter_driver(board, &fd, &b);
  // Ports count from the concentrator's first channel: with conc_start 16, port 3 is channel 19. A
  // k out of range counts from channel 0.
  int start = k >= 0 && k < MAX_CONCS ? adapt_info[board].conc_start[k] : 0;
  unsigned c = unsigned(port + start);
  int major = lmbd_major();
  if (major < 0)
    return -1;
  unsigned minor = vq_minor(unsigned(b), c);
  dbg("***** get_vq_device *****\n");
  if (!node->make(prefix, leaf, makedev(unsigned(major), minor))) {
    dbg("mknod() failed, errno=%d\n", errno);
    return -1;
  }
  dbg("mknod() done\n");
  dbg("Calculated major=%d & minor=%d\n", major, int(minor));
  dbg("Device name='%s'\n", node->path().c_str());
  return 0;
}

std::vector<std::vector<int>> vq_port_groups(const adapt_info_t &a, int k)
{
  std::vector<std::vector<int>> groups;
  if (k < 0 || k >= MAX_CONCS)
    return groups;
  constexpr uint8_t kBits[] = {0x01, 0x02, 0x04, 0x08};
  int first = 0;
  for (int p = 0; p < 4; p++) {
    int n = a.nports_conc[k][p];
    if (a.vqm_conc[k] & kBits[p]) {
      std::vector<int> ports;
      for (int i = 0; i < n; i++)
        ports.push_back(first + i);
      groups.push_back(std::move(ports));
    }
    // Positions without a module flag still use up port numbers. Ports 8, 8, 4, 0 with flags 0x05
    // give the lists 0-7 and 16-19, so a list's index is not its module position.
    first += n;
  }
  return groups;
}

int vq_set_modes(int fd)
{
  termios t;
  if (tcgetattr(fd, &t) != 0)
    return -1;
  t.c_iflag = BRKINT | IGNPAR | IXON | IXOFF;
  t.c_oflag = 0;
  // Assigning the whole word also clears the speed bits, so the speeds must be set after it.
  t.c_cflag = CS8 | CREAD | CLOCAL;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  // Clears canonical mode, echo and signal keys, among others; the three named flags merely keep
  // their present state.
  t.c_lflag &= (XCASE | ECHONL | NOFLSH);
  // With VMIN 0 and VTIME 10 a read returns 0 after one second without data.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 10;
  return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}

int vq_open_port(const char *path, PortFault *fault)
{
  *fault = PortFault::none;
  int fd = dev_open(path, O_RDWR | O_EXCL | O_NOCTTY);
  if (fd < 0) {
    *fault = PortFault::open;
    return -1;
  }
  if (!isatty(fd))
    *fault = PortFault::not_terminal;
  else if (vq_set_modes(fd) != 0)
    *fault = PortFault::modes;
  if (*fault != PortFault::none) {
    dev_close(fd);
    return -1;
  }
  return fd;
}

bool vq_send(int fd, const void *data, size_t len, ssize_t *rc)
{
  *rc = dev_write(fd, data, len);
  return *rc == ssize_t(len);
}

bool vq_send(int fd, const char *text, ssize_t *rc)
{
  return vq_send(fd, text, std::strlen(text), rc);
}

int get_vq_resp(int first_wait, int later_wait, int size, const char *expected, char *buffer,
                int fd)
{
  if (size < 1)
    return -1;
  // Zeroing the extra byte too keeps the buffer terminated for strstr after every stored byte.
  std::memset(buffer, 0, size_t(size) + 1);
  int budget = first_wait, stored = 0;
  for (;;) {
    char c;
    ssize_t n = dev_read(fd, &c, 1);
    if (n < 0 && errno == EINTR && ending_signal() == 0)
      continue; // a new terminal size, say: the wait goes on
    if (n < 0)
      return -1;
    if (n == 0) {
      if (std::strstr(buffer, expected) != nullptr)
        return 0;
      // The budget counts silent seconds, not bytes: a first_wait of 3 gives up at the third empty
      // read, and 0 still allows one.
      if (--budget <= 0)
        return stored > 0 ? 2 : 1;
      continue;
    }
    // Line ends ahead of the answer are dropped and leave the first wait running.
    if (stored == 0 && (c == '\r' || c == '\n'))
      continue;
    // Only the first stored byte switches to later_wait; later bytes don't renew it.
    if (stored == 0)
      budget = later_wait;
    buffer[stored++] = c;
    if (stored == size)
      return std::strstr(buffer, expected) != nullptr ? 0 : 2;
    if (std::strstr(buffer, expected) != nullptr)
      return 0;
  }
}
