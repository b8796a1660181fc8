/*
 * Client end of host calls: the host-file table, the signal block and the wait for a
 * call's Reply (see host_call.h), and the thread's wait mask (dev_set_wait_mask).
 */
#include "host_call.h"

#include <poll.h>
#include <sys/socket.h>
#include <vkdev/dev.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "own_memory.h"

namespace vkdev {

namespace {

using wire::Op;

std::mutex& table_lock()
{
  // Built on first use, so it is ready even for calls made while other static objects are being
  // constructed.
  static std::mutex lock;
  return lock;
}

/* Host file descriptor -> sequence number of its last call. Under table_lock(). */
std::unordered_map<int, uint32_t>& table()
{
  static std::unordered_map<int, uint32_t> files;
  return files;
}

/* Room for one message and one more byte, so that a longer one shows as truncated. */
std::vector<uint8_t>& receive_buffer()
{
  // One buffer per thread, reused by each receive: the pointers in a View hold only until the
  // thread's next one.
  thread_local std::vector<uint8_t> buffer(wire::kMaxMessage + 1);
  return buffer;
}

void answer_copyin(int fd, const wire::View& m)
{
  auto req = m.get<wire::CopyinReq>();
  thread_local std::vector<uint8_t> bytes(wire::kMaxPart);
  wire::CopyAnswer a{EFAULT};
  // The length is checked against the size of bytes before copying. A bad length is answered with
  // EFAULT, like a bad address, so the host gets its answer either way.
  if (req.len >= 1 && req.len <= wire::kMaxPart)
    a.error = copy_from_own(req.uaddr, bytes.data(), req.len);
  wire::send_message(fd, Op::CopyinData, m.seq, a, bytes.data(), a.error == 0 ? req.len : 0);
}

void answer_copyout(int fd, const wire::View& m)
{
  auto req = m.get<wire::CopyoutReq>();
  wire::CopyAnswer a{copy_to_own(m.payload, req.uaddr, m.payload_len)};
  wire::send_message(fd, Op::CopyoutDone, m.seq, a);
}

/* The mask dev_set_wait_mask set for this thread's waits, if any. */
thread_local bool wait_mask_set = false;
// Meaningful only while wait_mask_set is true.
thread_local sigset_t wait_mask_value;

}  // namespace

void host_file_add(int fd)
{
  std::lock_guard g(table_lock());
  // Assignment also resets an entry left under a reused number.
  table()[fd] = 0;
}

void host_file_remove(int fd)
{
  // Removing a number that has no entry does nothing, which dev_open relies on for ordinary
  // descriptors.
  std::lock_guard g(table_lock());
  table().erase(fd);
}

std::optional<uint32_t> host_file_next_call(int fd)
{
  std::lock_guard g(table_lock());
  auto it = table().find(fd);
  if (it == table().end())
    return std::nullopt;
  // After 4294967295 the counter wraps to 0, which is not a valid sequence number, so it goes on
  // at 1.
  if (++it->second == 0)
    it->second = 1;
  return it->second;
}

SignalBlock::SignalBlock()
{
  sigset_t all;
  sigfillset(&all);
  // Faults of this code itself stay deliverable.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
    sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &caller_);
  // The mask is chosen here, once per block; a later dev_set_wait_mask affects the next block.
  wait_ = wait_mask_set ? wait_mask_value : caller_;
}

SignalBlock::~SignalBlock()
{
  // Signals that became pending during the call are delivered once the old mask is back.
  pthread_sigmask(SIG_SETMASK, &caller_, nullptr);
}

// Handles at most one message without sleeping. False means the call is still running: nothing had
// arrived, or a copy request was answered. True means it is over, with *error set.
bool receive_for_call(int fd, uint32_t seq, Answer* out, int* error)
{
  std::vector<uint8_t>& buf = receive_buffer();
  // MSG_TRUNC makes recv return the record's full length even when it was cut, so the size check
  // below sees it.
  ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return false;
  if (n <= 0) {
    *error = ENXIO;
    return true;
  }
  auto m = static_cast<size_t>(n) <= wire::kMaxMessage
               ? wire::parse(buf.data(), static_cast<size_t>(n), wire::Sender::Host)
               : std::nullopt;
  if (!m || m->op == Op::Refused || m->seq != seq) {
    *error = EPROTO;
    return true;
  }
  switch (m->op) {
    case Op::Copyin:
      answer_copyin(fd, *m);
      return false;
    case Op::Copyout:
      answer_copyout(fd, *m);
      return false;
    // parse admits only host messages and Refused is handled above, so Reply is what remains.
    default:  // Op::Reply
      out->reply = m->get<wire::Reply>();
      out->payload = {m->payload, m->payload_len};
      *error = out->reply.error;
      return true;
  }
}

// Sends the request, then alternates between waiting and receive_for_call until the call is over.
// Copy requests are served on the way.
int exchange(int fd, uint32_t seq, const SignalBlock& block, wire::Op op, const void* fixed,
             size_t fixed_len, const void* payload, size_t len, Answer* out)
{
  if (wire::send_message(fd, op, seq, fixed, fixed_len, payload, len) != 0)
    return ENXIO;
  bool told = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // ppoll swaps the mask in atomically. A signal that came after the block began is still
    // pending and ends this wait, instead of slipping in just before it.
    if (ppoll(&p, 1, nullptr, &block.wait_mask()) < 0) {
      if (errno != EINTR)
        return errno;
      // The host is told once per call. The loop then keeps waiting for the Reply, since the call
      // may have completed anyway and its result must be returned.
      if (!told)
        wire::send_message(fd, Op::Signal, seq, nullptr, 0);
      told = true;
      continue;
    }
    int error = 0;
    if (receive_for_call(fd, seq, out, &error))
      return error;
  }
}

}  // namespace vkdev

extern "C" void dev_set_wait_mask(const sigset_t* mask)
{
  // The mask is copied, so the caller's sigset_t need not outlive this call; null just clears the
  // flag.
  vkdev::wait_mask_set = mask != nullptr;
  if (mask != nullptr)
    vkdev::wait_mask_value = *mask;
}
