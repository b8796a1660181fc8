/*
 * One run of shim: the super-user check, the command line, the request, the
 * preliminary commands, the port and board-type checks, the command's
 * exchange and then its printer or the trace listing.  Returns the exit
 * status (0, 1 or 255).  Single-threaded.
 */
#pragma once

#include "shim_exchange.h"

int shim_run(int argc, char **argv, shim_io &io);
