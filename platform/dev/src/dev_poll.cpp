/*
 * dev_poll: poll(2) over host files and ordinary descriptors together. Each host file
 * gets one Poll call, answered by the host when the file becomes ready; the ordinary
 * descriptors and the host files' sockets are waited for in one ppoll. When the wait ends
 * (something ready, time-out, signal), every Poll still open is cancelled and its answer,
 * the readiness at that moment, is taken as well. Called in the caller's thread.
 */
#include <vkdev/dev.h>

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "host_call.h"

namespace {

using vkdev::wire::Op;

constexpr short kAlways = POLLERR | POLLHUP | POLLNVAL;  // reported whatever was asked

/* One host file of the poll set (several entries may name the same file). */
struct HostPoll {
  int fd;
  uint32_t seq;
  short events;   // union of the entries' events
  short revents;  // from the answer
  bool open;      // the Poll call awaits its answer
};

timespec deadline_after(int timeout_ms)
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = now.tv_nsec + int64_t{timeout_ms % 1000} * 1000000;
  return {now.tv_sec + timeout_ms / 1000 + ns / 1000000000, ns % 1000000000};
}

timespec remaining(const timespec& deadline)
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = (deadline.tv_sec - now.tv_sec) * 1000000000 + deadline.tv_nsec - now.tv_nsec;
  if (ns < 0)
    ns = 0;
  return {ns / 1000000000, ns % 1000000000};
}

/* Reads what the host sent for one open Poll; the Poll is over when its answer came or
 * the connection failed (then the file reports POLLHUP). */
void take_answer(HostPoll& h)
{
  vkdev::Answer a{};
  int error = 0;
  if (!vkdev::receive_for_call(h.fd, h.seq, &a, &error))
    return;
  h.open = false;
  h.revents = error != 0 ? POLLHUP : static_cast<short>(a.reply.value);
}

/* Cancels an open Poll and waits (signals held off) for its answer. */
void cancel(HostPoll& h)
{
  if (vkdev::wire::send_message(h.fd, Op::CancelPoll, h.seq, nullptr, 0) != 0) {
    h.open = false;
    h.revents = POLLHUP;
    return;
  }
  while (h.open) {
    pollfd p{h.fd, POLLIN, 0};
    if (poll(&p, 1, -1) > 0)
      take_answer(h);
  }
}

}  // namespace

extern "C" int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout)
{
  std::vector<HostPoll> hosts;
  std::vector<int> host_of(nfds, -1);  // entry -> index in hosts
  for (nfds_t i = 0; i < nfds; i++) {
    if (fds[i].fd < 0)
      continue;
    for (size_t h = 0; h < hosts.size(); h++)
      if (hosts[h].fd == fds[i].fd)
        host_of[i] = static_cast<int>(h);
    if (host_of[i] < 0) {
      auto seq = vkdev::host_file_next_call(fds[i].fd);
      if (!seq)
        continue;
      host_of[i] = static_cast<int>(hosts.size());
      hosts.push_back({fds[i].fd, *seq, 0, 0, true});
    }
    hosts[host_of[i]].events |= fds[i].events;
  }
  if (hosts.empty())
    return poll(fds, nfds, timeout);

  vkdev::SignalBlock block;
  std::vector<pollfd> wait(fds, fds + nfds);
  for (HostPoll& h : hosts) {
    vkdev::wire::PollReq req{h.events, 0};
    if (vkdev::wire::send_message(h.fd, Op::Poll, h.seq, req) != 0) {
      h.open = false;
      h.revents = POLLHUP;
    }
  }
  for (nfds_t i = 0; i < nfds; i++)
    if (host_of[i] >= 0)
      wait[i] = {hosts[host_of[i]].open ? fds[i].fd : -1, POLLIN, 0};

  timespec deadline = deadline_after(timeout < 0 ? 0 : timeout);
  int error = 0;
  for (;;) {
    bool answered = false;  // a host file reported readiness
    for (const HostPoll& h : hosts)
      answered |= !h.open && h.revents != 0;
    timespec left = answered ? timespec{0, 0} : remaining(deadline);
    int n =
        ppoll(wait.data(), nfds, timeout < 0 && !answered ? nullptr : &left, &block.wait_mask());
    if (n < 0) {
      error = errno;
      break;
    }
    bool ready = answered;
    for (nfds_t i = 0; i < nfds; i++) {
      if (host_of[i] < 0) {
        ready |= wait[i].revents != 0;
        continue;
      }
      HostPoll& h = hosts[host_of[i]];
      if (wait[i].revents != 0 && h.open)
        take_answer(h);
      if (!h.open) {
        wait[i].fd = -1;
        ready |= h.revents != 0;
      }
      wait[i].revents = 0;
    }
    if (ready || n == 0)
      break;
  }
  for (HostPoll& h : hosts)
    if (h.open)
      cancel(h);

  int count = 0;
  for (nfds_t i = 0; i < nfds; i++) {
    if (host_of[i] >= 0)
      fds[i].revents = hosts[host_of[i]].revents & (fds[i].events | kAlways);
    else
      fds[i].revents = fds[i].fd < 0 ? 0 : wait[i].revents;
    count += fds[i].revents != 0;
  }
  if (count == 0 && error != 0) {
    errno = error;  // EINTR when a signal ended the wait
    return -1;
  }
  return count;
}
