/*
 * The vq modems' pseudo-terminals (see vq_modem_ports.h).
 */
#include "vq_modem_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace vklegacy {

namespace {

constexpr uint64_t kWakeKey = ~uint64_t(0);
constexpr uint64_t kUsesKey = ~uint64_t(1);

}  // namespace

VqModemPorts::~VqModemPorts()
{
  stop();
}

bool VqModemPorts::open_port(const VqModemPort& modem, unsigned board, VqConcentrator* conc,
                             std::string* error)
{
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    *error = std::string("vq modem: no pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0)
      close(master);
    return false;
  }
  // The port starts raw (its user sets the modes it wants); the server keeps the slave
  // open to discard what the modem sent that was not read.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    *error = std::string("vq modem: cannot open ") + name + ": " + std::strerror(errno);
    if (slave >= 0)
      close(slave);
    close(master);
    return false;
  }
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  Port p;
  p.master = master;
  p.slave = slave;
  p.conc = conc;
  p.index = conc->add(modem.knobs);
  p.watch = inotify_add_watch(uses_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  ports_.push_back(p);
  if (p.watch < 0) {
    *error = std::string("vq modem: cannot watch ") + name + ": " + std::strerror(errno);
    return false;
  }
  served_.push_back({board, modem.channel, name});
  return true;
}

bool VqModemPorts::start(const std::vector<std::vector<VqModemPort>>& boards, std::string* error)
{
  uses_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (uses_ < 0) {
    *error = std::string("vq modem: inotify: ") + std::strerror(errno);
    return false;
  }
  std::map<std::pair<unsigned, int>, VqConcentrator*> by_conc;
  for (unsigned b = 0; b < boards.size(); b++) {
    for (const VqModemPort& m : boards[b]) {
      VqConcentrator*& conc = by_conc[{b, m.conc}];
      if (conc == nullptr) {
        concs_.push_back(std::make_unique<VqConcentrator>());
        conc = concs_.back().get();
      }
      if (!open_port(m, b, conc, error)) {
        stop();
        return false;
      }
    }
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool ok = epoll_ >= 0 && wake_ >= 0;
  epoll_event ev{EPOLLIN, {.u64 = kWakeKey}};
  ok = ok && epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) == 0;
  ev = {EPOLLIN, {.u64 = kUsesKey}};
  ok = ok && epoll_ctl(epoll_, EPOLL_CTL_ADD, uses_, &ev) == 0;
  for (size_t i = 0; ok && i < ports_.size(); i++) {
    ev = {EPOLLIN | EPOLLET, {.u64 = i}};
    ok = epoll_ctl(epoll_, EPOLL_CTL_ADD, ports_[i].master, &ev) == 0;
  }
  if (!ok) {
    *error = std::string("vq modem: epoll: ") + std::strerror(errno);
    stop();
    return false;
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

void VqModemPorts::stop()
{
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
  for (Port& p : ports_) {
    close(p.master);
    close(p.slave);
  }
  ports_.clear();
  served_.clear();
  concs_.clear();
  for (int* fd : {&epoll_, &wake_, &uses_}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

/* Milliseconds to the earliest modem timer, rounded up; -1 when none. */
int VqModemPorts::timeout_ms() const
{
  auto next = VqConcentrator::Clock::time_point::max();
  for (const auto& c : concs_)
    next = std::min(next, c->next_timer());
  if (next == VqConcentrator::Clock::time_point::max())
    return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(next - VqConcentrator::Clock::now());
  return int(std::clamp<long long>(left.count(), 0, 60000));
}

void VqModemPorts::serve()
{
  epoll_event events[16];
  for (;;) {
    int n = epoll_wait(epoll_, events, 16, timeout_ms());
    // An open before what was read, and so before its answers, is seen before they go.
    take_uses();
    for (int i = 0; i < n; i++) {
      if (events[i].data.u64 == kWakeKey)
        return;
      if (events[i].data.u64 != kUsesKey)
        read_port(ports_[events[i].data.u64]);
    }
    take_uses();
    auto now = VqConcentrator::Clock::now();
    for (const auto& c : concs_)
      c->tick(now);
    deliver();
  }
}

/* Takes everything the port's users wrote. */
void VqModemPorts::read_port(Port& p)
{
  char buf[512];
  for (;;) {
    ssize_t n = read(p.master, buf, sizeof buf);
    if (n > 0)
      p.conc->receive(p.index, std::string_view(buf, size_t(n)), VqConcentrator::Clock::now());
    else if (n == 0 || errno != EINTR)
      return;
  }
}

/* A close of a port's slave ends a use: the modem is hung up. A close and an open both
 * discard what the modem sent that nobody read. */
void VqModemPorts::take_uses()
{
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(uses_, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      for (Port& p : ports_) {
        if (p.watch != e->wd)
          continue;
        if ((e->mask & IN_OPEN) == 0)
          p.conc->hang_up(p.index);
        p.conc->take_output(p.index);
        tcflush(p.slave, TCIFLUSH);
      }
    }
  }
}

/* Writes what each modem has sent to its port; what does not fit into a port nobody reads
 * is dropped. */
void VqModemPorts::deliver()
{
  for (Port& p : ports_) {
    std::string out = p.conc->take_output(p.index);
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(p.master, out.data() + at, out.size() - at);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      at += size_t(n);
    }
  }
}

}  // namespace vklegacy
