/*
 * shim's trace listing: after a trace command, every message the adapter
 * sends on the stream is listed as a trace event (title, header table, the
 * payload through its record printer or as a hex dump) until a read fails or
 * the stream ends.  Single-threaded, blocking.
 */
#pragma once

#include "shim_exchange.h"

/* Lists events from `fd` until reading fails; returns the run's status. */
int shim_trace_listing(shim_io &io, int fd);
