/*
 * The serial services of the simulated firmware: "SERIAL" (a port's terminal channel),
 * "TXPRINT" (its transparent-print channel) and "LIQUOR" (a terminal channel bound to the
 * lowest free port) over the SDXB control protocol, with a line model per port.
 *
 * The host opens one channel per port and service, naming the port in a 4-byte extra word
 * (for "LIQUOR" a selector 1 to 3). On the channel it writes output as DATA, charged to the
 * credits this side grants (the output buffer's size at open, given back as bytes leave on
 * the line), and SDXB requests as uncharged CDATA control blocks; each request with a reply
 * form is answered (SYNC only once the channel's output has all left), and changes of the
 * input signals, breaks and the end of each burst of output are reported unsolicited.
 * Received bytes go up as DATA as far as the host's credits allow; the line holds bytes
 * back while the receiving port's input buffer is full, so nothing is lost.
 *
 * A board registers the services on its FEP's peer (register_services) and calls serve()
 * between the peer's poll rounds on the thread that drives the peer, under the hold of the
 * bus it keeps across the round and the serve() (the service lock comes after the bus's,
 * as in the callbacks, which run in poll). The wiring, the fault hooks and the log may be used from any thread: one lock
 * guards the state, and what they queue goes out at the next serve() or callback.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "vka/dxb_peer.h"
#include "vka/serial_line.h"
#include "vka/serial_port_state.h"
#include "vka/serial_service_log.h"

namespace vka {

/* Error words of refused opens. */
constexpr int16_t kSerialErrBusy = 16;     // the port already has a channel of that service
constexpr int16_t kSerialErrNoPort = 19;   // no such port (or, "LIQUOR", no free port)
constexpr int16_t kSerialErrBadOpen = 22;  // extra data not one u32, or a bad selector

class SerialFirmware : public SerialPortSource {
 public:
  static constexpr uint32_t kInputBuffer = 4096;   // bytes, reported by BUFSIZE
  static constexpr uint32_t kOutputBuffer = 4096;  // bytes, the credit window at open
  static constexpr uint8_t kFixedCost = 4;         // this side's cost per charged message
  static constexpr uint32_t kUartClock = 3686400;  // speeds in effect are this / a divisor
  static constexpr uint32_t kDataChunk = 1024;     // most bytes per DATA to the host
  static constexpr uint32_t kFirstSpeed = 9600;    // line speed before the first PARAM

  explicit SerialFirmware(int nports);
  ~SerialFirmware() override;
  SerialFirmware(const SerialFirmware&) = delete;
  SerialFirmware& operator=(const SerialFirmware&) = delete;

  /* Registers "SERIAL", "TXPRINT" and "LIQUOR" on `peer`, which this object outlives. */
  void register_services(DxbPeer& peer);

  /*
   * Moves the lines on to host-clock second `now` (non-decreasing): each port sends up to
   * speed / 10 bytes per second; then sends what is due (replies, reports, received data).
   */
  void serve(double now);

  /* The speed a line runs at for a requested speed: 0 for 0, else the nearest the UART's
   * divisor gives. */
  static uint32_t speed_in_effect(uint32_t requested);

  /* Wiring (SerialLines). */
  void unplug(int port);
  void plug_loopback(int port);
  void plug_null_modem(int a, int b);
  void plug_modem(int port, double cd_delay);

  /* Faults. Each applies at once; what it sends goes out at the next serve() or callback. */
  void force_signals(int port, uint8_t mask, uint8_t value);       // see SerialLines
  void inject_break(int port);                                     // the port receives a break
  void inject_line_errors(int port, int counter, uint32_t count);  // LERR counter 0..10
  void withhold_reply(int port, uint8_t command);  // the next reply of `command` is lost
  /* Sends `packet` as it is as an SDXB control block on the port's channel of `service`;
   * false when there is none. */
  bool inject_packet(int port, SerialKind service, std::span<const uint8_t> packet);
  /* While on, the packets for the port's terminal channel wait for received bytes and go up
   * with them, one packet and one chunk of bytes per CDATA (flag 0, charged); what waits
   * goes out as usual once it is off again. */
  void piggyback_packets(int port, bool on);
  /* How later opens are answered: normally (accept), refused with the reply's error, or
   * never acknowledged. */
  void set_open_reply(DxbOpenReply reply);

  const SerialLog& log() const { return log_; }

  /* The port as the management firmware reports it (SerialPortSource). */
  bool port_state(int port, double now, SerialPortState* out) override;

 private:
  class Endpoint;
  struct Session;
  struct Port;

  DxbOpenReply on_open(SerialKind kind, DxbChannel& ch, std::span<const uint8_t> extra);
  void on_close(DxbChannel& ch);
  void on_data(DxbChannel& ch, std::span<const uint8_t> data);
  void on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                std::span<const uint8_t> data);
  void on_credit(DxbChannel& ch);

  int bind_port(SerialKind kind, std::span<const uint8_t> extra, int16_t* err) const;
  void request_locked(Session& s, std::span<const uint8_t> pkt);
  void reply_locked(Session& s, std::vector<uint8_t> pkt);
  void output_locked(Session& s, std::span<const uint8_t> data);
  void flush_output_locked(Session& s);
  void drained_locked(Session& s);
  void transmit_locked(int port, double seconds);
  void deliver_locked(int port, std::span<const uint8_t> bytes);
  void break_locked(int port);
  void report_signals_locked();
  void send_locked(Session& s);
  Session* terminal_locked(int port);

  std::mutex lock_;
  SerialLines lines_;
  std::vector<Port> ports_;
  std::array<std::unique_ptr<Session>, 256> sessions_;  // by DXB channel
  std::array<std::unique_ptr<Endpoint>, 3> endpoints_;  // by SerialKind
  DxbOpenReply open_reply_ = DxbOpenReply::accept(kFixedCost);
  double now_ = 0;
  SerialLog log_;
};

}  // namespace vka
