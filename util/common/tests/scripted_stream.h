/*
 * A scripted management stream behind the tools' device seam, for their runs
 * in process: the node opens, every putmsg is kept, and getmsg hands out the
 * queued messages with the STREAMS rules for a message longer than the
 * caller's buffers (the rest stays for the next getmsg, MORECTL and MOREDATA
 * tell which part).  An empty queue reads as a failed getmsg (ENXIO), as a
 * stream whose host has gone.
 */
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <vector>

#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "mgmt_header.h"
#include "mgmt_records.h"
#include "device_io.h"

namespace devicetest {

using bytes = std::vector<unsigned char>;

struct message {
  bytes ctl;
  bytes data;
  bool has_data = true;
};

/* A reply header followed by nothing: the control part of a reply. */
inline bytes header(dxb_uint16 command, dxb_uint16 rsp_len, dxb_uint8 error, dxb_uint16 req_len = 0)
{
  mgmt_msg_header h = {1, command, req_len, rsp_len, error, MGMT_HEADER_LEN};
  bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

template <class T>
bytes record_bytes(const T &rec)
{
  bytes b(sizeof rec);
  std::memcpy(b.data(), &rec, sizeof rec);
  return b;
}

/* A successful reply. */
inline message reply(dxb_uint16 command, const bytes &data)
{
  return {header(command, static_cast<dxb_uint16>(data.size()), MGMT_OK), data};
}

/* An error reply as the driver sends it: the header with the error, no data part. */
inline message error_reply(dxb_uint16 command, dxb_uint16 rsp_len, dxb_uint8 error)
{
  return {header(command, rsp_len, error), {}, false};
}

/* An unsolicited trace event: header with error 99, the event as data. */
inline message event(dxb_uint32 data_type, dxb_uint32 sequence, const bytes &payload,
                     dxb_uint32 length_field, dxb_uint16 command = 0xA0A5)
{
  TRACE_HEADER_T h{};
  h.data_type = data_type;
  h.port = 1;
  h.sequence = sequence;
  h.length = length_field;
  bytes data(offsetof(TRACE_HEADER_T, payload));
  std::memcpy(data.data(), &h, data.size());
  data.insert(data.end(), payload.begin(), payload.end());
  return {header(command, static_cast<dxb_uint16>(data.size()), MGMT_UNSOLICITED), data};
}

class script_io : public device_io {
 public:
  std::deque<message> queue;
  std::vector<bytes> sent;
  int putmsg_result = 0; /* of the putmsg calls from putmsg_fail_from on (from 0) */
  size_t putmsg_fail_from = 0;
  int getmsg_calls = 0;
  bool open_fails = false;

  int open(const char *, int) override
  {
    if (open_fails) {
      errno = ENOENT;
      return -1;
    }
    return 7;
  }
  int close(int) override { return 0; }
  int putmsg(int, const strbuf *ctl, const strbuf *, int) override
  {
    sent.emplace_back(ctl->buf, ctl->buf + ctl->len);
    if (sent.size() <= putmsg_fail_from || putmsg_result == 0)
      return 0;
    errno = EIO;
    return putmsg_result;
  }
  int getmsg(int, strbuf *ctl, strbuf *data, int *) override
  {
    getmsg_calls++;
    if (queue.empty()) {
      errno = ENXIO;
      return -1;
    }
    message &m = queue.front();
    int more = take(ctl, &m.ctl, true, MORECTL) | take(data, &m.data, m.has_data, MOREDATA);
    if (more == 0)
      queue.pop_front();
    return more;
  }

 private:
  static int take(strbuf *sb, bytes *part, bool present, int flag)
  {
    if (sb->maxlen < 0)
      return present && !part->empty() ? flag : 0;
    if (!present) {
      sb->len = -1;
      return 0;
    }
    size_t n = std::min(part->size(), size_t(sb->maxlen));
    if (n > 0)
      std::memcpy(sb->buf, part->data(), n);
    sb->len = static_cast<int>(n);
    part->erase(part->begin(), part->begin() + static_cast<long>(n));
    return part->empty() ? 0 : flag;
  }
};

} // namespace devicetest
