/*
 * shim's message exchange with the adapter driver on the management node:
 * one putmsg of the 12-byte header and the request payload, then getmsg of
 * the reply (the header in the control part, the record in the data part);
 * the header-only preliminary commands (SendCMD).  Single-threaded,
 * blocking reads; one request outstanding at a time.
 *
 * Every message is read whole: when it is longer than the buffers, the rest
 * is read and dropped, so that its tail is never taken for a message of its
 * own.  While the tool waits for a reply, unsolicited messages (error 99) are
 * skipped.
 */
#pragma once

#include "device_io.h"
#include "error_codes.h"
#include "mgmt_header.h"

/* Where the exchange's calls go: platform/dev in the program, a script in tests. */
using shim_io = device_io;

inline constexpr int SHIM_CTL_ROOM = 29;
inline constexpr int SHIM_DATA_ROOM = 2000;

/* Exit statuses of the run. */
inline constexpr int SHIM_EXIT_OK = 0;
inline constexpr int SHIM_EXIT_FAILURE = 1;
inline constexpr int SHIM_EXIT_READ_FAILED = 255;

/* One message as read. */
struct shim_reply {
  mgmt_msg_header header; /* zero where the control part was shorter */
  unsigned char data[SHIM_DATA_ROOM];
  int data_len; /* bytes of the data part received (0 without one) */
  int result;   /* the first getmsg's result: 0, or MORECTL/MOREDATA */
};

/* Sends one management message (header and payload, `len` bytes) as the
 * control part.  False after printing the failure. */
bool shim_send(shim_io &io, int fd, const void *msg, int len);

/* Reads the next message whole into *r; when `skip_unsolicited`, messages with
 * error MGMT_UNSOLICITED are read and dropped until another comes.  False after
 * printing the failure, when getmsg fails or the stream has ended. */
bool shim_read(shim_io &io, int fd, shim_reply *r, bool skip_unsolicited);

/* The main exchange: the request message of `len` bytes, then its reply.
 * SHIM_EXIT_OK, or the status the run ends with. */
int shim_exchange(shim_io &io, int fd, const void *msg, int len, shim_reply *r);

/*
 * A header-only preliminary command: sends the header (board, command,
 * lengths), reads the reply and copies its data part (rsp_len bytes) into
 * `dest` when the command is one of the four preliminaries, the reply carries
 * no error, its response length is the one asked for and its data part holds
 * that many bytes; otherwise `dest` keeps what it had.  SHIM_EXIT_OK, or the
 * status the run ends with.
 */
int SendCMD(shim_io &io, int fd, dxb_uint32 board, dxb_uint16 command, dxb_uint16 rsp_len,
            dxb_uint16 req_len, void *dest);
