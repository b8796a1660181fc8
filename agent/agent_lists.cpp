/*
 * The appended lists of commands 101 to 104 (see agent_lists.h).
 */
#include "agent_lists.h"

#include <cstdio>
#include <cstring>

#include "mgmt_calls.h"
#include "mgmt_constants.h"

namespace {

using ul = unsigned long;

// Copies the record out of the raw bytes rather than casting the pointer, so info needs no
// particular alignment. It must hold at least sizeof(adapter_info_t) bytes.
adapter_info_t info_of(const unsigned char *info)
{
  adapter_info_t a;
  std::memcpy(&a, info, sizeof a);
  return a;
}

/* Call states 4 to 6 are busied-out forms of 1 to 3. */
struct call_state {
  dxb_uint32 state;
  dxb_uint32 busy_out;
};

// State 5, for example, becomes state 2 with busy_out 3. Every value outside 4 to 6, 0 included,
// passes through unchanged with busy_out 0.
call_state split_state(dxb_uint32 s)
{
  switch (s) {
  case 4:
    return {1, 2};
  case 5:
    return {2, 3};
  case 6:
    return {3, 3};
  default:
    return {s, 0};
  }
}

/* What the detailed form adds for a call: from its B channel or modem. */
struct call_detail {
  dxb_uint32 connect_time;
  dxb_uint32 rx_rate;
  dxb_uint32 tx_rate;
  dxb_uint32 rx_bytes;
  dxb_uint32 tx_bytes;
  dxb_uint32 errors;
};

// Compared with the split state, while the two constants below are compared with the call type, so
// the shared value 1 does not clash.
constexpr dxb_uint32 CALL_IDLE = 1;
constexpr dxb_uint32 CALL_B_CHANNEL = 1;
constexpr dxb_uint32 CALL_MODEM = 2;

// Both records start zeroed before the calls fill them, and their results are not checked. A B
// channel has a single rate, which is given for both directions; a type that is neither B channel
// nor modem yields all zeros.
call_detail detail_of(int adapter, dxb_uint32 type, dxb_uint32 index)
{
  if (type == CALL_B_CHANNEL) {
    bchan_status_t s{};
    bchan_ext_status_t e{};
    GetBChannelStatus(adapter, index, &s);
    GetBChannelExtendedStatus(adapter, index, &e);
    return {s.connect_time,  s.channel_rate,  s.channel_rate,
            e.hdlc.rx_bytes, e.hdlc.tx_bytes, e.hdlc.rx_crc_errors};
  }
  if (type == CALL_MODEM) {
    modem_status_t s{};
    modem_ext_status_t e{};
    GetModemStatus(adapter, index, &s);
    GetModemExtendedStatus(adapter, index, &e);
    return {s.connect_time,  s.current_rx_rate, s.current_tx_rate,
            e.rx_data_bytes, e.tx_data_bytes,   e.rx_data_frame_errors};
  }
  return {};
}

void channel_list(const agent_target &t, const unsigned char *info, element_text &text,
                  bool detailed)
{
  const adapter_info_t a = info_of(info);
  const int adapter = static_cast<int>(t.adapter);
  /* The element's name goes out with its first value, so that a cut text
	 * never ends in a bare name. */
  const char *lead = "CHANNEL_INFO=";
  // Testing cut() in both loops ends the walk early, so no further management calls are made for
  // entries that could not be written.
  for (dxb_uint32 p = 1; p <= a.port_count && !text.cut(); ++p) {
    all_call_status_t calls{};
    GetAllCallStatus(adapter, p, &calls);
    // The count comes from the fetched record, so MGMT_CALLS_MAX bounds the index into
    // calls.status as well.
    for (dxb_uint32 j = 0; j < calls.count && j < MGMT_CALLS_MAX && !text.cut(); ++j) {
      const call_status_t &c = calls.status[j];
      const call_state s = split_state(c.call_state);
      // The test uses the split state, so a raw state of 4, which splits to 1, counts as idle too
      // and costs no detail calls.
      const call_detail d = detailed && s.state != CALL_IDLE
                                ? detail_of(adapter, c.call_type, c.index)
                                : call_detail{};
      text.piece("%s%s\"%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu,%lu\"", lead,
                 p == 1 && j == 0 ? "" : ",", ul(p), ul(j + 1), ul(s.state), ul(c.call_type),
                 ul(c.index), ul(d.connect_time), ul(d.rx_rate), ul(s.busy_out), ul(d.tx_rate),
                 ul(d.rx_bytes), ul(d.tx_bytes), ul(d.errors));
      lead = "";
    }
    if (calls.count != a.channels_per_port) {
      text.piece("%s,\"%lu,%lu,0,0,0,0,0,0,0,0,0,0\"", lead, ul(p), ul(calls.count) + 1);
      lead = "";
    }
  }
  // If no entry was written, lead still holds the name, so the element goes out empty. The blank
  // separates it from whatever is appended next.
  text.piece("%s ", lead);
}

/* The flow state of a flow-control kind that is enabled, else 0. */
unsigned flow(const dxb_uint8 *type, const dxb_uint8 *state, int i)
{
  return type[i] == SERIAL_FLOW_ENABLED ? state[i] : 0;
}

// Only the lowest bit decides: a mode of 3 selects the test calls, a mode of 2 the normal ones.
constexpr dxb_uint32 TEST_MODE_BIT = 0x01;

/* Writes one channel's entry after lead (the element's name, or a comma). */
using serial_entry = void (*)(int adapter, dxb_uint32 channel, const char *lead,
                              element_text &text);

// The mode is fetched before the status because it decides which status call is made. A mode left
// at zero selects the normal status.
void summary_entry(int adapter, dxb_uint32 c, const char *lead, element_text &text)
{
  serial_ext_status_t ext{};
  serial_channel_test_t mode{};
  serial_status_t st{};
  GetSerialExtendedStatus(adapter, c, &ext);
  GetSerialTestChannelMode(adapter, c, &mode);
  if (mode.mode & TEST_MODE_BIT)
    GetSerialTestStatus(adapter, c, &st);
  else
    GetSerialStatus(adapter, c, &st);
  const dxb_uint8 *sig = st.mdm_sig_state;
  // Flow kind 0 follows the signals, but kinds 1 and 2 come at the end, after the mode. Readers
  // depend on position, so keep the order.
  text.piece(
      "%s\"%lu,%lu,%lu,%u,%u,%u,%u,%u,%u,%u,%lu,%lu,%lu,%lu,%u,%u,%u,%u\"", lead, ul(st.port_state),
      ul(ext.tx_bytes), ul(ext.rx_bytes), sig[SERIAL_SIGNAL_RTS], sig[SERIAL_SIGNAL_CTS],
      sig[SERIAL_SIGNAL_DTR], sig[SERIAL_SIGNAL_DSR], sig[SERIAL_SIGNAL_DCD],
      flow(st.in_flow_type, st.in_flow_state, 0), flow(st.out_flow_type, st.out_flow_state, 0),
      ul(ext.parity_errs), ul(ext.overrun_errs), ul(ext.framing_errs), ul(mode.mode),
      flow(st.in_flow_type, st.in_flow_state, 1), flow(st.in_flow_type, st.in_flow_state, 2),
      flow(st.out_flow_type, st.out_flow_state, 1), flow(st.out_flow_type, st.out_flow_state, 2));
}

// Unlike the summary, this gives the raw flow types instead of the flow states, and in test mode
// it takes the configuration from the test call as well.
void detail_entry(int adapter, dxb_uint32 c, const char *lead, element_text &text)
{
  serial_channel_test_t mode{};
  serial_status_t st{};
  serial_config_t cfg{};
  GetSerialTestChannelMode(adapter, c, &mode);
  if (mode.mode & TEST_MODE_BIT) {
    GetSerialTestStatus(adapter, c, &st);
    GetSerialTestConfiguration(adapter, c, &cfg);
  } else {
    GetSerialStatus(adapter, c, &st);
    GetSerialConfiguration(adapter, c, &cfg);
  }
  text.piece("%s\"%lu,%lu,%lu,%lu,%lu,%u,%u,%u,%u,%u,%u\"", lead, ul(st.in_speed), ul(st.data_bits),
             ul(st.parity), ul(st.stop_bits), ul(cfg.alt_pin), st.in_flow_type[0],
             st.in_flow_type[1], st.in_flow_type[2], st.out_flow_type[0], st.out_flow_type[1],
             st.out_flow_type[2]);
}

void serial_list(const agent_target &t, const unsigned char *info, element_text &text,
                 const char *label, serial_entry entry)
{
  const adapter_info_t a = info_of(info);
  // The cast comes before the multiplication, so the product is formed in 64 bits and large counts
  // do not wrap.
  const unsigned long long n = static_cast<unsigned long long>(a.port_count) * a.channels_per_port;
  /* The element's name goes out with its first entry (see channel_list). */
  char lead[64];
  // A 20-digit count with the longer label needs 47 characters and the NUL, so 64 bytes are
  // enough. A longer label has to be checked against this size.
  std::snprintf(lead, sizeof lead, "CHANNEL_COUNT=\"%llu\" %s=", n, label);
  // The channel index is flat across the lines: 2 lines of 24 channels run from 0 to 47.
  for (unsigned long long c = 0; c < n && !text.cut(); ++c)
    entry(static_cast<int>(t.adapter), static_cast<dxb_uint32>(c), c == 0 ? lead : ",", text);
  text.piece("%s ", n == 0 ? lead : "");
}

} // namespace

// Entries have the same twelve values as in the detailed form, with the six that come from
// call_detail left at 0.
void extend_channel_summary(const agent_target &t, const unsigned char *info, element_text &text)
{
  channel_list(t, info, text, false);
}

void extend_channel_details(const agent_target &t, const unsigned char *info, element_text &text)
{
  channel_list(t, info, text, true);
}

void extend_serial_summaries(const agent_target &t, const unsigned char *info, element_text &text)
{
  serial_list(t, info, text, "SUMMARIES", summary_entry);
}

void extend_serial_details(const agent_target &t, const unsigned char *info, element_text &text)
{
  serial_list(t, info, text, "DETAILS", detail_entry);
}
