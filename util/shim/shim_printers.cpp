/*
 * shim's record printers: the tables of lines of every record it shows, the
 * value names of the records' enumerated fields, the reply dispatch by
 * command code, the trace events' printers by data type, and the time, hex
 * dump and nationality lines.  The formats are the tool's fixed output texts,
 * so they live in these tables rather than in the calls; the line format and
 * its printing are in shim_print_engine.
 */
#include "shim_printers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "country_table.h"
#include "mgmt_codes.h"
#include "mgmt_texts.h"
#include "shim_print_engine.h"
#include "vk_table.h"

namespace {

/* ---- value names ---- */

constexpr value_text DRV_TYPES[] = {
    {1, "MGMT_DXB_DRV_VER"},  {2, "MGMT_MGMT_DRV_VER"}, {3, "MGMT_SER_DRV_VER"},
    {4, "MGMT_ISDN_DRV_VER"}, {5, "MGMT_X25_DRV_VER"},  {6, "MGMT_FR_RELAY_DRV_VER"},
};

// A `choice` line finds a name by the value, not by the position in the table. CALL_ENTRY uses
// this one and CALL_TYPES with a hex fallback, so a call_state of 5 prints as "5"; CALL_STATUS
// shows the same fields as bare numbers and does not use the names.
constexpr value_text CALL_STATES[] = {
    {1, "NEUTRAL (No call active)"},
    {2, "INBOUND"},
    {3, "OUTBOUND"},
};

constexpr value_text CALL_TYPES[] = {
    {1, "BCHAN (Digital Call)"},
    {2, "MODEM (Analog Call)"},
};

// The codes start at 16, and the switch line in BRI_CONFIG has no fallback: a switch_type outside
// 16 to 21, such as 0, prints nothing, not even the label.
constexpr value_text BRI_SWITCHES[] = {
    {16, "BRI_NONE"},   {17, "BRI_NI1"},  {18, "BRI_5ESS"},
    {19, "BRI_DMS100"}, {20, "BRI_ETSI"}, {21, "BRI_JAPAN"},
};

constexpr value_text BRI_MSN[] = {
    {1, "BRI_MSN_OFF"},
    {2, "BRI_MSN_ON"},
};

// The fallback text in BRI_CONFIG spells out these two codes (off=1, on=2), as the one for BRI_MSN
// does, so a change of the codes here has to be made there too.
constexpr value_text BRI_AUTOALERT[] = {
    {1, "OFF"},
    {2, "ON"},
};

// Value 3 has its own guarded line in BRI_STATUS. Values 1 and 2 go through the other line, whose
// hex fallback serves values that are not in this table.
constexpr value_text BRI_POWER[] = {
    {1, "BRI_POWER_OFF"},
    {2, "BRI_POWER_ON"},
    {3, "BRI_POWER_UNKNOWN"},
};

constexpr value_text BRI_ACTIVATION[] = {
    {1, "BRI_ACT_F1"}, {2, "BRI_ACT_F2"}, {3, "BRI_ACT_F3"}, {4, "BRI_ACT_F4"},
    {5, "BRI_ACT_F5"}, {6, "BRI_ACT_F6"}, {7, "BRI_ACT_F7"}, {8, "BRI_ACT_F8"},
};

// This table and the three after it serve DCHAN_EXT_CONFIG, whose lines have no fallback. A value
// missing here therefore drops its whole line, label included.
constexpr value_text DCHAN_MODES[] = {
    {1, "DCHAN_NORMAL"},
    {2, "DCHAN_LOOPBACK_TE"},
    {3, "DCHAN_LOOPBACK_NT"},
};

constexpr value_text DCHAN_ADDRESS_TYPES[] = {
    {1, "DCHAN_ADDRESS_TYPE_UNKNOWN"},  {2, "DCHAN_ADDRESS_TYPE_INTL"},
    {3, "DCHAN_ADDRESS_TYPE_NATIONAL"}, {4, "DCHAN_ADDRESS_TYPE_NETWORK"},
    {5, "DCHAN_ADDRESS_TYPE_SUBSCR"},   {6, "DCHAN_ADDRESS_TYPE_ABBREV"},
};

constexpr value_text DCHAN_NUMBERING_PLANS[] = {
    {1, "DCHAN_NUMBERING_PLAN_UNKNOWN"},  {2, "DCHAN_NUMBERING_PLAN_ISDN"},
    {3, "DCHAN_NUMBERING_PLAN_DATA"},     {4, "DCHAN_NUMBERING_PLAN_TELEX"},
    {5, "DCHAN_NUMBERING_PLAN_NATIONAL"}, {6, "DCHAN_NUMBERING_PLAN_PRIVATE"},
};

constexpr value_text DCHAN_SUBADDRESS_TYPES[] = {
    {1, "DCHAN_SUBADDRESS_TYPE_NSAP"},
    {2, "DCHAN_SUBADDRESS_TYPE_USER"},
};

constexpr value_text BUSY_OUT[] = {
    {1, "BUSY_OUT_DISABLE"},
    {2, "BUSY_OUT_ENABLE_IMMED"},
    {3, "BUSY_OUT_ENABLE_DELAYED"},
};

// MODEM_EXT_CONFIG prints value 2 by a separate guarded line. The other line covers value 1 by
// name and the rest, for example 0, as "UNKNOWN (0)".
constexpr value_text LEASED_LINE[] = {
    {1, "MODEM_SWITCHED"},
    {2, "MODEM_LEASED"},
};

constexpr value_text MODEM_MODES[] = {
    {1, "MODEM_IDLE"},
    {2, "MODEM_INBOUND"},
    {3, "MODEM_OUTBOUND"},
};

// The codes have a gap: 1 to 12, then 32 to 35. This works because the lookup goes by value, so
// entries must carry their code and cannot be found by index. A code in the gap takes the
// fallback, which is in hex: 20 prints as "UNKNOWN (14)".
constexpr value_text MODULATIONS[] = {
    {1, "MODEM_103"},    {2, "MODEM_212A"},    {3, "MODEM_V21"},      {4, "MODEM_V22"},
    {5, "MODEM_V22BIS"}, {6, "MODEM_V23"},     {7, "MODEM_V32"},      {8, "MODEM_V32BIS"},
    {9, "MODEM_V34"},    {10, "MODEM_V34BIS"}, {11, "MODEM_K56FLEX"}, {12, "MODEM_V90"},
    {32, "MODEM_V17"},   {33, "MODEM_V21CH2"}, {34, "MODEM_V27TER"},  {35, "MODEM_V29"},
};

constexpr value_text COMPRESSIONS[] = {
    {1, "MODEM_NO_COMP"},
    {2, "MODEM_MNP5"},
    {3, "MODEM_V42BIS"},
    {4, "MODEM_V24BIS"},
};

constexpr value_text ERROR_CORRECTIONS[] = {
    {1, "MODEM_NO_EC"}, {2, "MODEM_LAPM"}, {3, "MODEM_MNP2"},
    {4, "MODEM_MNP3"},  {5, "MODEM_MNP4"}, {6, "MODEM_V42"},
};

// Neither this table nor CLOCK_SOURCES has a fallback in SERIAL_CONFIG, so an unlisted value
// leaves out the line altogether.
constexpr value_text PORT_TYPES[] = {
    {1, "RS232"},
    {2, "RS422"},
    {3, "RS423"},
    {4, "V35"},
};

constexpr value_text CLOCK_SOURCES[] = {
    {1, "INT"},
    {2, "EXT"},
    {3, "SPLIT"},
};

// Here 0 is a real setting with a name, unlike in the tables that count from 1, so a zeroed field
// prints as "RJ-45" and not through the fallback.
constexpr value_text ALT_PINS[] = {
    {0, "RJ-45"},
    {1, "SWAP DCD & DSR"},
};

// The fallback that goes with this table and with UNPAUSE_TX is a fixed "UNKNOWN ?" text without a
// conversion. The unknown value itself is thus not shown, which line_formats_valid() allows for a
// `choice` fallback.
constexpr value_text UNPAUSE_RX[] = {
    {0, "XON or rased RTS = 0"},
    {1, "XON or rased RTS = 1"},
};

constexpr value_text UNPAUSE_TX[] = {
    {0, "XOFF = 0"},
    {1, "XOFF = 1"},
};

constexpr value_text PORT_STATES[] = {
    {1, "CLOSED"},
    {2, "OPEN/ACTIVE"}, /* the low two bits of 2 are never clear */
    {3, "ACTIVE"},
};

// Read by `bit` lines, which ask whether the bit is set and not what the whole value is. The table
// therefore needs an entry for 1 (set) and one for 0 (clear), and no others.
constexpr value_text ON_OFF[] = {{1, "ON"}, {0, "OFF"}};
constexpr value_text ENABLED[] = {{1, "ENABLED"}, {0, "DISABLED"}};

// The keys are codes and the names are the numbers shown, running in opposite directions: code 1
// prints "8" and code 4 prints "5". An unlisted code takes the "0x%x" fallback, so 5 prints as
// "0x5" and cannot be mistaken for five data bits.
constexpr value_text DATA_BITS[] = {{1, "8"}, {2, "7"}, {3, "6"}, {4, "5"}};
// As with DATA_BITS the key is a code: 3 stands for one and a half stop bits, not for three.
constexpr value_text STOP_BITS[] = {{1, "1"}, {2, "2"}, {3, "ONE AND ONE HALF"}};
constexpr value_text PARITIES[] = {{1, "NONE"}, {2, "ODD"}, {3, "EVEN"}, {4, "SPACE"}, {5, "MARK"}};

constexpr value_text FRAME_MODES[] = {
    {1, "NONE"},
    {2, "SLIP"},
    {3, "PPP"},
    {4, "HDLC"},
};

/* Flow settings by element index. */
constexpr value_text IN_FLOW_TYPES[] = {{0, "XON/XOFF"}, {1, "RTS"}, {2, "DTR"}};
// The keys are positions in out_flow_type, not values held by the field. With elements 0 and 2
// set, the line prints " XON/XOFF DSR"; with none set it prints " NONE".
constexpr value_text OUT_FLOW_TYPES[] = {{0, "XON/XOFF"}, {1, "CTS"}, {2, "DSR"}};
// The state tables are kept apart from the type tables because the first name is written with a
// dash here and with a slash there. The format differs as well: the blank follows the name instead
// of preceding it.
constexpr value_text IN_FLOW_STATES[] = {{0, "XON-XOFF"}, {1, "RTS"}, {2, "DTR"}};
constexpr value_text OUT_FLOW_STATES[] = {{0, "XON-XOFF"}, {1, "CTS"}, {2, "DSR"}};

// Only speed 0 has a name; other speeds go through the numeric fallback. An in_speed of 0 with an
// out_speed of 9600 prints "UNKNOWN/9600".
constexpr value_text UNKNOWN_SPEED[] = {{0, "UNKNOWN"}};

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
// printer<T>() ties the lines to the descriptor of T and takes the count from the array, so a line
// added to the table is printed without further change. Of the lines above, `chars4` turns
// 0x31323334 into "1.234", and `pump` turns 0x01020041 into "1.2A", leaving out byte 1.
constexpr shim_printer ADAPTER_INFO = printer<adapter_info_t>(ADAPTER_INFO_LINES);

constexpr shim_line ADAPTER_STATE_LINES[] = {
    num("memory_usage", "\tMemory usage: \t\t%d %%\n"),
    num("cpu_usage", "\tCPU usage: \t\t%d %%\n"),
    num("dxb_h2a_count", "\tDXB to adapter: \t%d\n"),
    num("dxb_a2h_count", "\tDXB from adapter: \t%d\n"),
    kind_line(lk::uptime, "uptime", "\tUptime: \t\t%d.%d secs\n"),
};
constexpr shim_printer ADAPTER_STATE = printer<adapter_state_t>(ADAPTER_STATE_LINES);

// The version is shown as one hex number: 0x10 prints as "10". SHIM_VERSION reads a record of the
// same type but splits the word into digits.
constexpr shim_line PROTOCOL_VERSION_LINES[] = {
    num("version", "Management Protocol version = %x \n"),
};
constexpr shim_printer PROTOCOL_VERSION = printer<mgmt_protocol_version_t>(PROTOCOL_VERSION_LINES);

constexpr shim_line BOARD_NO_LINES[] = {
    num("board_count", "Total Number Of Boards: %d \n"),
};
constexpr shim_printer BOARD_NO = printer<get_mgmt_board_no_response_t>(BOARD_NO_LINES);

// The formats mix bases: total_channels is decimal while total_ports and board_id are hex, so 24
// channels print as "24" and 24 ports as "18". Both pass the compile-time check, since `num` lines
// using %d and %x are both accepted as "d".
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
// The lowest four bits come first. A version of 0x00030201 gives 1, 2 and 3 and prints "1.23"; the
// upper half of each byte is not shown.
constexpr shim_printer SHIM_VERSION = printer<mgmt_protocol_version_t>(SHIM_VERSION_LINES);

// Only drivers[0] is shown, whatever driver_count says. The two lines for its type exclude each
// other through the same guard field, so exactly one is considered. The first needs no fallback
// because its guard admits only 1, which DRV_TYPES names; the second shows an unlisted type in
// hex.
constexpr shim_line DRV_VERS_LINES[] = {
    num("driver_count", "\n\t DriverCount \t: %x \n"),
    /* the first type's line has a second tab */
    when(choice("drivers[0].type", "\t Type \t\t: %s\n", DRV_TYPES), "drivers[0].type", 1),
    unless(choice("drivers[0].type", "\t Type \t: %s\n", DRV_TYPES, "\t Type \t: %x \n"),
           "drivers[0].type", 1),
    str("drivers[0].name", "\t Driver Name \t: %s \n"),
    str("drivers[0].version", "\t Driver Version : %s \n"),
};
constexpr shim_printer DRV_VERS = printer<get_mgmt_drv_vers_response_t>(DRV_VERS_LINES);

// if_type picks one of three interface lines, each reading the field that belongs to that kind;
// another if_type prints no interface line. The signalling line is left open so that, for
// signalling 2, the digit count can follow on it, and the bare line end after that closes it in
// both cases. Keep these three lines together and in this order.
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

// The field names and the labels differ: the "LOS" line shows rx_special. The path must match the
// record, while the label is free text that the compile-time check does not compare with it.
constexpr shim_line DS1_STATUS_LINES[] = {
    num("rx_special", "\tLOS\t\t: %x\n"),
    num("alarm", " \tAlarm\t\t: %x\n"),
    num("loopback", " \tLoopback\t: %x\n"),
};
constexpr shim_printer DS1_STATUS = printer<ds1_status_t>(DS1_STATUS_LINES);

// These counts are printed in hex without a prefix, so 16 degraded minutes appear as "10".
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
constexpr shim_printer CT1_SIG = printer<ds1_ct1_sig_status_t>(CT1_SIG_LINES);

// Without a count field or header, `each` runs CT1_SIG over the whole signal array and puts no
// index between the elements. The entries can be told apart only by their order.
constexpr shim_line ALL_CT1_SIG_LINES[] = {
    each("signal", CT1_SIG),
};
constexpr shim_printer ALL_CT1_SIG = printer<ds1_all_ct1_sig_status_t>(ALL_CT1_SIG_LINES);

// The plain form of a call, with the numbers as they are. It answers GET_CALL_STATUS and shows
// CALL_STATUS trace events.
constexpr shim_line CALL_STATUS_LINES[] = {
    num("call_state", "\tCall State\t: %x\n"),
    num("call_type", "\tCall Type\t: %x\n"),
    num("index", "\tIndex\t\t: %x\n"),
    num("timeslot", "\tTimeslot\t: %x\n"),
};
constexpr shim_printer CALL_STATUS = printer<call_status_t>(CALL_STATUS_LINES);

// A second printer for call_status_t, used only inside ALL_CALLS. It names the state and type and
// has labels of its own. It is left out of PRINTERS, where a lookup by record name must lead to
// CALL_STATUS.
constexpr shim_line CALL_ENTRY_LINES[] = {
    choice("call_state", "\tcall_state\t: %s\n", CALL_STATES, "\tcall_state\t: %x \n"),
    choice("call_type", "\tcall_type\t: %s\n", CALL_TYPES, "\tcall_type\t: %x \n"),
    num("index", "\tindex\t\t: %x (channel for serial/modem or bchan) \n"),
    num("timeslot", "\ttimeslot\t: %x (Physical Slot)\n"),
};
constexpr shim_printer CALL_ENTRY = printer<call_status_t>(CALL_ENTRY_LINES);

// The count field limits how many elements of status are shown, so unused slots after it are not
// printed. Each entry is headed by its index, which starts at 0.
constexpr shim_line ALL_CALLS_LINES[] = {
    each("status", CALL_ENTRY, "count", "\n\t%d:\t\n"),
};
constexpr shim_printer ALL_CALLS = printer<all_call_status_t>(ALL_CALLS_LINES);

// Each `texts` list stops at the first element whose member is empty, and each goes by its own
// member. If directory[0] has a number but no spid, its number is listed while the SPID list stays
// empty, even when directory[1] has a spid. The named choices have no line end; the text after
// them starts with one.
constexpr shim_line BRI_CONFIG_LINES[] = {
    lit("\n"),
    choice("switch_type", "Switch type\t: %s", BRI_SWITCHES),
    num("auto_spid", "\nAutospid\t: %x\n"),
    num("leased_mask", "Leased mask\t: 0x%x\n"),
    lit("\nSPIDs:\n"),
    texts("directory", "spid", "\t%1d\t: %s\n"),
    lit("Sub-Addresses:\n"),
    texts("directory", "sub_address", "\t%1d\t: %s\n"),
    lit("\nNumbers:\n"),
    texts("directory", "number", "\t%1d\t: %s\n"),
    lit("\n"),
    choice("msn", "MSN \t\t: %s", BRI_MSN, "MSN (off=1, on=2): %d\n"),
    choice("autoalert", "\nAUTOALERT\t: %s", BRI_AUTOALERT, "\nAUTOALERT (off=1, on=2): %d\n"),
};
constexpr shim_printer BRI_CONFIG = printer<bri_config_t>(BRI_CONFIG_LINES);

constexpr shim_line BRI_STATUS_LINES[] = {
    lit("\n\tBRI Status:\n\n"),
    /* the unknown power has no line end */
    when(choice("power", "\tPower: \t\t\t%s", BRI_POWER), "power", 3),
    unless(choice("power", "\tPower: \t\t\t%s\n", BRI_POWER, "\tPower: \t\t\t%x\n"), "power", 3),
    choice("activation_state", "\tactivation state: \t%s\n", BRI_ACTIVATION,
           "\tactivation state: %x\n"),
    num("rx_info_state", "\trx_info_state: \t\t%x  \n"),
    num("tx_info_state", "\ttx_info_state : \t%x\n"),
    num("loss_of_sync", "\tloss of sync: \t\t%d \n"),
    num("collisions", "\tcollisions : \t\t%d\n"),
};
constexpr shim_printer BRI_STATUS = printer<bri_status_t>(BRI_STATUS_LINES);

// The line ends are at the front of each format, so a line that is left out for an unlisted value
// leaves no blank line behind. The last line printed stays open.
constexpr shim_line DCHAN_EXT_CONFIG_LINES[] = {
    lit("\nDCHAN Ext Config: \n"),
    choice("mode", "\n Dchannel Mode\t\t: %s", DCHAN_MODES),
    choice("address_type", "\n Address Type\t\t: %s", DCHAN_ADDRESS_TYPES),
    choice("numbering_plan", "\n Numbering Plan\t\t: %s", DCHAN_NUMBERING_PLANS),
    choice("subaddress_type", "\n Subaddress Type\t: %s", DCHAN_SUBADDRESS_TYPES),
};
constexpr shim_printer DCHAN_EXT_CONFIG = printer<dchan_ext_config_t>(DCHAN_EXT_CONFIG_LINES);

// The empty path means the record itself, and its fields come from the descriptor, so a field
// added to lapd_status_t appears here unasked. LAPD_SEPS is matched by field name, but
// printer_valid() does not look at those names: a misspelt one still builds and the field just
// gets the default separator.
constexpr shim_line LAPD_LINES[] = {
    fields("", "\t%s%s: %x\n", LAPD_SEPS),
};
constexpr shim_printer LAPD = printer<lapd_status_t>(LAPD_LINES);

// Used on its own record and, through `sub`, inside both DCHAN_EXT_STATUS and BCHAN_EXT_STATUS. A
// changed label or tab here shows up in all three outputs.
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
constexpr shim_printer HDLC = printer<hdlc_status_t>(HDLC_LINES);

// The two tei_state elements share a line: the first format has no line end and the second
// supplies it. For each `sub` line the build checks that the nested printer's record is the type
// of the named field.
constexpr shim_line DCHAN_EXT_STATUS_LINES[] = {
    lit("\tDCHAN Ext Status Info:\n\n"),
    num("tei_state[0]", "\tTei state\t: %d"),
    num("tei_state[1]", " %d\n"),
    sub("lapd", LAPD),
    sub("hdlc", HDLC),
};
constexpr shim_printer DCHAN_EXT_STATUS = printer<dchan_ext_status_t>(DCHAN_EXT_STATUS_LINES);

// A `timed` format holds only the label, because print_time() writes the value and ends the line.
// A line end added to the format would put the time on a line of its own. The two dn lines show
// just element 0, as a hex number and not as text.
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

// The two rates are decimal and the other fields hex: 10 answer rings print as "a".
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
    choice("busy_out", "\tBusy-out: \t\t%s\n", BUSY_OUT, "\tBusy-out: \t\t%x\n"),
    /* the leased line ends in "|n" */
    when(choice("leased_line", "\tLeased line: \t\t %s|n", LEASED_LINE), "leased_line", 2),
    unless(choice("leased_line", "\tLeased line: \t\t %s\n", LEASED_LINE,
                  "\tLeased line: \t\tUNKNOWN (%x) \n"),
           "leased_line", 2),
    num("audio_level_tx", "\n\tTx Audio Level: \t%x \n"),
    num("audio_level_rx", "\tRx Audio Level: \t%x\n"),
};
constexpr shim_printer MODEM_EXT_CONFIG = printer<modem_ext_config_t>(MODEM_EXT_CONFIG_LINES);

// The rates are decimal, while port, index and last_disconnect are hex. The clid and dn labels
// name the array bounds, but the value after them is element 0 alone, in hex.
constexpr shim_line MODEM_STATUS_LINES[] = {
    lit("\n\tModem Status:\n\n"),
    choice("mode", "\tmode \t\t\t: %s\n", MODEM_MODES, "\tmode \t\t\t: %x\n"),
    num("dte_tx_rate", "\tdte_tx_rate \t\t: %d\n"),
    num("dte_rx_rate", "\tdte_rx_rate \t\t: %d\n"),
    num("port", "\tport \t\t\t: %x\n"),
    num("index", "\tindex \t\t\t: %x\n"),
    timed("connect_time", "\tconnect_time \t\t: "),
    num("initial_tx_rate", "\tinitial_tx_rate \t: %d\n"),
    num("initial_rx_rate", "\tinitial_rx_rate \t: %d\n"),
    num("current_tx_rate", "\tcurrent_tx_rate \t: %d\n"),
    num("current_rx_rate", "\tcurrent_rx_rate \t: %d\n"),
    choice("modulation", "\tmodulation \t\t: %s", MODULATIONS, "\tmodulation \t\t: UNKNOWN (%x)\n"),
    choice("compression", "\tcompression \t\t: %s\n", COMPRESSIONS, "\tcompression \t\t: %x\n"),
    choice("error_correction", "\terror_correction \t: %s\n", ERROR_CORRECTIONS,
           "\terror_correction \t: %x\n"),
    num("page_number", "\tpage_number \t\t: %x\n"),
    num("last_disconnect", "\tlast_disconnect \t: %x\n"),
    num("clid[0]", "\tclid[CLID_MAX] \t\t: %x\n"),
    num("local_dn[0]", "\tlocal_dn[DN_MAX] \t: %x\n"),
    num("remote_dn[0]", "\tremote_dn[DN_MAX] \t: %x\n"),
};
constexpr shim_printer MODEM_STATUS = printer<modem_status_t>(MODEM_STATUS_LINES);

// The base changes from line to line: frame, byte and rate counts are decimal, while retrains,
// renegotiations and levels are hex. The build accepts either conversion for a `num` line, so a
// swap between %d and %x would pass unnoticed and change the output.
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

// Each format starts with its line end and the last one leaves the line open. An unlisted alt_pin
// is still shown, in hex, whereas an unlisted port type or clock source is left out.
constexpr shim_line SERIAL_CONFIG_LINES[] = {
    lit("\n\tSERIAL CONFIG:\n"),
    choice("port_type", "\n\t Port Type\t: %s", PORT_TYPES),
    choice("clock_source", "\n\t Clock Source\t: %s", CLOCK_SOURCES),
    choice("alt_pin", "\n\t Alt Pin\t: %s", ALT_PINS, "\n\t Alt Pin\t: %x"),
};
constexpr shim_printer SERIAL_CONFIG = printer<serial_config_t>(SERIAL_CONFIG_LINES);

constexpr shim_line SERIAL_EXT_CONFIG_LINES[] = {
    lit("\n\tSERIAL EXT CONFIG:\n"),
    choice("unpause_rx", "UNPAUSE_RX : %s ?\n", UNPAUSE_RX, "UNPAUSE_RX : UNKNOWN ?\n"),
    choice("unpause_tx", "UNPAUSE_TX : %s\n", UNPAUSE_TX, "UNPAUSE_TX : UNKNOWN ?\n"),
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

// Many of these lines are pieces of one output line, so their order and blanks matter. With
// data_bits, stop_bits and parity all 1 and frame_mode 3, the pieces join to "DATA_BITS:8
// STOP_BITS:1  PARITY:NONE   FRAME_MODE: PPP". The labels are separate `lit` lines, which keeps
// them out of both the format and the fallback of the value that follows.
constexpr shim_line SERIAL_STATUS_LINES[] = {
    /* the active state's line is laid out like the unknown state's */
    when(choice("port_state", "\tPORT_STATE \t\t: %s", PORT_STATES), "port_state", 3),
    unless(choice("port_state", "\tPORT_STATE: %s", PORT_STATES, "\tPORT_STATE \t\t: %x \n"),
           "port_state", 3),
    lit("\n\n"),
    bit("mdm_sig_state[0]", "\tRTS:%s  ", ON_OFF),
    bit("mdm_sig_state[1]", "CTS:%s  ", ON_OFF),
    bit("mdm_sig_state[2]", "DTR:%s  ", ON_OFF),
    bit("mdm_sig_state[3]", "DSR:%s  ", ON_OFF),
    bit("mdm_sig_state[4]", "RI:%s  ", ON_OFF),
    bit("mdm_sig_state[5]", "DCD:%s\n", ON_OFF),
    lit(" \n"),
    lit("\tDATA_BITS:"),
    choice("data_bits", "%s  ", DATA_BITS, "0x%x  "),
    lit("STOP_BITS:"),
    choice("stop_bits", "%s  ", STOP_BITS, "0x%x  "),
    lit("PARITY:"),
    choice("parity", "%s", PARITIES, "0x%x"),
    /* no framing has one space less before it */
    when(choice("frame_mode", "  FRAME_MODE: %s", FRAME_MODES), "frame_mode", 1),
    unless(choice("frame_mode", "   FRAME_MODE: %s", FRAME_MODES, "   FRAME_MODE: 0x%x \n"),
           "frame_mode", 1),
    lit(" \n"),
    lit("\n\tINPUT FLOW:"),
    flags("in_flow_type", " %s", IN_FLOW_TYPES, " NONE"),
    lit("  \tOUTPUT FLOW:"),
    flags("out_flow_type", " %s", OUT_FLOW_TYPES, " NONE"),
    lit("\n\n"),
    lit("\tFLOW CONTROL ASSERTED:  INPUT-"),
    flags("in_flow_state", "%s ", IN_FLOW_STATES, "NONE"),
    lit("     "),
    lit("OUTPUT-"),
    flags("out_flow_state", "%s ", OUT_FLOW_STATES, "NONE"),
    lit("\n\n"),
    lit("\tIN/OUT SPEED: "),
    choice("in_speed", "%s/", UNKNOWN_SPEED, "%d/"),
    choice("out_speed", "%s", UNKNOWN_SPEED, "%d"),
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

// Runs at compile time only. printer_valid() checks a printer's own lines and, for a nested
// printer, just that its record fits; it does not go into the nested lines. LAPD, HDLC and CT1_SIG
// have theirs checked because they are in PRINTERS themselves.
constexpr bool printers_valid()
{
  for (const shim_printer *p : PRINTERS)
    if (!printer_valid(*p))
      return false;
  // These three are not in PRINTERS and have to be named here. They are reached by command code
  // only; PROTOCOL_VERSION and SHIM_VERSION also share one record type, so a record name could not
  // tell them apart.
  return printer_valid(PROTOCOL_VERSION) && printer_valid(BOARD_NO) && printer_valid(SHIM_VERSION);
}
// Stops the build on a wrong path, guard or conversion. The formats reach printf through table
// fields, where a compiler cannot match them against the arguments as it does for literal formats.
static_assert(printers_valid());

/* ---- the reply dispatch ---- */

struct reply_row {
  // Compared for equality by reply_find(); the order of the rows carries no meaning.
  dxb_uint32 command;
  const shim_printer *printer; /* nullptr: the command's OK line */
};

// The rows with a record feed both shim_reply_record_size() and shim_print_reply(), so the size
// announced and the record printed come from the same printer. GET_MODEM_NATIONALITY has no row:
// both functions handle it before the lookup. A new command with a record needs a row here, or its
// reply prints nothing and its size is 0.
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

// Returns nullptr for a command without a row. That differs from a row whose printer is nullptr,
// so callers test both.
const reply_row *reply_find(dxb_uint32 command)
{
  return vk_find(REPLIES, [command](const reply_row &r) { return r.command == command; });
}

/* Trace events with a record printer, by data type: the object code of the
 * record (written ::NAME, the printers being named like their objects). */
struct event_row {
  // The global object code, not a command code; the two sets of numbers are looked up in separate
  // tables.
  dxb_uint32 data_type;
  const shim_printer *printer;
};

// Inside this namespace the bare name is the printer, since it hides the global object code, and
// the leading :: reaches the code. After the namespace closes, the bare name would be ambiguous,
// so code there should go through the tables.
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
  // Works character by character: "Korea (South)" becomes "KOREA_SOUTH_". The blank and the
  // bracket give one underscore together, and a closing bracket leaves one at the end. The
  // argument must not be null; print_modem_nationality() calls this only after cc_name() has given
  // a name.
  std::string out;
  // True while the last character was not a letter or digit. It starts as false, so a name
  // beginning with such a character gets a leading underscore.
  bool gap = false;
  for (const char *c = country; *c != '\0'; ++c) {
    // Compares with the ASCII ranges directly, so the result does not depend on the locale, and a
    // char with a negative value simply counts as a gap instead of being passed to isalnum(),
    // where it would be undefined.
    bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (alnum)
      out += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    else if (!gap)
      out += '_';
    gap = !alnum;
  }
  return out;
}

} // namespace

// Looks a printer up by the name in its record's descriptor and gives nullptr for a name not in
// PRINTERS. The result points to constant data that lives as long as the program, so the caller
// does not free it.
const shim_printer *shim_printer_find(const char *record)
{
  // The elements of PRINTERS are pointers themselves, hence the pointer to a pointer: it is null
  // when nothing matched and must be tested before it is followed.
  const shim_printer *const *p =
      vk_find(PRINTERS, [record](const shim_printer *x) { return vk_streq(x->rec->name, record); });
  return p != nullptr ? *p : nullptr;
}

// The number of bytes shim_print_reply() expects behind its record pointer for this command. The
// result is 0 both for a command that only gets the OK line and for one that is not known, so 0
// does not tell those two apart.
dxb_uint32 shim_reply_record_size(dxb_uint32 command)
{
  if (command == GET_MODEM_NATIONALITY)
    return sizeof(modem_nationality_t);
  const reply_row *r = reply_find(command);
  return r != nullptr && r->printer != nullptr ? r->printer->rec->size : 0;
}

// There is no length argument: the caller must supply at least shim_reply_record_size(command)
// bytes. For commands with the OK line the record is not read at all, and error is used in that
// line only. An unknown command prints nothing.
void shim_print_reply(dxb_uint32 command, const unsigned char *record, dxb_uint8 error)
{
  // Comes before the lookup because this record is shown by a function of its own and not by a
  // table of lines.
  if (command == GET_MODEM_NATIONALITY) {
    modem_nationality_t n;
    // Copied into a local record because the buffer is plain bytes and need not be aligned for the
    // struct. The source must not be null here; the NULL text of print_modem_nationality() serves
    // its direct callers.
    std::memcpy(&n, record, sizeof n);
    print_modem_nationality(&n);
    return;
  }
  const reply_row *r = reply_find(command);
  if (r == nullptr)
    return;
  if (r->printer != nullptr)
    shim_print(*r->printer, record);
  else
    std::printf("COMMAND=%x is OK with error_code=%d \n", command, error);
}

// Returns true only if the event was printed as a record. On false nothing has been written, so
// the caller can still show the event in another way. A payload longer than the record is accepted
// and the surplus ignored.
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

// Prints seconds as hours, minutes and seconds and ends the line; `timed` lines rely on that line
// end. For 3725 the hour step leaves 125, the minute step leaves 5, and the output is "01:02:05".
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
  // Takes one day off, so 90000 seconds, which is 25 hours, print as "01:00:00".
  if (h > 23)
    h -= 24;
  std::printf("%02d:%02d:%02d\n", h, m, s);
}

// Dumps the payload of a trace event, 16 bytes to a line, in hex and then as characters. The
// length in the header is taken only as far as bytes were really received: with a length of 40 and
// 20 payload bytes at hand, it prints one line of 16 and one of 4. Without payload only the final
// line end appears.
void print_data(const unsigned char *event, dxb_uint32 received)
{
  constexpr dxb_uint32 PAYLOAD = offsetof(TRACE_HEADER_T, payload);
  // Zeroed first, so that after an event shorter than the header the fields not covered by the
  // copy are 0 and not leftovers from the stack.
  TRACE_HEADER_T h{};
  std::memcpy(&h, event, received < PAYLOAD ? received : PAYLOAD);
  // The test comes before the subtraction because the type is unsigned: a received count below
  // PAYLOAD would otherwise wrap round to a huge length.
  dxb_uint32 have = received > PAYLOAD ? received - PAYLOAD : 0;
  dxb_uint32 length = h.length < have ? h.length : have;
  const unsigned char *p = event + PAYLOAD;
  for (dxb_uint32 i = 0; i < length; i += 16) {
    // The last line may be short: a length of 20 gives 16 on the first pass and 4 on the second.
    dxb_uint32 n = length - i < 16 ? length - i : 16;
    // Counts the characters written, which is what the padding is worked out from. A full line has
    // 32 hex digits and 3 blanks, 35 in all, and gets 2 more; a line of 4 bytes has 8 digits and 1
    // blank and gets 28.
    int column = 0;
    for (dxb_uint32 k = 0; k < n; k++) {
      column += std::printf("%02x", p[i + k]);
      // A blank after each group of four bytes except the last group of a full line.
      if (k % 4 == 3 && k != 15)
        column += std::printf(" ");
    }
    /* The characters start in column 37 (from 0) on every line. */
    std::printf("%*s", 37 - column, "");
    // The bytes pass through check_ascii() before they are written, as a payload can hold control
    // characters.
    for (dxb_uint32 k = 0; k < n; k++)
      std::putchar(check_ascii(p[i + k]));
    std::printf("\n\n");
  }
  std::printf("\n");
}

// Tries the special cases first, then the country table. The NULL, US and GB texts have no line
// end, while the two later ones do.
void print_modem_nationality(const modem_nationality_t *record)
{
  if (record == nullptr) {
    std::printf("\n\tCountry Code = NULL");
    return;
  }
  dxb_uint32 code = record->country_code;
  // Codes 0 and 1 are not looked up in the country table; they have fixed texts and must be dealt
  // with before cc_name().
  if (code == 0) {
    std::printf("\n\tCountry Code = US");
    return;
  }
  if (code == 1) {
    std::printf("\n\tCountry Code = GB");
    return;
  }
  // Null when the table does not hold the code. The test for null has to stay first in the
  // condition below, and nationality_name() is reached only when it has passed.
  const char *country = cc_name(code);
  bool named = country != nullptr &&
               vk_find(NO_NATIONALITY, [code](dxb_uint32 c) { return c == code; }) == nullptr;
  // Codes without a name are shown in hex. That includes the two in NO_NATIONALITY, although the
  // country table does know them.
  if (!named) {
    std::printf("\n\tCountry Code =  %x\n", code);
    return;
  }
  // An entry here wins over the name derived from the country table. For the code of "RU" the
  // output is COUNTRY_CODE_RUSSIAN_FEDERATION, however the country table spells that country.
  const cc_name_entry *own =
      vk_find(NATIONALITY_NAMES, [code](const cc_name_entry &e) { return e.code == code; });
  std::string name = own != nullptr ? own->name : nationality_name(country);
  // The name for "AL" is followed by one extra blank, which is part of the fixed output text.
  std::printf("\n\tCountry Code =  COUNTRY_CODE_%s%s\n", name.c_str(),
              code == cc_pack("AL") ? " " : "");
}
