/*
 * The 12-byte header of every management message on the STREAMS path: the
 * control part of a request sent with putmsg (header, then the request
 * payload), of its reply, and of the unsolicited messages (trace events) the
 * driver passes up with error MGMT_UNSOLICITED.  Used by the driver's relay,
 * the client library, shim and chantrace.
 */
#pragma once

#include <cstddef>

#include "mgmt_types.h"

struct mgmt_msg_header {
  dxb_uint32 board;           /* board selector counted from 1; in unsolicited
				       messages the DDI instance plus 1 */
  dxb_uint16 command;         /* management command code */
  dxb_uint16 request_length;  /* payload bytes after the header; 0 in replies */
  dxb_uint16 response_length; /* response room; in unsolicited messages the
				       length of the data part */
  dxb_uint8 error;            /* 0 in requests, the error code in replies */
  dxb_uint8 header_length;    /* MGMT_HEADER_LEN; set by clients, not checked */
};

inline constexpr dxb_uint8 MGMT_HEADER_LEN = 12;

/* Largest response the STREAMS path carries; longer ones need the ioctl path. */
inline constexpr dxb_uint16 MGMT_MAX_RESPONSE = 512;

static_assert(sizeof(mgmt_msg_header) == MGMT_HEADER_LEN);
static_assert(offsetof(mgmt_msg_header, board) == 0);
static_assert(offsetof(mgmt_msg_header, command) == 4);
static_assert(offsetof(mgmt_msg_header, request_length) == 6);
static_assert(offsetof(mgmt_msg_header, response_length) == 8);
static_assert(offsetof(mgmt_msg_header, error) == 10);
static_assert(offsetof(mgmt_msg_header, header_length) == 11);
