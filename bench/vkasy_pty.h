/*
 * The reference figure of the serial data benchmark: a pseudo-terminal pair of the host
 * system in raw mode. Kept apart from the driver's own terminal definitions, whose numbers
 * and layouts differ.
 */
#pragma once

#include <cstddef>

struct PtyFigure {
  double bytes_per_second; // negative when the pair cannot be set up or lost data
  double cpu_seconds;      // this process's user and system time for the transfer
};

/* Writes `bytes` into the master and reads them back from the slave. */
PtyFigure pty_transfer(size_t bytes);

/* User and system time of this process so far, in seconds. */
double own_cpu_seconds();
