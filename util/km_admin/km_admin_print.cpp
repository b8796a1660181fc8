/*
 * km_admin's printers and its own value texts.
 */
#include "km_admin_print.h"

#include <cstring>
#include <string>

#include "adapter_types.h"
#include "country_table.h"
#include "km_admin_validate.h"
#include "mgmt_constants.h"
#include "mgmt_texts.h"

namespace km {

namespace {

// Each row pairs an adapter type with the product name that strboard returns. A type without a row
// still prints, because strboard falls back to its number in hex, so a new board needs a row here
// only to gain a name.
constexpr value_text board_names[] = {
    {ADAPTER_VOR30, VELK_PCIVORHAL30_NAME},
    {ADAPTER_VOR60, VELK_PCIVORHAL60_NAME},
    {ADAPTER_VOR24, VELK_PCIVORHAL24_NAME},
    {ADAPTER_VOR48, VELK_PCIVORHAL48_NAME},
    {ADAPTER_TISKAR80, VELK_TISKAR80_NAME},
    {ADAPTER_TISKAR81, VELK_TISKAR81_NAME},
    {ADAPTER_TISKAR82, VELK_TISKAR82_NAME},
    {ADAPTER_TISKAR83, VELK_TISKAR83_NAME},
    {ADAPTER_TISKAR84, VELK_TISKAR84_NAME},
    {ADAPTER_TISKAR85, VELK_TISKAR85_NAME},
    {ADAPTER_TISKAR40, VELK_TISKAR40_NAME},
    {ADAPTER_TISKAR41, VELK_TISKAR41_NAME},
    {ADAPTER_TISKAR42, VELK_TISKAR42_NAME},
    {ADAPTER_TISKAR43, VELK_TISKAR43_NAME},
    {ADAPTER_TISKAR44, VELK_TISKAR44_NAME},
    {ADAPTER_TISKAR45, VELK_TISKAR45_NAME},
    {ADAPTER_QBY_U, VELK_QUELBYU_NAME},
    {ADAPTER_QBY_ST, VELK_QUELBYST_NAME},
    {ADAPTER_VOR30cpci, VELK_CPCIVORHAL30_NAME},
    {ADAPTER_VOR60cpci, VELK_CPCIVORHAL60_NAME},
    {ADAPTER_VOR24cpci, VELK_CPCIVORHAL24_NAME},
    {ADAPTER_VOR48cpci, VELK_CPCIVORHAL48_NAME},
    {ADAPTER_ZX2K2, VELK_ZX2K_NAME},
    {ADAPTER_ZX2K4, VELK_ZX4K_NAME},
    {ADAPTER_ZX2K8, VELK_ZX8K_NAME},
    {ADAPTER_ZX2K16, VELK_ZX16K_NAME},
};

// The codes are sparse, with no rows for 0, 5 to 11 or 13 to 31, so this table is looked up by
// value through text_of and must not be indexed. Value 12 gives "E1 R2" and 33 gives "pri (NI-2)".
constexpr value_text signalling_names[] = {
    {1, "loop start"},      {2, "wink start"},      {3, "ground start"},
    {4, "immediate start"}, {12, "E1 R2"},          {32, "pri (No switch type selected)"},
    {33, "pri (NI-2)"},     {34, "pri (5ESS)"},     {35, "pri (DMS-100)"},
    {36, "pri (EURODSS1)"}, {37, "pri (INS-1500)"}, {38, "MSA"},
};

constexpr value_text eq_gain_names[] = {
    {1, "Low"},
    {2, "High"},
};

// BRI codes share no value with signalling_names, so a switch type must be looked up in the table
// of its own line kind: 18 is "bri (5ESS)" here, while the PRI form of the same switch is 34 in
// the other table.
constexpr value_text bri_switch_names[] = {
    {16, "bri (No switch type selected)"},
    {17, "bri (NI-1)"},
    {18, "bri (5ESS)"},
    {19, "bri (DMS-100)"},
    {20, "bri (EURODSS1)"},
    {21, "bri (INS-64)"},
};

constexpr value_text method_names[] = {
    {1, "Multifrequency Compelled"},
    {2, "Digital Inverted ABCD"},
    {3, "Digital Metered"},
};

// Unlike the value_text tables this one is indexed, by state minus one, so the order of the words
// is itself the mapping. The bound of 9 in tei_readable is the length of this array, and the two
// must change together.
constexpr const char *tei_names[] = {
    "TEI_OFF",      "TEI_UNASSIGNED",   "ASS_AWAITING_TEI", "EST_AWAITING_TEI", "TEI_ASSIGNED",
    "AWAITING_EST", "AWAITING_RELEASE", "MULTIPLE_FRAME",   "TIMER_RECOVERY",
};

/* Received-condition words of rx_special, by bit. */
constexpr const char *rx_special_words[] = {
    "LOS", "LFA",   "AIS",      "RFA", "LTS0MFA", "CREBIT", "FBE", "CRCE",
    "ECE", "REBIT", "LCRCATMX", "NFA", "SSFA",    "BFA",    "CMA", "LBFA",
};

// Codes start at 1. A zero, as in a record that was never filled, has no row and makes
// print_ds1_status write "Unknown Alarm (0x0)"; the loopback table behaves the same way.
constexpr value_text alarm_names[] = {
    {1, "No Alarm"},
    {2, "Red Alarm"},
    {3, "Blue Alarm"},
    {4, "Yellow Alarm"},
};

constexpr value_text loopback_names[] = {
    {1, "No Loopback"},
    {2, "Payload Loopback"},
    {3, "Line Loopback"},
    {4, "Local Loopback"},
};

/* The serial line's settings and states. */
constexpr value_text line_types[] = {
    {1, "RS232"},
    {2, "RS422"},
    {3, "RS423"},
    {4, "V35"},
};

constexpr value_text clock_sources[] = {
    {1, "Internal"},
    {2, "External"},
    {3, "Split"},
};

// A setting without a row is printed by name_or_hex with an empty prefix, so 0 shows as a bare
// "0".
constexpr value_text alt_pins[] = {
    {1, "RJ-45 (disabled)"},
    {2, "Swap DCD & DSR (enabled)"},
};

// This table and the next start at 0, unlike the other serial tables, whose rows start at 1. Zero
// is therefore a real setting here and not a missing value.
constexpr value_text unpause_rx_names[] = {
    {0, "XON/raised RTS = 0"},
    {1, "XON/raised RTS = 1"},
};

constexpr value_text unpause_tx_names[] = {
    {0, "XOFF = 0"},
    {1, "XOFF = 1"},
};

// A state outside these rows reaches the user as hex with a "0x" prefix, for example 4 as "0x4".
constexpr value_text port_states[] = {
    {1, "Closed"},
    {2, "Open/Active"},
    {3, "Active"},
};

// The code is not the number of bits: it counts down from eight, so 1 prints "8" and 4 prints "5".
constexpr value_text data_bit_names[] = {{1, "8"}, {2, "7"}, {3, "6"}, {4, "5"}};

// Codes 1 and 2 happen to equal their texts, but 3 means one and a half stop bits, so the raw
// value cannot be printed directly.
constexpr value_text stop_bit_names[] = {{1, "1"}, {2, "2"}, {3, "One and One Half"}};

constexpr value_text parity_names[] = {
    {1, "None"}, {2, "Odd"}, {3, "Even"}, {4, "Space"}, {5, "Mark"},
};

constexpr value_text frame_modes[] = {
    {1, "None"},
    {2, "SLIP"},
    {3, "PPP"},
    {4, "HDLC"},
};

/* The name of `value` in a table, or the value in decimal when no row names it. */
template <std::size_t N>
std::string name_or_decimal(const value_text (&rows)[N], dxb_uint32 value)
{
  // Passing nullptr as the fallback lets a missing row be told from a found name. With
  // data_bit_names, 2 gives "7" and 9 gives "9"; the cast to int means that 0xFFFFFFFF would give
  // "-1".
  const char *name = text_of(rows, value, nullptr);
  return name != nullptr ? name : std::to_string(static_cast<int>(value));
}

/* The name of `value` in a table, or the value in hex after `prefix` when no row names it. */
template <std::size_t N>
std::string name_or_hex(const value_text (&rows)[N], dxb_uint32 value, const char *prefix)
{
  // The null fallback again marks a missing row, and the prefix is added only in that case, never
  // in front of a name.
  const char *name = text_of(rows, value, nullptr);
  if (name != nullptr)
    return name;
  // A 32-bit value needs at most eight hex digits and a NUL, so twelve bytes hold any value.
  char hex[12];
  std::snprintf(hex, sizeof hex, "%x", value);
  return prefix + std::string(hex);
}

/* A text field up to its first NUL, never beyond its width. */
template <std::size_t N>
std::string field_text(const dxb_uint8 (&field)[N])
{
  // The field need not end in a NUL: strnlen stops at N, so a completely filled field yields all N
  // characters and no byte after it is read. An empty field, with NUL first, yields an empty
  // string.
  const char *p = reinterpret_cast<const char *>(field);
  return std::string(p, strnlen(p, N));
}

// Counts bytes from the low end of the word, so 3 is the highest byte and 0 the lowest. For the
// word 0x31303241, n = 3 gives '1' and n = 0 gives 'A'. It works on the value, not on memory, so
// the host's byte order does not matter.
char byte_of(dxb_uint32 word, int n)
{
  return static_cast<char>((word >> (8 * n)) & 0xFF);
}

/* The adapters that report CSC and pump versions: every PRI, modem and BRI board. */
bool has_csc(dxb_uint32 t)
{
  return adapter_is_t1(t) || adapter_is_e1(t) || adapter_is_modem(t) || adapter_is_bri(t);
}

// A range test, which holds only while the cPCI constants are numbered without another kind of
// board between VOR30cpci and VOR48cpci. A cPCI type numbered outside that range would lose its
// geographic address line.
bool is_cpci(dxb_uint32 t)
{
  return t >= ADAPTER_VOR30cpci && t <= ADAPTER_VOR48cpci;
}

/* The PRI adapters with two lines, whose daughter card carries the second. */
bool has_daughter_card(dxb_uint32 t)
{
  return t == ADAPTER_VOR60 || t == ADAPTER_VOR48 || t == ADAPTER_VOR60cpci ||
         t == ADAPTER_VOR48cpci;
}

/* The kinds whose byte has bit 1 set, each word as given, or "None". */
void print_kinds(std::FILE *out, const char *label, const dxb_uint8 *bytes,
                 const char *const (&words)[3])
{
  // The caller must pass at least three bytes, since the pointer carries no length. Byte i belongs
  // to word i, so the order of the words has to match the order of the record's array.
  std::fputs(label, out);
  bool any = false;
  for (int i = 0; i < 3; ++i)
    if (bytes[i] & SERIAL_SIGNAL_ASSERTED) {
      // Each word brings its own trailing blank, so no separator is written here. With bytes 0 and
      // 2 asserted, the input words give "XON/XOFF DTR " and then the newline.
      std::fputs(words[i], out);
      any = true;
    }
  std::fputs(any ? "\n" : "None\n", out);
}

// Tests only the asserted bit, so other bits set in the same byte do not turn "Off" into "On".
const char *on_off(dxb_uint8 b)
{
  return (b & SERIAL_SIGNAL_ASSERTED) ? "On" : "Off";
}

} // namespace

// Returns the table's constant text for a known type. For an unknown one the text lives in a
// single static buffer, which the next unknown type overwrites, so a caller that needs two such
// names at once must copy the first. The caller never frees the result.
const char *strboard(dxb_uint32 board_type)
{
  // The fixed words take 25 characters and a 32-bit value at most eight hex digits, which with the
  // NUL makes 34 of the 40 bytes.
  static char unknown[40];
  const char *name = text_of(board_names, board_type, nullptr);
  if (name != nullptr)
    return name;
  std::snprintf(unknown, sizeof unknown, "Unknown adapter type = 0x%x", board_type);
  return unknown;
}

const char *ds1_signalling_string(dxb_uint32 value)
{
  return text_of(signalling_names, value);
}
const char *ds1_eq_gain_limit(dxb_uint32 value)
{
  return text_of(eq_gain_names, value);
}
const char *bri_switch_type_string(dxb_uint32 value)
{
  return text_of(bri_switch_names, value);
}
const char *num_to_method(dxb_uint32 value)
{
  return text_of(method_names, value);
}

const char *tei_readable(dxb_uint32 state)
{
  return state >= 1 && state <= 9 ? tei_names[state - 1] : "???";
}

// The reference to an array of exactly eight bytes lets sizeof give the real size, and the result
// points into the caller's buffer, so it lives only as long as that buffer. The longest text the
// E1 R2 printer asks for is "II-15", six bytes with its NUL. Only the low four bits count: 0x13
// with prefix "A" gives "A-3".
const char *sig_string(const char *prefix, dxb_uint32 value, char (&buffer)[8])
{
  std::snprintf(buffer, sizeof buffer, "%s-%d", prefix, static_cast<int>(value & 0xF));
  return buffer;
}

// The board type decides which lines appear: the geographic address for cPCI boards, the CSC and
// pump versions where has_csc holds, and the second serial number for boards with a daughter card.
// The other lines are printed for every adapter.
void print_adapter_info(std::FILE *out, const adapter_info_t &r)
{
  dxb_uint32 t = r.board_type;
  std::fprintf(out, "Adapter Information:\n");
  std::fprintf(out, "\tBoard type: %s\n", strboard(t));
  // The address is read from the last byte of the part number field, as a number. The text printed
  // further down ends at the first NUL, so this byte stays out of it as long as a NUL comes
  // before.
  if (is_cpci(t))
    std::fprintf(out, "\tGeographic Address: 0x%02x\n", r.part_number[PN_MAX - 1]);
  std::fprintf(out, "\tPorts: %d\n", static_cast<int>(r.port_count));
  std::fprintf(out, "\tChannels/port: %d\n", static_cast<int>(r.channels_per_port));
  std::fprintf(out, "\tMemory size: %d bytes\n", static_cast<int>(r.memory_size));
  std::fprintf(out, "\tFEP version: %x\n", r.fep_version);
  if (has_csc(t)) {
    // The CSC version is four characters packed into one word, highest byte first: 0x31303241
    // prints as "1.02A".
    std::fprintf(out, "\tCSC version: %c.%c%c%c\n", byte_of(r.csc_version, 3),
                 byte_of(r.csc_version, 2), byte_of(r.csc_version, 1), byte_of(r.csc_version, 0));
    // The pump version mixes forms: the two high bytes are numbers in hex and the low byte is a
    // character, while bits 8 to 15 are not shown. The word 0x01020041 prints as "1.2A".
    std::fprintf(out, "\tPump version: %x.%x%c\n", (r.pump_version >> 24) & 0xFF,
                 (r.pump_version >> 16) & 0xFF, byte_of(r.pump_version, 0));
  }
  std::fprintf(out, "\tPart Number: %s\n", field_text(r.part_number).c_str());
  std::fprintf(out, "\tMain board serialid: %s\n", field_text(r.main_board_serial).c_str());
  if (has_daughter_card(t))
    std::fprintf(out, "\tDaughter card serialid: %s\n", field_text(r.daughter_card_serial).c_str());
}

void print_adapter_state(std::FILE *out, const adapter_state_t &r)
{
  std::fprintf(out, "\tMemory usage: %d %%\n", static_cast<int>(r.memory_usage));
  std::fprintf(out, "\tCPU usage: %d %%\n", static_cast<int>(r.cpu_usage));
  std::fprintf(out, "\tUptime: %d.%d secs\n", static_cast<int>(r.uptime.seconds),
               static_cast<int>(r.uptime.mseconds % 1000));
}

// The two letters and the code are printed even when cc_name knows no name, so an unlisted country
// can still be identified from the hex value.
void print_modem_nationality(std::FILE *out, const modem_nationality_t &r)
{
  dxb_uint32 code = r.country_code;
  const char *name = cc_name(code);
  cc_letters letters = cc_letters_of(code);
  std::fprintf(out, "\tModem Nationality: %c%c (%s, 0x%x)\n\n", letters.first, letters.second,
               name != nullptr ? name : "Unknown Nationality", code);
}

// Lines are dropped by two independent tests, first the view and then the board type. Since the
// early returns end the listing for some boards, a line meant for every board must be added above
// them.
void print_ds1_config(std::FILE *out, const ds1_config_t &r, dxb_uint32 board_type,
                      km_line_view view)
{
  std::fprintf(out, "Port Configuration/Information:\n");
  std::fprintf(out, "\tSignalling: %s", ds1_signalling_string(r.signalling));
  // The digit count is added to the signalling line only for wink start, which is why the newline
  // is written separately afterwards.
  if (r.signalling == CT1_WINK_START)
    std::fprintf(out, " (%d digits)", static_cast<int>(r.wink_digits));
  std::fprintf(out, "\n");
  if (!view.msa_switch) {
    std::fprintf(out, "\tCoding: %s\n", ::ds1_coding_string(r.coding));
    std::fprintf(out, "\tFraming: %s\n", ::ds1_framing_string(r.framing));
    std::fprintf(out, "\tClock source: %s\n", ::ds1_clocking_string(r.clocking));
    std::fprintf(out, "\tJitter attenuation: %s\n", ::ds1_jitter_string(r.jitter_atten));
  }
  // The DS1_LEASED_UPDATE bits share the word with the mask, so they are cleared before printing
  // and the eight hex digits show only the rest.
  if (!view.e1r2_switch)
    std::fprintf(out, "\tleased_mask: 0x%08x\n", r.leased_mask & ~DS1_LEASED_UPDATE);
  // E1 boards finish here. They have only the loopback interface line and never reach the NFAS,
  // line build-out and gain limit lines.
  if (adapter_is_e1(board_type)) {
    if (r.if_type == 3)
      std::fprintf(out, "\tInterface: odd channel to even channel loopback\n");
    return;
  }
  // The 48-channel boards print their NFAS lines and go on to the interface, the 24-channel boards
  // go straight to it, and any other board that is not E1 stops.
  if (board_type == ADAPTER_VOR48 || board_type == ADAPTER_VOR48cpci) {
    std::fprintf(out, "\tNFAS port: %d\n", static_cast<int>(r.nfas_master_port));
    std::fprintf(out, "\tNFAS ID: %d\n", static_cast<int>(r.nfas_interface_id));
  } else if (board_type != ADAPTER_VOR24 && board_type != ADAPTER_VOR24cpci) {
    return;
  }
  // An interface type other than 1, 2 or 3 prints no interface line, but the gain limit below is
  // still printed.
  switch (r.if_type) {
  case 1:
    std::fprintf(out, "\tInterface: Long Haul, LBO: %s\n", ::ds1_lbo_string(r.long_haul_lbo));
    break;
  case 2:
    std::fprintf(out, "\tInterface: Short Haul, length: %s\n",
                 ::ds1_length_string(r.short_haul_len));
    break;
  case 3:
    std::fprintf(out, "\tInterface: odd channel to even channel loopback\n");
    break;
  }
  std::fprintf(out, "\tEqualization gain limit: %s\n", ds1_eq_gain_limit(r.eq_gain_limit));
}

// Turns the rx_special bits into words and the two codes into names. The view must already be set
// from the line's signalling, because it decides whether the loopback is shown.
void print_ds1_status(std::FILE *out, const ds1_status_t &r, km_line_view view)
{
  std::string words;
  // Bit numbers index rx_special_words directly, so the limit of 16 must stay equal to its length.
  // The value 0x5 has bits 0 and 2 set and gives "LOS AIS "; zero leaves the text after the label
  // empty.
  for (int bit = 0; bit < 16; ++bit)
    if (r.rx_special & (1u << bit))
      words += std::string(rx_special_words[bit]) + " ";
  // Bit 16 has its own word outside the array, and bits above it are ignored.
  if (r.rx_special & (1u << 16))
    words += "UNDEFINED";
  std::fprintf(out, "\tLOS: %s\n", words.c_str());
  // Forty bytes are enough for the longer fallback, "Unknown Loopback (0x" with eight digits, a
  // bracket and the NUL, which is 30.
  char alarm[40], loop[40];
  const char *a = text_of(alarm_names, r.alarm, nullptr);
  if (a == nullptr)
    std::snprintf(alarm, sizeof alarm, "Unknown Alarm (0x%x)", r.alarm);
  else
    std::snprintf(alarm, sizeof alarm, "%s", a);
  const char *l = text_of(loopback_names, r.loopback, nullptr);
  if (l == nullptr)
    std::snprintf(loop, sizeof loop, "Unknown Loopback (0x%x)", r.loopback);
  else
    std::snprintf(loop, sizeof loop, "%s", l);
  if (view.e1r2_switch)
    std::fprintf(out, "\tAlarm: %s\n", alarm);
  else
    std::fprintf(out, "\tAlarm: %s, Loopback: %s\n", alarm, loop);
}

void print_ds1_ext_config(std::FILE *out, const ds1_ext_config_t &r)
{
  std::fprintf(out, "\tTX special: %x, Loopback %x, Auto Config %x\n", r.tx_special, r.loopback,
               r.auto_config);
}

void print_ds1_ext_status(std::FILE *out, const ds1_ext_status_t &r)
{
  std::fprintf(out, "\terrsec: 0x%x, unavailsec: 0x%x, burstsec: 0x%x\n", r.errored_seconds,
               r.unavailable_seconds, r.bursty_seconds);
  std::fprintf(out, "\tseversec: 0x%x, severfrsec: 0x%x, controlslipsec: 0x%x\n", r.severe_seconds,
               r.severe_framing_seconds, r.controlled_slip_seconds);
  std::fprintf(out, "\tLOFcount: 0x%x, degradmin: 0x%x, lineerrsec: 0x%x\n", r.loss_of_frame_count,
               r.degraded_minutes, r.line_errored_seconds);
  std::fprintf(out, "\tlinecodevio: 0x%x, crcerrcount: 0x%x\n", r.line_code_violations,
               r.crc_error_count);
}

// Prints the E1 R2 settings for reading, with signals in their letter form such as "B-6". The
// counterpart print_ds1_e1r2_config_string prints the same record as options, so a new setting
// normally belongs in both.
void print_ds1_e1r2_config(std::FILE *out, const ds1_e1r2_config_t &r)
{
  // Two buffers are needed because each fprintf below uses two signal texts at once; with one,
  // both would point to the same characters and print alike. They can be reused on the next line
  // because the previous fprintf has finished with them.
  char b1[8], b2[8];
  std::fprintf(out, "\tE1 R2 configuration:\n");
  std::fprintf(out, "\t\tType: %s, Method: %s\n", num_to_switch(r.r2_switch_type),
               num_to_method(r.r2_method));
  std::fprintf(out, "\t\tCD Bits: 0x%x, Min DNIS Digits: %d, Max DNIS Digits: %d\n", r.r2_cd_bits,
               static_cast<int>(r.min_dnis_digits), static_cast<int>(r.max_dnis_digits));
  std::fprintf(out, "\t\tMin ANI Digits: %d, Max ANI Digits: %d, Send ANI: %s\n",
               static_cast<int>(r.min_ani_digits), static_cast<int>(r.max_ani_digits),
               r.send_ani_digits != 0 ? "TRUE" : "FALSE");
  std::fprintf(out, "\t\tANI Next Digit Signal: %s, Group B Answer Signal: %s\n",
               sig_string("A", r.ani_digit_signal, b1), sig_string("B", r.answer_signal, b2));
  std::fprintf(out, "\t\tCongestion Signal: %s, End of DNIS Digits Signal: %s\n",
               sig_string("B", r.congestion_signal, b1), sig_string("A", r.end_dnis_signal, b2));
  std::fprintf(out, "\t\tBusy Signal: %s, Group II Outgoing Signal: %s\n",
               sig_string("B", r.busy_signal, b1), sig_string("II", r.outgoing_type, b2));
  std::fprintf(out, "\t\tSeize Ack Delay: %d ms, Answer Delay: %d ms\n",
               static_cast<int>(r.seize_ack_delay), static_cast<int>(r.answer_delay));
  std::fprintf(out, "\t\tIncoming Type Mask: 0x%x, Line Signal Min Time: %d ms\n",
               r.incoming_allow_mask, static_cast<int>(r.linesig_min));
}

void print_ds1_e1r2_config_string(std::FILE *out, const ds1_e1r2_config_t &r)
{
  /* Every line but the last ends in a blank and a backslash, so that the text
	 * pasted into a shell gives back each option apart. */
  std::fprintf(out,
               "\n--e1r2_sw_type=%d --cd_bits=0x%x --r2_method=%d --min_dnis=%d \\\n"
               "--max_dnis=%d --min_ani=%d --max_ani=%d --send_ani=%d \\\n"
               "--ani_sig=%d --answer_sig=%d --congest_sig=%d --end_dnis_sig=%d \\\n"
               "--busy_sig=%d --sz_ack_delay=%d --answer_delay=%d \\\n"
               "--incoming_allow=0x%x --group2_type=%d --linesig_min=%d\n\n",
               static_cast<int>(r.r2_switch_type), r.r2_cd_bits, static_cast<int>(r.r2_method),
               static_cast<int>(r.min_dnis_digits), static_cast<int>(r.max_dnis_digits),
               static_cast<int>(r.min_ani_digits), static_cast<int>(r.max_ani_digits),
               static_cast<int>(r.send_ani_digits), static_cast<int>(r.ani_digit_signal & 0xF),
               static_cast<int>(r.answer_signal & 0xF), static_cast<int>(r.congestion_signal & 0xF),
               static_cast<int>(r.end_dnis_signal & 0xF), static_cast<int>(r.busy_signal & 0xF),
               static_cast<int>(r.seize_ack_delay), static_cast<int>(r.answer_delay),
               r.incoming_allow_mask, static_cast<int>(r.outgoing_type & 0xF),
               static_cast<int>(r.linesig_min));
}

// Prints the switch settings, then two lists over the same directory entries: the numbers, and
// after them either sub-addresses or SPIDs.
void print_bri_config(std::FILE *out, const bri_config_t &r)
{
  std::fprintf(out, "Port Configuration/Information:\n");
  std::fprintf(out, "\tSwitch type: %s,  Autospid (off=%d, on=%d): %d\n",
               bri_switch_type_string(r.switch_type), 1, 2, static_cast<int>(r.auto_spid));
  std::fprintf(out, "\tLeased mask: 0x%x\n", r.leased_mask & ~BRI_LEASED_UPDATE);
  // The update flag travels in the same word as the count and has to be removed first, or the
  // count would look far too large.
  dxb_uint32 count = r.dir_count & ~BRI_DIR_UPDATE;
  std::fprintf(out, "\tDirectory count: 0x%x\n", count);
  // The count is limited only after it has been printed, so the listing shows what the adapter
  // reported while the loops below read no more than MSN_MAX entries. A count of 0 leaves just the
  // headings.
  if (count > MSN_MAX)
    count = MSN_MAX;
  std::fprintf(out, "\tDirectory Numbers:\n");
  // Entries are numbered from 1 for the reader, so entry n is directory[n - 1].
  for (dxb_uint32 n = 1; n <= count; ++n)
    std::fprintf(out, "\t  %1d: %s\n", static_cast<int>(n),
                 field_text(r.directory[n - 1].number).c_str());
  // ETSI and Japanese switch types list sub-addresses where the others list SPIDs. The heading and
  // the field both follow this one flag, so they cannot disagree.
  bool sub = r.switch_type == BRI_ETSI || r.switch_type == BRI_JAPAN;
  std::fprintf(out, sub ? "\tSub-Addresses:\n" : "\tSPIDs:\n");
  for (dxb_uint32 n = 1; n <= count; ++n) {
    const bri_directory_t &d = r.directory[n - 1];
    std::fprintf(out, "\t  %1d: %s\n", static_cast<int>(n),
                 (sub ? field_text(d.sub_address) : field_text(d.spid)).c_str());
  }
  std::fprintf(out, "\tMSN (off=%d, on=%d): %d\n", 1, 2, static_cast<int>(r.msn));
  std::fprintf(out, "\tAUTOALERT (off=%d, on=%d): %d\n", 1, 2, static_cast<int>(r.autoalert));
}

void print_bri_status(std::FILE *out, const bri_status_t &r)
{
  std::fprintf(out, "\tPower: %x  activation state: %x\n", r.power, r.activation_state);
  std::fprintf(out, "\trx_info_state: %x  tx_info_state : %x\n", r.rx_info_state, r.tx_info_state);
  std::fprintf(out, "\tloss of sync: %d  collisions : %d\n\n", static_cast<int>(r.loss_of_sync),
               static_cast<int>(r.collisions));
}

// For an MSA line only the mode is shown; the address type, numbering plan and sub-address type
// are left out.
void print_dchan_ext_config(std::FILE *out, const dchan_ext_config_t &r, km_line_view view)
{
  if (view.msa_switch)
    std::fprintf(out, "\tDchannel Mode: %x\n", r.mode);
  else
    std::fprintf(out, "\tDchannel Mode: %x, Addr Type: %x, Num plan: %x, Subaddr type: %x\n",
                 r.mode, r.address_type, r.numbering_plan, r.subaddress_type);
}

void print_dchan_ext_status(std::FILE *out, const dchan_ext_status_t &r)
{
  std::fprintf(out, "D-Channel Information:\n");
  std::fprintf(out, "\ttei state[0]: %d (%s)\n", static_cast<int>(r.tei_state[0]),
               tei_readable(r.tei_state[0]));
  std::fprintf(out, "\ttei state[1]: %d (%s)\n", static_cast<int>(r.tei_state[1]),
               tei_readable(r.tei_state[1]));
  print_hdlc_status(out, r.hdlc);
}

// Shared by the D-channel and B-channel printers, which write their own heading first. It ends
// with an empty line, so callers add none.
void print_hdlc_status(std::FILE *out, const hdlc_status_t &r)
{
  // Converts each unsigned counter to the int that %d expects, which keeps the long argument lists
  // short.
  auto d = [](dxb_uint32 v) { return static_cast<int>(v); };
  std::fprintf(out, "\tTX bytes: %d, RX bytes: %d, TX frames: %d, RX frames: %d\n", d(r.tx_bytes),
               d(r.rx_bytes), d(r.tx_frames), d(r.rx_frames));
  std::fprintf(out, "\tRX bad frames: %d, RX short frames: %d, RX long frames: %d\n",
               d(r.rx_bad_frames), d(r.rx_short_frames), d(r.rx_long_frames));
  std::fprintf(out, "\tRX aborts: %d, RX overruns: %d, RX crc err: %d\n", d(r.rx_aborts),
               d(r.rx_overruns), d(r.rx_crc_errors));
  std::fprintf(out, "\tRX buffer overflows: %d, TX underruns: %d\n\n", d(r.rx_buffer_overflows),
               d(r.tx_underruns));
}

void print_bchan_ext_status(std::FILE *out, const bchan_ext_status_t &r)
{
  std::fprintf(out, "B-Channel Information:\n");
  print_hdlc_status(out, r.hdlc);
}

void print_bchan_status(std::FILE *out, const bchan_status_t &r)
{
  std::fprintf(out, "\tTx rate: %d CPS\n", static_cast<int>(r.dte_tx_rate));
  std::fprintf(out, "\tRx rate: %d CPS\n", static_cast<int>(r.dte_rx_rate));
  std::fprintf(out, "\tConnect time: %d\n", static_cast<int>(r.connect_time));
  std::fprintf(out, "\tConnect rate: %d\n\n", static_cast<int>(r.channel_rate));
}

void print_modem_ext_config(std::FILE *out, const modem_ext_config_t &r)
{
  std::fprintf(out, "Modem Information:\n");
  std::fprintf(out, "\tBusy-out: %x, Leased line: %x, Tx Audio Level: %x, Rx Audio Level: %x\n\n",
               r.busy_out, r.leased_line, r.audio_level_tx, r.audio_level_rx);
}

void print_serial_config(std::FILE *out, const serial_config_t &r)
{
  std::fprintf(out, "Serial Configuration:\n");
  // A line type or clock source without a name has its whole line left out, unlike the alternate
  // pin below, which falls back to hex.
  if (const char *t = text_of(line_types, r.port_type, nullptr))
    std::fprintf(out, "\tLine Type:\t%s\n", t);
  if (const char *t = text_of(clock_sources, r.clock_source, nullptr))
    std::fprintf(out, "\tClock Source:\t%s\n", t);
  std::fprintf(out, "\tAlt Pin:\t%s\n", name_or_hex(alt_pins, r.alt_pin, "").c_str());
}

void print_serial_ext_config(std::FILE *out, const serial_ext_config_t &r)
{
  std::fprintf(out, "Serial Extended Configuration:\n");
  std::fprintf(out, "\tUNPAUSE_RX:\t%s \n", text_of(unpause_rx_names, r.unpause_rx, "UNKNOWN"));
  std::fprintf(out, "\tUNPAUSE_TX:\t%s\n\n", text_of(unpause_tx_names, r.unpause_tx, "UNKNOWN ?"));
}

// Prints the record as a plain row of counters, pairing the word at position i with the label at
// position i. The labels must therefore stay in the order of the record's fields.
void print_serial_ext_status(std::FILE *out, const serial_ext_status_t &r)
{
  static constexpr const char *labels[] = {
      "\tTransmit Bytes:\t\t\t",       "\tReceive Bytes:\t\t\t",
      "\tTransmit Frames:\t\t",        "\tReceive Frames:\t\t\t",
      "\tReceive Bad Frames:\t\t",     "\tReceive Short Frames:\t\t",
      "\tReceive Long Frames:\t\t",    "\tReceive Aborts:\t\t\t",
      "\tReceive Overruns:\t\t",       "\tReceive CRC Errors:\t\t",
      "\tReceive Buffer Overflows:\t", "\tTransmit Underruns:\t\t",
      "\tInterrupted Frames:\t\t",     "\tBreaks Recieved:\t\t",
      "\tParity Errors:\t\t\t",        "\tFraming Errors:\t\t\t",
      "\tOverrun Errors:\t\t\t",       "\tTX Async Ctrl Char Map:\t\t",
      "\tRX Async Ctrl Char Map:\t\t",
  };
  // Requires the record to be exactly as long as 19 words, one for each label. Adding a field
  // without a label stops the build, but two fields changing places would not be noticed.
  static_assert(sizeof labels / sizeof labels[0] * sizeof(dxb_uint32) ==
                sizeof(serial_ext_status_t));
  dxb_uint32 counters[sizeof labels / sizeof labels[0]];
  // Copying the bytes into an array allows the fields to be walked by index without treating the
  // struct itself as an array.
  std::memcpy(counters, &r, sizeof counters);
  std::fprintf(out, "Serial Extended Status:\n");
  for (std::size_t i = 0; i < sizeof labels / sizeof labels[0]; ++i)
    std::fprintf(out, "%s%d\n", labels[i], static_cast<int>(counters[i]));
  std::fprintf(out, "\n");
}

// Combines three ways of showing a code: settings without a name fall back to decimal, the line
// state and frame mode fall back to hex, and the signal and flow bytes are reduced to their
// asserted bit.
void print_serial_status(std::FILE *out, const serial_status_t &r)
{
  std::fprintf(out, "Serial Status:\n");
  std::fprintf(out, "\tLine State:\t\t%s\n", name_or_hex(port_states, r.port_state, "0x").c_str());
  // The position in mdm_sig_state selects the signal, in the fixed order RTS, CTS, DTR, DSR, RI,
  // DCD.
  std::fprintf(out, "\tRTS:\t\t\t%s\n", on_off(r.mdm_sig_state[0]));
  std::fprintf(out, "\tCTS:\t\t\t%s\n", on_off(r.mdm_sig_state[1]));
  std::fprintf(out, "\tDTR:\t\t\t%s\n", on_off(r.mdm_sig_state[2]));
  std::fprintf(out, "\tDSR:\t\t\t%s\n", on_off(r.mdm_sig_state[3]));
  std::fprintf(out, "\tRI:\t\t\t%s\n", on_off(r.mdm_sig_state[4]));
  std::fprintf(out, "\tDCD:\t\t\t%s\n", on_off(r.mdm_sig_state[5]));
  std::fprintf(out, "\tData Bits:\t\t%s\n", name_or_decimal(data_bit_names, r.data_bits).c_str());
  std::fprintf(out, "\tStop Bits:\t\t%s\n", name_or_decimal(stop_bit_names, r.stop_bits).c_str());
  std::fprintf(out, "\tParity:\t\t\t%s\n", name_or_decimal(parity_names, r.parity).c_str());
  std::fprintf(out, "\tFrame Mode:\t\t%s\n", name_or_hex(frame_modes, r.frame_mode, "0x").c_str());
  // Input flow control is named by RTS and DTR, output flow control by CTS and DSR. Each word list
  // serves twice, once for the configured types and once for those currently asserted.
  static constexpr const char *in_words[3] = {"XON/XOFF ", "RTS ", "DTR "};
  static constexpr const char *out_words[3] = {"XON/XOFF ", "CTS ", "DSR "};
  print_kinds(out, "\tInput Flow Control:\t", r.in_flow_type, in_words);
  print_kinds(out, "\tOutput Flow Control:\t", r.out_flow_type, out_words);
  print_kinds(out, "\tInput Flow Asserted:\t", r.in_flow_state, in_words);
  print_kinds(out, "\tOutput Flow Asserted:\t", r.out_flow_state, out_words);
  std::fprintf(out, "\tInput/Output Speed:\t");
  // A speed of zero is shown as unknown, separately for each direction: 9600 in and 0 out gives
  // "9600/Unknown".
  if (r.in_speed == 0)
    std::fprintf(out, "Unknown/");
  else
    std::fprintf(out, "%d/", static_cast<int>(r.in_speed));
  if (r.out_speed == 0)
    std::fprintf(out, "Unknown");
  else
    std::fprintf(out, "%d", static_cast<int>(r.out_speed));
  std::fprintf(out, "\n");
  std::fprintf(out, "\tAutobaud:\t\t%s\n\n",
               (r.autobaud & SERIAL_SIGNAL_ASSERTED) ? "Enabled" : "Disabled");
}

} // namespace km
