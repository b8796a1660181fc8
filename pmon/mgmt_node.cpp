/*
 * The management node of one adapter (see mgmt_node.h): opened through the device layer,
 * commands through the client library.
 */
#include "mgmt_node.h"

#include <fcntl.h>

#include <cstdio>

#include <vkdev/dev.h>

#include "shim.h"

MgmtNode::MgmtNode(int board, int oflag)
{
  std::snprintf(path_, sizeof path_, "/dev/VELKras/vkdxb_mgmt%d", board);
  fd_ = dev_open(path_, oflag | O_NONBLOCK);
}

MgmtNode::~MgmtNode()
{
  if (fd_ >= 0)
    dev_close(fd_);
}

int MgmtNode::command(uint16_t code, const void *request, uint16_t request_length, void *reply,
                      uint16_t reply_length)
{
  return mgmt_fd_command(fd_, code, request, request_length, reply, reply_length);
}
