/*
 * Test kit of the serial services: the host DXB library and the adapter's peer on one DMA
 * area with the serial firmware of a board registered on the peer, channels opened as the
 * serial driver opens them (host fixed cost 1, the port in the extra word, 4095 credits for
 * the adapter), SDXB packets sent as uncharged CDATA. One thread drives both sides; the
 * host clock is the `now` the test hands to run().
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dxb_link.h"
#include "sdxb.h"
#include "vka/serial_service.h"

namespace vka::test {

/* A packet of `len` bytes: the given leading bytes, then zeros. */
Bytes sdxb(size_t len, std::initializer_list<uint8_t> head);
/* A PARAM request asking for `speed`. */
Bytes sdxb_param(uint8_t flags, uint32_t speed);
uint32_t le32(const Bytes& b, size_t off);

class SerialLink {
 public:
  static constexpr int kHostCredits = 4095;  // the driver's grant at open
  static constexpr int kHostCost = 1;        // the driver's fixed cost per message

  explicit SerialLink(int nports = 4);

  /* Opens a channel to `service` with `extra` and grants the adapter its credits; the
   * channel number, or a negative code when no channel was allocated. */
  int open(const char* service, const Bytes& extra);
  /* The same with the port number as the extra word. */
  int open(const char* service, uint32_t port);

  /* Sends one SDXB packet, or writes `data` as one DATA message, on `chan` and settles;
   * 0 or the library's code. */
  int send(int chan, const Bytes& packet);
  int write(int chan, const Bytes& data);

  /* Serves the firmware at host-clock second `now` and settles both rings. */
  void run(double now);

  /* The SDXB packets the host received on `chan` since the last call, in order. */
  std::vector<Bytes> take_packets(int chan);
  /* The DATA bytes the host received on `chan` since the last call, joined. */
  Bytes take_data(int chan);

  /* The open acknowledgement's error for `chan` (0 accepted), or -1 when none came. */
  int open_ack(int chan) const;

  Link link;
  SerialFirmware fw;
  HostRecorder host;
};

}  // namespace vka::test
