/*
 * The "MGMT" service of the simulated firmware: answers every management command the host
 * relays as a DXB IOCTL on a channel opened to "MGMT" with an IOCTL acknowledgement of the
 * same command (the reply bytes as data, or a refusal carrying the adapter's error code),
 * executed against the board's model; and sends the events of the data traces switched on
 * from a channel as DATA messages on that channel.
 *
 * A board registers one service as "MGMT" on its FEP's DXB peer and calls serve() with the
 * host clock after each poll round. The peer's callbacks and serve() run on the thread that
 * drives the peer; serve() runs between its poll rounds, never inside one, under the hold of
 * the bus that thread keeps across the round and the serve() (the service lock comes after
 * the bus's, as in the callbacks). The fault hooks and read() may be called from any
 * thread: one lock guards the service's state.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "vka/dxb_peer.h"
#include "vka/mgmt_model.h"
#include "vka/mgmt_service_log.h"

namespace vka {

/* One fault of the next command (of one code, or of any code). */
struct MgmtFault {
  enum class Kind {
    error,          // refused with `error`
    wrong_command,  // acknowledged with another command code
    long_reply,     // four bytes more than the reply
    no_reply,       // never acknowledged
    delay,          // acknowledged `delay` host-clock seconds later
    unsolicited,    // a trace event on the same channel: before the acknowledgement, or
                    // `delay` host-clock seconds after the command when that is above 0
    patch,          // `count` bytes of the reply from `offset` set to `byte`
  };
  Kind kind;
  uint16_t command = 0;  // 0: the next command of any code
  int16_t error = 0;
  double delay = 0;
  // unsolicited: the event's data type and length field, and the payload bytes it carries
  // after the 32 header bytes of TRACE_HEADER_T (which may differ from its length field)
  uint32_t data_type = 0;
  uint32_t length = 0;
  uint32_t size = 0;
  // patch
  uint32_t offset = 0;
  uint32_t count = 0;
  uint8_t byte = 0;
};

class MgmtService : public DxbService {
 public:
  /* The service of the board with these PCI ids; std::invalid_argument for ids that name
   * no board of the maker. */
  MgmtService(uint16_t device, uint16_t subsystem);

  DxbOpenReply on_open(DxbChannel& ch, std::span<const uint8_t> extra) override;
  void on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data) override;
  void on_credit(DxbChannel& ch, int32_t credits) override;
  void on_close(DxbChannel& ch) override;

  /*
   * Sends what is due at host-clock second `now` (non-decreasing from call to call): held
   * acknowledgements, and one event of each data trace whose period has passed. An event
   * the host has no credits or ring room for is lost, and its sequence number with it.
   */
  void serve(double now);

  /* The board's serial ports, which the serial channels' records follow from now on. */
  void attach_serial(SerialPortSource* ports);

  /* Faults: each injected fault applies once, to the first command it matches. */
  void inject(const MgmtFault& fault);
  /* How later OPENs are answered: accept (the default), refuse, or never acknowledged. */
  void set_open_reply(DxbOpenReply reply);
  /* Whether later CLOSEs are acknowledged (the default) or never acknowledged. */
  void set_close_acked(bool acked);
  /* Every later command of code `command` is carried out but never acknowledged; each
   * reply withheld is noted on the console ("MGMT: reply to command 0x%x withheld"). */
  void withhold_replies(uint16_t command);

  /* Records every command received from now on in `log` (which outlives the service);
   * nullptr records nothing. */
  void set_log(MgmtLog* log);
  /* From now on every `period`-th event of each data trace is spoilt, by a gap in its
   * sequence numbers, a cut D-channel frame, an element running past the frame and a length
   * field claiming more than the event carries, in turn; 0 (the default) spoils none. */
  void set_trace_faults(uint32_t period);

  /* The bytes a GET of `object` at `index` (line from 1, or flat channel) returns now;
   * `object` is one with a GET code. */
  MgmtBytes read(uint16_t object, uint32_t index);

 private:
  struct Reply {
    uint16_t command;
    DxbAck ack;
    MgmtBytes data;
    double due;
  };

  /* A trace event of an unsolicited fault, sent from serve() when due. */
  struct DueEvent {
    uint8_t chan;
    double due;
    MgmtBytes event;
  };

  void apply_fault(DxbChannel& ch, uint16_t command, Reply* r, bool* dropped);
  void flush_locked(DxbChannel& ch);

  std::mutex lock_;
  MgmtModel model_;
  double now_ = 0;
  DxbOpenReply open_reply_ = DxbOpenReply::accept(0);
  bool close_acked_ = true;
  MgmtLog* log_ = nullptr;
  uint32_t trace_fault_period_ = 0;
  std::vector<MgmtFault> faults_;
  std::vector<uint16_t> withheld_;           // codes whose replies are never sent
  std::array<DxbChannel*, 256> open_{};      // channels open to this service
  std::array<std::deque<Reply>, 256> held_;  // acknowledgements not yet sent, in order
  std::array<uint32_t, 256> sequence_{};     // last trace sequence number per channel
  std::deque<DueEvent> due_events_;          // in the order they fall due
};

}  // namespace vka
