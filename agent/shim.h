/*
 * The management client library: sends one management command to an adapter
 * and hands back its result code.  Driver-local codes (bit 0x4000) are
 * answered here; every other code goes to vkdxb as one ioctl on the board's
 * management node.  Also the STREAMS-path exchange with the 12-byte header,
 * the I_STR ioctl and two printers.  Each call opens and closes its own node
 * and keeps no state, so calls from several processes run side by side.
 * Called in user context by the typed calls and by pmon.
 */
#pragma once

#include <cstddef>

#include "mgmt_records.h"

/*
 * Sends code to board (counted from 1; ignored by the driver-local codes that
 * need none) with request_length bytes of request, and copies the response
 * into reply (reply_length bytes of room).  0 on success, a management error
 * code, or -1 when the ioctl (or VELK_GETDD) itself failed.
 */
int MgmtCommand(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                void *reply, dxb_uint16 reply_length);

/* The two halves of MgmtCommand: the adapter's commands and the driver-local ones. */
int mgmt_channel_command(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                         void *reply, dxb_uint16 reply_length);
int mgmt_shim_command(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                      void *reply, dxb_uint16 reply_length);

/*
 * An adapter's command as one ioctl on a management node the caller opened
 * (and still owns); results as mgmt_channel_command, which opens the board's
 * node and calls this.  For callers that open the node their own way (pmon,
 * non-blocking).
 */
int mgmt_fd_command(int fd, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length);

/* Room of the STREAMS request: the header and the largest request (SET_BRI_CONFIG). */
inline constexpr std::size_t MGMT_STREAMS_REQUEST_MAX = 604;

/*
 * One exchange on the STREAMS path of the n-th existing "/dev/VELKras/mgmt%d"
 * node (n counted from 1, also the header's board selector).  11 when no such
 * node exists, else as sol_do_mgmt_cmd_with_fd.
 */
int sol_do_mgmt_cmd(dxb_uint16 code, int ordinal, const void *request, dxb_uint16 request_length,
                    void *reply, dxb_uint16 reply_length);

/*
 * One exchange on an open management stream: sends the header and the
 * request, then reads until a reply that is not unsolicited (error 99) comes.
 * The reply's data part lands in reply.  7 when the request is longer than
 * MGMT_STREAMS_REQUEST_MAX (nothing sent), 11 when putmsg fails, 1 when getmsg
 * fails or the reply has no whole header, else the reply's error byte.  The
 * descriptor stays open.
 */
int sol_do_mgmt_cmd_with_fd(int fd, dxb_uint16 code, dxb_uint32 board, const void *request,
                            dxb_uint16 request_length, void *reply, dxb_uint16 reply_length);

/* Opens (read-write) the n-th existing node among "/dev/VELKras/mgmt0" to
 * "mgmt15", counting from 1; the descriptor, or -1 when fewer exist. */
int sol_open_mgmt_dev(int n);

/* An I_STR ioctl {command, no time-out, length, buffer}; the ioctl's result. */
int sol_ioctl(int fd, int command, void *buffer, int length);

/* Hex dump of count bytes to standard output, 16 to a numbered line. */
void dump_buf(const void *buffer, std::size_t count);

/* Prints a serial channel test record to standard output. */
void print_serial_channel_mode(const serial_channel_test_t *record);

/* Trace hook of the library: does nothing, returns 1. */
int MgmtTrace();
