/*
 * The part of a terminal line discipline that the stand-in keeps, for the streams of
 * terminal nodes: a program sets and reads a terminal's modes with the transparent termio
 * and termios requests and sends breaks, flow and flush requests with their integer
 * argument; a line discipline passes each down to the driver as an M_IOCTL that carries
 * the record (or the argument) as its data, and copies a GET's answer out to the caller.
 * Canonical processing, echo and signals are not kept. User context.
 */
#pragma once

#include <cstdint>

#include "vkk/streamhead.h"

namespace vkk {

/* True for the requests the line discipline passes down itself. */
bool ttydisc_takes(int cmd);

/*
 * Runs one such request on `sf`: the record at user address `arg` is read first for a
 * SET, the answer written there for a GET; for the break, flow and flush requests `arg`
 * is the value itself. 0 with *rval, EFAULT when the caller's memory cannot be reached,
 * or what the driver answered (as sh_ioctl_str).
 */
int ttydisc_ioctl(StreamFile* sf, int cmd, intptr_t arg, UserMemory& mem, int* rval);

}  // namespace vkk
