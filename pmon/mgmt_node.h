/*
 * A management node of one vkdxb adapter ("/dev/VELKras/vkdxb_mgmt%d"), opened without
 * blocking (an adapter that stops running must not hold the screen) and closed when it
 * goes out of scope; and the adapter commands sent on it through the client library.
 */
#pragma once

#include <cstdint>

class MgmtNode {
 public:
  /* Opens the node of adapter `board` (its number within vkdxb) with `oflag`. */
  MgmtNode(int board, int oflag);
  ~MgmtNode();
  MgmtNode(const MgmtNode &) = delete;
  MgmtNode &operator=(const MgmtNode &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char *path() const { return path_; }

  /* One command: the request, then `reply_length` bytes of reply. 0 on success, else the
   * management error code, or -1 with errno when the ioctl failed. */
  int command(uint16_t code, const void *request, uint16_t request_length, void *reply,
              uint16_t reply_length);

 private:
  char path_[48];
  int fd_;
};
