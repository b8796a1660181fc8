/*
 * shim's printers in process: the time formatter, the hex dump, the
 * nationality names, and the printers whose output depends on values the
 * simulated boards do not produce (serial port states, call lists, unknown
 * values, trace events by data type).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "country_table.h"
#include "shim_print_engine.h"
#include "shim_printers.h"

namespace {

// Runs the callback with gtest's stdout capture on and returns what it wrote. gtest allows one
// stdout capture at a time, so a callback must not call output_of itself.
std::string output_of(const std::function<void()> &print)
{
  ::testing::internal::CaptureStdout();
  print();
  // The printers' text may still sit in the stdio buffer, so it is pushed out before the capture
  // is read back.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Finds the printer through the record type's descriptor name and hands it the record as raw
// bytes. It goes round the reply path, so no command number or header check takes part. T needs an
// mgmt_record specialisation whose name is known to shim_printer_find.
template <class T>
std::string print_record(const T &rec)
{
  const shim_printer *p = shim_printer_find(mgmt_record<T>::desc.name);
  EXPECT_NE(p, nullptr) << mgmt_record<T>::desc.name;
  return output_of([&] { shim_print(*p, reinterpret_cast<const unsigned char *>(&rec)); });
}

struct time_case {
  int seconds;
  const char *text;
};

// gtest picks this up by argument-dependent lookup, so a failing case is reported by its seconds
// and not as a dump of the struct's bytes.
void PrintTo(const time_case &c, std::ostream *os)
{
  *os << c.seconds;
}

class ShimPrintTime : public ::testing::TestWithParam<time_case> {};

TEST_P(ShimPrintTime, Text)
{
  // The lambda needs no capture because GetParam is a static member.
  EXPECT_EQ(output_of([] { print_time(GetParam().seconds); }), GetParam().text);
}

// The expected texts take one day off the hours, and only once: 25 hours print as 01, but 49 hours
// print as 25 and not 01. A negative value goes through unclamped, so -5 shows in the seconds
// field. The cases are named by index because a minus sign is not allowed in a gtest name.
INSTANTIATE_TEST_SUITE_P(Seconds, ShimPrintTime,
                         ::testing::Values(time_case{0, "00:00:00\n"}, time_case{59, "00:00:59\n"},
                                           time_case{3661, "01:01:01\n"},
                                           time_case{25 * 3600, "01:00:00\n"},
                                           time_case{49 * 3600, "25:00:00\n"},
                                           time_case{-5, "00:00:-5\n"}),
                         [](const auto &p) { return "s" + std::to_string(p.index); });

/* One event: the 32 header bytes with its length field, then the payload. */
std::vector<unsigned char> event_of(const std::vector<unsigned char> &payload, dxb_uint32 length)
{
  // The length is passed apart from the payload so that a test can make the two disagree. It is
  // stored at offset 24 in host byte order, and the payload starts at offset 32.
  std::vector<unsigned char> e(32 + payload.size(), 0);
  std::memcpy(e.data() + 24, &length, 4);
  std::copy(payload.begin(), payload.end(), e.begin() + 32);
  return e;
}

TEST(ShimPrintData, TwentyBytesAreOneFullAndOnePartialLine)
{
  std::vector<unsigned char> p;
  for (int i = 0; i < 20; i++)
    p.push_back(static_cast<unsigned char>(0x41 + i));
  // Replaces the 'D' (0x41 + 3) with a line feed, which must appear as 0a in the hex part and as a
  // dot in the text part.
  p[3] = 0x0A;
  auto e = event_of(p, 20);
  std::string out = output_of([&] { print_data(e.data(), static_cast<dxb_uint32>(e.size())); });
  EXPECT_EQ(out,
            "4142430a 45464748 494a4b4c 4d4e4f50  ABC.EFGHIJKLMNOP\n\n"
            "51525354                             QRST\n\n"
            "\n");
  /* the characters start in column 37 (from 0) on both lines */
  EXPECT_EQ(out.find("ABC"), 37u);
  // A full line has four groups of 8 digits, three blanks between them and two after: 32 + 3 + 2 =
  // 37. The second line has one group only and must be padded to the same column. Its text is
  // measured from its own first digits, as the line does not start at offset 0.
  EXPECT_EQ(out.find("QRST") - out.find("51525354"), 37u);
}

TEST(ShimPrintData, LengthZeroPrintsOnlyTheNewline)
{
  // Three payload bytes are present, but the length field says 0, and the field wins when it is
  // the smaller bound.
  auto e = event_of({1, 2, 3}, 0);
  EXPECT_EQ(output_of([&] { print_data(e.data(), static_cast<dxb_uint32>(e.size())); }), "\n");
}

TEST(ShimPrintData, EventShorterThanItsHeaderDumpsNothing)
{
  auto e = event_of({9}, 500);
  // Only 20 bytes are declared as received, fewer than the 32 of the header, while the length
  // field claims 500. Taking the header off the received size must not wrap round to a huge count.
  EXPECT_EQ(output_of([&] { print_data(e.data(), 20); }), "\n");
}

struct nationality_case {
  const char *name;
  dxb_uint32 code;
  const char *text;
};

// The codes 0 and 1 have lines of their own, with no line end. The others are two letters packed
// with the first in the high byte: 'P' is 0x50 and 'M' is 0x4d, so PM prints as 504d when it has
// no name. The names are compared letter for letter, odd blanks and endings included.
const nationality_case NATIONALITIES[] = {
    {"Zero", 0, "\n\tCountry Code = US"},
    {"One", 1, "\n\tCountry Code = GB"},
    {"UnitedStates", cc_pack("US"), "\n\tCountry Code =  COUNTRY_CODE_UNITED_STATES\n"},
    {"Andorra", cc_pack("AD"), "\n\tCountry Code =  COUNTRY_CODE_ANDORRA\n"},
    {"CoteDIvoire", cc_pack("CI"), "\n\tCountry Code =  COUNTRY_CODE_COTE_D_IVOIRE\n"},
    {"AlbaniaWithItsBlank", cc_pack("AL"), "\n\tCountry Code =  COUNTRY_CODE_ALBANIA \n"},
    {"CapeVerdeAsTheToolSpellsIt", cc_pack("CV"), "\n\tCountry Code =  COUNTRY_CODE_CAPE_VERDEs\n"},
    {"HolySee", cc_pack("VA"), "\n\tCountry Code =  COUNTRY_CODE_HOLY_SEE\n"},
    {"Micronesia", cc_pack("FM"),
     "\n\tCountry Code =  COUNTRY_CODE_MICRONESIA_FEDERATED_STATES_OF\n"},
    {"GuineaBissau", cc_pack("GW"), "\n\tCountry Code =  COUNTRY_CODE_GUINEA_BISSAU\n"},
    {"SaintPierreIsHex", cc_pack("PM"), "\n\tCountry Code =  504d\n"},
    {"SaintHelenaIsHex", cc_pack("SH"), "\n\tCountry Code =  5348\n"},
    {"NotACountry", 0x5A5A, "\n\tCountry Code =  5a5a\n"},
};

void PrintTo(const nationality_case &c, std::ostream *os)
{
  *os << c.name;
}

class ShimNationality : public ::testing::TestWithParam<nationality_case> {};

TEST_P(ShimNationality, Line)
{
  modem_nationality_t n{GetParam().code};
  EXPECT_EQ(output_of([&] { print_modem_nationality(&n); }), GetParam().text);
}

// The name column becomes part of the test name, so each entry needs a unique one made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Codes, ShimNationality, ::testing::ValuesIn(NATIONALITIES),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ShimNationalityRecord, Null)
{
  EXPECT_EQ(output_of([] { print_modem_nationality(nullptr); }), "\n\tCountry Code = NULL");
}

TEST(ShimSerialStatus, OpenPortWithSignalsFlowsAndUnknownValues)
{
  // The signal and flow entries are tested by bit 1: the values 2 and 3 count as set, 1 does not.
  // The same index can have another name in another array: entry 2 is DTR for the input flow type
  // but DSR for the output flow state.
  serial_status_t s{};
  s.port_state = 2;
  s.frame_mode = 9;
  s.in_flow_type[1] = 2;
  s.in_flow_type[2] = 3;
  s.out_flow_type[0] = 1; /* bit 1 clear */
  s.out_flow_state[2] = 2;
  s.mdm_sig_state[0] = 2;
  s.mdm_sig_state[5] = 3;
  s.mdm_sig_state[6] = 2; /* not shown */
  s.in_speed = 0;
  s.out_speed = 9600;
  // Small codes are translated, so data_bits 4 prints as 5 and parity 5 as MARK. Values without a
  // name, such as stop_bits 7 and frame_mode 9, fall back to hex, and an input speed of 0 prints
  // as UNKNOWN.
  s.autobaud = 2;
  s.data_bits = 4;
  s.stop_bits = 7;
  s.parity = 5;
  EXPECT_EQ(print_record(s),
            "\tPORT_STATE: OPEN/ACTIVE\n\n"
            "\tRTS:ON  CTS:OFF  DTR:OFF  DSR:OFF  RI:OFF  DCD:ON\n \n"
            "\tDATA_BITS:5  STOP_BITS:0x7  PARITY:MARK   FRAME_MODE: 0x9 \n \n"
            "\n\tINPUT FLOW: RTS DTR  \tOUTPUT FLOW: NONE\n\n"
            "\tFLOW CONTROL ASSERTED:  INPUT-NONE     OUTPUT-DSR \n\n"
            "\tIN/OUT SPEED: UNKNOWN/9600   AUTOBAUD: ENABLED\n");
}

TEST(ShimCallList, CountBoundsTheEntriesAndThirtyBoundsTheCount)
{
  // With a count of zero the reply prints nothing at all, not even a heading.
  all_call_status_t calls{};
  EXPECT_EQ(
      output_of([&] { shim_print_reply(0x62, reinterpret_cast<unsigned char *>(&calls), 0); }), "");
  calls.count = 2;
  calls.status[0] = {2, 1, 5, 6};
  calls.status[1] = {7, 9, 0x1a, 0x1b};
  // Filled in although the count is 2, so that a printer running past the count would show an
  // entry 2 and fail the comparison.
  calls.status[2] = {3, 2, 1, 1};
  EXPECT_EQ(
      output_of([&] { shim_print_reply(0x62, reinterpret_cast<unsigned char *>(&calls), 0); }),
      "\n\t0:\t\n"
      "\tcall_state\t: INBOUND\n\tcall_type\t: BCHAN (Digital Call)\n"
      "\tindex\t\t: 5 (channel for serial/modem or bchan) \n\ttimeslot\t: 6 (Physical Slot)\n"
      "\n\t1:\t\n"
      "\tcall_state\t: 7 \n\tcall_type\t: 9 \n"
      "\tindex\t\t: 1a (channel for serial/modem or bchan) \n\ttimeslot\t: 1b (Physical Slot)\n");
  // A count above the limit is cut to 30 entries, so the last heading printed is 29.
  calls.count = 40;
  std::string out =
      output_of([&] { shim_print_reply(0x62, reinterpret_cast<unsigned char *>(&calls), 0); });
  EXPECT_NE(out.find("\n\t29:\t\n"), std::string::npos);
  EXPECT_EQ(out.find("\n\t30:\t\n"), std::string::npos);
}

TEST(ShimDs1Config, HiddenFieldsAndUnknownInterface)
{
  ds1_config_t c{};
  // An unknown interface type drops the whole Interface line, whereas coding, framing and clocking
  // at 0 keep their lines and say Unknown. The equaliser value is set to something conspicuous to
  // show that it is not printed.
  c.if_type = 7;
  c.signalling = 33;
  c.eq_gain_limit = 0x5151;
  EXPECT_EQ(print_record(c),
            "\n\tCoding\t\t\t: Unknown\n\tFraming\t\t\t: Unknown\n"
            "\tSignalling\t\t: pri (NI-2)\n\tClock source\t\t: Unknown\n"
            "\tJitter attenuation\t: Unknown\n\tLeasedMask\t\t: 0x0\n"
            "\tWink Digits\t\t: 0\n\tNFAS Master Port\t: 0\n\tNFAS Interface ID\t: 0\n");
}

TEST(ShimLapdStatus, SeparatorsOfTheCounterLines)
{
  lapd_status_t l{};
  // Each counter set here has its own value, so a line that read a neighbour's field would show.
  // They print in hex without a prefix: 0x10 appears as 10.
  l.RR_rx_cmd = 0x10;
  l.rx_bad = 0x11;
  l.rx_mgmt_unknown = 0x12;
  l.rx_tei_remove = 0x13;
  std::string out = print_record(l);
  // Every counter ends its line once, so a dropped or doubled counter changes the total.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 50);
  EXPECT_EQ(out.find("\tRR_rx_cmd \t: 10\n"), 0u);
  EXPECT_NE(out.find("\trx_bad \t\t: 11\n"), std::string::npos);
  EXPECT_NE(out.find("\ttx_ign \t\t: 0\n"), std::string::npos);
  EXPECT_NE(out.find("\trx_mgmt_unknown : 12\n\trx_tei_assigned : 0\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\trx_tei_remove \t: 13\n"));
}

TEST(ShimTraceEvents, RecordPrintersByDataType)
{
  modem_ext_config_t m{3, 2, 5, 6};
  std::string out = output_of([&] {
    EXPECT_TRUE(shim_print_event_record(0x83, reinterpret_cast<unsigned char *>(&m), sizeof m));
  });
  EXPECT_EQ(out,
            "\n\tModem Ext Config:\n\n\tBusy-out: \t\tBUSY_OUT_ENABLE_DELAYED\n"
            "\tLeased line: \t\t MODEM_LEASED|n\n\tTx Audio Level: \t5 \n\tRx Audio Level: \t6\n");
  // A data type without a record printer is refused through the return value, even though the
  // bytes and size would suit another type.
  EXPECT_FALSE(shim_print_event_record(0xA5, reinterpret_cast<unsigned char *>(&m), sizeof m));
  EXPECT_FALSE(shim_print_event_record(0x83, reinterpret_cast<unsigned char *>(&m), sizeof m - 1))
      << "an event too short for its record";
}

} // namespace

namespace {

/* The records the STREAMS path never carries (BRI configuration, driver
 * versions: longer than 512 bytes) or that the driver refuses header-only
 * (board information), and the adapter state, whose counts and uptime move. */
TEST(ShimUnreachedPrinters, BriConfigDirectoryAndFallbacks)
{
  bri_config_t c{};
  c.switch_type = 20;
  c.auto_spid = 0x1a;
  c.leased_mask = 0x80000003;
  // Entry 2 stays empty, and the list ends at the first empty entry, so the SPID in entry 3 must
  // not appear. The sub-addresses follow the same rule: entry 0 is empty, so only their heading is
  // printed.
  std::strcpy(reinterpret_cast<char *>(c.directory[0].spid), "0155501");
  std::strcpy(reinterpret_cast<char *>(c.directory[1].spid), "0155502");
  std::strcpy(reinterpret_cast<char *>(c.directory[3].spid), "after a gap");
  // Fills the whole field, so the printer has to stop at its width of 24 characters and not search
  // for a terminator.
  std::memset(c.directory[0].number, '5', sizeof c.directory[0].number); /* no NUL */
  std::strcpy(reinterpret_cast<char *>(c.directory[1].sub_address),
              "not shown"); /* entry 0 is empty */
  c.msn = 7;
  c.autoalert = 2;
  EXPECT_EQ(print_record(c),
            "\nSwitch type\t: BRI_ETSI\nAutospid\t: 1a\nLeased mask\t: 0x80000003\n"
            "\nSPIDs:\n\t0\t: 0155501\n\t1\t: 0155502\n"
            "Sub-Addresses:\n"
            "\nNumbers:\n\t0\t: " +
                std::string(24, '5') +
                "\n"
                "\nMSN (off=1, on=2): 7\n"
                "\nAUTOALERT\t: ON");
  // A switch type without a name leaves out the label too and keeps only the line end. The msn and
  // autoalert values swap roles with the first half: now msn has a name and autoalert falls back
  // to its number.
  c.switch_type = 15;
  c.msn = 1;
  c.autoalert = 9;
  std::string out = print_record(c);
  EXPECT_TRUE(out.starts_with("\n\nAutospid")) << out;
  EXPECT_TRUE(out.ends_with("\nMSN \t\t: BRI_MSN_OFF\nAUTOALERT (off=1, on=2): 9\n")) << out;
}

TEST(ShimUnreachedPrinters, BoardInformationAndDriverVersions)
{
  // The values show the number base of each field: the board id 0x1f and the port count 0x12 print
  // in hex as 1f and 12, while 48 channels print in decimal. The leading 7 is not printed.
  get_mgmt_board_info_response_t b{7, 0x1f, 0x70, 48, 0x12};
  EXPECT_EQ(print_record(b),
            "\n\tBoard ID\t\t: 1f \n\tBoard type\t\t: Quelby Torvane DV J/N\n"
            "\tTotal Number of Channels: 48 \n\tTotal Number of Ports\t: 12 \n");
  get_mgmt_drv_vers_response_t v{};
  // The count is printed as it stands, but only the first driver's details follow, whatever the
  // count says. The second name is set to catch a printer that goes on.
  v.driver_count = 3;
  v.drivers[0].type = 4;
  std::memset(v.drivers[0].name, 'N', sizeof v.drivers[0].name); /* no NUL */
  std::strcpy(reinterpret_cast<char *>(v.drivers[0].version), "C");
  std::strcpy(reinterpret_cast<char *>(v.drivers[1].name), "not shown");
  EXPECT_EQ(print_record(v),
            "\n\t DriverCount \t: 3 \n\t Type \t: MGMT_ISDN_DRV_VER\n"
            "\t Driver Name \t: " +
                std::string(32, 'N') +
                " \n"
                "\t Driver Version : C \n");
  // Type 1 has a second tab before its colon, unlike types 4 and 9. Type 9 has no name and prints
  // as a number.
  v.drivers[0].type = 1;
  EXPECT_NE(print_record(v).find("\t Type \t\t: MGMT_DXB_DRV_VER\n"), std::string::npos);
  v.drivers[0].type = 9;
  EXPECT_NE(print_record(v).find("\t Type \t: 9 \n"), std::string::npos);
}

/* The values whose line is laid out unlike its neighbours' (another tab,
 * space or line end), beside a neighbour. */
TEST(ShimValueNames, LinesWithALayoutOfTheirOwn)
{
  bri_status_t b{};
  // For this value the activation state follows on the same line after a tab. For the neighbour 1
  // it starts a new line.
  b.power = 3;
  EXPECT_NE(print_record(b).find("\tPower: \t\t\tBRI_POWER_UNKNOWN\tactivation state: 0\n"),
            std::string::npos);
  b.power = 1;
  EXPECT_NE(print_record(b).find("\tPower: \t\t\tBRI_POWER_OFF\n\tactivation state: 0\n"),
            std::string::npos);
  serial_status_t s{};
  // State 3 has a blank and two tabs before its colon, while state 1 has the colon straight after
  // the label. Frame mode 1 likewise has one blank less before its label than mode 2.
  s.port_state = 3;
  s.frame_mode = 1;
  std::string out = print_record(s);
  EXPECT_TRUE(out.starts_with("\tPORT_STATE \t\t: ACTIVE\n\n")) << out;
  EXPECT_NE(out.find("PARITY:0x0  FRAME_MODE: NONE \n"), std::string::npos) << out;
  s.port_state = 1;
  s.frame_mode = 2;
  out = print_record(s);
  EXPECT_TRUE(out.starts_with("\tPORT_STATE: CLOSED\n\n")) << out;
  EXPECT_NE(out.find("PARITY:0x0   FRAME_MODE: SLIP \n"), std::string::npos) << out;
  modem_ext_config_t m{};
  m.leased_line = 2;
  EXPECT_NE(print_record(m).find("\tLeased line: \t\t MODEM_LEASED|n\n\tTx Audio"),
            std::string::npos);
  m.leased_line = 1;
  EXPECT_NE(print_record(m).find("\tLeased line: \t\t MODEM_SWITCHED\n\n\tTx Audio"),
            std::string::npos);
}

/* A line's format must carry exactly the conversions its kind passes. */
struct format_case {
  shim_line line;
  // The answer line_formats_valid must give for the line.
  bool valid;
};

constexpr value_text NAMES[] = {{1, "ONE"}};
// Pairs a counter name with the text put between it and the colon. Under the format "\t%s%s: %x\n"
// the name rx_bad, this separator and 0x11 give the line the LAPD test expects.
constexpr shim_sep LAPD_LIKE_SEPS[] = {{"rx_bad", " \t\t"}};

// A printf format that disagrees with its arguments is undefined behaviour, so each valid shape
// stands beside near misses. A number line takes one plain int conversion: %% does not count, but
// %s, a second %d, the l modifier, a star width or no conversion at all is refused. A fallback
// text may have one number conversion or none. Order counts as well: an indexed text line takes
// the number first, then the string.
constexpr format_case FORMAT_CASES[] = {
    {num("f", "value %d %%\n"), true},
    {num("f", "value %s\n"), false},
    {num("f", "value %d %d\n"), false},
    {num("f", "value %ld\n"), false},
    {num("f", "value %*d\n"), false},
    {num("f", "value\n"), false},
    {lit("plain\n"), true},
    {lit("100%\n"), false},
    {choice("f", "name %s\n", NAMES, "value %x\n"), true},
    {choice("f", "name %s\n", NAMES, "unknown\n"), true},
    {choice("f", "name %s\n", NAMES, "value %s\n"), false},
    {choice("f", "name %d\n", NAMES), false},
    {flags("f", " %s", NAMES, " NONE"), true},
    {flags("f", " %s", NAMES, " 100%"), false},
    {kind_line(lk::chars4, "f", "%c.%c%c%c\n"), true},
    {kind_line(lk::chars4, "f", "%c.%c%c\n"), false},
    {texts("f", "m", "\t%1d\t: %s\n"), true},
    {texts("f", "m", "\t%s\t: %1d\n"), false},
    {fields("", "\t%s%s: %x\n", LAPD_LIKE_SEPS), true},
    {fields("", "\t%s: %x\n", LAPD_LIKE_SEPS), false},
};

// Compares every row during compilation, which requires line_formats_valid to be usable in a
// constant expression.
constexpr bool format_cases_hold()
{
  for (const format_case &c : FORMAT_CASES)
    if (line_formats_valid(c.line) != c.valid)
      return false;
  return true;
}
// A row with the wrong answer stops the build.
static_assert(format_cases_hold());

TEST(ShimLineFormats, ConversionsOfEachKind)
{
  // Goes through the table again at run time, where a failure names the format concerned, which
  // the single yes or no of the static_assert cannot do.
  for (const format_case &c : FORMAT_CASES)
    EXPECT_EQ(line_formats_valid(c.line), c.valid) << c.line.format;
}

TEST(ShimUnreachedPrinters, AdapterStateUptimeMilliseconds)
{
  // The milliseconds are reduced to the part below one second: 2750 prints as .750, and the two
  // whole seconds in it are not added to the 95.
  adapter_state_t s{41, 7, 1234, 1200, {95, 2750}};
  EXPECT_EQ(print_record(s),
            "\tMemory usage: \t\t41 %\n\tCPU usage: \t\t7 %\n\tDXB to adapter: \t1234\n"
            "\tDXB from adapter: \t1200\n\tUptime: \t\t95.750 secs\n");
}

TEST(ShimUnreachedPrinters, ShimVersionDigits)
{
  // The version is read from the low byte up: 02 is the number before the point, then 01 and 03
  // follow as the digits after it, giving 2.13.
  dxb_uint32 v = 0x030102;
  std::string out =
      output_of([&] { shim_print_reply(0x4003, reinterpret_cast<unsigned char *>(&v), 0); });
  EXPECT_EQ(out, "SHIM version\t: 2.13\n");
}

} // namespace
