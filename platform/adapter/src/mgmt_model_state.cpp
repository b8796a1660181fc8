/*
 * The management firmware's adapter model: the models of the maker's boards, the table of
 * management objects (address prefix, families, record size, how a record starts, how a
 * SET changes it), and command execution. Runs with the MGMT service's lock held.
 */
#include "vka/mgmt_model_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapter_types.h"
#include "country_table.h"
#include "mgmt_errors.h"
#include "mgmt_model_serial.h"

namespace vka {

namespace {

// The families are bits, so a table row can name several at once, and execute tests a row's mask
// against the board's own family with a bitwise and. A family missing from the mask gets
// WRONG_BOARD_TYPE.
constexpr uint8_t kFamilyPri = kFamilyE1 | kFamilyT1;
constexpr uint8_t kFamilyIsdn = kFamilyPri | kFamilyBri;
// Serial boards are left out here, so a request for the call records on one of them ends in
// WRONG_BOARD_TYPE, while the kFamilyAll rows still answer.
constexpr uint8_t kFamilyCalls = kFamilyIsdn | kFamilyModem;
constexpr uint8_t kFamilyAll = kFamilyIsdn | kFamilyModem | kFamilySerial;

/* Every board of the maker: PCI device, subsystem, type code, family, lines, channels. */
constexpr MgmtBoardModel kBoards[] = {
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL30_SSID, ADAPTER_VOR30, kFamilyE1, 1, 30},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL60_SSID, ADAPTER_VOR60, kFamilyE1, 2, 30},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL24_SSID, ADAPTER_VOR24, kFamilyT1, 1, 24},
    {VELK_PCIVORHAL_DID, VELK_PCIVORHAL48_SSID, ADAPTER_VOR48, kFamilyT1, 2, 24},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL30_SSID, ADAPTER_VOR30cpci, kFamilyE1, 1, 30},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL60_SSID, ADAPTER_VOR60cpci, kFamilyE1, 2, 30},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL24_SSID, ADAPTER_VOR24cpci, kFamilyT1, 1, 24},
    {VELK_CPCIVORHAL_DID, VELK_CPCIVORHAL48_SSID, ADAPTER_VOR48cpci, kFamilyT1, 2, 24},
    {VELK_QUELBY_DID,     VELK_QUELBYU_SSID,      ADAPTER_QBY_U,     kFamilyBri, 4, 2},
    {VELK_QUELBY_DID,     VELK_QUELBYST_SSID,     ADAPTER_QBY_ST,    kFamilyBri, 4, 2},
    {VELK_TISKAR_DID,     VELK_TISKAR80_SSID,     ADAPTER_TISKAR80,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR40_SSID,     ADAPTER_TISKAR40,  kFamilyModem, 4, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR81_SSID,     ADAPTER_TISKAR81,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR41_SSID,     ADAPTER_TISKAR41,  kFamilyModem, 4, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR82_SSID,     ADAPTER_TISKAR82,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR42_SSID,     ADAPTER_TISKAR42,  kFamilyModem, 4, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR83_SSID,     ADAPTER_TISKAR83,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR43_SSID,     ADAPTER_TISKAR43,  kFamilyModem, 4, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR84_SSID,     ADAPTER_TISKAR84,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR44_SSID,     ADAPTER_TISKAR44,  kFamilyModem, 4, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR85_SSID,     ADAPTER_TISKAR85,  kFamilyModem, 8, 1},
    {VELK_TISKAR_DID,     VELK_TISKAR45_SSID,     ADAPTER_TISKAR45,  kFamilyModem, 4, 1},
    {VELK_ZX2K_DID,       VELK_ZX2K2_SSID,        ADAPTER_ZX2K2,     kFamilySerial, 2, 1},
    {VELK_ZX2K_DID,       VELK_ZX2K4_SSID,        ADAPTER_ZX2K4,     kFamilySerial, 4, 1},
    {VELK_ZX2K_DID,       VELK_ZX2K8_SSID,        ADAPTER_ZX2K8,     kFamilySerial, 8, 1},
    {VELK_ZX2K_DID,       VELK_ZX2K16_SSID,       ADAPTER_ZX2K16,    kFamilySerial, 16, 1},
};

/* ---- record helpers ---- */

uint32_t get32(std::span<const uint8_t> b, size_t off)
{
  // Copied byte by byte because the value may sit at an unaligned place in the request; it is
  // taken in the host's byte order. The caller must make sure that four bytes follow `off`, as no
  // length is checked here.
  uint32_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// Takes a copy of the record, so changes to the result reach the stored bytes only through store.
// T must be trivially copyable and `b` must hold at least sizeof(T) bytes.
template <class T>
T load(std::span<const uint8_t> b)
{
  T r;
  std::memcpy(&r, b.data(), sizeof r);
  return r;
}

template <class T>
void store(std::span<uint8_t> b, const T& r)
{
  // Writes sizeof(T) bytes from the start of `b`, which must have room for them; bytes after that
  // keep their value.
  std::memcpy(b.data(), &r, sizeof r);
}

/* A text field: the text cut to leave room for its NUL, padded with NULs. */
template <size_t N>
void text(dxb_uint8 (&dst)[N], const char* s)
{
  // The cut at N - 1 leaves at least one byte for the memset below. With N = 8, a text of 10
  // characters keeps 7 and gets one NUL, and a text of 3 gets five. The padding also wipes the
  // values fill_distinct put into the field.
  size_t n = std::min(std::strlen(s), N - 1);
  std::memcpy(dst, s, n);
  std::memset(dst + n, 0, N - n);
}

/* A text field: `head` followed by the number `n` in decimal. */
template <size_t N>
void text_n(dxb_uint8 (&dst)[N], const char* head, uint32_t n)
{
  // The buffer is longer than the field, so the cut to the field's size is left to text. For head
  // "55501" and n = 21 the field reads "5550121".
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
  // `k` is passed by reference and runs on through nested records, so a field inside one does not
  // repeat the number of a field outside it. The caller starts it at 0 for a new record.
  for (const mgmt_field_desc& f : desc) {
    for (uint32_t e = 0; e < f.count; e++) {
      // The size of a field covers its whole array, so size / count is the step from one element
      // to the next: 16 bytes in 4 elements gives steps of 4.
      uint8_t* at = p + f.offset + e * (f.size / f.count);
      switch (f.kind) {
        case mgmt_field_kind::u32:
        case mgmt_field_kind::u32s: {
          uint32_t v = base + k++;
          std::memcpy(at, &v, sizeof v);
          break;
        }
        // A single byte keeps the low 8 bits of its number, so byte fields can repeat a value once
        // the numbers are 256 apart.
        case mgmt_field_kind::u8:
          *at = uint8_t(base + k++);
          break;
        // Both `k` and `e` grow with each element, so neighbouring bytes differ by 2: if the first
        // is 10, the next are 12 and 14, modulo 256.
        case mgmt_field_kind::bytes:
          *at = uint8_t(base + k++ + e);
          break;
        // The nested descriptor's offsets count from the start of the nested record, hence `at` as
        // the new base pointer, while `base` and `k` carry on unchanged.
        case mgmt_field_kind::record:
        case mgmt_field_kind::records:
          fill_distinct(*f.nested, base, at, k);
          break;
      }
    }
  }
}

using Filler = void (*)(void* rec, const MgmtBoardModel& b, uint32_t index);
using Init = void (*)(const MgmtBoardModel& b, uint16_t object, uint32_t index,
                      std::span<uint8_t> rec);

/* Distinct values for every field, then the record's own filler. */
template <class T, void (*Fill)(T&, const MgmtBoardModel&, uint32_t)>
void init_as(const MgmtBoardModel& b, uint16_t object, uint32_t index, std::span<uint8_t> rec)
{
  // The record is built in a local T and copied out at the end, so `rec` needs no alignment. The
  // order matters: fill_distinct writes over every field the descriptor lists, so the filler has
  // to run after it for its values to stay.
  T r{};
  uint32_t k = 0;
  // Records of one object start 40 apart per index: index 2 starts 80 above index 0. A record that
  // uses more than 40 numbers therefore shares some of them with the next index.
  fill_distinct(mgmt_record<T>::desc, 1000 * object + 40 * index + 1,
                reinterpret_cast<uint8_t*>(&r), k);
  Fill(r, b, index);
  store(rec, r);
}

// The empty filler for records whose fields need no particular value: what fill_distinct wrote
// stays as the record's start.
template <class T>
void counters(T&, const MgmtBoardModel&, uint32_t)
{
}

/* An opaque block: bytes counting up from a value of the object and index. */
void init_bytes(const MgmtBoardModel&, uint16_t object, uint32_t index, std::span<uint8_t> rec)
{
  // The sum is cut to a byte and wraps after 255. For object 0x100 and index 0 the low byte is 0,
  // so the block reads 0, 1, 2 and so on.
  for (size_t i = 0; i < rec.size(); i++)
    rec[i] = uint8_t(object + 7 * index + i);
}

/* ---- the records' own values ---- */

bool is_e1(const MgmtBoardModel& b)
{
  // Compares for equality, not by mask, which holds because a row of kBoards names a single
  // family.
  return b.family == kFamilyE1;
}

/* Number within its line of flat channel `c`, from 1. */
uint32_t line_channel(const MgmtBoardModel& b, uint32_t c)
{
  // Flat channels count from 0 across the lines. On a board with 30 channels a line, channel 29 is
  // number 30 of the first line and channel 45 is number 16 of the second.
  return c % b.channels_per_port + 1;
}

void adapter_info(adapter_info_t& r, const MgmtBoardModel& b, uint32_t)
{
  r.board_type = b.board_type;
  r.port_count = b.ports;
  r.channels_per_port = b.channels_per_port;
  // The shift doubles the size on E1 and T1 boards: 0x800000 there, 0x400000 on the other
  // families.
  r.memory_size = 0x400000u << (b.family == kFamilyE1 || b.family == kFamilyT1 ? 1 : 0);
  r.fep_version = 0x31303041;  // "1.00A"
  r.csc_version = 0x32313042;  // "2.10B"
  r.pump_version = 0x0304005A;
  r.main_board_revision = 3;
  text(r.main_board_serial, "VK4711-0042");
  // A board with one line reports no daughter card: revision 0 here and an empty serial number
  // below. The two must agree.
  r.daughter_card_revision = b.ports > 1 ? 2 : 0;
  text(r.daughter_card_serial, b.ports > 1 ? "VK4712-0043" : "");
  text(r.part_number, "50001234-B");
}

void nationality(modem_nationality_t& r, const MgmtBoardModel& b, uint32_t)
{
  // The start value is the last code of the board's own list, so set_nationality would accept it
  // again. A list must hold at least one code for this. Without a list the code is 0, and
  // set_nationality refuses each SET.
  const board_cc_list* list = board_cc_find(b.board_type);
  r.country_code = list != nullptr ? list->codes[list->count - 1] : 0;
}

void protocol_version(mgmt_protocol_version_t& r, const MgmtBoardModel&, uint32_t)
{
  r.version = MGMT_PROTOCOL_VERSION_VALUE;
}

// `port` counts from 1, as the request's address gives it. E1 and T1 boards differ in coding,
// framing and signalling; the values that depend on the port let a reader tell the lines of a
// board apart.
void ds1_config(ds1_config_t& r, const MgmtBoardModel& b, uint32_t port)
{
  r.coding = is_e1(b) ? LINE_CODE_HDB3 : LINE_CODE_B8ZS;
  r.framing = is_e1(b) ? FRAME_CEPT_CRC4 : FRAME_ESF;
  r.if_type = SHORT_HAUL;
  r.long_haul_lbo = LBO_07_5_DB;
  r.short_haul_len = SH_133_266;
  r.signalling = is_e1(b) ? PRI_ETSI : PRI_NI2;
  r.wink_digits = 4;
  r.clocking = port == 1 ? TIMING_LOOP : TIMING_LOCAL;
  r.jitter_atten = JITTER_AUTO;
  r.eq_gain_limit = EGL_HIGH;
  // Two neighbouring bits per line, moved by the port number: port 1 gives 0xC, port 2 gives 0x30.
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
  // The first line starts without an alarm, and the second with a yellow alarm, so a two-line
  // board shows both conditions.
  r.rx_special = port == 1 ? 0 : DS1_CREBIT;
  r.alarm = port == 1 ? DS1_NO_ALARM : DS1_YELLOW_ALARM;
  // Matches the start value in ds1_ext_config. From then on set_ds1_ext_config copies the loopback
  // over, so the two records agree.
  r.loopback = DS1_NO_LOOP;
}

void ct1_sig(ds1_ct1_sig_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  // The values follow the number within the line, so both lines of a board start alike. Odd
  // numbers send 0x0F and receive 0x0A, even ones 0x05 and 0x00; the state runs 2, 3, 1 for
  // channels 1, 2, 3.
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
  // Clears what fill_distinct put into the directory. The loop below sets the first two entries,
  // so later entries, and the SPIDs on a board without the U interface, read as zeros.
  std::memset(r.directory, 0, sizeof r.directory);
  for (uint32_t d = 0; d < 2; d++) {
    // Port and entry make up the last two digits: port 2, entry 1 gives "5550121". The SPID below
    // holds the same number: "0155501" and 210101 join to "0155501210101", which is 01, 5550121
    // and 0101.
    text_n(r.directory[d].number, "55501", 10 * port + d);
    text(r.directory[d].sub_address, d == 0 ? "12" : "");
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
  // On odd ports the second SPID starts idle, on even ports it is up like the first.
  r.spid_state[1] = port % 2 ? BRI_SPID_IDLE : BRI_SPID_RECV_INFO;
}

void call_status(call_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  uint32_t n = line_channel(b, c);
  // Of four channels in a row the second has an inbound call, the third an outbound one, and the
  // others none. bchan_status uses the same rule, so on ISDN boards both records tell the same
  // story at the start.
  r.call_state = c % 4 == 1 ? CALL_INBOUND : c % 4 == 2 ? CALL_OUTBOUND : CALL_NEUTRAL;
  r.call_type = b.family == kFamilyModem ? CALL_MODEM : CALL_BCHAN;
  r.index = c;
  // Channels from 16 on move up by one: 15 stays at timeslot 15, 16 goes to 17 and 30 to 31. T1,
  // BRI and modem boards keep the channel number.
  r.timeslot = is_e1(b) && n >= 16 ? n + 1 : n;  // E1 timeslot 16 carries the D channel
}

void modem_config(modem_config_t& r, const MgmtBoardModel&, uint32_t c)
{
  r.answer_rings = 2 + c % 3;
  r.clid_enable = MODEM_CLID_ON;
  r.max_rate = 56000;
  r.min_rate = 2400;
  // No hang-up is pending at the start; set_with_hangup acts when a SET carries MODEM_HANGUP here.
  r.hangup = 0;
  r.reset = 0;
}

void modem_status(modem_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  r.mode = c % 2 ? MODEM_INBOUND : MODEM_IDLE;
  r.dte_tx_rate = 115200;
  r.dte_rx_rate = 57600;
  // Ports count from 1 in the record though `c` counts from 0. A modem board has one channel a
  // line, so channel 3 reports port 4.
  r.port = c / b.channels_per_port + 1;
  r.index = c;
  r.initial_tx_rate = 33600;
  r.initial_rx_rate = 31200;
  r.current_tx_rate = 28800;
  r.current_rx_rate = 26400;
  r.modulation = c % 2 ? MODEM_V90 : MODEM_V34;
  r.compression = MODEM_V42BIS;
  r.error_correction = MODEM_LAPM;
  r.page_number = 0;
  // The start value names the remote side; a hang-up by SET replaces it with the local reason from
  // ModemHangup.
  r.last_disconnect = MODEM_REASON_OMC_NORMAL_REMOTE;
  text_n(r.clid, "CALLER ", c);
  text_n(r.local_dn, "555020", c);
  text_n(r.remote_dn, "555990", c);
}

void modem_ext_config(modem_ext_config_t& r, const MgmtBoardModel&, uint32_t c)
{
  r.busy_out = BUSY_OUT_DISABLE;
  r.leased_line = MODEM_SWITCHED;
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
  r.auto_setup_ack = port == 1 ? DCHAN_AUTOSETUPACK_ON : DCHAN_AUTOSETUPACK_OFF;
}

void dchan_ext_status(dchan_ext_status_t& r, const MgmtBoardModel& b, uint32_t)
{
  // BRI lines start with two TEIs, the second one assigned but without an established link; PRI
  // lines have one, and their second state reads off.
  r.tei_count = b.family == kFamilyBri ? 2 : 1;
  r.tei_state[0] = DCHAN_MULTIFRAME_EST;
  r.tei_state[1] = b.family == kFamilyBri ? DCHAN_TEI_ASSIGNED : DCHAN_TEI_OFF;
}

void bchan_status(bchan_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  r.mode = c % 4 == 1 ? BCHAN_INBOUND : c % 4 == 2 ? BCHAN_OUTBOUND : BCHAN_IDLE;
  r.dte_tx_rate = 64000;
  r.dte_rx_rate = 56000;
  // With 30 channels a line, channels 0 to 29 report port 1 and 30 to 59 report port 2.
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
  // Steps through three port types in a row, beginning at RS422, and so relies on their values
  // being consecutive.
  r.port_type = SERIAL_PORTTYPE_RS422 + c % 3;
  r.clock_source = SERIAL_CLOCKSOURCE_INT;
  r.alt_pin = c % 2 ? SERIAL_ALTPIN_ON : SERIAL_ALTPIN_OFF;
}

void serial_status(serial_status_t& r, const MgmtBoardModel& b, uint32_t c)
{
  // This is what a GET shows while no serial port stands behind the channel. Once there is one,
  // compose_serial_status overwrites the port state, the speeds, the signals and the flow states,
  // while the frame mode, the flow types and the character format stay as set here.
  r.port_state = SERIAL_ACTIVE;
  r.frame_mode = b.family == kFamilySerial ? SERIAL_FRAME_NONE : SERIAL_FRAME_ASYNC_PPP;
  for (uint32_t i = 0; i < SERIAL_IN_FLOW_MAX; i++) {
    r.in_flow_type[i] = uint8_t(i == SERIAL_IN_FLOW_RTS_INDEX ? SERIAL_FLOW_ENABLED : SERIAL_FLOW_DISABLED);
    r.in_flow_state[i] = uint8_t(i == SERIAL_IN_FLOW_RTS_INDEX ? SERIAL_FLOW_ASSERTED : SERIAL_FLOW_DEASSERTED);
  }
  for (uint32_t i = 0; i < SERIAL_OUT_FLOW_MAX; i++) {
    r.out_flow_type[i] = uint8_t(i == SERIAL_OUT_FLOW_CTS_INDEX ? SERIAL_FLOW_ENABLED : SERIAL_FLOW_DISABLED);
    r.out_flow_state[i] = uint8_t(i == SERIAL_OUT_FLOW_CTS_INDEX ? SERIAL_FLOW_ASSERTED : SERIAL_FLOW_DEASSERTED);
  }
  // Relies on the order of the signal indexes: those up to and including SERIAL_SIGNAL_DSR start
  // asserted, and SERIAL_SIGNAL_DCD is named on its own because the range does not cover it.
  for (uint32_t i = 0; i < SERIAL_SIGNAL_MAX; i++)
    r.mdm_sig_state[i] = uint8_t(i <= SERIAL_SIGNAL_DSR || i == SERIAL_SIGNAL_DCD
                                     ? SERIAL_SIGNAL_ASSERTED
                                     : SERIAL_SIGNAL_DEASSERTED);
  // The speed doubles with c % 3: in-speeds are 38400, 76800 and 153600, out-speeds 9600, 19200
  // and 38400. Channel 4 has remainder 1 and so gets 76800 and 19200.
  r.in_speed = 38400u << (c % 3);
  r.out_speed = 9600u << (c % 3);
  r.autobaud = SERIAL_AUTOBAUD_DISABLED;
  r.data_bits = SERIAL_DATABITS_7;
  r.stop_bits = SERIAL_STOPBITS_2;
  r.parity = SERIAL_PARITY_EVEN;
}

void serial_ext_config(serial_ext_config_t& r, const MgmtBoardModel&, uint32_t)
{
  r.unpause_rx = 0;
  r.unpause_tx = 0;
  r.reset = 0;
}

void serial_channel_test(serial_channel_test_t& r, const MgmtBoardModel&, uint32_t c)
{
  // Mode 0 means the channel is not in test, so EXT_LOOP_AUTO is refused until a SET with
  // TEST_MODE. The counts are plain start values that tell the channels apart.
  r.mode = 0;
  r.fail = c;
  r.good = 100 + c;
}

/* ---- composed records ---- */

using Compose = void (*)(MgmtModel& m, uint32_t index, double now, std::span<uint8_t> out);

void compose_adapter_state(MgmtModel& m, uint32_t, double now, std::span<uint8_t> out)
{
  adapter_state_t r{};
  r.memory_usage = 41;
  r.cpu_usage = 7;
  // execute counts a command before it reads the object, so the GET that asks for this record is
  // already part of the count.
  r.dxb_h2a_count = m.h2a_count();
  r.dxb_a2h_count = m.a2h_count();
  // The uptime is `now` itself, split into whole seconds and the rest cut to milliseconds: 12.5
  // becomes 12 and 500. `now` therefore has to be in seconds and must not be negative.
  r.uptime.seconds = uint32_t(now);
  r.uptime.mseconds = uint32_t((now - double(r.uptime.seconds)) * 1000);
  store(out, r);
}

void compose_all_ct1(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out)
{
  // `port` counts from 1 and the channel records from 0, so with 24 channels a line port 2 starts
  // at record 24. record() creates those not used before, so the reply agrees with single reads of
  // the same channels.
  uint32_t cpp = m.board().channels_per_port;
  for (uint32_t n = 0; n < CT1_SIG_MAX; n++)
    std::memcpy(out.data() + n * sizeof(ds1_ct1_sig_status_t),
                m.record(DS1_CT1_SIG_STATUS, (port - 1) * cpp + n).data(),
                sizeof(ds1_ct1_sig_status_t));
}

void compose_all_calls(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out)
{
  all_call_status_t r{};
  uint32_t cpp = m.board().channels_per_port;
  // Goes through the flat channels of one line: with 24 a line, port 2 covers 24 to 47. Neutral
  // channels are skipped and the rest packed from the front, with r.count as both the next free
  // place and the reported number. It stops when the reply is full, and unused places stay zero.
  for (uint32_t c = (port - 1) * cpp; c < port * cpp && r.count < MGMT_CALLS_MAX; c++) {
    auto call = load<call_status_t>(m.record(CALL_STATUS, c));
    if (call.call_state != CALL_NEUTRAL)
      r.status[r.count++] = call;
  }
  store(out, r);
}

/* ---- SET rules ---- */

using SetRule = int (*)(MgmtModel& m, uint32_t index, std::span<const uint8_t> in,
                        std::span<uint8_t> rec, double now);

/* A field under its modify bit: the new value when the bit is set, else the old one. */
void modify(dxb_uint32& field, dxb_uint32 in)
{
  // MGMT_META_VALUE marks the field as meant to change, and the mask keeps the marker and other
  // bits outside the value from being stored. Without the marker the rest of `in` is ignored.
  if (in & MGMT_META_VALUE)
    field = in & NFAS_MODIFY_MASK;
}

int set_ds1_config(MgmtModel&, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double)
{
  // The record is replaced as a whole except for three fields. Their old values are copied out,
  // changed where the request marks them, and put into the new record before it is stored. Storing
  // `n` directly would lose the old values and keep the marker bits.
  auto n = load<ds1_config_t>(in);
  auto r = load<ds1_config_t>(rec);
  dxb_uint32 leased = r.leased_mask, master = r.nfas_master_port, id = r.nfas_interface_id;
  modify(leased, n.leased_mask);
  modify(master, n.nfas_master_port);
  modify(id, n.nfas_interface_id);
  n.leased_mask = leased;
  n.nfas_master_port = master;
  n.nfas_interface_id = id;
  store(rec, n);
  return MGMT_OK;
}

/* The loopback of the extended configuration is the one the line status reports. */
int set_ds1_ext_config(MgmtModel& m, uint32_t port, std::span<const uint8_t> in,
                       std::span<uint8_t> rec, double)
{
  auto n = load<ds1_ext_config_t>(in);
  store(rec, n);
  // DS1_STATUS is addressed by the port as well, so the same index names the status of this line.
  // If it was not read before, record() creates it first and the loopback goes on top of its start
  // values.
  auto status = m.record(DS1_STATUS, port);
  auto s = load<ds1_status_t>(status);
  s.loopback = n.loopback;
  store(status, s);
  return MGMT_OK;
}

int set_bri_config(MgmtModel&, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double)
{
  auto n = load<bri_config_t>(in);
  auto r = load<bri_config_t>(rec);
  // Tested before anything is stored, so a refused SET leaves the record as it was. The count is
  // compared without its flag: BRI_DIR_UPDATE with 2 means two entries. Without the flag the count
  // is not looked at.
  if ((n.dir_count & BRI_DIR_UPDATE) && (n.dir_count & ~BRI_DIR_UPDATE) > MSN_MAX)
    return BAD_PARAMETER;
  dxb_uint32 leased = r.leased_mask;
  modify(leased, n.leased_mask);
  n.leased_mask = leased;
  if (n.dir_count & BRI_DIR_UPDATE) {
    // The flag belongs to the request, not to the record; cleared here, a later GET reports the
    // plain number of entries.
    n.dir_count &= ~BRI_DIR_UPDATE;
  } else {
    // Without the flag the request's directory and count are both dropped for the old ones. They
    // have to change together, or the count would not fit the entries.
    std::memcpy(n.directory, r.directory, sizeof n.directory);
    n.dir_count = r.dir_count;
  }
  store(rec, n);
  return MGMT_OK;
}

int set_nationality(MgmtModel& m, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                    double)
{
  // The code is the first u32 of the body. A board without a list supports no code, and the record
  // is written only after the code was found, so a refusal changes nothing.
  const board_cc_list* list = board_cc_find(m.board().board_type);
  dxb_uint32 code = get32(in, 0);
  if (list == nullptr || std::find(list->codes, list->codes + list->count, code) ==
                             list->codes + list->count)
    return NAT_NOT_SUPPORTED;
  std::copy(in.begin(), in.end(), rec.begin());
  return MGMT_OK;
}

/* The call on flat channel `c` ends: its call record returns to neutral. */
void end_call(MgmtModel& m, uint32_t c)
{
  // Only the state changes; type, index and timeslot stay. compose_all_calls skips neutral calls,
  // so the channel drops out of the line's list at the next read.
  auto rec = m.record(CALL_STATUS, c);
  auto call = load<call_status_t>(rec);
  call.call_state = CALL_NEUTRAL;
  store(rec, call);
}

/* What a hang-up changes, per kind of channel: the configuration that carries it, the
 * status that goes idle, and the disconnect reason the status then reports. */
struct ModemHangup {
  using Config = modem_config_t;
  using Status = modem_status_t;
  static constexpr uint16_t kStatus = MODEM_STATUS;
  static constexpr dxb_uint32 kHangup = MODEM_HANGUP, kIdle = MODEM_IDLE;
  static dxb_uint32 reason(const Config&) { return MODEM_REASON_OMC_NORMAL_LOCAL; }
};

// The B-channel variant reports the cause the SET itself carries: a hang-up with cause_code 16
// leaves 16 in last_disconnect. A modem configuration has its reason fixed instead.
struct BchanHangup {
  using Config = bchan_ext_config_t;
  using Status = bchan_status_t;
  static constexpr uint16_t kStatus = BCHAN_STATUS;
  static constexpr dxb_uint32 kHangup = BCHAN_HANGUP, kIdle = BCHAN_IDLE;
  static dxb_uint32 reason(const Config& c) { return c.cause_code; }
};

/* The SET replaces the configuration; a hang-up in it ends the channel's call. */
template <class H>
int set_with_hangup(MgmtModel& m, uint32_t c, std::span<const uint8_t> in,
                    std::span<uint8_t> rec, double)
{
  // The configuration is stored with or without a hang-up in it, and the hang-up then changes two
  // more records. Both are found by the same flat channel `c`, so H must name a status object that
  // is addressed by channel.
  auto n = load<typename H::Config>(in);
  store(rec, n);
  if (n.hangup == H::kHangup) {
    auto status = m.record(H::kStatus, c);
    auto st = load<typename H::Status>(status);
    st.mode = H::kIdle;
    st.last_disconnect = H::reason(n);
    store(status, st);
    end_call(m, c);
  }
  return MGMT_OK;
}

/*
 * The loopback test of a serial channel, driven by the mode a SET carries: TEST_MODE enters
 * test mode with both counts at 0, EXT_LOOP_AUTO starts rounds through the external loop
 * (one every kLoopRound seconds, good when the line brings the frame back, failed when it
 * does not), STOP_TEST stops them, TEST_EXIT leaves test mode. The record's mode holds the
 * state: bit TEST_MODE in test, bit EXT_LOOP_AUTO running.
 */
constexpr double kLoopRound = 0.125;

/* Brings the counts of a running test up to `now`. */
void count_loop_rounds(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec)
{
  // A channel has an entry here while its rounds run. Without one the record is left alone, which
  // keeps the counts of a stopped test.
  auto it = m.loop_tests().find(channel);
  if (it == m.loop_tests().end())
    return;
  auto r = load<serial_channel_test_t>(rec);
  // Counted from the start of the test, not from the last call, so reading often does not change
  // the result. Started at 10.0 and read at 11.0 it gives 8 rounds, and a start count of 5 becomes
  // 13. A round not yet complete is dropped: 0.3 seconds give 2.
  uint32_t rounds = uint32_t((now - it->second.start) / kLoopRound);
  // One of the two counts grows, as `returns` was fixed when the test started. A line that changes
  // during the test has no effect until the next EXT_LOOP_AUTO.
  r.good = it->second.good_at_start + (it->second.returns ? rounds : 0);
  r.fail = it->second.fail_at_start + (it->second.returns ? 0 : rounds);
  store(rec, r);
}

int set_channel_mode(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                     std::span<uint8_t> rec, double now)
{
  // Has to come before the record is loaded: the cases below keep or pass on r.good and r.fail,
  // and after STOP_TEST or TEST_EXIT has erased the entry the rounds since the last read could no
  // longer be worked out.
  count_loop_rounds(m, channel, now, rec);
  auto r = load<serial_channel_test_t>(rec);
  switch (load<serial_channel_test_t>(in).mode) {
    case TEST_MODE:
      r = {TEST_MODE, 0, 0};
      break;
    case EXT_LOOP_AUTO:
      // The loop can be started only from test mode. The refusal leaves the mode alone, though the
      // counts of a running test have been brought up to date by then.
      if ((r.mode & TEST_MODE) == 0)
        return BAD_PARAMETER;
      r.mode |= EXT_LOOP_AUTO;
      // Starts the clock at `now` from the counts reached so far, so a test that was stopped goes
      // on counting where it left off. Sent again while running, it replaces the entry and asks
      // afresh whether the line returns frames; the part of a round under way is lost.
      m.loop_tests().insert_or_assign(
          channel, MgmtLoopTest{now, r.good, r.fail, serial_loop_returns(m, channel, now)});
      break;
    case STOP_TEST:
      r.mode &= ~EXT_LOOP_AUTO;
      // With the entry gone, later reads leave the counts as they were brought up to date above.
      // The TEST_MODE bit stays, so EXT_LOOP_AUTO can follow directly.
      m.loop_tests().erase(channel);
      break;
    case TEST_EXIT:
      // Clears both bits but keeps the counts, so the result can still be read after the test.
      r.mode = 0;
      m.loop_tests().erase(channel);
      break;
    default:
      return BAD_PARAMETER;
  }
  store(rec, r);
  return MGMT_OK;
}

/* ---- the objects ---- */

enum class Kind : uint8_t {
  record,      // stored, created by init
  composed,    // built at each read from other records
  selection,   // only a trace selection (the trace buffer)
  data_trace,  // a data trace: its selection is the u32 trace_on
};

// The kind decides which hooks a row needs: a record has `init`, a composed object has `compose`
// and no `init`, and the two trace kinds have none of the three. record() calls `init` without a
// check, so a row that is to be stored must have one.
struct ObjectRow {
  uint16_t object;  // the command code without its form bits
  Kind kind;
  mgmt_prefix prefix;
  uint8_t families;
  // For a record made by init_as this must be the sizeof of the same T, as the bytes are allocated
  // from here and written by the size of T.
  uint32_t size;  // record, or selection, bytes
  Init init;
  Compose compose;  // composed: builds the record; record: brings it up to date
  SetRule set;      // nullptr: a SET replaces the record
};

using P = mgmt_prefix;
constexpr uint32_t kTraceOn = sizeof(dxb_uint32);
// It has no struct of its own: its size comes from the reply length in the command table and its
// bytes from init_bytes. As kObjects is constexpr, a code missing from that table would stop the
// build.
constexpr uint16_t kAdapterRecord = 0x100;  // the unnamed adapter-level record

/* Every object a code of the driver's table names:
 * object, kind, address prefix, families, size, init, compose, SET rule. */
constexpr ObjectRow kObjects[] = {
    {ADAPTER_INFO,           Kind::record,     P::none,         kFamilyAll,   sizeof(adapter_info_t),                    init_as<adapter_info_t, adapter_info>,               nullptr,               nullptr},
    {ADAPTER_STATE,          Kind::composed,   P::none,         kFamilyAll,   sizeof(adapter_state_t),                   nullptr,                                             compose_adapter_state, nullptr},
    {MODEM_NATIONALITY,      Kind::record,     P::none,         kFamilyAll,   sizeof(modem_nationality_t),               init_as<modem_nationality_t, nationality>,           nullptr,               set_nationality},
    {MGMT_PROTOCOL_VERSION,  Kind::record,     P::none,         kFamilyAll,   sizeof(mgmt_protocol_version_t),           init_as<mgmt_protocol_version_t, protocol_version>,  nullptr,               nullptr},
    {ADAPTER_EXT_INFO,       Kind::record,     P::none,         kFamilyAll,   sizeof(adapter_ext_info_t),                init_as<adapter_ext_info_t, counters>,               nullptr,               nullptr},
    {ADAPTER_EXT_STATE,      Kind::record,     P::none,         kFamilyAll,   sizeof(adapter_ext_state_t),               init_as<adapter_ext_state_t, counters>,              nullptr,               nullptr},
    {kAdapterRecord,         Kind::record,     P::none,         kFamilyAll,   vkdxb_ioctl_find(kAdapterRecord)->rsp_len, init_bytes,                                          nullptr,               nullptr},
    {DS1_CONFIG,             Kind::record,     P::port,         kFamilyPri,   sizeof(ds1_config_t),                      init_as<ds1_config_t, ds1_config>,                   nullptr,               set_ds1_config},
    {DS1_EXT_CONFIG,         Kind::record,     P::port,         kFamilyPri,   sizeof(ds1_ext_config_t),                  init_as<ds1_ext_config_t, ds1_ext_config>,           nullptr,               set_ds1_ext_config},
    {DS1_STATUS,             Kind::record,     P::port,         kFamilyPri,   sizeof(ds1_status_t),                      init_as<ds1_status_t, ds1_status>,                   nullptr,               nullptr},
    {DS1_EXT_STATUS,         Kind::record,     P::port,         kFamilyPri,   sizeof(ds1_ext_status_t),                  init_as<ds1_ext_status_t, counters>,                 nullptr,               nullptr},
    {DS1_CT1_SIG_STATUS,     Kind::record,     P::port_channel, kFamilyT1,    sizeof(ds1_ct1_sig_status_t),              init_as<ds1_ct1_sig_status_t, ct1_sig>,              nullptr,               nullptr},
    {DS1_ALL_CT1_SIG_STATUS, Kind::composed,   P::port,         kFamilyT1,    sizeof(ds1_all_ct1_sig_status_t),          nullptr,                                             compose_all_ct1,       nullptr},
    {BRI_CONFIG,             Kind::record,     P::port,         kFamilyBri,   sizeof(bri_config_t),                      init_as<bri_config_t, bri_config>,                   nullptr,               set_bri_config},
    {BRI_STATUS,             Kind::record,     P::port,         kFamilyBri,   sizeof(bri_status_t),                      init_as<bri_status_t, bri_status>,                   nullptr,               nullptr},
    {CALL_STATUS,            Kind::record,     P::port_channel, kFamilyCalls, sizeof(call_status_t),                     init_as<call_status_t, call_status>,                 nullptr,               nullptr},
    {ALL_CALL_STATUS,        Kind::composed,   P::port,         kFamilyCalls, sizeof(all_call_status_t),                 nullptr,                                             compose_all_calls,     nullptr},
    {MODEM_CONFIG,           Kind::record,     P::channel,      kFamilyModem, sizeof(modem_config_t),                    init_as<modem_config_t, modem_config>,               nullptr,               set_with_hangup<ModemHangup>},
    {MODEM_STATUS,           Kind::record,     P::channel,      kFamilyModem, sizeof(modem_status_t),                    init_as<modem_status_t, modem_status>,               nullptr,               nullptr},
    {MODEM_EXT_CONFIG,       Kind::record,     P::channel,      kFamilyModem, sizeof(modem_ext_config_t),                init_as<modem_ext_config_t, modem_ext_config>,       nullptr,               nullptr},
    {MODEM_EXT_STATUS,       Kind::record,     P::channel,      kFamilyModem, sizeof(modem_ext_status_t),                init_as<modem_ext_status_t, counters>,               nullptr,               nullptr},
    {DCHAN_EXT_CONFIG,       Kind::record,     P::port,         kFamilyIsdn,  sizeof(dchan_ext_config_t),                init_as<dchan_ext_config_t, dchan_ext_config>,       nullptr,               nullptr},
    {DCHAN_EXT_STATUS,       Kind::record,     P::port,         kFamilyIsdn,  sizeof(dchan_ext_status_t),                init_as<dchan_ext_status_t, dchan_ext_status>,       nullptr,               nullptr},
    {DCHAN_RXTX_DATA,        Kind::data_trace, P::port,         kFamilyIsdn,  kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {DCHAN_CONFIG,           Kind::record,     P::port,         kFamilyIsdn,  sizeof(dchan_config_t),                    init_as<dchan_config_t, dchan_config>,               nullptr,               nullptr},
    {BCHAN_STATUS,           Kind::record,     P::channel,      kFamilyIsdn,  sizeof(bchan_status_t),                    init_as<bchan_status_t, bchan_status>,               nullptr,               nullptr},
    {BCHAN_EXT_CONFIG,       Kind::record,     P::channel,      kFamilyIsdn,  sizeof(bchan_ext_config_t),                init_as<bchan_ext_config_t, bchan_ext_config>,       nullptr,               set_with_hangup<BchanHangup>},
    {BCHAN_EXT_STATUS,       Kind::record,     P::channel,      kFamilyIsdn,  sizeof(bchan_ext_status_t),                init_as<bchan_ext_status_t, counters>,               nullptr,               nullptr},
    {BCHAN_TX_DATA,          Kind::data_trace, P::channel,      kFamilyIsdn,  kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {BCHAN_RX_DATA,          Kind::data_trace, P::channel,      kFamilyIsdn,  kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {BCHAN_RXTX_DATA,        Kind::data_trace, P::channel,      kFamilyIsdn,  kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {SERIAL_STATUS,          Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_status_t),                   init_as<serial_status_t, serial_status>,             compose_serial_status, nullptr},
    {SERIAL_EXT_CONFIG,      Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_ext_config_t),               init_as<serial_ext_config_t, serial_ext_config>,     nullptr,               nullptr},
    {SERIAL_EXT_STATUS,      Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_ext_status_t),               init_as<serial_ext_status_t, counters>,              compose_serial_counts, nullptr},
    {SERIAL_TX_DATA,         Kind::data_trace, P::channel,      kFamilyAll,   kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {SERIAL_RX_DATA,         Kind::data_trace, P::channel,      kFamilyAll,   kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {SERIAL_CONFIG,          Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_config_t),                   init_as<serial_config_t, serial_config>,             nullptr,               nullptr},
    {SERIAL_RXTX_DATA,       Kind::data_trace, P::channel,      kFamilyAll,   kTraceOn,                                  nullptr,                                             nullptr,               nullptr},
    {BLACKBOX_DATA_TRC,      Kind::selection,  P::none,         kFamilyAll,   sizeof(set_blackbox_data_trc_t),           nullptr,                                             nullptr,               nullptr},
    {SERIAL_DXB_CONFIG,      Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_dxb_config_t),               init_as<serial_dxb_config_t, counters>,              nullptr,               nullptr},
    {SERIAL_CHANNEL_MODE,    Kind::record,     P::channel,      kFamilyAll,   sizeof(serial_channel_test_t),             init_as<serial_channel_test_t, serial_channel_test>, count_loop_rounds,     set_channel_mode},
};

// Takes the code without its form bits; execute masks them off first. It gives nullptr for an
// unknown object, which execute checks, so record, read and the trace methods use the result
// directly.
const ObjectRow* find_object(uint16_t object)
{
  return vk_find(kObjects, [object](const ObjectRow& r) { return r.object == object; });
}

/* The record index the request's prefix names: 0, the line, or the flat channel. */
int address(const MgmtBoardModel& b, mgmt_prefix prefix, std::span<const uint8_t> req,
            uint32_t* index)
{
  // Objects without a prefix may have an empty request, so the first word is read only where there
  // is one. The request must be at least as long as its prefix; execute compares its length before
  // it calls this.
  uint32_t first = prefix == P::none ? 0 : get32(req, 0);
  switch (prefix) {
    case P::none:
      *index = 0;
      return MGMT_OK;
    case P::port:
      *index = first;
      // Lines count from 1 and the index stays the port number, so port records use indexes from 1
      // on. 0 is refused.
      return first >= 1 && first <= b.ports ? MGMT_OK : BAD_DEVICE;
    case P::channel:
      *index = first;
      // Flat channels count from 0, so the number of channels is itself out of range: a board with
      // 60 takes 0 to 59.
      return first < b.channels() ? MGMT_OK : BAD_DEVICE;
    case P::port_channel: {
      uint32_t n = get32(req, 4);
      if (first < 1 || first > b.ports || n < 1 || n > b.channels_per_port)
        return BAD_DEVICE;
      *index = (first - 1) * b.channels_per_port + (n - 1);
      return MGMT_OK;
    }
  }
  return BAD_DEVICE;
}

}  // namespace

const MgmtBoardModel* mgmt_board_model(uint16_t device, uint16_t subsystem)
{
  // Both ids have to match, because several boards share a device id and differ in the subsystem.
  return vk_find(kBoards, [=](const MgmtBoardModel& m) {
    return m.device == device && m.subsystem == subsystem;
  });
}

std::span<uint8_t> MgmtModel::record(uint16_t object, uint32_t index)
{
  // Records are created at first use, so a read, a SET or another object's rule may be what brings
  // one into being. `fresh` keeps a later call from resetting what a SET has changed.
  auto [it, fresh] = records_.try_emplace(mgmt_key(object, index));
  if (fresh) {
    const ObjectRow* row = find_object(object);
    // The bytes must be there before `init` runs, as it writes into the span and cannot make it
    // longer. The span returned at the end is the stored record itself, so what callers write
    // through it stays.
    it->second.resize(row->size);
    row->init(board_, object, index, it->second);
  }
  return it->second;
}

MgmtBytes MgmtModel::read(uint16_t object, uint32_t index, double now)
{
  const ObjectRow* row = find_object(object);
  if (row->kind == Kind::composed) {
    // A composed object has no stored bytes: its hook writes into a new buffer, and nothing of it
    // is kept for the next read.
    MgmtBytes out(row->size);
    row->compose(*this, index, now, out);
    return out;
  }
  // The hook of a stored record works on the record itself, so its changes last, and a hook that
  // returns early leaves the values of the last read. The caller gets a copy.
  auto rec = record(object, index);
  if (row->compose != nullptr)
    row->compose(*this, index, now, rec);
  return {rec.begin(), rec.end()};
}

void MgmtModel::drop_traces(uint8_t dxb_chan)
{
  // Ends the data traces that send to this channel. Selections of the trace buffer are kept, since
  // they are not tied to a channel.
  std::erase_if(data_traces_, [dxb_chan](const auto& t) { return t.second.dxb_chan == dxb_chan; });
}

int MgmtModel::execute(uint16_t command, std::span<const uint8_t> request, uint8_t dxb_chan,
                       double now, MgmtBytes* reply)
{
  // Counted before the checks, so refused commands are included. The reply is emptied next, so an
  // error leaves no bytes of an earlier command in it.
  h2a_count_++;
  reply->clear();
  const vkdxb_ioctl_entry* cmd = vkdxb_ioctl_find(command);
  // The low 12 bits name the object and the top 4 the form: command 0x0100 is the plain read of
  // object 0x100. The command table is searched with the full code, so a form it does not list for
  // an object is refused even if the object exists.
  const ObjectRow* row = find_object(command & 0x0FFF);
  if (cmd == nullptr || row == nullptr)
    return BAD_COMMAND;
  // The exact length is what the steps below rely on: address reads the prefix, and the set hooks
  // load whole records from the body, without checking again.
  if (request.size() != cmd->req_len)
    return BAD_PARAMETER;
  if ((row->families & board_.family) == 0)
    return WRONG_BOARD_TYPE;
  uint32_t index;
  // An address outside the board ends here, before record() could create an entry for a line or
  // channel that does not exist.
  if (int rc = address(board_, row->prefix, request, &index); rc != MGMT_OK)
    return rc;
  auto prefix = request.first(mgmt_prefix_length(row->prefix));
  auto body = request.subspan(prefix.size());
  switch (command & 0xF000) {
    // A code without form bits reads the object.
    case 0:
      *reply = read(row->object, index, now);
      return MGMT_OK;
    case MGMT_FORM_SET:
    case MGMT_FORM_SET_CONFIG: {
      auto rec = record(row->object, index);
      // A rule gets the stored record and does the whole change itself, including the refusal; its
      // result is the command's result.
      if (row->set != nullptr)
        return row->set(*this, index, body, rec, now);
      // Without a rule the body is copied over the record from its start, so it must not be longer
      // than the record.
      std::copy(body.begin(), body.end(), rec.begin());
      return MGMT_OK;
    }
    case MGMT_FORM_GET_TRC:
      return trace_get(row->object, index, prefix, cmd->rsp_len, reply);
    case MGMT_FORM_SET_TRC:
      return trace_set(row->object, index, body, dxb_chan, now);
  }
  return BAD_COMMAND;
}

/* The trace selection after the request's prefix, cut to the reply's length from the end:
 * the selection alone, or the whole envelope where the reply is that long. */
int MgmtModel::trace_get(uint16_t object, uint32_t index, std::span<const uint8_t> prefix,
                         uint32_t length, MgmtBytes* reply)
{
  // The envelope is built as the prefix followed by the selection, and the end of it is returned.
  // With a 4-byte prefix and a 4-byte selection, a length of 4 gives the selection and 8 gives
  // both. `length` must not exceed what was built.
  MgmtBytes env(prefix.begin(), prefix.end());
  if (find_object(object)->kind == Kind::data_trace) {
    // For a data trace the entry itself is the state: present means on, so no separate flag has to
    // be kept in step.
    dxb_uint32 on = data_traces_.contains(mgmt_key(object, index)) ? MGMT_TRC_ON : MGMT_TRC_OFF;
    auto p = reinterpret_cast<const uint8_t*>(&on);
    env.insert(env.end(), p, p + sizeof on);
  } else {
    // A selection that was not set yet reads as zeros of the object's size, which keeps the reply
    // at its full length.
    auto it = selections_.find(mgmt_key(object, index));
    if (it != selections_.end())
      env.insert(env.end(), it->second.begin(), it->second.end());
    else
      env.resize(env.size() + find_object(object)->size);
  }
  reply->assign(env.end() - length, env.end());
  return MGMT_OK;
}

/* A data trace switched on sends its events to `dxb_chan` from `now` on. */
int MgmtModel::trace_set(uint16_t object, uint32_t index, std::span<const uint8_t> selection,
                         uint8_t dxb_chan, double now)
{
  uint64_t key = mgmt_key(object, index);
  if (find_object(object)->kind != Kind::data_trace) {
    // The trace buffer's selection is kept as sent and handed back by trace_get; its content is
    // not looked at here.
    selections_[key].assign(selection.begin(), selection.end());
    return MGMT_OK;
  }
  dxb_uint32 on = get32(selection, 0);
  // Erasing an entry that is not there does nothing, so switching off a trace that is already off
  // also succeeds.
  if (on == MGMT_TRC_OFF) {
    data_traces_.erase(key);
    return MGMT_OK;
  }
  if (on != MGMT_TRC_ON)
    return BAD_PARAMETER;
  // A trace that already runs keeps its entry and the time it started at, since try_emplace does
  // not replace it. The channel is therefore set separately below, so the latest request decides
  // where the events go and which drop_traces call ends them.
  auto [it, fresh] = data_traces_.try_emplace(key, MgmtDataTrace{object, index, dxb_chan, now, 0});
  it->second.dxb_chan = dxb_chan;
  return MGMT_OK;
}

}  // namespace vka
