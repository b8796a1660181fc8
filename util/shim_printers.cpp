/*
 * shim's record printers.  A printer is its record's descriptor and a table
 * of lines; each line names a field by its path and says how the value is
 * shown: as a number, as a bounded text, through a value-to-text routine, by
 * a list of value names, as a time, or by a nested printer.  A line may be
 * guarded by the value of another field.  The formats are the tool's fixed
 * output texts, so they live in these tables rather than in the calls.
 */
#include "shim_printers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "country_table.h"
#include "mgmt_codes.h"
#include "mgmt_field_path.h"
#include "mgmt_texts.h"
#include "vk_table.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral" /* the formats come from the tables */

namespace {

/* A field with its own separator in a counter listing. */
struct shim_sep {
  // Compared in full with the field names of the record descriptor.
  const char *field;
  const char *sep;
};

// The kind decides which members of shim_line are read and how many values the format has to take.
// A new kind needs a builder, a branch in print_line and, if it uses other paths, a check in
// printer_valid.
enum class lk : unsigned char {
  lit,     /* format as it stands */
  num,     /* printf(format, value) */
  str,     /* printf(format, text of a byte field, never past the field) */
  text,    /* printf(format, to_text(value)) */
  choice,  /* the name's text, else printf(fallback, value), else nothing */
  bit,     /* printf(format, name of whether bit 1 is set) */
  flags,   /* the name of each element whose bit 1 is set, else fallback */
  time,    /* format, then print_time(value) */
  chars4,  /* printf(format, the four bytes as characters, most significant first) */
  pump,    /* printf(format, byte 3, byte 2, byte 0 as a character) */
  uptime,  /* printf(format, seconds, milliseconds modulo 1000) of a timestamp_t */
  nibbles, /* printf(format, v & 0xF, (v >> 8) & 0xF, (v >> 16) & 0xF) */
  sub,     /* the nested printer on the nested record */
  each,    /* per element (up to the count field): printf(format, i), nested printer */
  texts,   /* per element while its member text is not empty: printf(format, i, text) */
  fields,  /* per field of the nested record: printf(format, name, separator, value) */
};

// One flat aggregate serves all kinds, and the defaults let a builder fill in only what its kind
// reads. It has to remain a literal type, because the tables are constexpr and are checked during
// compilation.
struct shim_line {
  lk kind;
  // Resolved against the printer's record. It is null for literal text and may be empty for a
  // field listing, where it stands for the record itself.
  const char *path = nullptr;
  // For a repeated nested record this is an optional heading printed ahead of each element.
  const char *format = nullptr;
  // Searched by value, so entries need no order and may have gaps. For flags the value is the
  // index of an element.
  const value_text *names = nullptr;
  size_t name_count = 0;
  // A printf format that receives the value for a choice, but plain text for flags.
  const char *fallback = nullptr;
  // The result goes straight to a %s conversion, so the routine has to return a string for unknown
  // values too.
  const char *(*to_text)(dxb_uint32) = nullptr;
  // Points at another printer of static storage duration; printer_valid compares its record with
  // that of the field.
  const shim_printer *nested = nullptr;
  const char *member = nullptr; /* each: the count field; texts: the element's member */
  const shim_sep *seps = nullptr;
  size_t sep_count = 0;
  // Works with any kind, literal text included, and is tested before anything else of the line is
  // looked at.
  const char *guard = nullptr; /* printed only when this field holds guard_value */
  dxb_uint32 guard_value = 0;
};

} // namespace

// Defined outside the unnamed namespace because the functions with external linkage at the end
// take and return it.
struct shim_printer {
  // The offsets in this descriptor are the only link between the paths and the raw bytes, so the
  // bytes passed to shim_print must have this layout.
  const mgmt_record_desc *rec;
  const shim_line *lines;
  size_t count;
};

namespace {

/* ---- line builders ---- */

constexpr shim_line lit(const char *format)
{
  // The text is written with fputs, so a percent sign stands for itself here, unlike in the
  // formats of the other builders.
  return {lk::lit, nullptr, format};
}

// The format must hold exactly one conversion for a 32-bit integer; the compiler cannot check it,
// since the formats reach printf as variables.
constexpr shim_line num(const char *path, const char *format)
{
  return {lk::num, path, format};
}

constexpr shim_line str(const char *path, const char *format)
{
  return {lk::str, path, format};
}

// The routine is stored, not called, so the lookup happens with the record's value at print time.
constexpr shim_line text(const char *path, const char *format, const char *(*to_text)(dxb_uint32))
{
  shim_line l{lk::text, path, format};
  l.to_text = to_text;
  return l;
}

// The array is taken by reference so that its length is deduced and cannot drift from the table.
// Without a fallback an unlisted value prints nothing at all, line break included.
template <size_t N>
constexpr shim_line choice(const char *path, const value_text (&names)[N],
                           const char *fallback = nullptr)
{
  return {lk::choice, path, nullptr, names, N, fallback};
}

// The names must have an entry for 1 and one for 0, because print_line uses the result of the
// lookup without testing it.
template <size_t N>
constexpr shim_line bit(const char *path, const char *format, const value_text (&names)[N])
{
  return {lk::bit, path, format, names, N};
}

// The path must lead to an array of single bytes with an element for each value in names, as those
// values index it directly.
template <size_t N>
constexpr shim_line flags(const char *path, const value_text (&names)[N], const char *none)
{
  return {lk::flags, path, nullptr, names, N, none};
}

constexpr shim_line timed(const char *path, const char *format)
{
  return {lk::time, path, format};
}

// Serves the kinds that need just a path and a format but split the value in their own way:
// chars4, pump, uptime and nibbles.
constexpr shim_line kind_line(lk kind, const char *path, const char *format)
{
  return {kind, path, format};
}

// Keeps the address of the nested printer, which therefore must be one of the static tables and be
// defined above its user.
constexpr shim_line sub(const char *path, const shim_printer &nested)
{
  shim_line l{lk::sub, path};
  l.nested = &nested;
  return l;
}

// With no count field the whole array is printed. A count field is looked up in the outer record,
// not in the element.
constexpr shim_line each(const char *path, const shim_printer &nested, const char *count = nullptr,
                         const char *header = nullptr)
{
  shim_line l{lk::each, path, header};
  l.nested = &nested;
  l.member = count;
  return l;
}

// The path names the array and member the text inside an element, so one array can be listed
// several times by different columns.
constexpr shim_line texts(const char *path, const char *member, const char *format)
{
  shim_line l{lk::texts, path, format};
  l.member = member;
  return l;
}

// An empty path lists the fields of the printer's own record. The format takes the name, the
// separator and the value, in that order.
template <size_t N>
constexpr shim_line fields(const char *path, const char *format, const shim_sep (&seps)[N])
{
  shim_line l{lk::fields, path, format};
  l.seps = seps;
  l.sep_count = N;
  return l;
}

// Wraps a finished line and returns a copy with the condition added. The test is for equality with
// one value, so alternatives are written as several guarded lines on the same field.
constexpr shim_line when(shim_line l, const char *guard, dxb_uint32 value)
{
  l.guard = guard;
  l.guard_value = value;
  return l;
}

// The record type selects the descriptor, and the array length becomes the line count. Only a
// pointer to the lines is kept, so the array must be static.
template <class T, size_t N>
constexpr shim_printer printer(const shim_line (&lines)[N])
{
  return {&mgmt_record<T>::desc, lines, N};
}

/* ---- value names ---- */

constexpr value_text DRV_TYPES[] = {
    {1, "\t Type \t\t: MGMT_DXB_DRV_VER\n"}, {2, "\t Type \t: MGMT_MGMT_DRV_VER\n"},
    {3, "\t Type \t: MGMT_SER_DRV_VER\n"},   {4, "\t Type \t: MGMT_ISDN_DRV_VER\n"},
    {5, "\t Type \t: MGMT_X25_DRV_VER\n"},   {6, "\t Type \t: MGMT_FR_RELAY_DRV_VER\n"},
};

// The texts hold the complete output line with label and line break, because choice prints a name
// without any format around it.
constexpr value_text CALL_STATES[] = {
    {1, "\tcall_state\t: NEUTRAL (No call active)\n"},
    {2, "\tcall_state\t: INBOUND\n"},
    {3, "\tcall_state\t: OUTBOUND\n"},
};

constexpr value_text CALL_TYPES[] = {
    {1, "\tcall_type\t: BCHAN (Digital Call)\n"},
    {2, "\tcall_type\t: MODEM (Analog Call)\n"},
};

// No line break at the end: the Autospid line that follows starts with one. That keeps the layout
// whole when the switch type is not listed and nothing is printed.
constexpr value_text BRI_SWITCHES[] = {
    {16, "Switch type\t: BRI_NONE"}, {17, "Switch type\t: BRI_NI1"},
    {18, "Switch type\t: BRI_5ESS"}, {19, "Switch type\t: BRI_DMS100"},
    {20, "Switch type\t: BRI_ETSI"}, {21, "Switch type\t: BRI_JAPAN"},
};

constexpr value_text BRI_MSN[] = {
    {1, "MSN \t\t: BRI_MSN_OFF"},
    {2, "MSN \t\t: BRI_MSN_ON"},
};

constexpr value_text BRI_AUTOALERT[] = {
    {1, "\nAUTOALERT\t: OFF"},
    {2, "\nAUTOALERT\t: ON"},
};

constexpr value_text BRI_POWER[] = {
    {1, "\tPower: \t\t\tBRI_POWER_OFF\n"},
    {2, "\tPower: \t\t\tBRI_POWER_ON\n"},
    {3, "\tPower: \t\t\tBRI_POWER_UNKNOWN"},
};

constexpr value_text BRI_ACTIVATION[] = {
    {1, "\tactivation state: \tBRI_ACT_F1\n"}, {2, "\tactivation state: \tBRI_ACT_F2\n"},
    {3, "\tactivation state: \tBRI_ACT_F3\n"}, {4, "\tactivation state: \tBRI_ACT_F4\n"},
    {5, "\tactivation state: \tBRI_ACT_F5\n"}, {6, "\tactivation state: \tBRI_ACT_F6\n"},
    {7, "\tactivation state: \tBRI_ACT_F7\n"}, {8, "\tactivation state: \tBRI_ACT_F8\n"},
};

// Here the line break leads, so an unlisted value drops its line completely and leaves no blank
// one.
constexpr value_text DCHAN_MODES[] = {
    {1, "\n Dchannel Mode\t\t: DCHAN_NORMAL"},
    {2, "\n Dchannel Mode\t\t: DCHAN_LOOPBACK_TE"},
    {3, "\n Dchannel Mode\t\t: DCHAN_LOOPBACK_NT"},
};

constexpr value_text DCHAN_ADDRESS_TYPES[] = {
    {1, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_UNKNOWN"},
    {2, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_INTL"},
    {3, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_NATIONAL"},
    {4, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_NETWORK"},
    {5, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_SUBSCR"},
    {6, "\n Address Type\t\t: DCHAN_ADDRESS_TYPE_ABBREV"},
};

constexpr value_text DCHAN_NUMBERING_PLANS[] = {
    {1, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_UNKNOWN"},
    {2, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_ISDN"},
    {3, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_DATA"},
    {4, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_TELEX"},
    {5, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_NATIONAL"},
    {6, "\n Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_PRIVATE"},
};

constexpr value_text DCHAN_SUBADDRESS_TYPES[] = {
    {1, "\n Subaddress Type\t: DCHAN_SUBADDRESS_TYPE_NSAP"},
    {2, "\n Subaddress Type\t: DCHAN_SUBADDRESS_TYPE_USER"},
};

constexpr value_text BUSY_OUT[] = {
    {1, "\tBusy-out: \t\tBUSY_OUT_DISABLE\n"},
    {2, "\tBusy-out: \t\tBUSY_OUT_ENABLE_IMMED\n"},
    {3, "\tBusy-out: \t\tBUSY_OUT_ENABLE_DELAYED\n"},
};

constexpr value_text LEASED_LINE[] = {
    {1, "\tLeased line: \t\t MODEM_SWITCHED\n"},
    {2, "\tLeased line: \t\t MODEM_LEASED|n"},
};

constexpr value_text MODEM_MODES[] = {
    {1, "\tmode \t\t\t: MODEM_IDLE\n"},
    {2, "\tmode \t\t\t: MODEM_INBOUND\n"},
    {3, "\tmode \t\t\t: MODEM_OUTBOUND\n"},
};

// The values jump from 12 to 32, which is why the table is searched and not indexed. A value in
// the gap, say 13, goes to the fallback and shows as UNKNOWN (d).
constexpr value_text MODULATIONS[] = {
    {1, "\tmodulation \t\t: MODEM_103"},      {2, "\tmodulation \t\t: MODEM_212A"},
    {3, "\tmodulation \t\t: MODEM_V21"},      {4, "\tmodulation \t\t: MODEM_V22"},
    {5, "\tmodulation \t\t: MODEM_V22BIS"},   {6, "\tmodulation \t\t: MODEM_V23"},
    {7, "\tmodulation \t\t: MODEM_V32"},      {8, "\tmodulation \t\t: MODEM_V32BIS"},
    {9, "\tmodulation \t\t: MODEM_V34"},      {10, "\tmodulation \t\t: MODEM_V34BIS"},
    {11, "\tmodulation \t\t: MODEM_K56FLEX"}, {12, "\tmodulation \t\t: MODEM_V90"},
    {32, "\tmodulation \t\t: MODEM_V17"},     {33, "\tmodulation \t\t: MODEM_V21CH2"},
    {34, "\tmodulation \t\t: MODEM_V27TER"},  {35, "\tmodulation \t\t: MODEM_V29"},
};

constexpr value_text COMPRESSIONS[] = {
    {1, "\tcompression \t\t: MODEM_NO_COMP\n"},
    {2, "\tcompression \t\t: MODEM_MNP5\n"},
    {3, "\tcompression \t\t: MODEM_V42BIS\n"},
    {4, "\tcompression \t\t: MODEM_V24BIS\n"},
};

constexpr value_text ERROR_CORRECTIONS[] = {
    {1, "\terror_correction \t: MODEM_NO_EC\n"}, {2, "\terror_correction \t: MODEM_LAPM\n"},
    {3, "\terror_correction \t: MODEM_MNP2\n"},  {4, "\terror_correction \t: MODEM_MNP3\n"},
    {5, "\terror_correction \t: MODEM_MNP4\n"},  {6, "\terror_correction \t: MODEM_V42\n"},
};

constexpr value_text PORT_TYPES[] = {
    {1, "\n\t Port Type\t: RS232"},
    {2, "\n\t Port Type\t: RS422"},
    {3, "\n\t Port Type\t: RS423"},
    {4, "\n\t Port Type\t: V35"},
};

constexpr value_text CLOCK_SOURCES[] = {
    {1, "\n\t Clock Source\t: INT"},
    {2, "\n\t Clock Source\t: EXT"},
    {3, "\n\t Clock Source\t: SPLIT"},
};

// Counts from 0, unlike most of the tables above, so a zeroed field still prints a name.
constexpr value_text ALT_PINS[] = {
    {0, "\n\t Alt Pin\t: RJ-45"},
    {1, "\n\t Alt Pin\t: SWAP DCD & DSR"},
};

constexpr value_text UNPAUSE_RX[] = {
    {0, "UNPAUSE_RX : XON or rased RTS = 0 ?\n"},
    {1, "UNPAUSE_RX : XON or rased RTS = 1 ?\n"},
};

constexpr value_text UNPAUSE_TX[] = {
    {0, "UNPAUSE_TX : XOFF = 0\n"},
    {1, "UNPAUSE_TX : XOFF = 1\n"},
};

constexpr value_text PORT_STATES[] = {
    {1, "\tPORT_STATE: CLOSED"},
    {2, "\tPORT_STATE: OPEN/ACTIVE"}, /* the low two bits of 2 are never clear */
    {3, "\tPORT_STATE \t\t: ACTIVE"},
};

// Keyed by the outcome of the bit test, 1 or 0, and not by the raw field value. Both entries are
// required.
constexpr value_text ON_OFF[] = {{1, "ON"}, {0, "OFF"}};
constexpr value_text ENABLED[] = {{1, "ENABLED"}, {0, "DISABLED"}};

// The field holds a code, not the number of bits: 1 stands for 8 and 4 for 5. The trailing blanks
// separate the text from the next label on the same output line.
constexpr value_text DATA_BITS[] = {{1, "8  "}, {2, "7  "}, {3, "6  "}, {4, "5  "}};
constexpr value_text STOP_BITS[] = {{1, "1  "}, {2, "2  "}, {3, "ONE AND ONE HALF  "}};
constexpr value_text PARITIES[] = {{1, "NONE"}, {2, "ODD"}, {3, "EVEN"}, {4, "SPACE"}, {5, "MARK"}};

constexpr value_text FRAME_MODES[] = {
    {1, "  FRAME_MODE: NONE"},
    {2, "   FRAME_MODE: SLIP"},
    {3, "   FRAME_MODE: PPP"},
    {4, "   FRAME_MODE: HDLC"},
};

/* Flow settings by element index. */
constexpr value_text IN_FLOW_TYPES[] = {{0, " XON/XOFF"}, {1, " RTS"}, {2, " DTR"}};
// Shares its indexes with the input list but names other signals for 1 and 2, so the two
// directions cannot use one table.
constexpr value_text OUT_FLOW_TYPES[] = {{0, " XON/XOFF"}, {1, " CTS"}, {2, " DSR"}};
// The blank trails here and leads in the type lists, because these names follow "INPUT-" without a
// gap.
constexpr value_text IN_FLOW_STATES[] = {{0, "XON-XOFF "}, {1, "RTS "}, {2, "DTR "}};
constexpr value_text OUT_FLOW_STATES[] = {{0, "XON-XOFF "}, {1, "CTS "}, {2, "DSR "}};

// Only 0 has a name; any other speed falls through to the number format, so 9600 prints as
// "9600/".
constexpr value_text UNKNOWN_IN_SPEED[] = {{0, "UNKNOWN/"}};
constexpr value_text UNKNOWN_OUT_SPEED[] = {{0, "UNKNOWN"}};

/* The LAPD counters whose line has another separator than " \t". */
constexpr shim_sep LAPD_SEPS[] = {
    {"rx_bad", " \t\t"}, {"rx_dud", " \t\t"},      {"rx_ign", " \t\t"},      {"tx_rtr", " \t\t"},
    {"tx_ign", " \t\t"}, {"rx_mgmt_unknown", " "}, {"rx_tei_assigned", " "},
};

/* ---- the printers ---- */

constexpr shim_line ADAPTER_INFO_LINES[] = {
    text("board_type", "\nBoard type\t\t: %s\n", getboard),
    num("port_count", "Ports\t\t\t: %d\n"),
    num("channels_per_port", "Channels/port\t\t: %d\n"),
    num("memory_size", "Memory size\t\t: %d bytes\n"),
    kind_line(lk::chars4, "fep_version", "FEP version\t\t: %c.%c%c%c\n"),
    kind_line(lk::chars4, "csc_version", "CSC version\t\t: %c.%c%c%c\n"),
    kind_line(lk::pump, "pump_version", "Pump version\t\t: %x.%x%c\n"),
    num("main_board_revision", "Main Board Revision\t: 0x%x \n"),
    str("part_number", "Part Number \t\t: %s\n"),
    str("daughter_card_serial", "Daughter card serialid\t: %s\n"),
    num("daughter_card_revision", "Daughter card revision\t: 0x%x \n"),
};
// The version fields are packed into one word each and need their own kinds; print_line shows how
// the bytes are taken apart.
constexpr shim_printer ADAPTER_INFO = printer<adapter_info_t>(ADAPTER_INFO_LINES);

constexpr shim_line ADAPTER_STATE_LINES[] = {
    num("memory_usage", "\tMemory usage: \t\t%d %%\n"),
    num("cpu_usage", "\tCPU usage: \t\t%d %%\n"),
    num("dxb_h2a_count", "\tDXB to adapter: \t%d\n"),
    num("dxb_a2h_count", "\tDXB from adapter: \t%d\n"),
    kind_line(lk::uptime, "uptime", "\tUptime: \t\t%d.%d secs\n"),
};
// The percentages use %% because these formats pass through printf.
constexpr shim_printer ADAPTER_STATE = printer<adapter_state_t>(ADAPTER_STATE_LINES);

constexpr shim_line PROTOCOL_VERSION_LINES[] = {
    num("version", "Management Protocol version = %x \n"),
};
constexpr shim_printer PROTOCOL_VERSION = printer<mgmt_protocol_version_t>(PROTOCOL_VERSION_LINES);

constexpr shim_line BOARD_NO_LINES[] = {
    num("board_count", "Total Number Of Boards: %d \n"),
};
constexpr shim_printer BOARD_NO = printer<get_mgmt_board_no_response_t>(BOARD_NO_LINES);

constexpr shim_line BOARD_INFO_LINES[] = {
    num("board_id", "\n\tBoard ID\t\t: %x \n"),
    text("board_type", "\tBoard type\t\t: %s\n", getboard),
    num("total_channels", "\tTotal Number of Channels: %d \n"),
    num("total_ports", "\tTotal Number of Ports\t: %x \n"),
};
constexpr shim_printer BOARD_INFO = printer<get_mgmt_board_info_response_t>(BOARD_INFO_LINES);

/* The GET_MGMT_SHIM_VER answer is a bare word; it has the layout of the protocol version. */
constexpr shim_line SHIM_VERSION_LINES[] = {
    kind_line(lk::nibbles, "version", "SHIM version\t: %d.%d%d\n"),
};
// The format takes three digits from separate bytes: 0x030201 prints as 1.23.
constexpr shim_printer SHIM_VERSION = printer<mgmt_protocol_version_t>(SHIM_VERSION_LINES);

// Only the first driver is shown, whatever driver_count says; the index is part of the path and is
// fixed at compile time.
constexpr shim_line DRV_VERS_LINES[] = {
    num("driver_count", "\n\t DriverCount \t: %x \n"),
    choice("drivers[0].type", DRV_TYPES, "\t Type \t: %x \n"),
    str("drivers[0].name", "\t Driver Name \t: %s \n"),
    str("drivers[0].version", "\t Driver Version : %s \n"),
};
constexpr shim_printer DRV_VERS = printer<get_mgmt_drv_vers_response_t>(DRV_VERS_LINES);

// The three interface lines exclude each other through if_type, and another value prints none of
// them. The signalling text has no line break, so that the digits can follow on the same line when
// signalling is 2; the bare line break after it closes the line in both cases.
constexpr shim_line DS1_CONFIG_LINES[] = {
    text("coding", "\n\tCoding\t\t\t: %s\n", ds1_coding_string),
    text("framing", "\tFraming\t\t\t: %s\n", ds1_framing_string),
    when(text("long_haul_lbo", "\tInterface\t\t: Long Haul.(LBO: %s)\n", ds1_lbo_string), "if_type",
         1),
    when(text("short_haul_len", "\tInterface\t\t: Short Haul. (length: %s)\n", ds1_length_string),
         "if_type", 2),
    when(lit("\tInterface\t\t: odd channel to even channel loopback\n"), "if_type", 3),
    text("signalling", "\tSignalling\t\t: %s", ds1_signalling_string),
    when(num("wink_digits", " (%d digits)"), "signalling", 2),
    lit("\n"),
    text("clocking", "\tClock source\t\t: %s\n", ds1_clocking_string),
    text("jitter_atten", "\tJitter attenuation\t: %s\n", ds1_jitter_string),
    num("leased_mask", "\tLeasedMask\t\t: 0x%x\n"),
    num("wink_digits", "\tWink Digits\t\t: %d\n"),
    num("nfas_master_port", "\tNFAS Master Port\t: %d\n"),
    num("nfas_interface_id", "\tNFAS Interface ID\t: %d\n"),
};
constexpr shim_printer DS1_CONFIG = printer<ds1_config_t>(DS1_CONFIG_LINES);

constexpr shim_line DS1_EXT_CONFIG_LINES[] = {
    num("tx_special", "\n\tTX special: \t%x\n"),
    num("loopback", " \tLoopback : \t%x\n"),
    num("auto_config", " \tAuto Config : \t%x\n"),
};
constexpr shim_printer DS1_EXT_CONFIG = printer<ds1_ext_config_t>(DS1_EXT_CONFIG_LINES);

constexpr shim_line DS1_STATUS_LINES[] = {
    num("rx_special", "\tLOS\t\t: %x\n"),
    num("alarm", " \tAlarm\t\t: %x\n"),
    num("loopback", " \tLoopback\t: %x\n"),
};
constexpr shim_printer DS1_STATUS = printer<ds1_status_t>(DS1_STATUS_LINES);

constexpr shim_line DS1_EXT_STATUS_LINES[] = {
    num("severe_seconds", "\t\tsevere_seconds\t\t:\t%x\n"),
    num("severe_framing_seconds", "\t\tsevere_framing_seconds\t:\t%x\n"),
    num("controlled_slip_seconds", "\t\tcontrolled_slip_seconds\t:\t%x\n"),
    num("loss_of_frame_count", "\t\tloss_of_frame_count\t:\t%x\n"),
    num("degraded_minutes", "\t\tdegraded_minutes\t:\t%x\n"),
    num("line_errored_seconds", "\t\tline_errored_seconds\t:\t%x\n"),
    num("line_code_violations", "\t\tline_code_violations\t:\t%x\n"),
    num("crc_error_count", "\t\tcrc_error_count \t:\t%x\n"),
};
constexpr shim_printer DS1_EXT_STATUS = printer<ds1_ext_status_t>(DS1_EXT_STATUS_LINES);

constexpr shim_line CT1_SIG_LINES[] = {
    num("tx_signal_bits", "\ttx_signal_bits \t: %x\n"),
    num("rx_signal_bits", "\trx_signal_bits \t: %x\n"),
    num("state", "\tstate \t\t: %x\n"),
    num("pad", "\tpad \t\t: %x\n"),
};
// Used for the single-channel reply and also as the nested printer of the array below.
constexpr shim_printer CT1_SIG = printer<ds1_ct1_sig_status_t>(CT1_SIG_LINES);

// No count field is given, so each element of the array is printed, and with no heading the
// elements follow one another directly.
constexpr shim_line ALL_CT1_SIG_LINES[] = {
    each("signal", CT1_SIG),
};
constexpr shim_printer ALL_CT1_SIG = printer<ds1_all_ct1_sig_status_t>(ALL_CT1_SIG_LINES);

constexpr shim_line CALL_STATUS_LINES[] = {
    num("call_state", "\tCall State\t: %x\n"),
    num("call_type", "\tCall Type\t: %x\n"),
    num("index", "\tIndex\t\t: %x\n"),
    num("timeslot", "\tTimeslot\t: %x\n"),
};
// Shows the states as plain hex numbers. CALL_ENTRY prints the same record with names and is used
// for the list of calls.
constexpr shim_printer CALL_STATUS = printer<call_status_t>(CALL_STATUS_LINES);

constexpr shim_line CALL_ENTRY_LINES[] = {
    choice("call_state", CALL_STATES, "\tcall_state\t: %x \n"),
    choice("call_type", CALL_TYPES, "\tcall_type\t: %x \n"),
    num("index", "\tindex\t\t: %x (channel for serial/modem or bchan) \n"),
    num("timeslot", "\ttimeslot\t: %x (Physical Slot)\n"),
};
constexpr shim_printer CALL_ENTRY = printer<call_status_t>(CALL_ENTRY_LINES);

// The count in the record limits the list, and the heading numbers the entries from 0.
constexpr shim_line ALL_CALLS_LINES[] = {
    each("status", CALL_ENTRY, "count", "\n\t%d:\t\n"),
};
constexpr shim_printer ALL_CALLS = printer<all_call_status_t>(ALL_CALLS_LINES);

// The directory is walked three times, once per column, so that each kind of text forms its own
// block. Each walk ends at its first empty text on its own: sub-addresses "12", "" and "34" show
// only "12", while the spids may go on further.
constexpr shim_line BRI_CONFIG_LINES[] = {
    lit("\n"),
    choice("switch_type", BRI_SWITCHES),
    num("auto_spid", "\nAutospid\t: %x\n"),
    num("leased_mask", "Leased mask\t: 0x%x\n"),
    lit("\nSPIDs:\n"),
    texts("directory", "spid", "\t%1d\t: %s\n"),
    lit("Sub-Addresses:\n"),
    texts("directory", "sub_address", "\t%1d\t: %s\n"),
    lit("\nNumbers:\n"),
    texts("directory", "number", "\t%1d\t: %s\n"),
    lit("\n"),
    choice("msn", BRI_MSN, "MSN (off=1, on=2): %d\n"),
    choice("autoalert", BRI_AUTOALERT, "\nAUTOALERT (off=1, on=2): %d\n"),
};
constexpr shim_printer BRI_CONFIG = printer<bri_config_t>(BRI_CONFIG_LINES);

constexpr shim_line BRI_STATUS_LINES[] = {
    lit("\n\tBRI Status:\n\n"),
    choice("power", BRI_POWER, "\tPower: \t\t\t%x\n"),
    choice("activation_state", BRI_ACTIVATION, "\tactivation state: %x\n"),
    num("rx_info_state", "\trx_info_state: \t\t%x  \n"),
    num("tx_info_state", "\ttx_info_state : \t%x\n"),
    num("loss_of_sync", "\tloss of sync: \t\t%d \n"),
    num("collisions", "\tcollisions : \t\t%d\n"),
};
constexpr shim_printer BRI_STATUS = printer<bri_status_t>(BRI_STATUS_LINES);

// None of the choices has a fallback, so a value outside the tables simply leaves its line out.
constexpr shim_line DCHAN_EXT_CONFIG_LINES[] = {
    lit("\nDCHAN Ext Config: \n"),
    choice("mode", DCHAN_MODES),
    choice("address_type", DCHAN_ADDRESS_TYPES),
    choice("numbering_plan", DCHAN_NUMBERING_PLANS),
    choice("subaddress_type", DCHAN_SUBADDRESS_TYPES),
};
constexpr shim_printer DCHAN_EXT_CONFIG = printer<dchan_ext_config_t>(DCHAN_EXT_CONFIG_LINES);

// Driven by the descriptor, not by a list of lines: a counter added to the record appears here by
// itself, in descriptor order. Such a counter has to be 32 bits wide, as print_fields reads four
// bytes for each.
constexpr shim_line LAPD_LINES[] = {
    fields("", "\t%s%s: %x\n", LAPD_SEPS),
};
constexpr shim_printer LAPD = printer<lapd_status_t>(LAPD_LINES);

constexpr shim_line HDLC_LINES[] = {
    num("tx_bytes", "\tTX bytes\t: %d \n"),
    num("rx_bytes", "\tRX bytes\t: %d \n"),
    num("tx_frames", "\tTX frames\t: %d \n"),
    num("rx_frames", "\tRX frames\t: %d\n"),
    num("rx_bad_frames", "\tRX Bad frames\t: %d \n"),
    num("rx_short_frames", "\tRX short frames\t: %d \n"),
    num("rx_long_frames", "\tRX Long frames\t: %d\n"),
    num("rx_aborts", "\tRX aborts\t: %d \n"),
    num("rx_overruns", "\tRX overruns\t: %d \n"),
    num("rx_crc_errors", "\tRX crc err\t: %d\n"),
    num("rx_buffer_overflows", "\tRX buffer \n\t  overflows\t: %d \n"),
    num("tx_underruns", "\tTX underruns\t: %d\n"),
};
// Nested by both the D channel and the B channel extended status, so a change to these lines
// alters both outputs.
constexpr shim_printer HDLC = printer<hdlc_status_t>(HDLC_LINES);

// The two TEI states share one output line, the second supplying the line break. The nested
// records follow with offsets of their own.
constexpr shim_line DCHAN_EXT_STATUS_LINES[] = {
    lit("\tDCHAN Ext Status Info:\n\n"),
    num("tei_state[0]", "\tTei state\t: %d"),
    num("tei_state[1]", " %d\n"),
    sub("lapd", LAPD),
    sub("hdlc", HDLC),
};
constexpr shim_printer DCHAN_EXT_STATUS = printer<dchan_ext_status_t>(DCHAN_EXT_STATUS_LINES);

// The connect time ends its line itself, since print_time writes the line break. Of the two number
// arrays only the first element is shown.
constexpr shim_line BCHAN_STATUS_LINES[] = {
    lit("\nBCHAN Status Info:\n"),
    num("mode", "\t\tmode \t\t:%x \n"),
    num("dte_tx_rate", "\t\tdte_tx_rate \t:%x \n"),
    num("dte_rx_rate", "\t\tdte_rx_rate \t:%x \n"),
    num("port", "\t\tport \t\t:%x \n"),
    num("index", "\t\tindex \t\t:%x \n"),
    timed("connect_time", "\tconnect_time \t\t: "),
    num("channel_rate", "\t\tchannel_rate \t:%x \n"),
    num("compression", "\t\tcompression \t:%x \n"),
    num("last_disconnect", "\t\tlast_disconnect \t:%x \n"),
    num("local_dn[0]", "\t\tlocal_dn[0] \t:%x \n"),
    num("remote_dn[0]", "\t\tremote_dn[0] \t:%x \n"),
};
constexpr shim_printer BCHAN_STATUS = printer<bchan_status_t>(BCHAN_STATUS_LINES);

constexpr shim_line BCHAN_EXT_CONFIG_LINES[] = {
    lit("\n\tBCHAN Ext Config Info:\n\n"),
    num("hangup", "\t\thangup \t\t:%x \n"),
    num("cause_code", "\t\tcause_code \t:%x \n"),
};
constexpr shim_printer BCHAN_EXT_CONFIG = printer<bchan_ext_config_t>(BCHAN_EXT_CONFIG_LINES);

constexpr shim_line BCHAN_EXT_STATUS_LINES[] = {
    lit("\nBCHAN Ext Status Info:\n"),
    sub("hdlc", HDLC),
};
constexpr shim_printer BCHAN_EXT_STATUS = printer<bchan_ext_status_t>(BCHAN_EXT_STATUS_LINES);

constexpr shim_line MODEM_CONFIG_LINES[] = {
    lit("\n\tModem Config:\n\n"),
    num("answer_rings", "\tANSWER_RINGS \t: %x\n"),
    num("clid_enable", "\tCLID_ENABLE \t: %x\n"),
    num("max_rate", "\tMAX_RATE \t: %d\n"),
    num("min_rate", "\tMIN_RATE \t: %d\n"),
    num("hangup", "\tHANGUP \t\t: %x\n"),
    num("reset", "\tRESET \t\t: %x\n"),
};
constexpr shim_printer MODEM_CONFIG = printer<modem_config_t>(MODEM_CONFIG_LINES);

constexpr shim_line MODEM_EXT_CONFIG_LINES[] = {
    lit("\n\tModem Ext Config:\n\n"),
    choice("busy_out", BUSY_OUT, "\tBusy-out: \t\t%x\n"),
    choice("leased_line", LEASED_LINE, "\tLeased line: \t\tUNKNOWN (%x) \n"),
    num("audio_level_tx", "\n\tTx Audio Level: \t%x \n"),
    num("audio_level_rx", "\tRx Audio Level: \t%x\n"),
};
constexpr shim_printer MODEM_EXT_CONFIG = printer<modem_ext_config_t>(MODEM_EXT_CONFIG_LINES);

// The labels of the last three lines name whole arrays, but the paths pick element 0 and so print
// a single value. Rates are decimal, while port, index and the disconnect reason are hex.
constexpr shim_line MODEM_STATUS_LINES[] = {
    lit("\n\tModem Status:\n\n"),
    choice("mode", MODEM_MODES, "\tmode \t\t\t: %x\n"),
    num("dte_tx_rate", "\tdte_tx_rate \t\t: %d\n"),
    num("dte_rx_rate", "\tdte_rx_rate \t\t: %d\n"),
    num("port", "\tport \t\t\t: %x\n"),
    num("index", "\tindex \t\t\t: %x\n"),
    timed("connect_time", "\tconnect_time \t\t: "),
    num("initial_tx_rate", "\tinitial_tx_rate \t: %d\n"),
    num("initial_rx_rate", "\tinitial_rx_rate \t: %d\n"),
    num("current_tx_rate", "\tcurrent_tx_rate \t: %d\n"),
    num("current_rx_rate", "\tcurrent_rx_rate \t: %d\n"),
    choice("modulation", MODULATIONS, "\tmodulation \t\t: UNKNOWN (%x)\n"),
    choice("compression", COMPRESSIONS, "\tcompression \t\t: %x\n"),
    choice("error_correction", ERROR_CORRECTIONS, "\terror_correction \t: %x\n"),
    num("page_number", "\tpage_number \t\t: %x\n"),
    num("last_disconnect", "\tlast_disconnect \t: %x\n"),
    num("clid[0]", "\tclid[CLID_MAX] \t\t: %x\n"),
    num("local_dn[0]", "\tlocal_dn[DN_MAX] \t: %x\n"),
    num("remote_dn[0]", "\tremote_dn[DN_MAX] \t: %x\n"),
};
constexpr shim_printer MODEM_STATUS = printer<modem_status_t>(MODEM_STATUS_LINES);

// Formats are mixed on purpose per field: the frame and byte counts are decimal, while the retrain
// counts and signal levels are hex, so 16 retrains print as 10.
constexpr shim_line MODEM_EXT_STATUS_LINES[] = {
    num("tx_symbol_rate", "\ttx_symbol_rate \t\t: %d\n"),
    num("rx_symbol_rate", "\trx_symbol_rate \t\t: %d\n"),
    num("local_renegotiations", "\tlocal_renegotiations \t: %x\n"),
    num("remote_renegotiations", "\tremote_renegotiations \t: %x\n"),
    num("estimated_snr", "\testimated_snr \t\t: %x\n"),
    num("estimated_rtt", "\testimated_rtt \t\t: %x\n"),
    num("tx_signal_level", "\ttx_signal_level \t: %x\n"),
    num("rx_signal_level", "\trx_signal_level \t: %x\n"),
    num("local_retrains", "\tlocal_retrains \t\t: %x\n"),
    num("remote_retrains", "\tremote_retrains \t: %x\n"),
    num("manual_retrains", "\tmanual_retrains \t: %x\n"),
    num("tx_frames", "\ttx_frames \t\t: %d\n"),
    num("rx_frames", "\trx_frames \t\t: %d\n"),
    num("rx_frame_errors", "\trx_frame_errors \t: %d\n"),
    num("tx_data_frames", "\ttx_data_frames \t\t: %d\n"),
    num("tx_data_frame_retransmits", "\ttx_data_frame_retransmits:%d\n"),
    num("rx_data_frames", "\trx_data_frames \t\t: %d\n"),
    num("rx_data_frame_errors", "\trx_data_frame_errors \t: %d\n"),
    num("tx_data_bytes", "\ttx_data_bytes \t\t: %d\n"),
    num("rx_data_bytes", "\trx_data_bytes \t\t: %d\n"),
    num("tx_compressed_data_bytes", "\ttx_compressed_data_bytes: %d\n"),
    num("rx_compressed_data_bytes", "\trx_compressed_data_bytes: %d\n"),
    num("line_quality", "\tline_quality \t\t: %x\n"),
    num("rbs_pattern", "\trbs_pattern \t\t: %x\n"),
    num("data_rate_dropped", "\tdata_rate_dropped  \t: %d\n"),
    num("digital_pad", "\tdigital_pad \t\t: %x\n"),
    num("dictionary_size", "\tdictionary_size \t: %d\n"),
    num("max_string_length", "\tmax_string_length \t: %d\n\n"),
};
constexpr shim_printer MODEM_EXT_STATUS = printer<modem_ext_status_t>(MODEM_EXT_STATUS_LINES);

// Only the pin setting has a fallback; an unlisted port type or clock source prints nothing.
constexpr shim_line SERIAL_CONFIG_LINES[] = {
    lit("\n\tSERIAL CONFIG:\n"),
    choice("port_type", PORT_TYPES),
    choice("clock_source", CLOCK_SOURCES),
    choice("alt_pin", ALT_PINS, "\n\t Alt Pin\t: %x"),
};
constexpr shim_printer SERIAL_CONFIG = printer<serial_config_t>(SERIAL_CONFIG_LINES);

// The fallback texts contain no conversion. printf is still passed the value and ignores it, as C
// allows for surplus arguments.
constexpr shim_line SERIAL_EXT_CONFIG_LINES[] = {
    lit("\n\tSERIAL EXT CONFIG:\n"),
    choice("unpause_rx", UNPAUSE_RX, "UNPAUSE_RX : UNKNOWN ?\n"),
    choice("unpause_tx", UNPAUSE_TX, "UNPAUSE_TX : UNKNOWN ?\n"),
};
constexpr shim_printer SERIAL_EXT_CONFIG = printer<serial_ext_config_t>(SERIAL_EXT_CONFIG_LINES);

constexpr shim_line SERIAL_EXT_STATUS_LINES[] = {
    num("tx_bytes", "TX_BYTES \t\t: %d \n"),
    num("rx_bytes", "RX_BYTES \t\t: %d \n"),
    num("tx_frames", "TX_FRAMES \t\t: %d \n"),
    num("rx_frames", "RX_FRAMES \t\t: %d \n"),
    num("rx_bad_frames", "RX_BAD_FRAMES \t\t: %d \n"),
    num("rx_short_frames", "RX_SHORT_FRAMES \t: %d \n"),
    num("rx_long_frames", "RX_LONG_FRAMES \t\t: %d \n"),
    num("rx_aborts", "RX_ABORTS \t\t: %d \n"),
    num("rx_overruns", "RX_OVERRUNS \t\t: %d \n"),
    num("rx_crc_errors", "RX_CRC_ERRORS \t\t: %d \n"),
    num("rx_buffer_overflows", "RX_BUFFER_OVERFLOWS \t: %d \n"),
    num("tx_underruns", "TX_UNDERRUNS \t\t: %d \n"),
    num("interrupted_frames", "INTERRUPTED_FRAMES \t: %d \n"),
    num("breaks_received", "BREAKS_RECEIVED \t: %d \n"),
    num("parity_errs", "PARITY_ERRS \t\t: %d \n"),
    num("framing_errs", "FRAMING_ERRS \t\t: %d \n"),
    num("overrun_errs", "OVERRUN_ERRS \t\t: %d \n"),
    num("txaccm", "TXACCM \t\t\t: %d \n"),
    num("rxaccm", "RXACCM \t\t\t: %d \n"),
};
constexpr shim_printer SERIAL_EXT_STATUS = printer<serial_ext_status_t>(SERIAL_EXT_STATUS_LINES);

// Most of the output lines are put together from several table lines, so their order and the
// blanks inside the texts form the layout. The signal states show only bit 1 of each element, and
// the first six elements are used.
constexpr shim_line SERIAL_STATUS_LINES[] = {
    choice("port_state", PORT_STATES, "\tPORT_STATE \t\t: %x \n"),
    lit("\n\n"),
    bit("mdm_sig_state[0]", "\tRTS:%s  ", ON_OFF),
    bit("mdm_sig_state[1]", "CTS:%s  ", ON_OFF),
    bit("mdm_sig_state[2]", "DTR:%s  ", ON_OFF),
    bit("mdm_sig_state[3]", "DSR:%s  ", ON_OFF),
    bit("mdm_sig_state[4]", "RI:%s  ", ON_OFF),
    bit("mdm_sig_state[5]", "DCD:%s\n", ON_OFF),
    lit(" \n"),
    lit("\tDATA_BITS:"),
    choice("data_bits", DATA_BITS, "0x%x  "),
    lit("STOP_BITS:"),
    choice("stop_bits", STOP_BITS, "0x%x  "),
    lit("PARITY:"),
    choice("parity", PARITIES, "0x%x"),
    choice("frame_mode", FRAME_MODES, "   FRAME_MODE: 0x%x \n"),
    lit(" \n"),
    lit("\n\tINPUT FLOW:"),
    flags("in_flow_type", IN_FLOW_TYPES, " NONE"),
    lit("  \tOUTPUT FLOW:"),
    flags("out_flow_type", OUT_FLOW_TYPES, " NONE"),
    lit("\n\n"),
    lit("\tFLOW CONTROL ASSERTED:  INPUT-"),
    flags("in_flow_state", IN_FLOW_STATES, "NONE"),
    lit("     "),
    lit("OUTPUT-"),
    flags("out_flow_state", OUT_FLOW_STATES, "NONE"),
    lit("\n\n"),
    lit("\tIN/OUT SPEED: "),
    choice("in_speed", UNKNOWN_IN_SPEED, "%d/"),
    choice("out_speed", UNKNOWN_OUT_SPEED, "%d"),
    bit("autobaud", "   AUTOBAUD: %s", ENABLED),
    lit("\n"),
};
constexpr shim_printer SERIAL_STATUS = printer<serial_status_t>(SERIAL_STATUS_LINES);

/* Record printers by record name, for the tests and the dispatch below. */
constexpr const shim_printer *PRINTERS[] = {
    &ADAPTER_INFO,
    &ADAPTER_STATE,
    &BOARD_INFO,
    &DRV_VERS,
    &DS1_CONFIG,
    &DS1_EXT_CONFIG,
    &DS1_STATUS,
    &DS1_EXT_STATUS,
    &CT1_SIG,
    &ALL_CT1_SIG,
    &CALL_STATUS,
    &ALL_CALLS,
    &BRI_CONFIG,
    &BRI_STATUS,
    &DCHAN_EXT_CONFIG,
    &DCHAN_EXT_STATUS,
    &LAPD,
    &HDLC,
    &BCHAN_STATUS,
    &BCHAN_EXT_CONFIG,
    &BCHAN_EXT_STATUS,
    &MODEM_CONFIG,
    &MODEM_STATUS,
    &MODEM_EXT_CONFIG,
    &MODEM_EXT_STATUS,
    &SERIAL_CONFIG,
    &SERIAL_STATUS,
    &SERIAL_EXT_CONFIG,
    &SERIAL_EXT_STATUS,
};

/* Every path a printer names exists in its record. */
constexpr bool printer_valid(const shim_printer &p)
{
  // Walks the table exactly as shim_print does, so each line that could be printed is looked at.
  for (const shim_line *l = p.lines; l != p.lines + p.count; ++l) {
    // Comes before the shortcut for literal text, because such a line can be guarded too, as the
    // odd-to-even loopback line is.
    if (l->guard != nullptr && !mgmt_field_exists(*p.rec, l->guard))
      return false;
    // These have no path to resolve: literal text has none, and an empty path means the record
    // itself.
    if (l->kind == lk::lit || (l->kind == lk::fields && l->path[0] == '\0'))
      continue;
    mgmt_field_ref ref;
    if (!mgmt_field_resolve(*p.rec, l->path, &ref))
      return false;
    // Descriptors are compared by address. A nested printer for another record would apply that
    // record's offsets to this field's bytes.
    if (l->nested != nullptr && l->nested->rec != ref.field->nested)
      return false;
    // The count belongs to the record that holds the array, so it is looked up in p.rec.
    if (l->kind == lk::each && l->member != nullptr && !mgmt_field_exists(*p.rec, l->member))
      return false;
    // The text belongs to the element, so the lookup uses the nested descriptor; the path
    // therefore has to name an array of records.
    if (l->kind == lk::texts && !mgmt_field_exists(*ref.field->nested, l->member))
      return false;
  }
  return true;
}

constexpr bool printers_valid()
{
  for (const shim_printer *p : PRINTERS)
    if (!printer_valid(*p))
      return false;
  // These three are not in PRINTERS and so cannot be found by record name. Two of them share
  // mgmt_protocol_version_t, for which a search by name could give only one. They still need their
  // paths checked.
  return printer_valid(PROTOCOL_VERSION) && printer_valid(BOARD_NO) && printer_valid(SHIM_VERSION);
}
// A misspelt or renamed field in a checked printer stops the build here, before it could turn into
// a read at a wrong offset.
static_assert(printers_valid());

/* ---- printing ---- */

mgmt_field_ref resolve(const mgmt_record_desc &rec, const char *path)
{
  mgmt_field_ref ref;
  // The result is dropped, so callers must pass a path that exists; the static check above
  // establishes that for the printers it covers.
  mgmt_field_resolve(rec, path, &ref);
  return ref;
}

/* A byte field's text: up to its first NUL, never past its width. */
std::string field_text(const unsigned char *at, dxb_uint32 width)
{
  const auto *text = reinterpret_cast<const char *>(at);
  // strnlen stops at the width, so a field filled to its last byte without a NUL still gives a
  // bounded text. The copy adds the terminator that %s needs.
  return std::string(text, strnlen(text, width));
}

void print_line(const shim_printer &p, const shim_line &l, const unsigned char *rec);

void print_fields(const mgmt_record_desc &rec, const shim_line &l, const unsigned char *at)
{
  for (const mgmt_field_desc &f : rec) {
    // The table lists only the exceptions; a field that is not found gets the common separator.
    const shim_sep *s = vk_find(l.seps, l.seps + l.sep_count,
                                [&f](const shim_sep &x) { return vk_streq(x.field, f.name); });
    dxb_uint32 v;
    // Four bytes are read regardless of the field's declared size, so this suits records made of
    // 32-bit fields only. Copying avoids any need for alignment.
    std::memcpy(&v, at + f.offset, sizeof v);
    // With LAPD's format, rx_bad holding 31 gives a tab, "rx_bad", its separator of a blank and
    // two tabs, and then ": 1f".
    std::printf(l.format, f.name, s != nullptr ? s->sep : " \t", v);
  }
}

// Prints one line from the record that starts at rec. The guard comes first, then the kinds that
// may have no path, and only then is the path resolved; changing that order would resolve a null
// or empty path.
void print_line(const shim_printer &p, const shim_line &l, const unsigned char *rec)
{
  // The guard field is read from the same record as the line, so a nested printer cannot test a
  // field of its parent.
  if (l.guard != nullptr && mgmt_field_value(rec, resolve(*p.rec, l.guard)) != l.guard_value)
    return;
  if (l.kind == lk::lit) {
    std::fputs(l.format, stdout);
    return;
  }
  if (l.kind == lk::fields) {
    if (l.path[0] == '\0') {
      print_fields(*p.rec, l, rec);
    } else {
      mgmt_field_ref ref = resolve(*p.rec, l.path);
      // Descriptor offsets count from the start of their own record, so the base moves to the
      // nested one.
      print_fields(*ref.field->nested, l, rec + ref.offset);
    }
    return;
  }
  mgmt_field_ref ref = resolve(*p.rec, l.path);
  const unsigned char *at = rec + ref.offset;
  // Read once for all kinds below. For texts, arrays and nested records the number has no meaning,
  // and those branches work from at instead.
  dxb_uint32 v = mgmt_field_value(rec, ref);
  switch (l.kind) {
  // Both have already returned above. They are named so that the switch covers each enumerator and
  // a compiler can warn when a new kind is forgotten.
  case lk::lit:
  case lk::fields:
    break;
  case lk::num:
    std::printf(l.format, v);
    break;
  case lk::str:
    // The temporary string lives until the end of this full expression, which covers the printf
    // call.
    std::printf(l.format, field_text(at, ref.size).c_str());
    break;
  case lk::text:
    std::printf(l.format, l.to_text(v));
    break;
  case lk::choice: {
    // Three outcomes: a listed value prints its text unformatted, an unlisted one goes through the
    // fallback format, and without a fallback nothing is written.
    const value_text *n = find_value_text(l.names, l.name_count, v);
    if (n != nullptr)
      std::fputs(n->text, stdout);
    else if (l.fallback != nullptr)
      std::printf(l.fallback, v);
    break;
  }
  case lk::bit:
    // The mask 2 selects bit 1, so 2 and 3 count as set while 1 does not. The lookup is used
    // directly, which relies on names having both entries.
    std::printf(l.format, find_value_text(l.names, l.name_count, (v & 2) != 0 ? 1 : 0)->text);
    break;
  case lk::flags: {
    bool any = false;
    // Several names may print, in table order. Element bytes 2, 0 and 3 with the input types give
    // " XON/XOFF DTR".
    for (const value_text *n = l.names; n != l.names + l.name_count; ++n) {
      if (at[n->value] & 2) {
        std::fputs(n->text, stdout);
        any = true;
      }
    }
    // The fallback stands for "no element set" and not for an unknown value.
    if (!any)
      std::fputs(l.fallback, stdout);
    break;
  }
  case lk::time:
    std::fputs(l.format, stdout);
    print_time(static_cast<int>(v));
    break;
  case lk::chars4:
    // Shifts bind tighter than the mask, so each term takes one byte. The bytes 31 32 33 34 in
    // hex, highest first, print as 1.234.
    std::printf(l.format, int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF),
                int(v & 0xFF));
    break;
  case lk::pump:
    // Byte 1 is skipped: 0x02010041 prints as 2.1A, with the lowest byte shown as a character.
    std::printf(l.format, unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF), int(v & 0xFF));
    break;
  case lk::uptime: {
    timestamp_t t;
    // Copied into a local because at may not be aligned for the structure.
    std::memcpy(&t, at, sizeof t);
    // Only the part below a full second is kept from mseconds: 12345 gives 345.
    std::printf(l.format, t.seconds, t.mseconds % 1000);
    break;
  }
  case lk::nibbles:
    std::printf(l.format, v & 0xF, (v >> 8) & 0xF, (v >> 16) & 0xF);
    break;
  case lk::sub:
    // Recursion through shim_print: the nested printer gets the nested record's start as its base,
    // so its paths need no prefix.
    shim_print(*l.nested, at);
    break;
  case lk::each: {
    dxb_uint32 n = ref.field->count;
    if (l.member != nullptr) {
      dxb_uint32 count = mgmt_field_value(rec, resolve(*p.rec, l.member));
      // The count comes from the received record, so it is capped at the declared array length: a
      // count of 40 for an array of 30 prints 30 elements and reads nothing behind the array.
      n = count < n ? count : n;
    }
    // The resolved size covers the whole array, so one element is that size divided by the count.
    dxb_uint32 size = ref.field->size / ref.field->count;
    for (dxb_uint32 i = 0; i < n; i++) {
      if (l.format != nullptr)
        std::printf(l.format, i);
      shim_print(*l.nested, at + i * size);
    }
    break;
  }
  case lk::texts: {
    // Resolved once outside the loop; the offset is relative to the start of an element and is the
    // same for each.
    mgmt_field_ref member = resolve(*ref.field->nested, l.member);
    dxb_uint32 size = ref.field->size / ref.field->count;
    for (dxb_uint32 i = 0; i < ref.field->count; i++) {
      std::string t = field_text(at + i * size + member.offset, member.size);
      // An empty text ends the list, so entries behind a gap are not shown.
      if (t.empty())
        break;
      std::printf(l.format, i, t.c_str());
    }
    break;
  }
  }
}

/* ---- the reply dispatch ---- */

struct reply_row {
  dxb_uint32 command;
  const shim_printer *printer; /* nullptr: the command's OK line */
};

// Decides both what is printed and, through shim_reply_record_size, how many bytes a reply must
// hold. The nationality query is missing because the two functions that use this table handle it
// separately.
constexpr reply_row REPLIES[] = {
    {GET_ADAPTER_INFO, &ADAPTER_INFO},
    {GET_ADAPTER_STATE, &ADAPTER_STATE},
    {GET_MGMT_PROTOCOL_VERSION, &PROTOCOL_VERSION},
    {GET_DS1_CONFIG, &DS1_CONFIG},
    {GET_DS1_EXT_CONFIG, &DS1_EXT_CONFIG},
    {GET_DS1_STATUS, &DS1_STATUS},
    {GET_DS1_EXT_STATUS, &DS1_EXT_STATUS},
    {GET_DS1_CT1_SIG_STATUS, &CT1_SIG},
    {GET_DS1_ALL_CT1_SIG_STATUS, &ALL_CT1_SIG},
    {GET_BRI_CONFIG, &BRI_CONFIG},
    {GET_BRI_STATUS, &BRI_STATUS},
    {GET_CALL_STATUS, &CALL_STATUS},
    {GET_ALL_CALL_STATUS, &ALL_CALLS},
    {GET_MODEM_CONFIG, &MODEM_CONFIG},
    {GET_MODEM_STATUS, &MODEM_STATUS},
    {GET_MODEM_EXT_CONFIG, &MODEM_EXT_CONFIG},
    {GET_MODEM_EXT_STATUS, &MODEM_EXT_STATUS},
    {GET_DCHAN_EXT_CONFIG, &DCHAN_EXT_CONFIG},
    {GET_DCHAN_EXT_STATUS, &DCHAN_EXT_STATUS},
    {GET_BCHAN_STATUS, &BCHAN_STATUS},
    {GET_BCHAN_EXT_CONFIG, &BCHAN_EXT_CONFIG},
    {GET_BCHAN_EXT_STATUS, &BCHAN_EXT_STATUS},
    {GET_SERIAL_STATUS, &SERIAL_STATUS},
    {GET_SERIAL_EXT_CONFIG, &SERIAL_EXT_CONFIG},
    {GET_SERIAL_EXT_STATUS, &SERIAL_EXT_STATUS},
    {GET_SERIAL_CONFIG, &SERIAL_CONFIG},
    {GET_MGMT_BOARD_NO, &BOARD_NO},
    {GET_MGMT_BOARD_INFO, &BOARD_INFO},
    {GET_MGMT_SHIM_VER, &SHIM_VERSION},
    {GET_MGMT_DRV_VERS, &DRV_VERS},
    {SET_DS1_EXT_CONFIG, nullptr},
    {SET_MODEM_EXT_CONFIG, nullptr},
    {SET_BCHAN_EXT_CONFIG, nullptr},
    {SET_MODEM_NATIONALITY, nullptr},
    {SET_DS1_CONFIG, nullptr},
    {SET_BRI_CONFIG, nullptr},
    {SET_DCHAN_EXT_CONFIG, nullptr},
    {SET_SERIAL_CONFIG, nullptr},
};

// Returns null for a command without a row; both callers test for it.
const reply_row *reply_find(dxb_uint32 command)
{
  return vk_find(REPLIES, [command](const reply_row &r) { return r.command == command; });
}

/* Trace events with a record printer, by data type. */
struct event_row {
  dxb_uint32 data_type;
  // Must not be null, unlike in reply_row: shim_print_event_record reads through it without a
  // test.
  const shim_printer *printer;
};

// The leading :: selects the global data-type constants. Inside this namespace the bare names mean
// the printers, which hide them.
constexpr event_row EVENTS[] = {
    {::DS1_CONFIG, &DS1_CONFIG},
    {::DS1_EXT_CONFIG, &DS1_EXT_CONFIG},
    {::DS1_STATUS, &DS1_STATUS},
    {::DS1_EXT_STATUS, &DS1_EXT_STATUS},
    {::CALL_STATUS, &CALL_STATUS},
    {::MODEM_CONFIG, &MODEM_CONFIG},
    {::MODEM_STATUS, &MODEM_STATUS},
    {::MODEM_EXT_CONFIG, &MODEM_EXT_CONFIG},
    {::MODEM_EXT_STATUS, &MODEM_EXT_STATUS},
    {::DCHAN_EXT_CONFIG, &DCHAN_EXT_CONFIG},
    {::DCHAN_EXT_STATUS, &DCHAN_EXT_STATUS},
    {::BCHAN_STATUS, &BCHAN_STATUS},
    {::BCHAN_EXT_CONFIG, &BCHAN_EXT_CONFIG},
    {::BCHAN_EXT_STATUS, &BCHAN_EXT_STATUS},
    {::SERIAL_STATUS, &SERIAL_STATUS},
    {::SERIAL_EXT_STATUS, &SERIAL_EXT_STATUS},
};

/* The nationality names that do not follow from the country table's names. */
constexpr cc_name_entry NATIONALITY_NAMES[] = {
    {"BOSNIA_AND_HERZEGOWINA", cc_pack("BA")},
    {"BRUNEI_DARUSSALAM", cc_pack("BN")},
    {"CAPE_VERDEs", cc_pack("CV")},
    {"FIJI", cc_pack("FJ")},
    {"FALKLAND_ISLANDS", cc_pack("FK")},
    {"HONG_KONG", cc_pack("HK")},
    {"KOREA_DEMOCRATIC_PEOPLES_REPUBLIC_OF", cc_pack("KP")},
    {"KOREA_REPUBLIC_OF", cc_pack("KR")},
    {"LAO_PEOPLES_DEMOCRATIC_REPUBLIC", cc_pack("LA")},
    {"LIBYAN_ARAB_JAMAHIRIYA", cc_pack("LY")},
    {"MOLDOVA_REPUBLIC_OF", cc_pack("MD")},
    {"MACEDONIA_THE_FORMER_YUGOSLAV_REPUBLIC_OF", cc_pack("MK")},
    {"MACAU", cc_pack("MO")},
    {"RUSSIAN_FEDERATION", cc_pack("RU")},
    {"SYRIAN_ARAB_REPUBLIC", cc_pack("SY")},
    {"TAIWAN_PROVINCE_OF_CHINA", cc_pack("TW")},
    {"TANZANIA_UNITED_REPUBLIC_OF", cc_pack("TZ")},
    {"HOLY_SEE", cc_pack("VA")},
    {"VIRGIN_ISLANDS_US", cc_pack("VI")},
    {"VIET_NAM", cc_pack("VN")},
};

/* Codes of the country table that have no nationality name. */
constexpr dxb_uint32 NO_NATIONALITY[] = {cc_pack("PM"), cc_pack("SH")};

/* A country name in capitals, every run of other characters than letters and
 * digits one '_'. */
std::string nationality_name(const char *country)
{
  std::string out;
  // Remembers that the last character was already turned into an underscore, so a run yields one.
  bool gap = false;
  for (const char *c = country; *c != '\0'; ++c) {
    // The ranges are spelled out to stay independent of the locale; bytes outside ASCII count as
    // separators.
    bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (alnum)
      out += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    else if (!gap)
      out += '_';
    // "Cocos (Keeling) Islands" becomes COCOS_KEELING_ISLANDS: the blank writes the underscore and
    // the bracket after it adds none. A run at the end of the name leaves a trailing underscore.
    gap = !alnum;
  }
  return out;
}

} // namespace

// Looks up by the record's descriptor name and gives null if no listed printer has it. Printers
// outside PRINTERS, such as the one for the shim version, cannot be reached this way.
const shim_printer *shim_printer_find(const char *record)
{
  const shim_printer *const *p =
      vk_find(PRINTERS, [record](const shim_printer *x) { return vk_streq(x->rec->name, record); });
  // The search yields a pointer into the array of pointers, hence the extra dereference after the
  // null test.
  return p != nullptr ? *p : nullptr;
}

// Reads the record at the descriptor's offsets with no length to check against, so the caller must
// supply at least rec->size bytes. It also serves nested records, called again from print_line.
void shim_print(const shim_printer &printer, const unsigned char *record)
{
  for (const shim_line *l = printer.lines; l != printer.lines + printer.count; ++l)
    print_line(printer, *l, record);
}

// The result is 0 both for a command without a row and for one that only gets the OK line, so a
// caller cannot tell the two apart by size.
dxb_uint32 shim_reply_record_size(dxb_uint32 command)
{
  // This record has no descriptor-driven printer, so its size is taken from the structure itself.
  if (command == GET_MODEM_NATIONALITY)
    return sizeof(modem_nationality_t);
  const reply_row *r = reply_find(command);
  return r != nullptr && r->printer != nullptr ? r->printer->rec->size : 0;
}

// The record is read only if the command has a printer or is the nationality query, and must then
// hold shim_reply_record_size bytes. The error code appears only in the OK line.
void shim_print_reply(dxb_uint32 command, const unsigned char *record, dxb_uint8 error)
{
  if (command == GET_MODEM_NATIONALITY) {
    modem_nationality_t n;
    // The bytes are copied into a typed local since the record pointer carries no alignment.
    std::memcpy(&n, record, sizeof n);
    print_modem_nationality(&n);
    return;
  }
  const reply_row *r = reply_find(command);
  // A command without a row is passed over silently.
  if (r == nullptr)
    return;
  if (r->printer != nullptr)
    shim_print(*r->printer, record);
  else
    std::printf("COMMAND=%x is OK with error_code=%d \n", command, error);
}

// False means that nothing was printed, either because the type has no row or because the payload
// is too short. A payload longer than the record is accepted and its tail is not shown.
bool shim_print_event_record(dxb_uint32 data_type, const unsigned char *payload, dxb_uint32 bytes)
{
  const event_row *e =
      vk_find(EVENTS, [data_type](const event_row &r) { return r.data_type == data_type; });
  /* An event too short for its record is not shown as that record. */
  if (e == nullptr || bytes < e->printer->rec->size)
    return false;
  shim_print(*e->printer, payload);
  return true;
}

// Hours are split off first and minutes from what remains: 3725 leaves 125 after one hour, then 5
// after two minutes, and prints 01:02:05. The line break is part of the output, so callers add
// none.
void print_time(int s)
{
  int h = 0;
  int m = 0;
  if (s >= 3600) {
    h = s / 3600;
    s %= 3600;
  }
  if (s >= 60) {
    m = s / 60;
    s %= 60;
  }
  // Takes one day off, so 90000 seconds, which is 25 hours, print as 01:00:00.
  if (h > 23)
    h -= 24;
  std::printf("%02d:%02d:%02d\n", h, m, s);
}

// received counts the header as well as the payload. The length in the header is used only as far
// as bytes were really received.
void print_data(const unsigned char *event, dxb_uint32 received)
{
  constexpr dxb_uint32 PAYLOAD = offsetof(TRACE_HEADER_T, payload);
  // Zeroed first, so that an event cut off inside its header leaves the missing fields at 0 and
  // not undefined.
  TRACE_HEADER_T h{};
  std::memcpy(&h, event, received < PAYLOAD ? received : PAYLOAD);
  // The comparison is needed because the subtraction is unsigned and would wrap to a huge count
  // for an event shorter than its header.
  dxb_uint32 have = received > PAYLOAD ? received - PAYLOAD : 0;
  // A header that claims 100 bytes with only 40 received prints 40, and one that claims fewer than
  // were received hides the rest.
  dxb_uint32 length = h.length < have ? h.length : have;
  const unsigned char *p = event + PAYLOAD;
  for (dxb_uint32 i = 0; i < length; i += 16) {
    dxb_uint32 n = length - i < 16 ? length - i : 16;
    // Counts the characters written, using printf's return value, to work out the padding. A full
    // line has 32 digits and 3 blanks, so 2 blanks follow; 5 bytes take 11 columns and are
    // followed by 26.
    int column = 0;
    for (dxb_uint32 k = 0; k < n; k++) {
      column += std::printf("%02x", p[i + k]);
      // A blank closes each group of four bytes except the last of a full line, where the padding
      // takes over.
      if (k % 4 == 3 && k != 15)
        column += std::printf(" ");
    }
    /* The characters start in column 37 (from 0) on every line. */
    std::printf("%*s", 37 - column, "");
    for (dxb_uint32 k = 0; k < n; k++)
      std::putchar(check_ascii(p[i + k]));
    std::printf("\n\n");
  }
  // Written even when there is no payload, so an empty event still produces one line.
  std::printf("\n");
}

// The special cases come first, since they end the output without a country lookup; everything
// else is treated as a packed two-letter code.
void print_modem_nationality(const modem_nationality_t *record)
{
  if (record == nullptr) {
    std::printf("\n\tCountry Code = NULL");
    return;
  }
  dxb_uint32 code = record->country_code;
  // 0 and 1 are plain numbers rather than packed letters, so they get fixed texts before the table
  // is asked.
  if (code == 0) {
    std::printf("\n\tCountry Code = US");
    return;
  }
  if (code == 1) {
    std::printf("\n\tCountry Code = GB");
    return;
  }
  const char *country = cc_name(code);
  // A code counts as named only if the country table knows it and it is not among the exceptions.
  // An entry in NATIONALITY_NAMES therefore has no effect for a code the country table lacks.
  bool named = country != nullptr &&
               vk_find(NO_NATIONALITY, [code](dxb_uint32 c) { return c == code; }) == nullptr;
  if (!named) {
    // Shows the raw code in hex, and unlike the other outputs of this function ending in a country
    // it carries no COUNTRY_CODE_ prefix.
    std::printf("\n\tCountry Code =  %x\n", code);
    return;
  }
  const cc_name_entry *own =
      vk_find(NATIONALITY_NAMES, [code](const cc_name_entry &e) { return e.code == code; });
  // The special name wins; otherwise the name is formed from the country table's text. country is
  // known to be non-null here because named was true.
  std::string name = own != nullptr ? own->name : nationality_name(country);
  // One code, AL, gets a blank after its name; it is part of the fixed output text and not a
  // separator.
  std::printf("\n\tCountry Code =  COUNTRY_CODE_%s%s\n", name.c_str(),
              code == cc_pack("AL") ? " " : "");
}
