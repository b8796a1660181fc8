/*
 * The device-access calls of vkdev/dev.h other than poll: each sends the operating
 * system's call through for ordinary descriptors and makes one host call (host_call.h)
 * for a host file, reading and writing the caller's buffers with checked copies.
 * Called in the caller's thread.
 */
#include <vkdev/dev.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "host_call.h"
#include "node_path.h"
#include "own_memory.h"

namespace {

using vkdev::Answer;
using vkdev::SignalBlock;
using vkdev::wire::kMaxPart;
using vkdev::wire::Op;

/* The call's result in the kernel's convention: value, or -1 with errno. */
int result(int error, int value)
{
  // A nonzero error wins over value, so callers can pass both without checking first:
  // result(EFAULT, 12) returns -1, result(0, 12) returns 12.
  if (error != 0) {
    errno = error;
    return -1;
  }
  return value;
}

/* Connects to the node's socket: 0 or errno (ENXIO when no host serves it). */
int connect_node(const std::string& path, int oflag, int* sock)
{
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test is >= and not > so that a terminating zero byte always fits after the path; addr was
  // zeroed above, so copy need not add one.
  if (path.size() >= sizeof addr.sun_path)
    return ENAMETOOLONG;
  path.copy(addr.sun_path, path.size());
  // Close-on-exec is set as the socket is created, leaving no moment in which a fork and exec in
  // another thread could inherit it.
  int type = SOCK_SEQPACKET | ((oflag & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
  int fd = socket(AF_UNIX, type, 0);
  if (fd < 0)
    return errno;
  // Every connect failure becomes ENXIO, whatever errno said, since callers are promised that
  // value for a node without a host.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return ENXIO;
  }
  *sock = fd;
  return 0;
}

// Connects, enters the descriptor in the host-file table and runs Open as the first call on it.
// Signals stay blocked from before the connect to the end; only the wait inside exchange lets them
// in.
int open_host_node(const std::string& path, int oflag)
{
  SignalBlock block;
  int fd = -1;
  int error = connect_node(path, oflag, &fd);
  if (error != 0)
    return result(error, -1);
  // The entry must exist before host_file_next_call, which would otherwise return nothing to
  // dereference. It starts at 0, so Open carries sequence number 1.
  vkdev::host_file_add(fd);
  Answer a{};
  vkdev::wire::OpenReq req{oflag};
  error = vkdev::exchange(fd, *vkdev::host_file_next_call(fd), block, Op::Open, req, &a);
  if (error != 0) {
    // The entry goes before the descriptor is closed: once closed, the number can be reused by
    // another thread, whose new entry would then be erased. result sets errno last, after close
    // may have changed it.
    vkdev::host_file_remove(fd);
    close(fd);
  }
  return result(error, fd);
}

// Works on a private copy of the caller's strioctl, so the length that was checked is the length
// used. The answer overwrites the block at ic_dp, and its size goes back through ic_len.
int ioctl_str(int fd, uint32_t seq, strioctl* user)
{
  strioctl s;
  if (vkdev::read_own(user, &s) != 0)
    return result(EFAULT, -1);
  // The negative test comes first because the cast would turn -1 into a huge size.
  if (s.ic_len < 0 || static_cast<size_t>(s.ic_len) > kMaxPart)
    return result(EINVAL, -1);
  std::vector<uint8_t> block(static_cast<size_t>(s.ic_len));
  if (vkdev::copy_from_own(reinterpret_cast<uintptr_t>(s.ic_dp), block.data(), block.size()))
    return result(EFAULT, -1);
  SignalBlock sb;
  Answer a{};
  vkdev::wire::IoctlStrReq req{s.ic_cmd, s.ic_timout};
  int error = vkdev::exchange(fd, seq, sb, Op::IoctlStr, req, &a, block.data(), block.size());
  // parse lets a payload reach kMaxPayload, 131072 bytes, but an I_STR answer may hold one part of
  // 65536 at most.
  if (error == 0 && a.payload.size() > kMaxPart)
    error = EPROTO;
  // The bytes are stored before ic_len, so the caller's length changes only once the block has
  // arrived.
  if (error == 0)
    error = vkdev::copy_to_own(a.payload.data(), reinterpret_cast<uintptr_t>(s.ic_dp),
                               a.payload.size());
  if (error == 0)
    error = vkdev::write_own(static_cast<int>(a.payload.size()), &user->ic_len);
  return result(error, a.reply.value);
}

/* A part of putmsg: its bytes appended to *bytes; *len -1 when the part is absent. */
int take_part(const strbuf* user, std::vector<uint8_t>* bytes, int32_t* len)
{
  *len = -1;
  // A null strbuf and a negative len both leave *len at -1, part absent. A len of 0 is a part that
  // is present but empty, and is sent as 0.
  if (user == nullptr)
    return 0;
  strbuf b;
  if (vkdev::read_own(user, &b) != 0)
    return EFAULT;
  if (b.len < 0)
    return 0;
  if (static_cast<size_t>(b.len) > kMaxPart)
    return ERANGE;
  // Parts share one vector: after a 12-byte control part, a 100-byte data part starts at 12 and
  // the vector grows to 112. data() is taken after the resize, which may move the storage.
  size_t at = bytes->size();
  bytes->resize(at + static_cast<size_t>(b.len));
  *len = b.len;
  return vkdev::copy_from_own(reinterpret_cast<uintptr_t>(b.buf), bytes->data() + at,
                              static_cast<size_t>(b.len));
}

/* A getmsg room: maxlen as sent to the host (-1: leave the part), at most kMaxPart. */
int room_of(const strbuf* user, strbuf* b, int32_t* maxlen)
{
  *maxlen = -1;
  if (user == nullptr)
    return 0;
  if (vkdev::read_own(user, b) != 0)
    return EFAULT;
  // A room of 100000 is sent as 65536, one of 0 stays 0, and a negative one stays -1.
  if (b->maxlen >= 0)
    *maxlen = std::min(b->maxlen, static_cast<int>(kMaxPart));
  return 0;
}

/* Stores one part of a getmsg answer into the caller's strbuf. */
int give_part(strbuf* user, const strbuf& b, int32_t len, const uint8_t* bytes)
{
  // With len 0 or -1 the buffer is left alone and only user->len is written, which is how the
  // caller learns that a part was empty or absent.
  if (len > 0) {
    int error =
        vkdev::copy_to_own(bytes, reinterpret_cast<uintptr_t>(b.buf), static_cast<size_t>(len));
    if (error != 0)
      return error;
  }
  return vkdev::write_own(static_cast<int>(len), &user->len);
}

/* One Write call of at most kMaxPart bytes; *done the bytes the host took, which a
 * write that failed part-way reports too. */
int write_piece(int fd, uint32_t seq, const std::vector<uint8_t>& piece, size_t* done)
{
  // Signals are held for this piece only, so the caller's mask is back between two pieces.
  SignalBlock block;
  Answer a{};
  int error =
      vkdev::exchange(fd, seq, block, Op::Write, nullptr, 0, piece.data(), piece.size(), &a);
  // The Answer starts zeroed, so when exchange fails before a Reply the value is 0 and *done
  // becomes 0. The range check keeps the caller's total from passing what was sent.
  if (a.reply.value < 0 || static_cast<size_t>(a.reply.value) > piece.size())
    return EPROTO;
  *done = static_cast<size_t>(a.reply.value);  // also when the write ended early
  return error;
}

}  // namespace

extern "C" {

int dev_open(const char* path, int oflag, ...)
{
  mode_t mode = 0;
  if (oflag & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, oflag);
    // A mode passed through the ellipsis arrives promoted, so it is read as unsigned int and
    // narrowed afterwards.
    mode = static_cast<mode_t>(va_arg(ap, unsigned int));
    va_end(ap);
  }
  std::string node = vkdev::host_node_path(path);
  if (!node.empty())
    return open_host_node(node, oflag);
  int fd = open(path, oflag, mode);
  if (fd >= 0)
    vkdev::host_file_remove(fd);  // a number left by a host file closed without dev_close
  return fd;
}

int dev_close(int fd)
{
  // No sequence number means that the descriptor is not in the host-file table; the other calls
  // here choose between system and host in the same way.
  auto seq = vkdev::host_file_next_call(fd);
  if (!seq)
    return close(fd);
  int error;
  {
    SignalBlock block;
    Answer a{};
    // The descriptor is released whatever the host answers; the error is only reported.
    error = vkdev::exchange(fd, *seq, block, Op::Close, nullptr, 0, nullptr, 0, &a);
    vkdev::host_file_remove(fd);
    close(fd);
  }
  return result(error, 0);
}

int dev_ioctl(int fd, int cmd, ...)
{
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  auto seq = vkdev::host_file_next_call(fd);
  // Going through unsigned keeps a command with the top bit set from being sign-extended when long
  // is 64 bits wide.
  if (!seq)
    return ioctl(fd, static_cast<unsigned long>(static_cast<unsigned>(cmd)), arg);
  if (cmd == I_STR)
    return ioctl_str(fd, *seq, static_cast<strioctl*>(arg));
  SignalBlock block;
  Answer a{};
  int error;
  if (cmd == I_FLUSH) {
    vkdev::wire::FlushReq req{static_cast<int32_t>(reinterpret_cast<intptr_t>(arg))};
    error = vkdev::exchange(fd, *seq, block, Op::Flush, req, &a);
  } else {
    // The pointer travels as a plain number. If the driver needs the memory behind it, the host
    // asks during exchange, which answers with checked copies.
    vkdev::wire::IoctlTransparentReq req{cmd, 0, reinterpret_cast<intptr_t>(arg)};
    error = vkdev::exchange(fd, *seq, block, Op::IoctlTransparent, req, &a);
  }
  return result(error, a.reply.value);
}

int dev_putmsg(int fd, const struct strbuf* ctlptr, const struct strbuf* dataptr, int flags)
{
  auto seq = vkdev::host_file_next_call(fd);
  if (!seq)
    return result(ENOSTR, -1);
  std::vector<uint8_t> bytes;
  vkdev::wire::PutmsgReq req{flags, -1, -1};
  // Control is taken before data because the host expects the payload in that order.
  int error = take_part(ctlptr, &bytes, &req.ctl_len);
  if (error == 0)
    error = take_part(dataptr, &bytes, &req.data_len);
  if (error != 0)
    return result(error, -1);
  SignalBlock block;
  Answer a{};
  error = vkdev::exchange(fd, *seq, block, Op::Putmsg, req, &a, bytes.data(), bytes.size());
  return result(error, 0);
}

int dev_getmsg(int fd, struct strbuf* ctlptr, struct strbuf* dataptr, int* flagsp)
{
  auto seq = vkdev::host_file_next_call(fd);
  if (!seq)
    return result(ENOSTR, -1);
  vkdev::wire::GetmsgReq req{};
  strbuf ctl{}, data{};
  // The flags and both rooms are read before the request goes out, so an unreadable argument fails
  // before the host takes a message off the stream.
  int error = vkdev::read_own(flagsp, &req.flags);
  if (error == 0)
    error = room_of(ctlptr, &ctl, &req.ctl_maxlen);
  if (error == 0)
    error = room_of(dataptr, &data, &req.data_maxlen);
  if (error != 0)
    return result(error, -1);
  SignalBlock block;
  Answer a{};
  error = vkdev::exchange(fd, *seq, block, Op::Getmsg, req, &a);
  if (error != 0)
    return result(error, -1);
  const vkdev::wire::Reply& r = a.reply;
  size_t ctl_bytes = static_cast<size_t>(std::max(r.ctl_len, 0));
  size_t data_bytes = static_cast<size_t>(std::max(r.data_len, 0));
  // Each length must fit the room that was sent, and together they must account for the whole
  // payload. For example, ctl_len 12 with data_len -1 needs exactly 12 bytes. The copies below
  // rely on this.
  if (r.ctl_len > std::max(req.ctl_maxlen, 0) || r.data_len > std::max(req.data_maxlen, 0) ||
      ctl_bytes + data_bytes != a.payload.size())
    return result(EPROTO, -1);
  if (ctlptr != nullptr)
    error = give_part(ctlptr, ctl, r.ctl_len, a.payload.data());
  if (error == 0 && dataptr != nullptr)
    error = give_part(dataptr, data, r.data_len, a.payload.data() + ctl_bytes);
  if (error == 0)
    error = vkdev::write_own(static_cast<int>(r.value), flagsp);
  return result(error, r.more);
}

ssize_t dev_read(int fd, void* buf, size_t count)
{
  auto seq = vkdev::host_file_next_call(fd);
  if (!seq)
    return read(fd, buf, count);
  // The minimum is taken before narrowing to 32 bits. A read of 200000 asks for 65536 and returns
  // a short count, as read may.
  vkdev::wire::ReadReq req{static_cast<uint32_t>(std::min(count, kMaxPart))};
  SignalBlock block;
  Answer a{};
  int error = vkdev::exchange(fd, *seq, block, Op::Read, req, &a);
  // More bytes than were asked for would run past the caller's buffer.
  if (error == 0 && a.payload.size() > req.len)
    error = EPROTO;
  if (error == 0)
    error =
        vkdev::copy_to_own(a.payload.data(), reinterpret_cast<uintptr_t>(buf), a.payload.size());
  return result(error, static_cast<int>(a.payload.size()));
}

ssize_t dev_write(int fd, const void* buf, size_t count)
{
  auto seq = vkdev::host_file_next_call(fd);
  if (!seq)
    return write(fd, buf, count);
  auto base = reinterpret_cast<uintptr_t>(buf);
  std::vector<uint8_t> piece;
  size_t total = 0;
  int error;
  for (;;) {
    // A write of 150000 goes out as 65536, 65536 and 18928 bytes. A count of 0 still makes one
    // call with an empty piece, then stops because total equals count.
    piece.resize(std::min(count - total, kMaxPart));
    error = vkdev::copy_from_own(base + total, piece.data(), piece.size());
    size_t done = 0;
    if (error == 0)
      error = write_piece(fd, *seq, piece, &done);
    total += done;
    // A piece taken only in part ends the loop, because sending the next one would leave a gap in
    // the data.
    if (error != 0 || done < piece.size() || total == count)
      break;
    // Each piece is a call of its own and needs a new sequence number; the entry may have been
    // removed since the last one.
    seq = vkdev::host_file_next_call(fd);
    if (!seq) {
      error = EBADF;
      break;
    }
  }
  // Once some bytes were taken, their count is returned and the error dropped, as write does for a
  // partial write.
  if (error != 0 && total == 0)
    return result(error, -1);
  return static_cast<ssize_t>(total);
}

}  // extern "C"
