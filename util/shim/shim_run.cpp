/*
 * The order of a shim run.
 */
#include "shim_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mgmt_codes.h"
#include "mgmt_records.h"
#include "mgmt_texts.h"
#include "shim_commands.h"
#include "shim_printers.h"
#include "shim_settings.h"
#include "shim_trace.h"

namespace {

/* What the four preliminary commands leave. */
struct preliminaries {
  // The members start zeroed, so a record that its command leaves unfilled reads as zeros: an
  // adapter record in that state has port_count 0, and the port check in run_command then turns
  // down whatever port was asked for.
  mgmt_protocol_version_t version{};
  get_mgmt_board_no_response_t board_no{};
  get_mgmt_board_info_response_t board_info{};
  adapter_info_t adapter{};
};

// Stops at the first command whose SendCMD does not succeed and hands that status up; the records
// after it stay zeroed.
int ask_preliminaries(shim_io &io, int fd, preliminaries *p)
{
  struct ask {
    dxb_uint16 command;
    dxb_uint16 rsp_len;
    void *dest;
  };
  // The length and the destination of a row must belong to the same member, because SendCMD
  // receives the destination as an untyped pointer.
  const ask asks[] = {
      {GET_MGMT_PROTOCOL_VERSION, sizeof p->version, &p->version},
      {GET_MGMT_BOARD_NO, sizeof p->board_no, &p->board_no},
      {GET_MGMT_BOARD_INFO, sizeof p->board_info, &p->board_info},
      {GET_ADAPTER_INFO, sizeof p->adapter, &p->adapter},
  };
  for (const ask &a : asks)
    if (int status = SendCMD(io, fd, 1, a.command, a.rsp_len, 0, a.dest); status != SHIM_EXIT_OK)
      return status;
  return SHIM_EXIT_OK;
}

/* The reply of a completed command: its printer, or why it is not shown. */
void show_reply(const shim_command &cmd, const shim_reply &r)
{
  dxb_uint32 need = shim_reply_record_size(r.header.command);
  int actual = r.header.response_length;
  // The header can promise the full length while fewer bytes came. With 52 promised and expected,
  // a 52-byte record and 40 bytes received, actual becomes 40, so the comparison below prints the
  // size message instead of running the printer.
  if (actual == cmd.rsp_len && r.data_len < static_cast<int>(need))
    actual = r.data_len; /* the data part lacks part of its record */
  if (actual == cmd.rsp_len)
    shim_print_reply(r.header.command, r.data, r.header.error);
  else
    std::printf("Data block gets a Wrong size. Actual=%d, Expected=%d ...\n", actual, cmd.rsp_len);
  std::printf("\n");
}

/* From the open device on. */
int run_command(shim_io &io, int fd, const shim_command &cmd, const shim_settings &s,
                const unsigned char *msg, int msg_len)
{
  preliminaries p;
  if (int status = ask_preliminaries(io, fd, &p); status != SHIM_EXIT_OK)
    return status;
  if (p.board_no.board_count == 0)
    std::printf("WARNING: Instances may be missing (only %d boards running)\n",
                p.board_no.board_count);
  // Port 0 needs its own test because it would pass the upper bound; with two ports, 1 and 2 are
  // accepted.
  if (s.port == 0 || s.port > p.adapter.port_count) {
    // Pushes out buffered standard output first, so the two streams keep their order when they
    // share a destination.
    std::fflush(stdout);
    std::fprintf(stderr, "\nManagement Error: port %d out of range (1 - %d)\n\n", s.port,
                 p.adapter.port_count);
    return SHIM_EXIT_FAILURE;
  }
  if (!shim_board_allows(p.adapter.board_type, cmd.code)) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nManagement Error: Invalid command 0x%x for\n\t\t %s board.\n", cmd.code,
                 getboard(p.adapter.board_type));
    return SHIM_EXIT_FAILURE;
  }
  shim_reply r;
  if (int status = shim_exchange(io, fd, msg, msg_len, &r); status != SHIM_EXIT_OK)
    return status;
  // Tested before the trace check, so a refused trace command ends here rather than waiting for
  // events.
  if (r.header.error != 0) {
    std::printf("\nCommand has been executed with error.\n\n");
    decode_error_codes(stdout, r.header.error);
    return SHIM_EXIT_FAILURE;
  }
  if (mgmt_is_trace(r.header.command))
    return shim_trace_listing(io, fd);
  show_reply(cmd, r);
  return SHIM_EXIT_OK;
}

} // namespace

int shim_run(int argc, char **argv, shim_io &io)
{
  if (getuid() != 0) {
    std::printf("\n\nYou must be the super-user to execute this program!\n\n");
    return SHIM_EXIT_FAILURE;
  }
  shim_settings s;
  switch (shim_parse(argc, argv, &s)) {
  case shim_parse_result::run:
    break;
  case shim_parse_result::version:
    return SHIM_EXIT_OK;
  case shim_parse_result::usage:
    shim_usage(argv[0]);
    return SHIM_EXIT_FAILURE;
  }
  const shim_command *cmd = shim_command_find(s.command);
  if (cmd == nullptr) {
    shim_usage(argv[0]);
    return SHIM_EXIT_FAILURE;
  }
  unsigned char msg[MGMT_HEADER_LEN + SHIM_MAX_REQUEST];
  // The payload goes in behind the room for the header, which is copied in front of it below.
  shim_build_request(*cmd, s, msg + MGMT_HEADER_LEN);
  // A false result ends the run before the device is opened.
  if (!shim_echo_command(*cmd, s))
    return SHIM_EXIT_FAILURE;
  mgmt_msg_header h = {1, cmd->code, cmd->req_len, cmd->rsp_len, 0, MGMT_HEADER_LEN};
  std::memcpy(msg, &h, sizeof h);

  int fd = io.open(s.device.c_str(), O_RDWR);
  if (fd < 0) {
    std::printf("Open %s <device> failed with fd = %d\n", s.device.c_str(), fd);
    std::fflush(stdout);
    std::perror("WRITE ERROR");
    return SHIM_EXIT_FAILURE;
  }
  int status = run_command(io, fd, *cmd, s, msg, MGMT_HEADER_LEN + cmd->req_len);
  // All returns of run_command lead back here, so the descriptor is closed on its error paths too.
  io.close(fd);
  return status;
}
