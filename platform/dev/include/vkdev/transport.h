/*
 * The wire format between a user process (platform/dev) and the host program (vkhost):
 * one Unix-domain SOCK_SEQPACKET connection per open file, one record per message.
 * Shared by both ends; this header is the format's only definition.
 *
 * Connection. The client connects to the node's socket and sends Open as its first
 * message; the host runs the driver's open in the connection's user-context thread. After
 * a successful Open the connection is the open file: every later call is one request and
 * exactly one Reply, both carrying the call's sequence number (seq, chosen by the client,
 * never 0). A Close request closes the file; the host then ends the connection. When the
 * connection ends without Close (the client exited or died), the host closes the file as a
 * kernel closes the files of an exiting process.
 *
 * Message: Header, then the fixed part of its op (kShapes), then for ops with a payload
 * the payload bytes up to the end of the record. Integers are in host byte order; both
 * ends run on one machine. A message whose size does not fit its op, an op the receiver
 * does not take, or a message out of turn is a protocol violation: the host answers it
 * with Refused (EPROTO) and hangs up, closing the file as above.
 *
 * During a call the client may send, besides the answers to the host's copy requests:
 *   Signal      a signal reached the caller. If the call named by seq is still running in
 *               the host, its user-context thread is signalled: an interruptible kernel
 *               wait ends as a signal makes it end, and the call's Reply reports what the
 *               call then did (typically EINTR). A call that completed anyway reports its
 *               real result; the client returns that Reply, whatever it is, so no result of
 *               a completed call is lost. A Signal for a call already answered is ignored.
 *   CancelPoll  ends the Poll named by seq; its Reply carries the readiness at that
 *               moment. A CancelPoll for a Poll already answered is ignored.
 *
 * A transparent ioctl may make the host ask for the caller's memory: Copyin (the client
 * answers CopyinData with its error, 0 or EFAULT, and on 0 exactly the bytes asked for)
 * and Copyout (answered by CopyoutDone with 0 or EFAULT). Copies larger than kMaxPart are
 * asked for in pieces of at most kMaxPart bytes.
 */
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace vkdev::wire {

/* Largest single part: an I_STR block, a putmsg/getmsg part, a read or write piece, a
 * copy. Larger reads and getmsg rooms are served in pieces; larger putmsg parts and I_STR
 * blocks are refused by the client (ERANGE, EINVAL). */
constexpr size_t kMaxPart = 65536;
constexpr size_t kMaxPayload = 2 * kMaxPart;  // putmsg and getmsg carry two parts

enum class Op : uint16_t {
  // client to host: calls, each answered by one Reply
  Open = 1,              // OpenReq
  Close = 2,             // -
  IoctlStr = 3,          // IoctlStrReq + the ic_len bytes sent
  IoctlTransparent = 4,  // IoctlTransparentReq
  Flush = 5,             // FlushReq (I_FLUSH)
  Putmsg = 6,            // PutmsgReq + control bytes + data bytes
  Getmsg = 7,            // GetmsgReq
  Read = 8,              // ReadReq
  Write = 9,             // - + the bytes
  Poll = 10,             // PollReq
  // client to host: during a call
  Signal = 32,       // -
  CancelPoll = 33,   // -
  CopyinData = 34,   // CopyAnswer + the bytes on success
  CopyoutDone = 35,  // CopyAnswer
  // host to client
  Reply = 64,    // Reply (+ payload, see Reply)
  Copyin = 65,   // CopyinReq
  Copyout = 66,  // CopyoutReq + the bytes
  Refused = 67,  // Refused; the host hangs up after it
};

struct Header {
  uint16_t op;
  uint16_t reserved;  // 0
  uint32_t seq;       // the call this message belongs to (0 in Refused of an unreadable one)
};

struct OpenReq {
  int32_t oflag;  // the open(2) flags (O_NONBLOCK, O_NDELAY ...)
};

struct IoctlStrReq {
  int32_t cmd;
  int32_t timeout;  // ic_timout
};

struct IoctlTransparentReq {
  int32_t cmd;
  int32_t reserved;
  int64_t arg;  // the caller's argument, an address in the caller's memory or a value
};

struct FlushReq {
  int32_t flag;
};

struct PutmsgReq {
  int32_t flags;
  int32_t ctl_len;   // < 0: no control part
  int32_t data_len;  // < 0: no data part
};

struct GetmsgReq {
  int32_t flags;
  int32_t ctl_maxlen;  // < 0: leave the control part
  int32_t data_maxlen;
};

struct ReadReq {
  uint32_t len;
};

struct PollReq {
  int16_t events;
  int16_t reserved;
};

struct CopyAnswer {
  int32_t error;  // 0 or EFAULT
};

/*
 * The answer to a call: error 0 or an errno value, and by call
 *   IoctlStr          value = the ioctl's return value; payload = the answer block
 *   IoctlTransparent  value = the ioctl's return value
 *   Getmsg            value = the flags, more = MORECTL|MOREDATA, ctl_len and data_len
 *                     (-1: the message had no such part); payload = control then data
 *   Read              payload = the bytes read
 *   Write             value = the bytes written
 *   Poll              value = the revents
 * and every other field 0.
 */
struct Reply {
  int32_t error;
  int32_t value;
  int32_t more;
  int32_t ctl_len;
  int32_t data_len;
};

struct CopyinReq {
  uint64_t uaddr;
  uint32_t len;  // 1 .. kMaxPart
  uint32_t reserved;
};

struct CopyoutReq {
  uint64_t uaddr;
};

struct Refused {
  int32_t error;  // EPROTO
};

enum class Sender : uint8_t { Client, Host };

/* The shape of one op: who sends it, its fixed part, whether a payload may follow. */
struct Shape {
  Op op;
  Sender sender;
  uint16_t fixed;
  bool payload;
};

constexpr Shape kShapes[] = {
    {Op::Open, Sender::Client, sizeof(OpenReq), false},
    {Op::Close, Sender::Client, 0, false},
    {Op::IoctlStr, Sender::Client, sizeof(IoctlStrReq), true},
    {Op::IoctlTransparent, Sender::Client, sizeof(IoctlTransparentReq), false},
    {Op::Flush, Sender::Client, sizeof(FlushReq), false},
    {Op::Putmsg, Sender::Client, sizeof(PutmsgReq), true},
    {Op::Getmsg, Sender::Client, sizeof(GetmsgReq), false},
    {Op::Read, Sender::Client, sizeof(ReadReq), false},
    {Op::Write, Sender::Client, 0, true},
    {Op::Poll, Sender::Client, sizeof(PollReq), false},
    {Op::Signal, Sender::Client, 0, false},
    {Op::CancelPoll, Sender::Client, 0, false},
    {Op::CopyinData, Sender::Client, sizeof(CopyAnswer), true},
    {Op::CopyoutDone, Sender::Client, sizeof(CopyAnswer), false},
    {Op::Reply, Sender::Host, sizeof(Reply), true},
    {Op::Copyin, Sender::Host, sizeof(CopyinReq), false},
    {Op::Copyout, Sender::Host, sizeof(CopyoutReq), true},
    {Op::Refused, Sender::Host, sizeof(Refused), false},
};

constexpr size_t kMaxFixed = sizeof(IoctlTransparentReq) > sizeof(Reply)
                                 ? sizeof(IoctlTransparentReq)
                                 : sizeof(Reply);
/* Room for the largest well-formed message. */
constexpr size_t kMaxMessage = sizeof(Header) + kMaxFixed + kMaxPayload;

/* A received message, checked against its shape; pointers into the caller's buffer. */
struct View {
  Op op;
  uint32_t seq;
  const uint8_t* fixed;
  const uint8_t* payload;
  size_t payload_len;

  /* The fixed part as T (T must be the op's fixed struct). */
  template <typename T>
  T get() const
  {
    T value;
    std::memcpy(&value, fixed, sizeof value);
    return value;
  }
};

/*
 * Checks a message of `len` bytes from `from`: a known op that this sender sends, reserved
 * header bits 0, the fixed part complete, a payload only where the op has one and of at
 * most kMaxPayload bytes. The View, or nothing when the message is malformed.
 */
inline std::optional<View> parse(const uint8_t* msg, size_t len, Sender from)
{
  Header h;
  if (len < sizeof h)
    return std::nullopt;
  std::memcpy(&h, msg, sizeof h);
  for (const Shape& s : kShapes) {
    if (static_cast<uint16_t>(s.op) != h.op)
      continue;
    size_t rest = len - sizeof h;
    if (s.sender != from || h.reserved != 0 || rest < s.fixed)
      return std::nullopt;
    size_t payload = rest - s.fixed;
    if ((!s.payload && payload != 0) || payload > kMaxPayload)
      return std::nullopt;
    return View{s.op, h.seq, msg + sizeof h, msg + sizeof h + s.fixed, payload};
  }
  return std::nullopt;
}

/*
 * Sends one message: the header, `fixed_len` bytes of the op's fixed part and `len` payload
 * bytes, as one record. 0, or the errno of the failed send (EPIPE, ECONNRESET when the
 * peer is gone). Blocks while the socket is full; never raises SIGPIPE.
 */
inline int send_message(int fd, Op op, uint32_t seq, const void* fixed, size_t fixed_len,
                        const void* payload = nullptr, size_t len = 0)
{
  Header h{static_cast<uint16_t>(op), 0, seq};
  iovec iov[3] = {
      {&h, sizeof h}, {const_cast<void*>(fixed), fixed_len}, {const_cast<void*>(payload), len}};
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = 3;
  for (;;) {
    if (sendmsg(fd, &m, MSG_NOSIGNAL) >= 0)
      return 0;
    if (errno != EINTR)
      return errno;
  }
}

/* The same with the op's fixed part as a struct. */
template <typename T>
requires(!std::is_pointer_v<T> &&
         !std::is_null_pointer_v<T>) int send_message(int fd, Op op, uint32_t seq, const T& fixed,
                                                      const void* payload = nullptr, size_t len = 0)
{
  return send_message(fd, op, seq, &fixed, sizeof fixed, payload, len);
}

}  // namespace vkdev::wire
