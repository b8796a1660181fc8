/*
 * The reference figure of the serial data benchmark: bytes per second through a pseudo-
 * terminal pair of the host system, in raw mode. Kept apart from the driver's own terminal
 * definitions, whose numbers and layouts differ.
 */
#pragma once

#include <cstddef>

/* Writes `bytes` into the master and reads them back from the slave; bytes per second, or
 * a negative value when the pair cannot be set up. */
double pty_bytes_per_second(size_t bytes);
