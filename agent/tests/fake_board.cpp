/*
 * The driver stand-in of fake_board.h and the device table that reaches it.
 */
#include "fake_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "mgmt_command_table.h"
#include "mgmt_device.h"
#include "mgmt_header.h"
#include "stvelk.h"

namespace fake {

namespace {

// Suffixes count from 0 and boards from 1, so board 1 is the node ending in "vkdxb_mgmt0".
constexpr char MGMT_NODE[] = "/dev/VELKras/vkdxb_mgmt";

/* The board of a per-board management node path, or 0. */
int board_of(const std::string &path)
{
  const std::string prefix = MGMT_NODE;
  if (path.compare(0, prefix.size(), prefix) != 0)
    return 0;
  // The added 1 keeps 0 free as the answer for a path without the prefix.
  return std::atoi(path.c_str() + prefix.size()) + 1;
}

} // namespace

void board_set::reset(int count)
{
  // Descriptors still open are closed before the assignment below drops the map, or they would
  // stay in the process with nothing left to close them.
  for (const auto &[fd, board] : open_)
    ::close(fd);
  *this = board_set{};
  // Each board gets two nodes, and only the first kind carries a board number: an open of
  // "/dev/VELKras/mgmt0" is recorded as board 0.
  for (int b = 0; b < count; ++b) {
    nodes_.insert(MGMT_NODE + std::to_string(b));
    nodes_.insert("/dev/VELKras/mgmt" + std::to_string(b));
  }
  numbrd = static_cast<std::uint32_t>(count);
}

void board_set::fail_ioctl(int cmd, int err, bool always)
{
  ioctl_failures_[cmd] = {err, always};
}

void board_set::remove_node(const std::string &path)
{
  // Descriptors already open on the node keep working; only later opens and exists() see the
  // change.
  nodes_.erase(path);
}

std::string board_set::key(int board, dxb_uint32 object,
                           const std::vector<dxb_uint32> &address) const
{
  // Board 1, object 5, address {1, 7} gives "1/5/1/7"; the slashes keep {1, 17} and {11, 7} apart.
  std::string k = std::to_string(board) + "/" + std::to_string(object);
  for (dxb_uint32 a : address)
    k += "/" + std::to_string(a);
  return k;
}

int board_set::open(const char *path, int)
{
  if (nodes_.count(path) == 0) {
    errno = ENOENT;
    return -1;
  }
  int fd = ::open("/dev/null", O_RDWR);
  if (fd >= 0) {
    open_[fd] = board_of(path);
    // Counts successful opens and does not fall on close, unlike open_count().
    ++opens_;
  }
  return fd;
}

int board_set::close(int fd)
{
  // Erasing first makes a second close fail with EBADF instead of reaching ::close, where the
  // number might already belong to another file.
  if (open_.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return ::close(fd);
}

int board_set::exists(const char *path) const
{
  return nodes_.count(path) != 0 ? 1 : 0;
}

int board_set::ioctl(int fd, int cmd, void *arg)
{
  auto node = open_.find(fd);
  if (node == open_.end()) {
    errno = EBADF;
    return -1;
  }
  // Injected failures come before any other handling, so they also hit VELK_GETDD and commands
  // without a table row, and the caller's buffer stays as it was.
  auto failure = ioctl_failures_.find(cmd);
  if (failure != ioctl_failures_.end()) {
    errno = failure->second.first;
    if (!failure->second.second)
      ioctl_failures_.erase(failure);
    // A failed attempt is logged too, with no request bytes.
    ioctls_.push_back({node->second, cmd, {}});
    return -1;
  }
  if (cmd == VELK_GETDD) {
    ioctls_.push_back({node->second, cmd, {}});
    Ddinfo_t dd{};
    dd.numbrd = numbrd;
    std::memcpy(arg, &dd, sizeof dd);
    return 0;
  }
  return management_ioctl(node->second, cmd, static_cast<std::uint8_t *>(arg));
}

/* A management command as the driver relays it and a board answers it: a
 * read returns the record kept at its address after the request bytes, a
 * write keeps the envelope's payload at the envelope's address. */
int board_set::management_ioctl(int board, int cmd, std::uint8_t *buf)
{
  const mgmt_tbl_entry *row = mgmt_tbl_find(static_cast<dxb_uint32>(cmd));
  if (row == nullptr) {
    errno = EINVAL;
    return -1;
  }
  ioctls_.push_back({board, cmd, bytes(buf, buf + row->req_len)});
  // The record is keyed by object and not by command, which is how a get finds what a set of the
  // same object stored.
  const dxb_uint32 object = mgmt_object(static_cast<dxb_uint32>(cmd));
  const mgmt_envelope *env = mgmt_envelope_find(object);
  const dxb_uint32 prefix = env != nullptr ? mgmt_prefix_length(env->prefix) : 0;
  // The prefix is in bytes and the address in 32-bit words: 8 bytes make two words. A request
  // shorter than the prefix leaves the words 0.
  std::vector<dxb_uint32> address(prefix / 4);
  if (prefix != 0 && row->req_len >= prefix)
    std::memcpy(address.data(), buf, prefix);
  // An address not seen before gets an empty record here, which the resize below fills with zeros,
  // so reading it succeeds.
  bytes &rec = records_[key(board, object, address)];
  if (row->rsp_len != 0) {
    // The record only grows: a shorter one is padded with zeros, a longer one keeps its tail for
    // later reads.
    rec.resize(std::max<std::size_t>(rec.size(), row->rsp_len));
    std::memcpy(buf + row->req_len, rec.data(), row->rsp_len);
  } else if (row->req_len > prefix) {
    rec.assign(buf + prefix, buf + row->req_len);
  }
  return 0;
}

int board_set::str_ioctl(int, int cmd, int timeout, void *, int len)
{
  str_ioctls_.push_back({cmd, timeout, len});
  return str_result;
}

int board_set::putmsg(int, const void *ctl, int ctl_len)
{
  // Stays in force until reset(), and refused messages are not logged.
  if (putmsg_fails_) {
    errno = ENXIO;
    return -1;
  }
  const auto *p = static_cast<const std::uint8_t *>(ctl);
  putmsgs_.emplace_back(p, p + ctl_len);
  return 0;
}

int board_set::getmsg(int, void *ctl, int ctl_room, int *ctl_len, void *data, int data_room,
                      int *data_len)
{
  // An empty queue fails at once instead of blocking, so a test that scripted too few replies does
  // not hang.
  if (replies_.empty()) {
    errno = EPROTO;
    return -1;
  }
  // A copy, because the erase below destroys the queued element.
  const streams_reply r = replies_.front();
  replies_.erase(replies_.begin());
  *ctl_len = r.ctl_len;
  if (r.ctl_len >= 0) {
    mgmt_msg_header h{1, 0, 0, 0, r.error, MGMT_HEADER_LEN};
    std::memcpy(ctl, &h, std::min<std::size_t>(sizeof h, static_cast<std::size_t>(ctl_room)));
  }
  // Data beyond the caller's room is dropped, not kept for the next call: 20 bytes into a room of
  // 8 deliver 8.
  const std::size_t n = std::min(r.data.size(), static_cast<std::size_t>(data_room));
  if (n != 0)
    std::memcpy(data, r.data.data(), n);
  *data_len = static_cast<int>(n);
  return r.more;
}

board_set &boards()
{
  static board_set instance;
  return instance;
}

} // namespace fake

namespace {

// The device table holds plain function pointers, which cannot carry an object, so these functions
// forward to the one instance.
int fake_open(const char *path, int oflag)
{
  return fake::boards().open(path, oflag);
}
int fake_close(int fd)
{
  return fake::boards().close(fd);
}
int fake_exists(const char *path)
{
  return fake::boards().exists(path);
}
int fake_ioctl(int fd, int cmd, void *arg)
{
  return fake::boards().ioctl(fd, cmd, arg);
}
int fake_str_ioctl(int fd, int cmd, int timeout, void *buf, int len)
{
  return fake::boards().str_ioctl(fd, cmd, timeout, buf, len);
}
int fake_putmsg(int fd, const void *ctl, int ctl_len)
{
  return fake::boards().putmsg(fd, ctl, ctl_len);
}
int fake_getmsg(int fd, void *ctl, int ctl_room, int *ctl_len, void *data, int data_room,
                int *data_len)
{
  return fake::boards().getmsg(fd, ctl, ctl_room, ctl_len, data, data_room, data_len);
}

constexpr mgmt_device_ops fake_ops = {fake_open,      fake_close,  fake_exists, fake_ioctl,
                                      fake_str_ioctl, fake_putmsg, fake_getmsg, nullptr};

} // namespace

// model_boards.cpp defines this same function, so a program links one of the two and thereby
// chooses its driver.
const mgmt_device_ops &mgmt_device()
{
  return fake_ops;
}
