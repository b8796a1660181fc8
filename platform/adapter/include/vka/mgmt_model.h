/*
 * The management firmware's model of one adapter: its identity (adapter type, lines and
 * channels per line, from the PCI ids), the records of the adapter, its lines, D and B
 * channels, calls, modems and serial channels, the trace selections, and the execution of
 * one management command against them.
 *
 * Records are created on first use with values that depend on the record and on the line
 * or channel they describe. A SET replaces the record, except the fields whose bit 31 marks
 * them as modified (NFAS fields, leased masks, the BRI directory): those change only when
 * the bit is set. A modem or B-channel hang-up ends the channel's call; a SET of a serial
 * channel's mode drives its loopback test, whose rounds count with the host clock, good
 * when the channel's line brings them back. The serial status and counters follow the
 * serial firmware's port when the model has one (mgmt_model_serial).
 * The data-trace selections name the DXB channel that switched them on; the trace events
 * themselves are built by mgmt_model_trace.
 *
 * Used by the MGMT service (one model per board), which serialises every call; not
 * thread-safe on its own.
 */
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "mgmt_command_table.h"
#include "vka/serial_port_state.h"

namespace vka {

/* Families of the simulated adapters, as bits so that an object can name several. */
enum MgmtFamily : uint8_t {
  kFamilyE1 = 0x01,
  kFamilyT1 = 0x02,
  kFamilyBri = 0x04,
  kFamilyModem = 0x08,
  kFamilySerial = 0x10,
};

/* One adapter model: PCI ids, the adapter type code, lines and channels per line. */
struct MgmtBoardModel {
  uint16_t device;
  uint16_t subsystem;
  uint32_t board_type;  // ADAPTER_*
  uint8_t family;       // one MgmtFamily bit
  uint32_t ports;
  uint32_t channels_per_port;

  uint32_t channels() const { return ports * channels_per_port; }
};

/* The model of a PCI device and subsystem id, or nullptr for no adapter of the maker. */
const MgmtBoardModel* mgmt_board_model(uint16_t device, uint16_t subsystem);

using MgmtBytes = std::vector<uint8_t>;

/* A data trace that is switched on: the object traced, its line or channel, the DXB channel
 * its events go to, when the next one is due and how many it has produced. */
struct MgmtDataTrace {
  uint16_t object;
  uint32_t index;  // line for the D channel, flat channel otherwise
  uint8_t dxb_chan;
  double next_due;
  uint32_t step;
};

/* A running loopback test of a serial channel: since when, its counts then, and whether
 * the channel's line brings the frames back (good rounds) or not (failed rounds). */
struct MgmtLoopTest {
  double start;
  uint32_t good_at_start;
  uint32_t fail_at_start;
  bool returns;
};

class MgmtModel {
 public:
  explicit MgmtModel(const MgmtBoardModel& board) : board_(board) {}

  const MgmtBoardModel& board() const { return board_; }

  /* The serial ports behind the serial channels (the board's serial firmware, which
   * outlives the model's use), or nullptr: the channels' stored records then stand. */
  void set_serial_ports(SerialPortSource* ports) { serial_ports_ = ports; }
  SerialPortSource* serial_ports() const { return serial_ports_; }

  /*
   * Executes `command` with its request bytes, which came on DXB channel `dxb_chan` at
   * host-clock second `now`. Returns MGMT_OK with the reply (exactly the command's
   * response length) in `reply`, or the adapter's error code: BAD_COMMAND for a code
   * outside the driver's table, BAD_PARAMETER for a request of the wrong length or value,
   * WRONG_BOARD_TYPE for an object this family lacks, BAD_DEVICE for a line or channel
   * out of range, NAT_NOT_SUPPORTED for a nationality the model does not list.
   */
  int execute(uint16_t command, std::span<const uint8_t> request, uint8_t dxb_chan, double now,
              MgmtBytes* reply);

  /* The bytes a GET of `object` at `index` (line from 1, or flat channel) returns now;
   * `object` is one with a GET code. */
  MgmtBytes read(uint16_t object, uint32_t index, double now);

  /* The stored record of `object` at `index`, created on first use; for the trace
   * generators and the composed records. */
  std::span<uint8_t> record(uint16_t object, uint32_t index);

  /* Data traces switched on, in (object, index) order; the service advances them. */
  std::map<uint64_t, MgmtDataTrace>& data_traces() { return data_traces_; }
  /* Running loopback tests by flat channel. */
  std::map<uint32_t, MgmtLoopTest>& loop_tests() { return loop_tests_; }

  /* Switches off every data trace whose events go to `dxb_chan`. */
  void drop_traces(uint8_t dxb_chan);

  /* Messages of the DXB link, as GET_ADAPTER_STATE reports them: the commands executed
   * and the messages the service sent. */
  void count_a2h() { a2h_count_++; }
  uint32_t h2a_count() const { return h2a_count_; }
  uint32_t a2h_count() const { return a2h_count_; }

 private:
  int trace_get(uint16_t object, uint32_t index, std::span<const uint8_t> prefix, uint32_t length,
                MgmtBytes* reply);
  int trace_set(uint16_t object, uint32_t index, std::span<const uint8_t> selection,
                uint8_t dxb_chan, double now);

  const MgmtBoardModel& board_;
  SerialPortSource* serial_ports_ = nullptr;
  std::map<uint64_t, MgmtBytes> records_;
  std::map<uint64_t, MgmtBytes> selections_;  // trace selections, all but the data traces
  std::map<uint64_t, MgmtDataTrace> data_traces_;
  std::map<uint32_t, MgmtLoopTest> loop_tests_;
  uint32_t h2a_count_ = 0;
  uint32_t a2h_count_ = 0;
};

/* Key of a record or trace: object code and line or channel. */
constexpr uint64_t mgmt_key(uint16_t object, uint32_t index)
{
  return uint64_t(object) << 32 | index;
}

}  // namespace vka
