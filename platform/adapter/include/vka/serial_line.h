/*
 * The line model of the simulated firmware's serial ports: what is plugged into each port
 * (nothing, a loopback plug, a null-modem cable to another port, a modem) and the modem
 * signals that follow from it. The serial service asks it where a port's transmitted bytes
 * and breaks arrive and what the port's status byte is.
 *
 * Not thread-safe: the serial service calls it with its own lock held.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vka {

class SerialLines {
 public:
  explicit SerialLines(int nports);

  int nports() const { return int(ports_.size()); }

  /*
   * Wiring; each replaces what the ports had (a null-modem partner left behind is
   * unplugged). Loopback: RTS drives CTS, DTR drives DSR and CD, bytes come back. Null
   * modem: the same signals and bytes crossed to the other port. Modem: CTS and DSR on, CD
   * `cd_delay` host-clock seconds after DTR rises and off when DTR drops; bytes go to the
   * remote end and are not seen again. Ports outside 0..nports-1 are ignored.
   */
  void unplug(int port);
  void plug_loopback(int port);
  void plug_null_modem(int a, int b);
  void plug_modem(int port, double cd_delay);

  /* The port drives DTR and RTS (the SDXB_M_DTR and SDXB_M_RTS bits of `mout`). */
  void set_outputs(int port, uint8_t mout, double now);

  /* Fault: the input signals (CTS, DSR, RI, CD) in `mask` read as in `value` whatever the
   * wiring says, until a later call with another mask; mask 0 releases them. */
  void force_inputs(int port, uint8_t mask, uint8_t value);

  /* The status byte at host-clock second `now`: the port's outputs and its inputs. */
  uint8_t status(int port, double now) const;

  /* The port whose receiver gets this port's bytes and breaks, or -1 when none does. */
  int receiver(int port) const;

 private:
  enum class Plug { none, loopback, null_modem, modem };
  struct Port {
    Plug plug = Plug::none;
    int partner = -1;      // null modem
    double cd_delay = 0;   // modem
    double dtr_since = 0;  // when DTR last rose
    uint8_t mout = 0;
    uint8_t forced_mask = 0;
    uint8_t forced_value = 0;
  };

  bool valid(int port) const { return port >= 0 && port < nports(); }
  uint8_t wired_inputs(const Port& p, double now) const;

  std::vector<Port> ports_;
};

}  // namespace vka
