/*
 * shim's exchange: putmsg of a request, getmsg of whole messages, the
 * preliminary commands.
 */
#include "shim_exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "vk_table.h"

namespace {

/* A failed call: its result, then the system error text (standard error). */
void report_failure(int result)
{
  int err = errno;
  std::printf("WRITE error code=%d to device\n", result);
  std::fflush(stdout);
  errno = err;
  std::perror("WRITE ERROR");
}

/* Reads and drops the rest of a message that did not fit the buffers.  False
 * when a read fails. */
bool drain(shim_io &io, int fd, int more)
{
  char ctl[SHIM_CTL_ROOM];
  char data[SHIM_DATA_ROOM];
  while (more > 0) {
    strbuf c = {sizeof ctl, 0, ctl};
    strbuf d = {sizeof data, 0, data};
    int flags = 0;
    /* A part that is not left over is not taken again. */
    if ((more & MORECTL) == 0)
      c.maxlen = -1;
    if ((more & MOREDATA) == 0)
      d.maxlen = -1;
    more = io.getmsg(fd, &c, &d, &flags);
  }
  return more == 0;
}

/* One message, whole.  False after printing the failure. */
bool read_one(shim_io &io, int fd, shim_reply *r)
{
  unsigned char ctl[SHIM_CTL_ROOM] = {};
  strbuf c = {sizeof ctl, 0, reinterpret_cast<char *>(ctl)};
  strbuf d = {sizeof r->data, 0, reinterpret_cast<char *>(r->data)};
  int flags = 0;
  int result = io.getmsg(fd, &c, &d, &flags);
  if (result >= 0 && c.len < 0 && d.len < 0)
    result = -1; /* neither part: the stream has been hung up and has ended */
  if (result > 0 && !drain(io, fd, result))
    result = -1;
  if (result < 0) {
    errno = EIO;
    report_failure(result);
    return false;
  }
  r->header = {};
  std::memcpy(&r->header, ctl, c.len < 0 ? 0 : std::min<size_t>(size_t(c.len), sizeof r->header));
  r->data_len = d.len < 0 ? 0 : d.len;
  r->result = result;
  return true;
}

/* The four preliminary commands, whose replies are kept. */
constexpr dxb_uint32 PRELIMINARIES[] = {
    GET_ADAPTER_INFO,
    GET_MGMT_PROTOCOL_VERSION,
    GET_MGMT_BOARD_NO,
    GET_MGMT_BOARD_INFO,
};

} // namespace

bool shim_send(shim_io &io, int fd, const void *msg, int len)
{
  strbuf c = {len, len, static_cast<char *>(const_cast<void *>(msg))};
  int result = io.putmsg(fd, &c, nullptr, 0);
  if (result == 0)
    return true;
  report_failure(result);
  return false;
}

bool shim_read(shim_io &io, int fd, shim_reply *r, bool skip_unsolicited)
{
  do {
    if (!read_one(io, fd, r))
      return false;
  } while (skip_unsolicited && r->header.error == MGMT_UNSOLICITED);
  return true;
}

int shim_exchange(shim_io &io, int fd, const void *msg, int len, shim_reply *r)
{
  if (!shim_send(io, fd, msg, len))
    return SHIM_EXIT_FAILURE; /* no reply can come */
  return shim_read(io, fd, r, true) ? SHIM_EXIT_OK : SHIM_EXIT_READ_FAILED;
}

int SendCMD(shim_io &io, int fd, dxb_uint32 board, dxb_uint16 command, dxb_uint16 rsp_len,
            dxb_uint16 req_len, void *dest)
{
  mgmt_msg_header h = {board, command, req_len, rsp_len, 0, MGMT_HEADER_LEN};
  if (!shim_send(io, fd, &h, sizeof h))
    return SHIM_EXIT_FAILURE;
  shim_reply r;
  bool read = shim_read(io, fd, &r, true);
  if (!read || r.result != 0) {
    std::printf("\nCommand has been executed with error.\n\n");
    decode_error_codes(stdout, read ? r.result : -1);
    return SHIM_EXIT_FAILURE;
  }
  bool kept = vk_find(PRELIMINARIES, [command](dxb_uint32 c) { return c == command; }) != nullptr;
  if (kept && r.header.error == MGMT_OK && r.header.response_length == rsp_len &&
      r.data_len >= rsp_len)
    std::memcpy(dest, r.data, rsp_len);
  return SHIM_EXIT_OK;
}
