/*
 * A stand-in for the driver behind the client library's device table, for
 * tests and benchmarks: management nodes per board, an ioctl path that keeps
 * one record per object and address (so a set is seen by a later get), the
 * driver-information ioctl, a scripted STREAMS path, failure injection, and
 * a log of every call.  Descriptors are real (of /dev/null), so descriptor
 * leaks show in the process.  One process-wide instance; not thread-safe.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mgmt_records.h"

namespace fake {

using bytes = std::vector<std::uint8_t>;

/* One reply of the STREAMS path: getmsg's result, the header's error byte and
 * the data part; ctl_len -1 for a message part without control. */
struct streams_reply {
  int more;
  std::uint8_t error;
  bytes data;
  int ctl_len = 12;
};

struct ioctl_call {
  int board;
  int cmd;
  bytes sent; /* the request bytes of the command */
};

class board_set {
 public:
  /* Forgets everything; boards 1..count get their nodes, every record 0. */
  void reset(int count);

  /* The record of an object at an address (port, channel or both). */
  template <class R>
  void put(int board, dxb_uint32 object, const std::vector<dxb_uint32> &address, const R &rec)
  {
    bytes b(sizeof rec);
    std::memcpy(b.data(), &rec, sizeof rec);
    records_[key(board, object, address)] = b;
  }
  template <class R>
  R get(int board, dxb_uint32 object, const std::vector<dxb_uint32> &address)
  {
    R r{};
    const bytes &b = records_[key(board, object, address)];
    std::memcpy(&r, b.data(), b.size() < sizeof r ? b.size() : sizeof r);
    return r;
  }

  /* The next ioctl of cmd fails with errno err (once, or always). */
  void fail_ioctl(int cmd, int err, bool always = false);
  /* Opens of path fail with ENOENT. */
  void remove_node(const std::string &path);

  void queue_reply(const streams_reply &r) { replies_.push_back(r); }
  void fail_putmsg() { putmsg_fails_ = true; }

  int open_count() const { return static_cast<int>(open_.size()); }
  int opens() const { return opens_; }
  const std::vector<ioctl_call> &ioctls() const { return ioctls_; }
  const std::vector<bytes> &putmsgs() const { return putmsgs_; }
  struct str_call {
    int cmd;
    int timeout;
    int len;
  };
  const std::vector<str_call> &str_ioctls() const { return str_ioctls_; }
  /* The value sol_ioctl's I_STR ioctl returns. */
  int str_result = 0;
  /* The board count VELK_GETDD reports. */
  std::uint32_t numbrd = 0;

  /* The device table's entries. */
  int open(const char *path, int oflag);
  int close(int fd);
  int exists(const char *path) const;
  int ioctl(int fd, int cmd, void *arg);
  int str_ioctl(int fd, int cmd, int timeout, void *buf, int len);
  int putmsg(int fd, const void *ctl, int ctl_len);
  int getmsg(int fd, void *ctl, int ctl_room, int *ctl_len, void *data, int data_room,
             int *data_len);

 private:
  std::string key(int board, dxb_uint32 object, const std::vector<dxb_uint32> &address) const;
  int management_ioctl(int board, int cmd, std::uint8_t *buf);

  std::set<std::string> nodes_;
  std::map<int, int> open_; /* fd -> board, 0 for STREAMS nodes */
  std::map<std::string, bytes> records_;
  std::map<int, std::pair<int, bool>> ioctl_failures_; /* cmd -> errno, always */
  std::vector<streams_reply> replies_;
  std::vector<ioctl_call> ioctls_;
  std::vector<bytes> putmsgs_;
  std::vector<str_call> str_ioctls_;
  bool putmsg_fails_ = false;
  int opens_ = 0;
};

/* The instance the device table serves. */
board_set &boards();

} // namespace fake
