/*
 * Board memory of the older families through the drivers' VELK_KME request: the one
 * request record, its two forms (plain, and I_STR for the configuration block) and the
 * little-endian byte order of board memory. Single-threaded.
 */
#pragma once

#include <cstdint>

#include "stvelk.h"

extern Rwreq_t rw;

/* The request in the plain form on `afd`: 0 done, anything else failed. */
int kme_plain();
/* The same request as an I_STR ioctl (no time-out) on `afd`. */
int kme_stream();

/* A request of its own (a transfer's record, built in full by the caller) in the plain
 * form on `afd`. */
int dev_request(Rwreq_t *req);

/* Sets rw_board for table index `board`, rw_conc and rw_req. */
void rw_target(int board, uint8_t conc, uint8_t req);

inline uint16_t GET_LE_SHORT(const uint8_t *p)
{
  return uint16_t(p[0] + 256 * p[1]);
}
inline uint32_t GET_LE_INT(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
/* `v` cut to 16 bits, low byte first, into `p`. */
inline void SHORT(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
