/*
 * Data through the serial nodes of a host's multiport serial board, for the tests that run
 * in a client process: the cu node of a port opened raw, and flows of bytes written to one
 * node and collected from another, moved on by one poll loop with a bound on idleness.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

constexpr int kSerialBoard = 3;  // the multiport serial board of the default bus

/* The cu node of `port` (from 0) of the multiport serial board. */
std::string cu_node(int port);

/* Opens the cu node of `port` without waiting for carrier, raw at 230400 with CLOCAL: the
 * descriptor, or -1 with errno set (nothing left open). */
int open_raw_port(int port);

/* One direction of data: `out` written to wfd, what arrives on rfd collected in `in`. */
struct Flow {
  Flow(int w, int r, std::vector<uint8_t> data, size_t n)
      : wfd(w), rfd(r), out(std::move(data)), want(n)
  {
  }

  int wfd;
  int rfd;
  std::vector<uint8_t> out;
  size_t want;  // bytes to collect on rfd
  size_t sent = 0;
  std::vector<uint8_t> in;

  bool done() const { return sent == out.size() && in.size() >= want; }
};

/*
 * Moves the flows on with one poll loop: writes what each may still send, and reads (when
 * `reading`) what arrives. True once every flow is done; false when nothing moved for
 * `idle_ms` (default: the test kit's bound) or a call failed.
 */
bool pump(std::vector<Flow*> flows, bool reading, int idle_ms = -1);

}  // namespace hosttest
