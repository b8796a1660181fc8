/*
 * What the serial firmware tells the management firmware about one of its ports: whether
 * the host has it open, its speed, its status byte (the SDXB_M_* signals of its outputs and
 * of what the line drives), the bytes it sent and received since the FEP started, and
 * whether its line brings its own output back (a loopback plug).
 *
 * The MGMT model reads it to answer the serial status, the extended status and the channel
 * test of a port; the board hands the model its serial firmware as the source.
 */
#pragma once

#include <cstdint>

namespace vka {

struct SerialPortState {
  bool open = false;         // a terminal channel (SERIAL or LIQUOR) is open on the port
  uint32_t speed = 0;        // line speed in effect, bits per second
  uint8_t status = 0;        // SDXB_M_* bits
  uint32_t tx_bytes = 0;     // bytes that left on the line
  uint32_t rx_bytes = 0;     // bytes that arrived from the line
  bool looped_back = false;  // the line returns the port's bytes to the port itself
};

class SerialPortSource {
 public:
  virtual ~SerialPortSource() = default;
  /* The state of `port` (from 0) at host-clock second `now`; false for no such port.
   * Thread-safe. */
  virtual bool port_state(int port, double now, SerialPortState* out) = 0;
};

}  // namespace vka
