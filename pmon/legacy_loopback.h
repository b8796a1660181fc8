/*
 * The loopback test of a port of the older boards through board memory: 128 bytes
 * written into the port's transmit buffer must come back in its own receive buffer;
 * and the port reset. Single-threaded; the test blocks the screen while it waits.
 */
#pragma once

#include <string>

#include "channel.h"

/* Refreshes `status` for port `ch` and tells why it is busy into *text; -1 busy, 0 idle. */
int test_busy(chan_struct_t *status, int ch, std::string *text);
/* Writes `len` (at most 128) bytes into the transmit buffer and advances its write index;
 * 0, -1 for a bad length or data that does not move, else the failing request's result. */
int test_send(chan_struct_t *status, int ch, const char *data, int len);
/* Waits up to `seconds` for data after receive index `start` and copies it into `out`
 * (room for len + 1); the byte count, 0 when none arrived, -1 on an error. */
int test_recv(chan_struct_t *status, int ch, int start, char *out, int len, int seconds);

/* The test screen for the selected port, until it ends. */
void loop_back();
/* Clears the tbusy and xval bytes of the selected port; nothing on vkdxb adapters. */
void reset_port();
