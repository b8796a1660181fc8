/*
 * The table of management objects (see mgmt_model_objects.h) and the values each record
 * starts with, which depend on the record and on the line or channel it describes.
 */
#include "mgmt_model_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapter_types.h"
#include "country_table.h"
#include "mgmt_errors.h"
#include "mgmt_model_bytes.h"
#include "mgmt_model_composed.h"
#include "mgmt_model_serial.h"
#include "mgmt_model_set_rules.h"

namespace vka {

namespace {

// The families are bits, so a row of the object table can admit several with one mask. execute()
// tests that mask against the board's family and answers WRONG_BOARD_TYPE when no bit is shared.
constexpr uint8_t kFamilyPri = kFamilyE1 | kFamilyT1;
constexpr uint8_t kFamilyIsdn = kFamilyPri | kFamilyBri;
// Calls exist on every family but the serial one.
constexpr uint8_t kFamilyCalls = kFamilyIsdn | kFamilyModem;
constexpr uint8_t kFamilyAll = kFamilyIsdn | kFamilyModem | kFamilySerial;

/* ---- how a record starts ---- */

/* A text field: the text cut to leave room for its NUL, padded with NULs. */
template <size_t N>
void text(dxb_uint8 (&dst)[N], const char* s)
{
  // At most N - 1 characters are kept, so the padding below writes at least one NUL even when the
  // text is too long.
  size_t n = std::min(std::strlen(s), N - 1);
  std::memcpy(dst, s, n);
  std::memset(dst + n, 0, N - n);
}

/* A text field: `head` followed by the number `n` in decimal. */
template <size_t N>
void text_n(dxb_uint8 (&dst)[N], const char* head, uint32_t n)
{
  // The buffer is larger than the field, and snprintf cuts what still does not fit; text() then
  // cuts to the field's own size. "CALLER " with 3 gives "CALLER 3".
  char s[N + 16];
  std::snprintf(s, sizeof s, "%s%u", head, n);
  text(dst, s);
}

/*
 * Gives every scalar of a record a value of its own: the k-th u32 of the record (nested
 * records included) is base + k, the bytes of a byte array count up from a value of their
 * own. Explicit values of the enumerated fields are set on top by the record's filler.
 */
void fill_distinct(const mgmt_record_desc& desc, uint32_t base, uint8_t* p, uint32_t& k)
{
  // k is passed by reference through the nested calls, so numbering runs on across records and
  // never restarts inside one.
  for (const mgmt_field_desc& f : desc) {
    for (uint32_t e = 0; e < f.count; e++) {
      // For an array, size covers all elements, so size / count is the step from one element to
      // the next.
      uint8_t* at = p + f.offset + e * (f.size / f.count);
      switch (f.kind) {
        case mgmt_field_kind::u32:
        case mgmt_field_kind::u32s: {
          // Copied bytewise because the record is handled as raw bytes here.
          uint32_t v = base + k++;
          std::memcpy(at, &v, sizeof v);
          break;
        }
        // Only the low 8 bits are kept, so byte values repeat after 256 steps.
        case mgmt_field_kind::u8:
          *at = uint8_t(base + k++);
          break;
        // Both k and e advance with each byte, so neighbours differ by 2: with base 1001 and k at
        // 0 the bytes are 233, 235, 237.
        case mgmt_field_kind::bytes:
          *at = uint8_t(base + k++ + e);
          break;
        case mgmt_field_kind::record:
        case mgmt_field_kind::records:
          // The base stays the same for each nested record; the shared k alone keeps the values of
          // array elements apart.
          fill_distinct(*f.nested, base, at, k);
          break;
      }
    }
  }
}

/* Distinct values for every field, then the record's own filler. */
template <class T, void (*Fill)(T&, const MgmtBoardModel&, uint32_t)>
void init_as(const MgmtBoardModel& b, uint16_t object, uint32_t index, std::span<uint8_t> rec)
{
  T r{};
  uint32_t k = 0;
  // Object 2 at index 3 starts at 2000 + 120 + 1 = 2121. Indexes lie 40 apart, so neighbouring
  // records of one object share no u32 value while they hold at most 40 scalars.
  fill_distinct(mgmt_record<T>::desc, 1000 * object + 40 * index + 1,
                reinterpret_cast<uint8_t*>(&r), k);
  // Must follow fill_distinct, which would otherwise overwrite the filler's values. A field the
  // filler does not set keeps its distinct number.
  Fill(r, b, index);
  store(rec, r);
}

// The empty filler, for records whose fields all keep the numbers from fill_distinct.
template <class T>
void counters(T&, const MgmtBoardModel&, uint32_t)
{
}

/* An opaque block: bytes counting up from a value of the object and index. */
void init_bytes(const MgmtBoardModel&, uint16_t object, uint32_t index, std::span<uint8_t> rec)
{
  // The sum is cut to 8 bits, so a block longer than 256 bytes repeats. The next index starts 7
  // higher.
  for (size_t i = 0; i < rec.size(); i++)
    rec[i] = uint8_t(object + 7 * index + i);
}

/* ---- the records' own values ---- */

bool is_e1(const MgmtBoardModel& b)
{
  return b.family == kFamilyE1;
}

/* Number within its line of flat channel `c`, from 1. */
uint32_t line_channel(const MgmtBoardModel& b, uint32_t c)
{
  // Flat channels count from 0 across all lines. With 30 per line, channel 29 is number 30 of the
  // first line and channel 30 is number 1 of the second.
  return c % b.channels_per_port + 1;
}

void adapter_info(adapter_info_t& r, const MgmtBoardModel& b, uint32_t)
{
  r.board_type = b.board_type;
  r.port_count = b.ports;
  r.channels_per_port = b.channels_per_port;
  // 4 MiB, doubled to 8 MiB for E1 and T1 boards.
  r.memory_size = 0x400000u << (b.family == kFamilyE1 || b.family == kFamilyT1 ? 1 : 0);
  // The version is four ASCII characters packed with the first in the highest byte.
  r.fep_version = 0x31303041;  // "1.00A"
  r.csc_version = 0x32313042;  // "2.10B"
  r.pump_version = 0x0304005A;
  r.main_board_revision = 3;
  text(r.main_board_serial, "VK4711-0042");
  // Boards with more than one line report a daughter card; the others give revision 0 and an empty
  // serial number.
  r.daughter_card_revision = b.ports > 1 ? 2 : 0;
  text(r.daughter_card_serial, b.ports > 1 ? "VK4712-0043" : "");
  text(r.part_number, "50001234-B");
}

void nationality(modem_nationality_t& r, const MgmtBoardModel& b, uint32_t)
{
  // The default country is the last code of the board's list, or 0 for a board without a list. A
  // list that exists must hold at least one code, since count - 1 is used as the index.
  const board_cc_list* list = board_cc_find(b.board_type);
  r.country_code = list != nullptr ? list->codes[list->count - 1] : 0;
}

void protocol_version(mgmt_protocol_version_t& r, const MgmtBoardModel&, uint32_t)
{
  r.version = MGMT_PROTOCOL_VERSION_VALUE;
}

void ds1_config(ds1_config_t& r, const MgmtBoardModel& b, uint32_t port)
{
  // Coding, framing and signalling are chosen together by family, so a default line is
  // consistently E1 or T1.
  r.coding = is_e1(b) ? LINE_CODE_HDB3 : LINE_CODE_B8ZS;
  r.framing = is_e1(b) ? FRAME_CEPT_CRC4 : FRAME_ESF;
  r.if_type = SHORT_HAUL;
  r.long_haul_lbo = LBO_07_5_DB;
  r.short_haul_len = SH_133_266;
  r.signalling = is_e1(b) ? PRI_ETSI : PRI_NI2;
  r.wink_digits = 4;
  // Only the first line uses loop timing; a second one runs on local timing.
  r.clocking = port == 1 ? TIMING_LOOP : TIMING_LOCAL;
  r.jitter_atten = JITTER_AUTO;
  r.eq_gain_limit = EGL_HIGH;
  // Two neighbouring bits that move with the line: port 1 gives 0x0C, port 2 gives 0x30.
  r.leased_mask = 0x3u << (2 * port);
  r.nfas_master_port = NFAS_NONE;
  r.nfas_interface_id = 10 + port;
}

void ds1_ext_config(ds1_ext_config_t& r, const MgmtBoardModel&, uint32_t)
{
  r.tx_special = DS1_TX_NORMAL;
  r.auto_config = DS1_AUTOCONFIG_ON;
  r.loopback = DS1_NO_LOOP;
}

void ds1_status(ds1_status_t& r, const MgmtBoardModel&, uint32_t port)
{
  // Port 1 reports no alarm and port 2 a yellow one, so a two-line board shows both states.
  r.rx_special = port == 1 ? 0 : DS1_CREBIT;
  r.alarm = port == 1 ? DS1_NO_ALARM : DS1_YELLOW_ALARM;
  r.loopback = DS1_NO_LOOP;
}

void ct1_sig(ds1_ct1_sig_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  // Bits depend on the number within the line, so both lines look alike. Channel 1 gives 0x0F,
  // 0x0A and state 2; channel 2 gives 0x05, 0x00 and state 3; channel 3 is back at state 1.
  uint32_t n = line_channel(b, c);
  r.tx_signal_bits = uint8_t(n % 2 ? 0x0F : 0x05);
  r.rx_signal_bits = uint8_t(n % 2 ? 0x0A : 0x00);
  r.state = uint8_t(1 + n % 3);
  r.pad = 0;
}

void bri_config(bri_config_t& r, const MgmtBoardModel& b, uint32_t port)
{
  bool u = b.board_type == ADAPTER_QBY_U;
  r.switch_type = u ? BRI_NI1 : BRI_ETSI;
  r.auto_spid = u ? BRI_AUTOSPID_ON : BRI_AUTOSPID_OFF;
  r.leased_mask = 0;
  // Clears the numbers left by fill_distinct. Without this a board other than the U type, which
  // gets no SPID below, would report leftover bytes as one.
  std::memset(r.directory, 0, sizeof r.directory);
  for (uint32_t d = 0; d < 2; d++) {
    // Port 2 with d = 1 gives 10 * 2 + 1 = 21, so the number is "5550121".
    text_n(r.directory[d].number, "55501", 10 * port + d);
    text(r.directory[d].sub_address, d == 0 ? "12" : "");
    // For port 1 the first SPID ends in 100000 + 0 + 101, giving "0155501100101"; the second ends
    // in 110101.
    if (u)  // SPIDs belong to the U interface's switches
      text_n(r.directory[d].spid, "0155501", 100000 * port + 10000 * d + 101);
  }
  r.dir_count = 2;
  r.msn = u ? BRI_MSN_OFF : BRI_MSN_ON;
  r.autoalert = BRI_AUTOALERT_ON;
}

void bri_status(bri_status_t& r, const MgmtBoardModel&, uint32_t port)
{
  r.power = BRI_POWER_ON;
  r.activation_state = BRI_ACT_F7;
  r.rx_info_state = BRI_INFO_4;
  r.tx_info_state = BRI_INFO_3;
  r.spid_count = 2;
  r.spid_state[0] = BRI_SPID_RECV_INFO;
  // On odd ports the second SPID is idle; on even ports both have received their information.
  r.spid_state[1] = port % 2 ? BRI_SPID_IDLE : BRI_SPID_RECV_INFO;
}

void call_status(call_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  uint32_t n = line_channel(b, c);
  // Of each four flat channels the second is inbound, the third outbound and the other two
  // neutral. compose_all_calls skips the neutral ones, so these defaults decide what a line's call
  // list starts with.
  r.call_state = c % 4 == 1 ? CALL_INBOUND : c % 4 == 2 ? CALL_OUTBOUND : CALL_NEUTRAL;
  r.call_type = b.family == kFamilyModem ? CALL_MODEM : CALL_BCHAN;
  r.index = c;
  // Channel 15 stays at timeslot 15, while 16 moves to 17 and 30 to 31.
  r.timeslot = is_e1(b) && n >= 16 ? n + 1 : n;  // E1 timeslot 16 carries the D channel
}

void modem_config(modem_config_t& r, const MgmtBoardModel&, uint32_t c)
{
  // Gives 2, 3 or 4 rings, repeating every three channels.
  r.answer_rings = 2 + c % 3;
  r.clid_enable = MODEM_CLID_ON;
  r.max_rate = 56000;
  r.min_rate = 2400;
  // Hangup and reset are zeroed explicitly, because fill_distinct has left non-zero numbers in
  // them.
  r.hangup = 0;
  r.reset = 0;
}

void modem_status(modem_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  // Odd channels have an inbound call and even ones are idle; the modulation below follows the
  // same split.
  r.mode = c % 2 ? MODEM_INBOUND : MODEM_IDLE;
  r.dte_tx_rate = 115200;
  r.dte_rx_rate = 57600;
  // Turns the flat index back into a line number from 1. With one channel per line, as on the
  // modem boards, this is c + 1.
  r.port = c / b.channels_per_port + 1;
  r.index = c;
  // The four line rates differ from each other and from the two DTE rates, so a mixed-up field is
  // visible in the reply.
  r.initial_tx_rate = 33600;
  r.initial_rx_rate = 31200;
  r.current_tx_rate = 28800;
  r.current_rx_rate = 26400;
  r.modulation = c % 2 ? MODEM_V90 : MODEM_V34;
  r.compression = MODEM_V42BIS;
  r.error_correction = MODEM_LAPM;
  r.page_number = 0;
  r.last_disconnect = MODEM_REASON_OMC_NORMAL_REMOTE;
  text_n(r.clid, "CALLER ", c);
  text_n(r.local_dn, "555020", c);
  text_n(r.remote_dn, "555990", c);
}

void modem_ext_config(modem_ext_config_t& r, const MgmtBoardModel&, uint32_t c)
{
  r.busy_out = BUSY_OUT_DISABLE;
  r.leased_line = MODEM_SWITCHED;
  // The levels rise with the channel but stay 3 apart: channel 0 has 12 and 9, channel 7 has 19
  // and 16.
  r.audio_level_tx = 12 + c;
  r.audio_level_rx = 9 + c;
}

void dchan_ext_config(dchan_ext_config_t& r, const MgmtBoardModel&, uint32_t)
{
  r.mode = DCHAN_NORMAL;
  r.address_type = DCHAN_ADDRESS_TYPE_NATIONAL;
  r.numbering_plan = DCHAN_NUMBERING_PLAN_ISDN;
  r.subaddress_type = DCHAN_SUBADDRESS_TYPE_USER;
}

void dchan_config(dchan_config_t& r, const MgmtBoardModel&, uint32_t port)
{
  // Only the first line starts with the automatic acknowledgement on.
  r.auto_setup_ack = port == 1 ? DCHAN_AUTOSETUPACK_ON : DCHAN_AUTOSETUPACK_OFF;
}

void dchan_ext_status(dchan_ext_status_t& r, const MgmtBoardModel& b, uint32_t)
{
  // A BRI line reports two TEIs, the second merely assigned; other lines report one, and the
  // second state is off to match the count.
  r.tei_count = b.family == kFamilyBri ? 2 : 1;
  r.tei_state[0] = DCHAN_MULTIFRAME_EST;
  r.tei_state[1] = b.family == kFamilyBri ? DCHAN_TEI_ASSIGNED : DCHAN_TEI_OFF;
}

void bchan_status(bchan_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  // The same c % 4 pattern as in call_status, so the two records agree on which channels start
  // with a call and in which direction. Change them together.
  r.mode = c % 4 == 1 ? BCHAN_INBOUND : c % 4 == 2 ? BCHAN_OUTBOUND : BCHAN_IDLE;
  r.dte_tx_rate = 64000;
  r.dte_rx_rate = 56000;
  // On a board with 30 channels per line, channel 29 is on port 1 and channel 30 on port 2.
  r.port = c / b.channels_per_port + 1;
  r.index = c;
  r.channel_rate = 64000;
  r.compression = BCHAN_NO_COMP;
  text_n(r.local_dn, "555030", c);
  text_n(r.remote_dn, "555880", c);
}

void bchan_ext_config(bchan_ext_config_t& r, const MgmtBoardModel&, uint32_t)
{
  r.hangup = 0;
  r.cause_code = 16;  // normal call clearing
}

void serial_config(serial_config_t& r, const MgmtBoardModel&, uint32_t c)
{
  // Steps through three consecutive port type constants from RS422, so it depends on their
  // numbering.
  r.port_type = SERIAL_PORTTYPE_RS422 + c % 3;
  r.clock_source = SERIAL_CLOCKSOURCE_INT;
  r.alt_pin = c % 2 ? SERIAL_ALTPIN_ON : SERIAL_ALTPIN_OFF;
}

void serial_status(serial_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  r.port_state = SERIAL_ACTIVE;
  r.frame_mode = b.family == kFamilySerial ? SERIAL_FRAME_NONE : SERIAL_FRAME_ASYNC_PPP;
  // RTS is the one input flow control that is enabled and asserted; the output side below does the
  // same with CTS.
  for (uint32_t i = 0; i < SERIAL_IN_FLOW_MAX; i++) {
    r.in_flow_type[i] =
        uint8_t(i == SERIAL_IN_FLOW_RTS_INDEX ? SERIAL_FLOW_ENABLED : SERIAL_FLOW_DISABLED);
    r.in_flow_state[i] =
        uint8_t(i == SERIAL_IN_FLOW_RTS_INDEX ? SERIAL_FLOW_ASSERTED : SERIAL_FLOW_DEASSERTED);
  }
  for (uint32_t i = 0; i < SERIAL_OUT_FLOW_MAX; i++) {
    r.out_flow_type[i] =
        uint8_t(i == SERIAL_OUT_FLOW_CTS_INDEX ? SERIAL_FLOW_ENABLED : SERIAL_FLOW_DISABLED);
    r.out_flow_state[i] =
        uint8_t(i == SERIAL_OUT_FLOW_CTS_INDEX ? SERIAL_FLOW_ASSERTED : SERIAL_FLOW_DEASSERTED);
  }
  // Asserts the signals numbered up to DSR, plus DCD. The comparison depends on the order of the
  // SERIAL_SIGNAL constants, so renumbering them changes the defaults.
  for (uint32_t i = 0; i < SERIAL_SIGNAL_MAX; i++)
    r.mdm_sig_state[i] =
        uint8_t(i <= SERIAL_SIGNAL_DSR || i == SERIAL_SIGNAL_DCD ? SERIAL_SIGNAL_ASSERTED
                                                                 : SERIAL_SIGNAL_DEASSERTED);
  // Doubles with each channel and starts over after three: 38400, 76800, 153600 in, and 9600,
  // 19200, 38400 out. The input rate is therefore four times the output rate on every channel.
  r.in_speed = 38400u << (c % 3);
  r.out_speed = 9600u << (c % 3);
  r.autobaud = SERIAL_AUTOBAUD_DISABLED;
  r.data_bits = SERIAL_DATABITS_7;
  r.stop_bits = SERIAL_STOPBITS_2;
  r.parity = SERIAL_PARITY_EVEN;
}

void serial_ext_config(serial_ext_config_t& r, const MgmtBoardModel&, uint32_t)
{
  // These fields need explicit zeros, since fill_distinct gives each of them a non-zero start.
  r.unpause_rx = 0;
  r.unpause_tx = 0;
  r.reset = 0;
}

void serial_channel_test(serial_channel_test_t& r, const MgmtBoardModel&, uint32_t c)
{
  // Channel 5 starts with fail 5 and good 105. The row's compose hook, count_loop_rounds, is
  // handed this record again at each read.
  r.mode = 0;
  r.fail = c;
  r.good = 100 + c;
}

/* ---- the objects ---- */

using Kind = MgmtObjectKind;
using P = mgmt_prefix;
// The data trace objects have no stored record to start, hence no init; their size is that of one
// u32.
constexpr uint32_t kTraceOn = sizeof(dxb_uint32);
// Its size comes from the driver's command table while compiling. The object table is constexpr,
// so removing this code from the driver's table breaks the build instead of leaving a null pointer
// at run time.
constexpr uint16_t kAdapterRecord = 0x100;  // the unnamed adapter-level record

/* Every object a code of the driver's table names:
 * object, kind, address prefix, families, size, init, compose, SET rule. */
constexpr MgmtObject kObjects[] = {
    {ADAPTER_INFO, Kind::record, P::none, kFamilyAll, sizeof(adapter_info_t),
     init_as<adapter_info_t, adapter_info>, nullptr, nullptr},
    {ADAPTER_STATE, Kind::composed, P::none, kFamilyAll, sizeof(adapter_state_t), nullptr,
     compose_adapter_state, nullptr},
    {MODEM_NATIONALITY, Kind::record, P::none, kFamilyAll, sizeof(modem_nationality_t),
     init_as<modem_nationality_t, nationality>, nullptr, set_nationality},
    {MGMT_PROTOCOL_VERSION, Kind::record, P::none, kFamilyAll, sizeof(mgmt_protocol_version_t),
     init_as<mgmt_protocol_version_t, protocol_version>, nullptr, nullptr},
    {ADAPTER_EXT_INFO, Kind::record, P::none, kFamilyAll, sizeof(adapter_ext_info_t),
     init_as<adapter_ext_info_t, counters>, nullptr, nullptr},
    {ADAPTER_EXT_STATE, Kind::record, P::none, kFamilyAll, sizeof(adapter_ext_state_t),
     init_as<adapter_ext_state_t, counters>, nullptr, nullptr},
    {kAdapterRecord, Kind::record, P::none, kFamilyAll, vkdxb_ioctl_find(kAdapterRecord)->rsp_len,
     init_bytes, nullptr, nullptr},
    {DS1_CONFIG, Kind::record, P::port, kFamilyPri, sizeof(ds1_config_t),
     init_as<ds1_config_t, ds1_config>, nullptr, set_ds1_config},
    {DS1_EXT_CONFIG, Kind::record, P::port, kFamilyPri, sizeof(ds1_ext_config_t),
     init_as<ds1_ext_config_t, ds1_ext_config>, nullptr, set_ds1_ext_config},
    {DS1_STATUS, Kind::record, P::port, kFamilyPri, sizeof(ds1_status_t),
     init_as<ds1_status_t, ds1_status>, nullptr, nullptr},
    {DS1_EXT_STATUS, Kind::record, P::port, kFamilyPri, sizeof(ds1_ext_status_t),
     init_as<ds1_ext_status_t, counters>, nullptr, nullptr},
    {DS1_CT1_SIG_STATUS, Kind::record, P::port_channel, kFamilyT1, sizeof(ds1_ct1_sig_status_t),
     init_as<ds1_ct1_sig_status_t, ct1_sig>, nullptr, nullptr},
    {DS1_ALL_CT1_SIG_STATUS, Kind::composed, P::port, kFamilyT1, sizeof(ds1_all_ct1_sig_status_t),
     nullptr, compose_all_ct1, nullptr},
    {BRI_CONFIG, Kind::record, P::port, kFamilyBri, sizeof(bri_config_t),
     init_as<bri_config_t, bri_config>, nullptr, set_bri_config},
    {BRI_STATUS, Kind::record, P::port, kFamilyBri, sizeof(bri_status_t),
     init_as<bri_status_t, bri_status>, nullptr, nullptr},
    {CALL_STATUS, Kind::record, P::port_channel, kFamilyCalls, sizeof(call_status_t),
     init_as<call_status_t, call_status>, nullptr, nullptr},
    {ALL_CALL_STATUS, Kind::composed, P::port, kFamilyCalls, sizeof(all_call_status_t), nullptr,
     compose_all_calls, nullptr},
    {MODEM_CONFIG, Kind::record, P::channel, kFamilyModem, sizeof(modem_config_t),
     init_as<modem_config_t, modem_config>, nullptr, set_modem_config},
    {MODEM_STATUS, Kind::record, P::channel, kFamilyModem, sizeof(modem_status_t),
     init_as<modem_status_t, modem_status>, nullptr, nullptr},
    {MODEM_EXT_CONFIG, Kind::record, P::channel, kFamilyModem, sizeof(modem_ext_config_t),
     init_as<modem_ext_config_t, modem_ext_config>, nullptr, nullptr},
    {MODEM_EXT_STATUS, Kind::record, P::channel, kFamilyModem, sizeof(modem_ext_status_t),
     init_as<modem_ext_status_t, counters>, nullptr, nullptr},
    {DCHAN_EXT_CONFIG, Kind::record, P::port, kFamilyIsdn, sizeof(dchan_ext_config_t),
     init_as<dchan_ext_config_t, dchan_ext_config>, nullptr, nullptr},
    {DCHAN_EXT_STATUS, Kind::record, P::port, kFamilyIsdn, sizeof(dchan_ext_status_t),
     init_as<dchan_ext_status_t, dchan_ext_status>, nullptr, nullptr},
    {DCHAN_RXTX_DATA, Kind::data_trace, P::port, kFamilyIsdn, kTraceOn, nullptr, nullptr, nullptr},
    {DCHAN_CONFIG, Kind::record, P::port, kFamilyIsdn, sizeof(dchan_config_t),
     init_as<dchan_config_t, dchan_config>, nullptr, nullptr},
    {BCHAN_STATUS, Kind::record, P::channel, kFamilyIsdn, sizeof(bchan_status_t),
     init_as<bchan_status_t, bchan_status>, nullptr, nullptr},
    {BCHAN_EXT_CONFIG, Kind::record, P::channel, kFamilyIsdn, sizeof(bchan_ext_config_t),
     init_as<bchan_ext_config_t, bchan_ext_config>, nullptr, set_bchan_ext_config},
    {BCHAN_EXT_STATUS, Kind::record, P::channel, kFamilyIsdn, sizeof(bchan_ext_status_t),
     init_as<bchan_ext_status_t, counters>, nullptr, nullptr},
    {BCHAN_TX_DATA, Kind::data_trace, P::channel, kFamilyIsdn, kTraceOn, nullptr, nullptr, nullptr},
    {BCHAN_RX_DATA, Kind::data_trace, P::channel, kFamilyIsdn, kTraceOn, nullptr, nullptr, nullptr},
    {BCHAN_RXTX_DATA, Kind::data_trace, P::channel, kFamilyIsdn, kTraceOn, nullptr, nullptr,
     nullptr},
    {SERIAL_STATUS, Kind::record, P::channel, kFamilyAll, sizeof(serial_status_t),
     init_as<serial_status_t, serial_status>, compose_serial_status, nullptr},
    {SERIAL_EXT_CONFIG, Kind::record, P::channel, kFamilyAll, sizeof(serial_ext_config_t),
     init_as<serial_ext_config_t, serial_ext_config>, nullptr, nullptr},
    {SERIAL_EXT_STATUS, Kind::record, P::channel, kFamilyAll, sizeof(serial_ext_status_t),
     init_as<serial_ext_status_t, counters>, compose_serial_counts, nullptr},
    {SERIAL_TX_DATA, Kind::data_trace, P::channel, kFamilyAll, kTraceOn, nullptr, nullptr, nullptr},
    {SERIAL_RX_DATA, Kind::data_trace, P::channel, kFamilyAll, kTraceOn, nullptr, nullptr, nullptr},
    {SERIAL_CONFIG, Kind::record, P::channel, kFamilyAll, sizeof(serial_config_t),
     init_as<serial_config_t, serial_config>, nullptr, nullptr},
    {SERIAL_RXTX_DATA, Kind::data_trace, P::channel, kFamilyAll, kTraceOn, nullptr, nullptr,
     nullptr},
    {BLACKBOX_DATA_TRC, Kind::selection, P::none, kFamilyAll, sizeof(set_blackbox_data_trc_t),
     nullptr, nullptr, nullptr},
    {SERIAL_DXB_CONFIG, Kind::record, P::channel, kFamilyAll, sizeof(serial_dxb_config_t),
     init_as<serial_dxb_config_t, counters>, nullptr, nullptr},
    {SERIAL_CHANNEL_MODE, Kind::record, P::channel, kFamilyAll, sizeof(serial_channel_test_t),
     init_as<serial_channel_test_t, serial_channel_test>, count_loop_rounds, set_channel_mode},
};

}  // namespace

// Gives null for an object without a row. execute() checks for that before it goes on, whereas
// record() and read() use the row at once, so their callers must pass a known object.
const MgmtObject* find_mgmt_object(uint16_t object)
{
  return vk_find(kObjects, [object](const MgmtObject& r) { return r.object == object; });
}

// Turns the address at the front of a request into the flat index that keys the records. Ports
// count from 1 and flat channels from 0. The index may be written even when the address is
// rejected, so use it only after MGMT_OK.
int mgmt_address(const MgmtBoardModel& b, mgmt_prefix prefix, std::span<const uint8_t> req,
                 uint32_t* index)
{
  // An object without an address may come with an empty request, so nothing is read for it. For
  // the other prefixes the caller must have checked the length, as get32 does not.
  uint32_t first = prefix == P::none ? 0 : get32(req, 0);
  switch (prefix) {
    case P::none:
      *index = 0;
      return MGMT_OK;
    case P::port:
      *index = first;
      // The port number itself becomes the index, so records of a line are keyed from 1 and the
      // fillers receive that number as their port.
      return first >= 1 && first <= b.ports ? MGMT_OK : BAD_DEVICE;
    case P::channel:
      *index = first;
      return first < b.channels() ? MGMT_OK : BAD_DEVICE;
    // Two words, the line and the channel within it, both from 1. Each is checked before the
    // subtraction below, since a 0 would wrap around. With 30 channels per line, port 2 and
    // channel 1 give flat index 30.
    case P::port_channel: {
      uint32_t n = get32(req, 4);
      if (first < 1 || first > b.ports || n < 1 || n > b.channels_per_port)
        return BAD_DEVICE;
      *index = (first - 1) * b.channels_per_port + (n - 1);
      return MGMT_OK;
    }
  }
  // Reached only by a prefix value outside the four cases, which is refused like a bad address.
  return BAD_DEVICE;
}

}  // namespace vka
