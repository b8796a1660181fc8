/*
 * Test kit of the MGMT service: the host DXB library and the adapter's peer on one DMA area
 * with the service of one board model registered as "MGMT", channels opened as the driver
 * opens them (12000 credits for the adapter), and commands sent as the driver's relay sends
 * them. One thread drives both sides; the host clock is the `now` the test hands to serve().
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "dxb_link.h"
#include "vka/mgmt_service.h"

namespace vka::test {

/* PCI ids of a board model. */
struct BoardIds {
  const char* name;
  uint16_t device;
  uint16_t subsystem;
};

constexpr BoardIds kE1Board = {"e1_two_lines", 0x1D, 0x51};
constexpr BoardIds kT1Board = {"t1_two_lines_cpci", 0x35, 0x57};
constexpr BoardIds kBriBoard = {"bri_u", 0x24, 0x30};
constexpr BoardIds kModemBoard = {"modem_8", 0x23, 0x60};
constexpr BoardIds kSerialBoard = {"serial_16", 0x40, 0x45};

/* Little-endian words, as the records carry them. */
Bytes words(std::initializer_list<uint32_t> w);
uint32_t word_at(const Bytes& b, size_t off);

/* An IOCTL acknowledgement as the host's callback saw it. */
struct Ack {
  int command;
  int len;
  int err;
  Bytes data;
};

class MgmtLink {
 public:
  static constexpr int kCredits = 12000;  // what the driver grants a management channel

  explicit MgmtLink(const BoardIds& ids, Geometry g = kRealPages);

  /* Opens a channel to "MGMT" and grants the adapter its credits; the channel number. */
  int open();

  /* Sends `code` with `request` on `chan` and settles; the acknowledgement, if one came. */
  std::optional<Ack> command(int chan, uint16_t code, const Bytes& request);

  /* The service's serve() at `now`, under a hold of the bus as a board's step runs it. */
  void serve(double now);

  /* The trace events (DATA messages) the host received on `chan` since the last call. */
  std::vector<Bytes> take_events(int chan);

  Link link;
  MgmtService svc;
  HostRecorder host;
};

}  // namespace vka::test
