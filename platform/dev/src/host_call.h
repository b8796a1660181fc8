/*
 * The client end of a call on a host node: the table of descriptors that are host files,
 * and the exchange of one request for its Reply, during which the host's copy requests
 * are answered from this process's memory and caught signals are reported to the host.
 * Called by the device-access functions in the caller's thread.
 */
#pragma once

#include <vkdev/transport.h>

#include <signal.h>

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace vkdev {

/* Marks fd as a host file (after its connection is made) or as an ordinary one again. */
void host_file_add(int fd);
void host_file_remove(int fd);
/* The sequence number of the next call on host file fd; nothing when fd is not one. */
std::optional<uint32_t> host_file_next_call(int fd);

/*
 * Blocks the asynchronous signals for the life of a call, so that one arriving before the
 * call waits is not missed: the waits unblock them atomically (ppoll with the caller's
 * mask, or the one the thread set with dev_set_wait_mask), and they are delivered when the
 * call returns.
 */
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

  /* The mask the call's waits run with. */
  const sigset_t& wait_mask() const { return wait_; }

 private:
  sigset_t caller_;
  sigset_t wait_;
};

/* The Reply of a call; payload points into a per-thread buffer valid until this thread's
 * next call. */
struct Answer {
  wire::Reply reply;
  std::span<const uint8_t> payload;
};

/*
 * Reads one message from host file fd (which is readable) for the call `seq`, answering
 * a copy request. True when it was the call's Reply (then *out holds it); false when the
 * call goes on. *error: 0, ENXIO when the host has gone, EPROTO when it broke the
 * protocol or refused the call; the call is over when *error is set.
 */
bool receive_for_call(int fd, uint32_t seq, Answer* out, int* error);

/*
 * Sends the request of call `seq` (op, its fixed part and payload) and waits for its
 * Reply. A signal caught while waiting is reported once to the host. Returns the call's
 * errno (reply.error) or the transport's (ENXIO, EPROTO); *out is filled on 0 and also
 * for a call error.
 */
int exchange(int fd, uint32_t seq, const SignalBlock& block, wire::Op op, const void* fixed,
             size_t fixed_len, const void* payload, size_t len, Answer* out);

template <typename T>
requires(!std::is_pointer_v<T> &&
         !std::is_null_pointer_v<T>) int exchange(int fd, uint32_t seq, const SignalBlock& block,
                                                  wire::Op op, const T& fixed, Answer* out,
                                                  const void* payload = nullptr, size_t len = 0)
{
  return exchange(fd, seq, block, op, &fixed, sizeof fixed, payload, len, out);
}

}  // namespace vkdev
