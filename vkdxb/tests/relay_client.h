/*
 * A client of vkdxb's management streams in another process (vkhost's nodes through
 * platform/dev): the node paths and one message-path exchange with the 12-byte header.
 * For the cross-process tests.
 */
#pragma once

#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt_header.h"
#include "vkdev/dev.h"

namespace relaytest {

using Bytes = std::vector<unsigned char>;

inline std::string node(const char *name, int board)
{
  return std::string("/dev/VELKras/") + name + std::to_string(board);
}

/* One message-path reply: its header and data, or an error byte of 255 when nothing came
 * within the bound. */
struct Reply {
  mgmt_msg_header h = {};
  Bytes data;
};

/* Sends the header and `payload` (with `data` as the message's data part when it is not
 * empty) on a management stream. */
inline bool send_request(int fd, uint16_t cmd, const Bytes &payload, uint16_t rsp_len,
                         uint32_t board, const Bytes &data = {})
{
  Bytes ctl(sizeof(mgmt_msg_header));
  mgmt_msg_header h = {board, cmd, uint16_t(payload.size()), rsp_len, 0, MGMT_HEADER_LEN};
  std::memcpy(ctl.data(), &h, sizeof h);
  ctl.insert(ctl.end(), payload.begin(), payload.end());
  strbuf c = {0, int(ctl.size()), reinterpret_cast<char *>(ctl.data())};
  strbuf d = {0, int(data.size()),
              reinterpret_cast<char *>(const_cast<unsigned char *>(data.data()))};
  return dev_putmsg(fd, &c, data.empty() ? nullptr : &d, 0) == 0;
}

/* The next message on the stream, waiting at most `ms`. */
inline Reply receive_reply(int fd, int ms = 30000)
{
  Reply r;
  r.h.error = 255;
  pollfd p = {fd, POLLIN, 0};
  if (dev_poll(&p, 1, ms) != 1)
    return r;
  Bytes rctl(64), rdata(1024);
  strbuf rc = {int(rctl.size()), 0, reinterpret_cast<char *>(rctl.data())};
  strbuf rd = {int(rdata.size()), 0, reinterpret_cast<char *>(rdata.data())};
  int flags = 0;
  if (dev_getmsg(fd, &rc, &rd, &flags) != 0 || rc.len < int(sizeof r.h))
    return r;
  std::memcpy(&r.h, rctl.data(), sizeof r.h);
  if (rd.len > 0)
    r.data.assign(rdata.begin(), rdata.begin() + rd.len);
  return r;
}

/* One message-path exchange. */
inline Reply exchange(int fd, uint16_t cmd, const Bytes &payload, uint16_t rsp_len, uint32_t board,
                      const Bytes &data = {})
{
  if (!send_request(fd, cmd, payload, rsp_len, board, data)) {
    Reply r;
    r.h.error = 255;
    return r;
  }
  return receive_reply(fd);
}

} // namespace relaytest
