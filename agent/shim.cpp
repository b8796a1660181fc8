/*
 * The management client library (see shim.h): the ioctl path with the
 * client command table, the driver-local answers, the STREAMS exchange, the
 * I_STR ioctl and the printers.  User context; no state between calls.
 */
#include "shim.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mgmt_codes.h"
#include "mgmt_command_table.h"
#include "mgmt_device.h"
#include "mgmt_errors.h"
#include "mgmt_header.h"
#include "stvelk.h"

namespace {

/* Result of sol_do_mgmt_cmd_with_fd when no reply could be read. */
constexpr int GETMSG_FAILED = 1;

/* An open management node, closed when it goes out of scope. */
class node {
 public:
  // A failed open leaves a negative descriptor here, so a user must test ok() before fd(); the
  // destructor then has nothing to close.
  node(const char *path, int oflag) : fd_(mgmt_device().open(path, oflag)) {}
  // Takes over a descriptor that is already open, or the -1 of a failed open, and closes it like
  // one opened by path.
  explicit node(int fd) : fd_(fd) {}
  ~node()
  {
    if (fd_ >= 0)
      mgmt_device().close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had gone to
  // another open.
  node(const node &) = delete;
  node &operator=(const node &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

/* Copies a record into the caller's reply room (checked by the caller). */
template <class T>
void put_reply(void *reply, const T &record)
{
  // The caller's reply is plain bytes with no promised alignment for T, hence memcpy and no
  // assignment through a cast pointer.
  std::memcpy(reply, &record, sizeof record);
}

/* The three driver entries of GET_MGMT_DRV_VERS. */
struct driver_row {
  dxb_uint32 type;
  const char *name;
  const char *version;
};

// driver_versions copies these rows in this order. The first two share a type and differ only by
// name. A further row needs room in the drivers array of the response.
constexpr driver_row driver_rows[] = {
    {MGMT_DXB_DRV_VER, "Driver Part Number", "57310948-C"},
    {MGMT_DXB_DRV_VER, "Driver Version", "VKDXB ver. C"},
    {MGMT_SER_DRV_VER, "Driver Version", "VKASY ver. C"},
};

// The count comes from node 0, whichever board the caller named. A failed open gives
// MGMT_SHIM_ERROR_INTERNAL, a failed ioctl gives -1, and both leave reply untouched.
int board_count(void *reply, dxb_uint16 reply_length)
{
  if (reply_length < sizeof(get_mgmt_board_no_response_t))
    return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;
  node n("/dev/VELKras/vkdxb_mgmt0", O_RDWR | O_NONBLOCK);
  if (!n.ok()) {
    std::perror("open(/dev/VELKras/vkdxb_mgmt0)");
    return MGMT_SHIM_ERROR_INTERNAL;
  }
  Ddinfo_t dd{};
  if (mgmt_device().ioctl(n.fd(), VELK_GETDD, &dd) == -1) {
    std::perror("ioctl(VELK_GETDD)");
    return -1;
  }
  put_reply(reply, get_mgmt_board_no_response_t{dd.numbrd});
  return MGMT_OK;
}

// Asks the adapter itself by a nested MgmtCommand, whose error is handed on unchanged. The board
// argument selects that adapter; the number inside the request is only copied back as board_number
// and board_id.
int board_info(int board, const void *request, dxb_uint16 request_length, void *reply,
               dxb_uint16 reply_length)
{
  if (reply_length < sizeof(get_mgmt_board_info_response_t) ||
      request_length < sizeof(get_mgmt_board_info_request))
    return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;
  adapter_info_t info{};
  int result = MgmtCommand(board, GET_ADAPTER_INFO, nullptr, 0, &info, sizeof info);
  if (result != MGMT_OK)
    return result;
  get_mgmt_board_info_request req;
  std::memcpy(&req, request, sizeof req);
  get_mgmt_board_info_response_t rsp{};
  rsp.board_number = req.board;
  rsp.board_id = req.board;
  rsp.board_type = info.board_type;
  // For example, 2 ports with 30 channels each give 60 channels in total.
  rsp.total_channels = info.port_count * info.channels_per_port;
  rsp.total_ports = info.port_count;
  put_reply(reply, rsp);
  return MGMT_OK;
}

int driver_versions(void *reply, dxb_uint16 reply_length)
{
  if (reply_length < sizeof(get_mgmt_drv_vers_response_t))
    return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;
  get_mgmt_drv_vers_response_t rsp{};
  for (const driver_row &row : driver_rows) {
    // driver_count is both the index of the next free entry and the running count, so it ends at
    // the number of rows.
    mgmt_drv_ver_t &d = rsp.drivers[rsp.driver_count++];
    d.type = row.type;
    // At most size - 1 characters are copied into a zeroed record, so the last byte stays 0 and a
    // name that was cut still ends properly.
    std::strncpy(reinterpret_cast<char *>(d.name), row.name, sizeof d.name - 1);
    std::strncpy(reinterpret_cast<char *>(d.version), row.version, sizeof d.version - 1);
  }
  put_reply(reply, rsp);
  return MGMT_OK;
}

/*
 * The reply of a write (a row without response length) for a caller that gave
 * reply room: what the driver left of the request, at most room bytes.
 */
void copy_write_reply(dxb_uint16 code, const unsigned char *buf, dxb_uint32 request_bytes,
                      void *reply, dxb_uint16 room)
{
  dxb_uint32 from = 0;
  if (code == SET_SERIAL_TEST_STATUS)
    return;
  // For this code the reply starts at byte 4 of the request. With a 12-byte request and room for
  // 6, 8 bytes remain and 6 of them are copied.
  if (code == SET_SERIAL_CHANNEL_MODE)
    from = 4;
  // The lengths are unsigned: without this test a request shorter than the skipped part would wrap
  // to a huge count. It also ends the call for a row without request bytes.
  if (request_bytes <= from)
    return;
  dxb_uint32 n = request_bytes - from;
  std::memcpy(reply, buf + from, n < room ? n : room);
}

/* Characters of the dump: the byte, or '.' outside the printable range. */
char dump_char(unsigned char c)
{
  return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
}

} // namespace

int MgmtCommand(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                void *reply, dxb_uint16 reply_length)
{
  if (mgmt_is_driver_local(code))
    return mgmt_shim_command(board, code, request, request_length, reply, reply_length);
  return mgmt_channel_command(board, code, request, request_length, reply, reply_length);
}

int mgmt_channel_command(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                         void *reply, dxb_uint16 reply_length)
{
  char path[48];
  // Boards count from 1 and nodes from 0: board 1 uses vkdxb_mgmt0, board 4 uses vkdxb_mgmt3.
  std::snprintf(path, sizeof path, "/dev/VELKras/vkdxb_mgmt%d", board - 1);
  node n(path, O_RDWR);
  if (!n.ok()) {
    std::perror("open failed");
    return MGMT_SHIM_ERROR_INTERNAL;
  }
  return mgmt_fd_command(n.fd(), code, request, request_length, reply, reply_length);
}

int mgmt_fd_command(int fd, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length)
{
  const mgmt_tbl_entry *row = mgmt_tbl_find(code);
  if (row == nullptr)
    return BAD_COMMAND;
  // The lengths in the table decide what is copied; the caller's may be larger but not smaller. A
  // table length of 0 switches off its check.
  if ((row->req_len != 0 && request_length < row->req_len) ||
      (row->rsp_len != 0 && reply_length < row->rsp_len))
    return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;

  // One zeroed buffer serves both directions: the request at offset 0, the response right behind
  // it, then 8 spare bytes. A request of 8 and a response of 20 make 36 bytes, with the response
  // at offset 8. The spare bytes keep the size above zero for a row with neither.
  std::unique_ptr<unsigned char[]> buf(
      new (std::nothrow) unsigned char[row->req_len + row->rsp_len + 8]());
  if (!buf)
    return OUT_OF_MEMORY;
  if (row->req_len != 0)
    std::memcpy(buf.get(), request, row->req_len);

  int result = mgmt_device().ioctl(fd, code, buf.get());
  if (result == -1)
    return -1;
  // Reached for every result but -1, so a management error code also comes with whatever the
  // buffer holds.
  if (row->rsp_len != 0)
    std::memcpy(reply, buf.get() + row->req_len, row->rsp_len);
  else if (reply_length != 0)
    copy_write_reply(code, buf.get(), row->req_len, reply, reply_length);
  return result;
}

// Only GET_MGMT_BOARD_INFO uses board and the request. Each answer checks the reply room itself
// before it writes.
int mgmt_shim_command(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                      void *reply, dxb_uint16 reply_length)
{
  switch (code) {
  case GET_MGMT_BOARD_NO:
    return board_count(reply, reply_length);
  case GET_MGMT_BOARD_INFO:
    return board_info(board, request, request_length, reply, reply_length);
  case GET_MGMT_SHIM_VER:
    if (reply_length < sizeof(dxb_uint32))
      return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;
    put_reply(reply, MGMT_SHIM_VERSION);
    return MGMT_OK;
  case GET_MGMT_DRV_VERS:
    return driver_versions(reply, reply_length);
  default:
    return BAD_COMMAND;
  }
}

// With only mgmt0 and mgmt3 present, n = 2 opens mgmt3. An n below 1 matches nothing, since found
// is at least 1 when compared. The caller must close the descriptor.
int sol_open_mgmt_dev(int n)
{
  int found = 0;
  for (int i = 0; i < 16; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/VELKras/mgmt%d", i);
    if (mgmt_device().exists(path) && ++found == n)
      return mgmt_device().open(path, O_RDWR);
  }
  return -1;
}

int sol_do_mgmt_cmd(dxb_uint16 code, int ordinal, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length)
{
  node n(sol_open_mgmt_dev(ordinal));
  if (!n.ok())
    return MGMT_SHIM_ERROR_INTERNAL;
  return sol_do_mgmt_cmd_with_fd(n.fd(), code, static_cast<dxb_uint32>(ordinal), request,
                                 request_length, reply, reply_length);
}

int sol_do_mgmt_cmd_with_fd(int fd, dxb_uint16 code, dxb_uint32 board, const void *request,
                            dxb_uint16 request_length, void *reply, dxb_uint16 reply_length)
{
  // Must come before the copy below, as ctl has room for exactly this many request bytes after the
  // header.
  if (request_length > MGMT_STREAMS_REQUEST_MAX)
    return MGMT_SHIM_ERROR_BAD_PACKET_SIZE;
  unsigned char ctl[MGMT_HEADER_LEN + MGMT_STREAMS_REQUEST_MAX] = {};
  const mgmt_msg_header h{board, code, request_length, reply_length, 0, MGMT_HEADER_LEN};
  std::memcpy(ctl, &h, sizeof h);
  if (request_length != 0)
    std::memcpy(ctl + MGMT_HEADER_LEN, request, request_length);
  // Header and request travel together as one control part; only the reply uses a data part.
  if (mgmt_device().putmsg(fd, ctl, MGMT_HEADER_LEN + request_length) < 0)
    return MGMT_SHIM_ERROR_INTERNAL;

  /* Unsolicited messages (and what getmsg left of them) are passed over. */
  bool rest_of_unsolicited = false;
  for (;;) {
    unsigned char rctl[29];
    int ctl_len = -1;
    int data_len = -1;
    int more =
        mgmt_device().getmsg(fd, rctl, sizeof rctl, &ctl_len, reply, reply_length, &data_len);
    if (more < 0)
      return GETMSG_FAILED;
    // A call without a control part continues the data of the skipped message. If that message has
    // 300 bytes and reply has room for 100, two such calls follow, and the second returns 0 and
    // clears the flag.
    if (rest_of_unsolicited && ctl_len < 0) {
      rest_of_unsolicited = more != 0;
      continue;
    }
    // The cast keeps the comparison signed; against an unsigned size, a ctl_len of -1 would pass
    // as a very large length.
    if (ctl_len < static_cast<int>(sizeof(mgmt_msg_header)))
      return GETMSG_FAILED;
    mgmt_msg_header rh;
    std::memcpy(&rh, rctl, sizeof rh);
    // The data of this message already landed in reply; the next getmsg writes over it from the
    // start.
    if (rh.error == MGMT_UNSOLICITED) {
      rest_of_unsolicited = more != 0;
      continue;
    }
    if (rh.error != MGMT_OK) {
      std::printf("gmres=%d\n", more);
      std::printf("errorcode=%d\n", rh.error);
      // A data_len of -1, meaning no data part, is dumped as zero bytes, which prints one blank
      // line.
      dump_buf(reply, data_len > 0 ? static_cast<std::size_t>(data_len) : 0);
    }
    return rh.error;
  }
}

int sol_ioctl(int fd, int command, void *buffer, int length)
{
  return mgmt_device().str_ioctl(fd, command, -1, buffer, length);
}

void dump_buf(const void *buffer, std::size_t count)
{
  const auto *p = static_cast<const unsigned char *>(buffer);
  // Rounds up: 16 bytes make 1 line, 17 make 2. Zero is handled apart because count - 1 would
  // wrap.
  const long lines = count == 0 ? 1 : static_cast<long>((count - 1) / 16 + 1);
  for (long line = 0; line < lines; ++line) {
    char hex[16][3];
    char chr[16];
    for (std::size_t i = 0; i < 16; ++i) {
      std::size_t at = static_cast<std::size_t>(line) * 16 + i;
      if (at < count) {
        std::snprintf(hex[i], sizeof hex[i], "%02X", p[at]);
        chr[i] = dump_char(p[at]);
      } else {
        // Missing bytes of the last line become blanks, so the text column stays aligned.
        std::strcpy(hex[i], "  ");
        chr[i] = ' ';
      }
    }
    std::printf(
        "%04lX: %s%s%s%s %s%s%s%s %s%s%s%s %s%s%s%s | "
        "%c%c%c%c %c%c%c%c %c%c%c%c %c%c%c%c\n",
        static_cast<unsigned long>(line), hex[0], hex[1], hex[2], hex[3], hex[4], hex[5], hex[6],
        hex[7], hex[8], hex[9], hex[10], hex[11], hex[12], hex[13], hex[14], hex[15], chr[0],
        chr[1], chr[2], chr[3], chr[4], chr[5], chr[6], chr[7], chr[8], chr[9], chr[10], chr[11],
        chr[12], chr[13], chr[14], chr[15]);
  }
}

void print_serial_channel_mode(const serial_channel_test_t *record)
{
  // The mode is compared as a whole value, so a combination such as 3 falls to the default and
  // prints as a number.
  switch (record->mode) {
  case 1:
    std::printf(" mode  \t\t: TEST_MODE \n");
    break;
  case 2:
    std::printf(" mode  \t\t: EXT_LOOP_AUTO \n");
    break;
  case 4:
    std::printf(" mode  \t\t: EXT_LOOP_MANAUL\n");
    break;
  case 8:
    std::printf(" mode  \t\t: EXHO_TEST \n");
    break;
  case 16:
    std::printf(" mode  \t\t: REPORT_RESULTS \n");
    break;
  case 32:
    std::printf(" mode  \t\t: STOP_TEST \n");
    break;
  case 64:
    std::printf(" mode  \t\t: TEST_EXIT \n");
    break;
  default:
    std::printf(" mode  \t\t: %d \n", static_cast<int>(record->mode));
    break;
  }
  // This legend is the same for every record. Its values print in hexadecimal, so 16 appears as 10
  // and 32 as 20, while the default case above prints decimal.
  std::printf(" mode  \t\t: TEST_MODE=%x \n", 1);
  std::printf(" mode  \t\t: ECHO_TEST s=%x \n", 8);
  std::printf(" mode  \t\t: REPORT_RESULTS = %x \n", 16);
  std::printf(" mode  \t\t: EXT_LOOP_MANAUL=%x\n", 4);
  std::printf(" mode  \t\t: EXT_LOOP_AUTO=%x\n", 2);
  std::printf(" mode  \t\t: STOP_TEST =%x\n", 32);
  std::printf(" good  \t\t: %d \n", static_cast<int>(record->good));
  std::printf(" fail  \t\t: %d \n", static_cast<int>(record->fail));
  std::printf(" *****  \t\t\n");
}

int MgmtTrace()
{
  return 1;
}
