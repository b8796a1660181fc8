/*
 * km_admin's checks without a device: the value test of each option, the
 * 32-bit reading of numbers, the E1 R2 switch names, the country codes, and
 * the T1, E1 and BRI rules on records as the adapter returns them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter_types.h"
#include "country_table.h"
#include "km_admin_options.h"
#include "km_admin_validate.h"
#include "mgmt_constants.h"

namespace {

using km::km_value;

// A test name may hold only letters, digits and underscores, so "new zealand" becomes new_zealand.
// The cast is needed because isalnum is undefined for negative char values.
std::string name_of(std::string s)
{
  for (char &c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return s;
}

/* ---- option value tests ---- */

struct value_case {
  const char *id;
  km_value which;
  // The 32-bit pattern as km_number delivers it, so a typed -1 stands here as 0xFFFFFFFF.
  std::uint32_t typed;
  // Expected on refusal too, where it is 0 or, for the two NFAS options, 0xFFFFFFFF.
  dxb_uint32 stored;
  const char *refusal; /* empty: accepted */
};

// Options for which 0 is a real setting are stored with the top bit set, so that they differ from
// an option not given: --cd_bits 0 becomes 0x80000000, and NFAS ID 127 (0x7F) becomes 0x8000007F.
// Signal options add a base of 0x10 as well: --ani_sig 3 gives 0x80000000 + 0x10 + 3 = 0x80000013.
// The rows sit on the edges of the ranges, such as 127 and 128 for the NFAS ID.
const value_case value_cases[] = {
    {"jitter_4", km_value::jitter_atten, 4, 4, ""},
    {"jitter_5", km_value::jitter_atten, 5, 0, "km_admin: jitter (-j) = 5 is invalid!\n\n"},
    {"framing_0", km_value::framing, 0, 0, "km_admin: framing (-f) = 0 is invalid!\n\n"},
    {"framing_9", km_value::framing, 9, 0, "km_admin: framing (-f) = 9 is invalid!\n\n"},
    {"nfas_port_0_is_a_change", km_value::nfas_master_port, 0, 0x80000000, ""},
    {"nfas_port_3", km_value::nfas_master_port, 3, 0xFFFFFFFF,
     "km_admin: NFAS master port (-F) = 3 is invalid!\n\n"},
    {"nfas_id_127", km_value::nfas_interface_id, 127, 0x8000007F, ""},
    {"nfas_id_128", km_value::nfas_interface_id, 128, 0xFFFFFFFF,
     "km_admin: NFAS interface ID (-R) = 128 is invalid! Must be 0 - 127\n\n"},
    {"switch_12", km_value::switch_type, 12, 12, ""},
    {"switch_5_between_sets", km_value::switch_type, 5, 0,
     "km_admin: switch (-s) = 5 is invalid!\n\n"},
    {"switch_22", km_value::switch_type, 22, 0, "km_admin: switch (-s) = 22 is invalid!\n\n"},
    {"switch_39", km_value::switch_type, 39, 0, "km_admin: switch (-s) = 39 is invalid!\n\n"},
    {"wink_21", km_value::wink_digits, 21, 0,
     "km_admin: wink digits (-w) = 21 is invalid! Must be 1 - 20\n\n"},
    {"busy_out_negative", km_value::modem_lock, 0xFFFFFFFF, 0,
     "km_admin: modem busy-out (-m) = -1 is invalid!\n\n"},
    {"cd_bits_0", km_value::cd_bits, 0, 0x80000000, ""},
    {"cd_bits_4", km_value::cd_bits, 4, 0, "km_admin: --cd_bits = 4 is invalid!\n\n"},
    {"ani_sig_3", km_value::ani_sig, 3, 0x80000013, ""},
    {"busy_sig_16", km_value::busy_sig, 16, 0, "km_admin: --busy_sig = 16 is invalid!\n\n"},
    {"max_dnis_64", km_value::max_dnis, 64, 0x80000040, ""},
    {"incoming_allow_top", km_value::incoming_allow, 0x7FFFFFFF, 0xFFFFFFFF, ""},
    {"incoming_allow_negative", km_value::incoming_allow, 0x80000001, 0,
     "km_admin: --incoming_allow = 080000001 is invalid!\n\n"},
    {"answer_delay_any", km_value::answer_delay, 1500, 0x800005DC, ""},
};

class ValueTest : public ::testing::TestWithParam<value_case> {};

TEST_P(ValueTest, StoresOrRefuses)
{
  const value_case &c = GetParam();
  km::km_checked r = km::validate_value(c.which, c.typed);
  EXPECT_EQ(r.stored, c.stored);
  // Only the text tells a refusal from a success: 0xFFFFFFFF is stored for a refused NFAS port,
  // but also for the accepted --incoming_allow 0x7FFFFFFF.
  EXPECT_EQ(r.refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Options, ValueTest, ::testing::ValuesIn(value_cases),
                         [](const auto &p) { return std::string(p.param.id); });

/* ---- numbers as typed ---- */

struct number_case {
  const char *id;
  const char *text;
  bool ok;
  // Compared only when ok is true; the 0 in the refused rows has no meaning.
  std::uint32_t pattern;
};

// The accepted range runs from the smallest signed to the largest unsigned 32-bit number, and
// negative input keeps its two's complement pattern: -1 is 0xFFFFFFFF. A leading 0 means octal, so
// 017 is 1 * 8 + 7 = 15. The whole text has to be a number, which refuses "12x" and the empty
// string.
const number_case number_cases[] = {
    {"decimal", "24", true, 24},
    {"octal", "017", true, 15},
    {"hex_top_bit_pattern_kept", "0xFFFF7FFF", true, 0xFFFF7FFF},
    {"minus_one", "-1", true, 0xFFFFFFFF},
    {"int_min", "-2147483648", true, 0x80000000},
    {"over_32_bits_refused", "0x100000000", false, 0},
    {"below_int_min_refused", "-2147483649", false, 0},
    {"huge_refused", "99999999999999999999", false, 0},
    {"not_a_number", "abc", false, 0},
    {"trailing_text", "12x", false, 0},
    {"empty", "", false, 0},
};

class NumberTest : public ::testing::TestWithParam<number_case> {};

TEST_P(NumberTest, Keeps32BitPatternOrRefuses)
{
  const number_case &c = GetParam();
  std::uint32_t v = 0;
  ASSERT_EQ(km::km_number(c.text, &v), c.ok);
  // After a refusal the contents of v are left open, so nothing is expected of them.
  if (c.ok) {
    EXPECT_EQ(v, c.pattern);
  }
}

INSTANTIATE_TEST_SUITE_P(Typed, NumberTest, ::testing::ValuesIn(number_cases),
                         [](const auto &p) { return std::string(p.param.id); });

/* ---- reading the command line ---- */

km::km_options read(std::vector<std::string> args)
{
  // args is taken by value, which gives the reader writable strings of its own to work on. The
  // closing null pointer is not counted in argc.
  std::vector<char *> argv{const_cast<char *>("km_admin")};
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  km::km_options o;
  km::km_read_result r = km::km_read_options(static_cast<int>(argv.size() - 1), argv.data(), &o);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns the options.
  EXPECT_FALSE(r.finished);
  return o;
}

TEST(OptionReading, LeasedMaskGoesWithItsUpdateBit)
{
  // -M 0 must still be seen as a request to clear the mask, so the update bit goes in even when no
  // timeslot is named.
  EXPECT_EQ(read({"-M", "0"}).leased_mask, DS1_LEASED_NONE);
  EXPECT_EQ(read({"-M", "3"}).leased_mask, DS1_LEASED_UPDATE | 3);
  EXPECT_EQ(read({"-M", "0xFFFF7FFF"}).leased_mask, 0xFFFF7FFFu);
  // The update bit is added to the typed mask: 0x7FFF7FFF | 0x80000000 = 0xFFFF7FFF. That is the
  // same value as for the mask above, which was typed with its top bit already set.
  km::km_options o = read({"-M", "0x7FFF7FFF", "-s", "36"});
  EXPECT_EQ(o.leased_mask, 0xFFFF7FFFu);
  // -M and -s each count once as a configuration request and once as a line setting, and neither
  // counts as an NFAS setting.
  EXPECT_EQ(o.config_call, 2);
  EXPECT_EQ(o.config_line, 2);
  EXPECT_EQ(o.config_ds1, 0);
}

TEST(OptionReading, CountsAndStoredForms)
{
  // One long command line mixes accepted and refused options. -R 128 and -C us are refused, yet
  // they still count in config_call; config_error is what records the refusals. "czech republic"
  // is one argument with a blank and gives the same number, 9, as "czechia" in the name table.
  km::km_options o = read({"-p",
                           "2",
                           "-c",
                           "5",
                           "-F",
                           "0",
                           "-R",
                           "128",
                           "-h",
                           "-r",
                           "-I",
                           "2",
                           "--ani_sig",
                           "3",
                           "--e1r2_sw_type",
                           "czech republic",
                           "-C",
                           "us",
                           "-q",
                           "-Z",
                           "x"});
  EXPECT_EQ(o.port, 2);
  EXPECT_EQ(o.channel, 5);
  EXPECT_EQ(o.nfas_master_port, NFAS_MODIFY_BIT);
  // The value left by the refused -R 128, not a usable interface ID.
  EXPECT_EQ(o.nfas_interface_id, 0xFFFFFFFFu);
  EXPECT_EQ(o.config_error, 2); /* -R 128 and -C us */
  EXPECT_EQ(o.config_ds1, 2);
  EXPECT_EQ(o.config_dchanx, 1);
  EXPECT_EQ(o.config_ds1_r2, 2);
  EXPECT_EQ(o.config_modem, 2);
  EXPECT_EQ(o.config_call, 6); /* -F -R -I, two E1 R2 options, -C; not -h and -r */
  EXPECT_EQ(o.query_call, 1);
  EXPECT_EQ(o.e1r2.ani_digit_signal, 0x80000013u);
  EXPECT_EQ(o.e1r2.r2_switch_type, 9u);
  // The refused "us" leaves the country code at 0, as if it had not been given.
  EXPECT_EQ(o.country_code, 0u);
  EXPECT_TRUE(o.hangup && o.reset && o.query);
}

/* ---- E1 R2 switch names ---- */

struct r2_case {
  const char *typed;
  int number;
  // What the text looks like after the call, for names that are not found as well.
  const char *converted;
};

// Letters become capitals and blanks become underscores, so the length stays the same. A name must
// match as a whole: "ital" is too short and "new_zealandx" too long, and both give -1.
const r2_case r2_cases[] = {
    {"new zealand", 21, "NEW_ZEALAND"},
    {"czechia", 9, "CZECHIA"},
    {"South Africa", 27, "SOUTH_AFRICA"},
    {"malaysia", 20, "MALAYSIA"},
    {"ITU", 1, "ITU"},
    {"vietnam", 33, "VIETNAM"},
    {"FRANCE", -1, "FRANCE"},
    {"new_zealandx", -1, "NEW_ZEALANDX"},
    {"ital", -1, "ITAL"},
};

class SwitchNameTest : public ::testing::TestWithParam<r2_case> {};

TEST_P(SwitchNameTest, ConvertsInPlaceAndMatches)
{
  // switch_to_num writes into its argument, so the string literal has to be copied first.
  std::string text = GetParam().typed;
  EXPECT_EQ(km::switch_to_num(text.data()), GetParam().number);
  EXPECT_STREQ(text.c_str(), GetParam().converted);
}

// The typed names contain blanks, which a test name may not have, so they go through name_of.
INSTANTIATE_TEST_SUITE_P(Names, SwitchNameTest, ::testing::ValuesIn(r2_cases),
                         [](const auto &p) { return name_of(p.param.typed); });

TEST(E1r2SwitchType, NamesNumbersAndRefusals)
{
  // The option takes a name or a number in the range 1 to 33; 0 and 34 are the first values
  // outside it. The refusal of "france" quotes FRANCE, because the text was converted in place
  // before the message was made.
  struct {
    const char *typed;
    dxb_uint32 stored;
    const char *refusal;
  } cases[] = {
      {"new zealand", 21, ""},
      {"0x5", 5, ""},
      {"33", 33, ""},
      {"0", 0, "km_admin: --e1r2_sw_type = 0 is invalid!\n\n"},
      {"34", 0, "km_admin: --e1r2_sw_type = 34 is invalid!\n\n"},
      {"france", 0, "km_admin: --e1r2_sw_type = FRANCE is invalid!\n\n"},
  };
  for (const auto &c : cases) {
    // The validator converts the text in place, so each row gets a writable copy.
    std::string text = c.typed;
    km::km_checked r = km::validate_e1r2_sw_type(text.data());
    EXPECT_EQ(r.stored, c.stored) << c.typed;
    EXPECT_EQ(r.refusal, c.refusal) << c.typed;
  }
  EXPECT_STREQ(km::num_to_switch(1), "ITU");
  // Number 27 is also what "South Africa" converts to, so going from name to number and back need
  // not return the name that was typed.
  EXPECT_STREQ(km::num_to_switch(27), "SOUTH_AFRICA_PANAFTEL");
  // A number past the last switch type gives the name of type 1 and not a null pointer.
  EXPECT_STREQ(km::num_to_switch(34), "ITU");
}

/* ---- country codes ---- */

TEST(CountryCode, AsTyped)
{
  // The letters are taken as ASCII bytes, the first one higher: 0x43 for C and 0x41 for A give
  // 0x4341. Case counts, so "us" is refused, and the length is judged separately from the table,
  // with a message of its own.
  EXPECT_EQ(km::validate_country_code("CA").stored, 0x4341u);
  EXPECT_EQ(km::validate_country_code("CA").refusal, "");
  EXPECT_EQ(km::validate_country_code("us").refusal,
            "km_admin: Modem nationality=\"us\" is not suppoerted\n\n");
  EXPECT_EQ(km::validate_country_code("us").stored, 0u);
  EXPECT_EQ(km::validate_country_code("USA").refusal,
            "km_admin: Modem nationality=\"USA\" invalid, must be 2 chars\n\n");
  EXPECT_EQ(km::validate_country_code("").refusal,
            "km_admin: Modem nationality=\"\" invalid, must be 2 chars\n\n");
  EXPECT_EQ(km::validate_country_code("XX").refusal,
            "km_admin: Modem nationality=\"XX\" is not suppoerted\n\n");
}

/* Every name of the country table is reached from its two letters as typed. */
TEST(CountryCode, EveryCodeFromItsLetters)
{
  for (const cc_name_entry &row : cc_2_name) {
    // Splits the code into its two letters, the reverse of what the validator does, so each row of
    // the table is checked against itself without a second list.
    cc_letters letters = cc_letters_of(row.code);
    const char typed[] = {letters.first, letters.second, '\0'};
    EXPECT_EQ(km::validate_country_code(typed).stored, row.code) << row.name;
  }
}

TEST(CountryCode, AgainstTheAdaptersList)
{
  // The codes spelled out: G is 0x47 and B is 0x42, J is 0x4A and P is 0x50.
  const dxb_uint32 GB = 0x4742, JP = 0x4A50;
  // The answer depends on the adapter as well as the country: TISKAR41 takes GB but not JP, while
  // TISKAR40 takes JP. TISKAR44 and ZX2K8 are refused as unknown adapters even for GB.
  EXPECT_EQ(km::validate_adapter_country_code(GB, ADAPTER_TISKAR41), "");
  EXPECT_EQ(km::validate_adapter_country_code(JP, ADAPTER_TISKAR41),
            "km_admin: Modem Nationality=\"JP\" not supported by Zentrix DV 4 adapter\n\n");
  EXPECT_EQ(km::validate_adapter_country_code(JP, ADAPTER_TISKAR40), "");
  EXPECT_EQ(km::validate_adapter_country_code(GB, ADAPTER_TISKAR44),
            "km_admin: Unknkown adapter, unable to set modem nationality\n\n");
  EXPECT_EQ(km::validate_adapter_country_code(GB, ADAPTER_ZX2K8),
            "km_admin: Unknkown adapter, unable to set modem nationality\n\n");
}

/* ---- T1 rules ---- */

/* A T1 line as the adapter might return it. */
ds1_config_t t1_line(dxb_uint32 signalling, dxb_uint32 leased = 0x3)
{
  // The common starting point: short haul, no NFAS and, unless told otherwise, a leased mask with
  // two low bits. The rows below rely on this; -O 3, for example, is refused only because the line
  // is short haul.
  ds1_config_t r{};
  r.coding = LINE_CODE_B8ZS;
  r.framing = FRAME_ESF;
  r.if_type = SHORT_HAUL;
  r.long_haul_lbo = 2;
  r.short_haul_len = 2;
  r.signalling = signalling;
  r.wink_digits = 4;
  r.clocking = 1;
  r.jitter_atten = 3;
  r.eq_gain_limit = 2;
  r.leased_mask = leased;
  return r;
}

struct t1_case {
  const char *id;
  dxb_uint32 board;
  ds1_config_t line;
  // Handed out by the port reader in the test, so on one-port boards it stays empty and is not
  // asked for.
  ds1_config_t other; /* two-port boards */
  km::km_options opts;
  const char *refusal;
  // Independent of the refusal: a row may be accepted and still expect warnings.
  const char *warnings;
};

km::km_options opts_with(
    std::initializer_list<std::pair<dxb_uint32 km::km_options::*, dxb_uint32>> values,
    std::int32_t port = 1)
{
  // Each pair is a pointer to a 32-bit option field and its value. A field not listed keeps its
  // default and so counts as not given. The port is a signed field and therefore has its own
  // parameter.
  km::km_options o;
  o.port = port;
  for (const auto &[field, v] : values)
    o.*field = v;
  return o;
}

using O = km::km_options;

// 0x00FFFFFF names 24 timeslots, the highest being bit 23 (0x00800000). On the one-port VOR24 that
// bit needs -s 2 in the same call even if the line already uses wink start, while the two-port
// VOR48 takes it without. For 0xFFFF7FFF the message names 0x7f800000, since bit 31 is the update
// bit and not a timeslot. The last row draws two warnings but no refusal: the masters differ (1
// and 0) and the interface ids are equal (0 and 0).
const t1_case t1_cases[] = {
    {"wink_mask_bit23_without_s_refused",
     ADAPTER_VOR24,
     t1_line(CT1_WINK_START),
     {},
     opts_with({{&O::leased_mask, 0x00FFFFFF}}),
     "km_admin: Bits 0x00800000 invalid in leased mask (-M)\n\n",
     ""},
    {"wink_mask_bit23_with_s2_accepted",
     ADAPTER_VOR24,
     t1_line(CT1_WINK_START),
     {},
     opts_with({{&O::switch_type, 2}, {&O::leased_mask, 0x00FFFFFF}}),
     "",
     ""},
    {"two_port_wink_mask_bit23_accepted", ADAPTER_VOR48, t1_line(CT1_WINK_START), t1_line(PRI_NI2),
     opts_with({{&O::leased_mask, 0x00FFFFFF}}), "", ""},
    {"mask_top_bits_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::leased_mask, 0xFFFF7FFF}}),
     "km_admin: Bits 0x7f800000 invalid in leased mask (-M)\n\n",
     ""},
    {"current_mask_warning",
     ADAPTER_VOR24,
     t1_line(PRI_NI2, 0x00800001),
     {},
     opts_with({{&O::coding, 2}}),
     "",
     "km_admin: WARNING: Bits 0x00800000 invalid in current leased mask, ignored\n\n"},
    {"e1_switch_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::switch_type, 36}}),
     "km_admin: Attempting to set E1 only switch type (-s) on a T1 adapter, invalid\n\n",
     ""},
    {"bri_switch_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::switch_type, 17}}),
     "km_admin: Attempting to set BRI only switch type (-s) on a T1 adapter, invalid\n\n",
     ""},
    {"lbo_on_short_haul_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::long_haul_lbo, 3}}),
     "km_admin: Long haul decibel level (-O) valid only with if_type=Long Haul\n\n",
     ""},
    {"lbo_with_long_haul_given",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::if_type, 1}, {&O::long_haul_lbo, 3}}),
     "",
     ""},
    {"length_on_long_haul_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::if_type, 1}, {&O::short_haul_len, 3}}),
     "km_admin: Short haul length (-o) valid only with if_type=Short Haul\n\n",
     ""},
    {"wink_digits_without_wink_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::wink_digits, 5}}),
     "km_admin: Wink digits (-w) valid only with switch type=Wink Start\n\n",
     ""},
    {"e1_framing_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::framing, 3}}),
     "km_admin: Framing (-f) = 3 valid only for E1 adapter\n\n",
     ""},
    {"hdb3_refused",
     ADAPTER_VOR24,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::coding, 3}}),
     "km_admin: Coding (-l) = 3 valid only for E1 adapter\n\n",
     ""},
    {"nfas_on_single_port_refused",
     ADAPTER_VOR24cpci,
     t1_line(PRI_NI2),
     {},
     opts_with({{&O::nfas_master_port, 0x80000001}}),
     "km_admin: NFAS master port (-F) valid only for two port T1 adapter\n\n",
     ""},
    {"nfas_channelized_refused", ADAPTER_VOR48, t1_line(PRI_NI2), t1_line(CT1_LOOP_START),
     opts_with({{&O::nfas_master_port, 0x80000001}}),
     "km_admin: NFAS master port invalid if either of the T1 ports on adapter is channelized T1\n\n",
     ""},
    {"nfas_off_on_channelized_accepted", ADAPTER_VOR48, t1_line(CT1_LOOP_START), t1_line(PRI_NI2),
     opts_with({{&O::nfas_master_port, 0x80000000}}), "", ""},
    {"nfas_id_with_master_off_refused", ADAPTER_VOR48, t1_line(PRI_NI2), t1_line(PRI_NI2),
     opts_with({{&O::nfas_interface_id, 0x80000005}}),
     "km_admin: NFAS interface id invalid if NFAS master port is disabled\n\n", ""},
    {"nfas_master_differs_warning", ADAPTER_VOR48, t1_line(PRI_NI2), t1_line(PRI_NI2),
     opts_with({{&O::nfas_master_port, 0x80000001}}), "",
     "km_admin: WARNING: NFAS master port(1) on this port(1) is not the same as NFAS master port(0) on the other port(2).\n"
     "\tNFAS will not be enabled until they are configured to be the same.\n\n"
     "km_admin: WARNING: NFAS interface id(0) on this port(1) is the same as NFAS interface id(0) on the other port(2).\n"
     "\tNFAS will not function correctly until they are unique.\n\n"},
};

class T1Rules : public ::testing::TestWithParam<t1_case> {};

TEST_P(T1Rules, MergeOrRefuse)
{
  const t1_case &c = GetParam();
  // The validator merges the options into the record it is given, so it works on a copy of the
  // constant row.
  ds1_config_t rec = c.line;
  int reads = 0;
  std::string warnings;
  std::string refusal = km::validate_t1_settings(
      c.opts, c.board, &rec,
      [&](std::int32_t port) {
        ++reads;
        // The reader has to be asked for the other port of the pair: 2 when the options name port
        // 1, and otherwise 1.
        EXPECT_EQ(port, c.opts.port == 1 ? 2 : 1);
        return c.other;
      },
      &warnings);
  EXPECT_EQ(refusal, c.refusal);
  EXPECT_EQ(warnings, c.warnings);
  bool two_port = c.board == ADAPTER_VOR48 || c.board == ADAPTER_VOR48cpci;
  // The number of reads is settled only for accepted options, because a refusal may come before
  // the other port is needed. A two-port board then needs exactly one read and a one-port board
  // none.
  if (refusal.empty()) {
    EXPECT_EQ(reads, two_port ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, T1Rules, ::testing::ValuesIn(t1_cases),
                         [](const auto &p) { return std::string(p.param.id); });

TEST(T1RulesMerge, KeepsFieldsNotGivenAndTakesTheGivenOnes)
{
  ds1_config_t rec = t1_line(PRI_NI2);
  // Kept for comparison, since the call below changes rec in place.
  ds1_config_t before = rec;
  // Wink digits are refused on a PRI line, as the table shows. They pass here because switch type
  // 2 in the same call makes the line wink start, so the rules look at the merged signalling and
  // not at the old one.
  km::km_options o = opts_with({{&O::switch_type, 2},
                                {&O::wink_digits, 7},
                                {&O::clocking, 2},
                                {&O::leased_mask, 0x80000000}});
  std::string warnings;
  // No port reader is needed for VOR24, a one-port board, so a null one is passed.
  ASSERT_EQ(km::validate_t1_settings(o, ADAPTER_VOR24, &rec, nullptr, &warnings), "");
  EXPECT_EQ(rec.signalling, 2u);
  EXPECT_EQ(rec.wink_digits, 7u);
  EXPECT_EQ(rec.clocking, 2u);
  // A mask with only the update bit, the form in which -M 0 is kept, replaces the old mask 0x3 and
  // leaves no timeslot leased.
  EXPECT_EQ(rec.leased_mask, 0x80000000u);
  EXPECT_EQ(rec.coding, before.coding);
  EXPECT_EQ(rec.framing, before.framing);
  EXPECT_EQ(rec.jitter_atten, before.jitter_atten);
  EXPECT_EQ(rec.eq_gain_limit, before.eq_gain_limit);
}

TEST(T1RulesMerge, TwoPortMasterOnTheOtherPortAllowsBit23)
{
  ds1_config_t rec = t1_line(PRI_NI2);
  ds1_config_t other = t1_line(PRI_NI2);
  // The other port's master has to compare as 2 whether or not it carries the modify bit. It then
  // equals the option 0x80000002, and the warning about differing masters stays away.
  other.nfas_master_port = NFAS_MODIFY_BIT | 2; /* the bit is taken off */
  // Differs from the 4 given for this port, so the warning about equal interface ids does not
  // appear either.
  other.nfas_interface_id = 3;
  // Port 1 is configured here with port 2 as the NFAS master, and that is why bit 23 of the mask
  // 0x00FFFFFF is accepted on this PRI line.
  km::km_options o = opts_with({{&O::nfas_master_port, 0x80000002},
                                {&O::nfas_interface_id, 0x80000004},
                                {&O::leased_mask, 0x00FFFFFF}});
  std::string warnings;
  ASSERT_EQ(km::validate_t1_settings(
                o, ADAPTER_VOR48, &rec, [&](std::int32_t) { return other; }, &warnings),
            "");
  EXPECT_EQ(warnings, "");
  // The modify bits stay on in the merged record, which is going to the adapter as a set record.
  EXPECT_EQ(rec.nfas_master_port, 0x80000002u);
  EXPECT_EQ(rec.nfas_interface_id, 0x80000004u);
  EXPECT_EQ(rec.leased_mask, 0x00FFFFFFu);
}

/* ---- E1 rules ---- */

ds1_config_t e1_line(dxb_uint32 signalling)
{
  // Starts from the T1 line and replaces the coding and framing with values that are valid on E1.
  // The mask 0x7FFF sets the 15 lowest bits and leaves out bit 15, which the rules refuse.
  ds1_config_t r = t1_line(signalling, 0x7FFF);
  r.coding = LINE_CODE_HDB3;
  r.framing = FRAME_CEPT_CRC4;
  return r;
}

struct e1_case {
  const char *id;
  dxb_uint32 board;
  dxb_uint32 signalling;
  km::km_options opts;
  const char *refusal;
  // The switch flags expected in the options after the call, whether it refuses or accepts.
  bool msa, e1r2;
};

// Both flags follow the signalling after the merge, whether it comes from -s or from the line
// itself. Where several options are wrong, the validator's own order decides and not the order
// given: the interface type comes before the wink digits, and those before NFAS. Timeslot 16 is
// bit 15 (0x8000), so 0x7FFF7FFF, which has every other bit below the update bit, is accepted.
const e1_case e1_cases[] = {
    {"msa_on_pci_refused", ADAPTER_VOR30, PRI_ETSI, opts_with({{&O::switch_type, 38}}),
     "km_admin: Attempting to set E1 cpci only switch type on a non-cpci adapter, invalid\n\n",
     false, false},
    {"msa_on_cpci_accepted", ADAPTER_VOR30cpci, PRI_ETSI, opts_with({{&O::switch_type, 38}}), "",
     true, false},
    {"msa_then_framing_refused", ADAPTER_VOR30cpci, PRI_ETSI,
     opts_with({{&O::switch_type, 38}, {&O::framing, 3}}),
     "km_admin: framing is not valid if switch type is MSA\n", true, false},
    {"msa_line_coding_refused", ADAPTER_VOR60cpci, PRI_MSA, opts_with({{&O::coding, 3}}),
     "km_admin: coding is not valid if switch type is MSA\n", true, false},
    {"msa_line_clocking_refused", ADAPTER_VOR60cpci, PRI_MSA, opts_with({{&O::clocking, 1}}),
     "km_admin: clocking is not valid if switch type is MSA\n", true, false},
    {"msa_line_jitter_refused", ADAPTER_VOR60cpci, PRI_MSA, opts_with({{&O::jitter_atten, 1}}),
     "km_admin: jitter is not valid if switch type is MSA\n", true, false},
    {"t1_switch_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::switch_type, 33}}),
     "km_admin: Attempting to set T1 only switch type on an E1 adapter, invalid\n\n", false, false},
    {"bri_switch_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::switch_type, 20}}),
     "km_admin: Attempting to set BRI only switch type on an E1 adapter, invalid\n\n", false,
     false},
    {"t1_framing_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::framing, 1}}),
     "km_admin: Framing (-f) = 1 valid only for T1 adapter\n\n", false, false},
    {"ami_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::coding, 2}}),
     "km_admin: Coding (-l) = 2 valid only for T1 adapter\n\n", false, false},
    {"if_type_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::if_type, 2}}),
     "km_admin: if_type = 2 (-i) valid only for T1 adapter\n\n", false, false},
    {"eq_gain_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::eq_gain_limit, 2}}),
     "km_admin: Equalization gain limit (-e) valid only for T1 adapter\n\n", false, false},
    {"nfas_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::nfas_interface_id, 0x80000001}}),
     "km_admin: NFAS interface ID (-R) valid only for two port T1 adapter\n\n", false, false},
    {"long_haul_refused", ADAPTER_VOR30, PRI_ETSI, opts_with({{&O::long_haul_lbo, 1}}),
     "km_admin: long_haul_lbo (-O) valid only for T1 adapter\n\n", false, false},
    {"short_haul_refused", ADAPTER_VOR30, PRI_ETSI, opts_with({{&O::short_haul_len, 1}}),
     "km_admin: Short haul length (-o) valid only for T1 adapter\n\n", false, false},
    {"wink_refused", ADAPTER_VOR30, PRI_ETSI, opts_with({{&O::wink_digits, 4}}),
     "km_admin: Wink digits (-w) valid only for T1 adapter\n\n", false, false},
    {"nfas_port_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::nfas_master_port, 1}}),
     "km_admin: NFAS master port (-F) valid only for two port T1 adapter\n\n", false, false},
    {"first_refusal_in_order", ADAPTER_VOR60, PRI_ETSI,
     opts_with({{&O::nfas_master_port, 1}, {&O::wink_digits, 4}, {&O::if_type, 1}}),
     "km_admin: if_type = 1 (-i) valid only for T1 adapter\n\n", false, false},
    {"wink_before_nfas", ADAPTER_VOR60, PRI_ETSI,
     opts_with({{&O::nfas_interface_id, 1}, {&O::wink_digits, 4}}),
     "km_admin: Wink digits (-w) valid only for T1 adapter\n\n", false, false},
    {"timeslot16_refused", ADAPTER_VOR60, PRI_ETSI, opts_with({{&O::leased_mask, 0x8000}}),
     "km_admin: Bits 0x00008000 invalid in leased mask (-M)\n\n", false, false},
    {"all_but_timeslot16_accepted", ADAPTER_VOR60, PRI_ETSI,
     opts_with({{&O::leased_mask, 0x7FFF7FFF}}), "", false, false},
    {"mask_on_e1r2_refused", ADAPTER_VOR60, E1_R2, opts_with({{&O::leased_mask, 0x1}}),
     "km_admin: leased_mask is not valid if switch type is E1 R2\n", false, true},
    {"switch_to_e1r2", ADAPTER_VOR60, PRI_ETSI,
     opts_with({{&O::switch_type, 12}, {&O::framing, 4}}), "", false, true},
};

class E1Rules : public ::testing::TestWithParam<e1_case> {};

TEST_P(E1Rules, MergeOrRefuse)
{
  const e1_case &c = GetParam();
  // The options are copied because the validator also writes to them: it sets the two switch flags
  // that the D channel and extended builders read later.
  km::km_options o = c.opts;
  ds1_config_t rec = e1_line(c.signalling);
  EXPECT_EQ(km::validate_e1_settings(&o, c.board, &rec), c.refusal);
  // In "msa_then_framing_refused" the flag is already true although the call fails, so the switch
  // type is settled before the single fields are judged.
  EXPECT_EQ(o.msa_switch, c.msa);
  EXPECT_EQ(o.e1r2_switch, c.e1r2);
}

INSTANTIATE_TEST_SUITE_P(Cases, E1Rules, ::testing::ValuesIn(e1_cases),
                         [](const auto &p) { return std::string(p.param.id); });

/* ---- BRI rules ---- */

bri_config_t bri_line(dxb_uint32 switch_type, dxb_uint32 msn, dxb_uint32 count,
                      std::vector<const char *> numbers)
{
  // Zeroed first, so sub-addresses and spids start out empty. The count is a separate argument
  // from the numbers because some cases need the two to disagree. A number has to fit its field
  // and there may be no more of them than the directory has entries, as strcpy and the loop test
  // neither.
  bri_config_t r{};
  r.switch_type = switch_type;
  r.auto_spid = 1;
  r.msn = msn;
  r.autoalert = 2;
  r.dir_count = count;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    std::strcpy(reinterpret_cast<char *>(r.directory[i].number), numbers[i]);
  return r;
}

km::km_options bri_opts(
    std::vector<std::pair<char, std::pair<int, const char *>>> texts,
    std::initializer_list<std::pair<dxb_uint32 km::km_options::*, dxb_uint32>> values = {})
{
  km::km_options o = opts_with(values);
  for (const auto &[kind, entry] : texts) {
    // 'A' selects the numbers, 'a' the sub-addresses and any other letter the spids, following the
    // letters of the command line options.
    km::bri_string *table = kind == 'A' ? o.number : kind == 'a' ? o.sub_address : o.spid;
    // Entries are counted from 1, as in --A1, and the table from 0. The leading 1 marks the text
    // as given, which is how an empty text that clears an entry differs from an option left out.
    table[entry.first - 1] = {1, entry.second};
  }
  return o;
}

struct bri_case {
  const char *id;
  bri_config_t line;
  km::km_options opts;
  const char *refusal;
  // With BRI_DIR_UPDATE where the directory is to be written; in refused rows it is 0 and not
  // looked at.
  dxb_uint32 dir_count; /* when accepted */
};

// The entry limit depends on the switch type: ETSI allows 1 with MSN off and 8 with it on, while
// the 5ESS and NI1 rows allow 2. The resulting count is that of the last entry holding a number: 3
// with only "5551" present shrinks to 1, and 5 on NI1 is first cut to 2. The update bit is set
// when the directory or its count changes, so a change of the alert option alone leaves a plain 2.
const bri_case bri_cases[] = {
    {"etsi_msn_off_a2_beyond_1", bri_line(BRI_ETSI, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'A', {2, "5552"}}}),
     "Directory number option (--A2 5552) is beyond max entries (1) for this switch type\n", 0},
    {"etsi_msn_on_a8_accepted", bri_line(BRI_ETSI, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'A', {8, "5558"}}}, {{&O::bri_msn_option, 2}}), "", BRI_DIR_UPDATE | 8},
    {"5ess_sub_address_spid_only", bri_line(BRI_5ESS, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'a', {1, "12"}}}),
     "Sub-address option (--a1 12) invalid for this switch type, spid only\n", 0},
    {"5ess_spid3_beyond_2", bri_line(BRI_5ESS, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'S', {3, "0155"}}}),
     "Spid option (--S3 0155) is beyond max entries (2) for this switch type\n", 0},
    {"5ess_spid2_without_number", bri_line(BRI_5ESS, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'S', {2, "0155"}}}), "Spid option (--a2 0155) has no directory number, required\n",
     0},
    {"etsi_spid_sub_address_only", bri_line(BRI_ETSI, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'S', {1, "0155"}}}),
     "Spid option (--S1 0155) invalid for this switch type, sub-address only\n", 0},
    {"empty_sub_address_clears", bri_line(BRI_ETSI, BRI_MSN_OFF, 1, {"5551"}),
     bri_opts({{'a', {1, ""}}}), "", BRI_DIR_UPDATE | 1},
    {"count_above_numbers_shrinks", bri_line(BRI_ETSI, BRI_MSN_ON, 3, {"5551"}),
     bri_opts({}, {{&O::bri_alert_option, 1}}), "", BRI_DIR_UPDATE | 1},
    {"count_above_limit_cut", bri_line(BRI_NI1, BRI_MSN_OFF, 5, {"1", "2", "3", "4", "5"}),
     bri_opts({}, {{&O::bri_alert_option, 1}}), "", BRI_DIR_UPDATE | 2},
    {"nothing_changed_no_update_bit", bri_line(BRI_NI1, BRI_MSN_OFF, 2, {"1", "2"}),
     bri_opts({}, {{&O::bri_alert_option, 1}}), "", 2},
    {"msn_outside_etsi_refused", bri_line(BRI_NI1, BRI_MSN_OFF, 1, {"1"}),
     bri_opts({}, {{&O::bri_msn_option, 2}}),
     "msn option (-x 2) valid only for switch_type=EURODSS1 (20)\n", 0},
    {"pri_switch_refused", bri_line(BRI_NI1, BRI_MSN_OFF, 1, {"1"}),
     bri_opts({}, {{&O::switch_type, 33}}), "PRI switch type (-s 33) not valid for BRI adapter\n",
     0},
    {"leased_bit2_refused", bri_line(BRI_NI1, BRI_MSN_OFF, 1, {"1"}),
     bri_opts({}, {{&O::leased_mask, 0x80000004}}),
     "Invalid Leased Mask (-M 0x00000004), only bits 0x03 may be set\n", 0},
    {"clear_directory", bri_line(BRI_NI1, BRI_MSN_OFF, 2, {"1", "2"}),
     [] {
       // Both numbers of the line are to go: the count falls from 2 to 0, and the update bit must
       // still be set or the adapter could not tell this from no change.
       km::km_options o = bri_opts({});
       o.clear_directory = true;
       return o;
     }(),
     "", BRI_DIR_UPDATE | 0},
};

class BriRules : public ::testing::TestWithParam<bri_case> {};

TEST_P(BriRules, MergeOrRefuse)
{
  const bri_case &c = GetParam();
  // Merged in place by the validator, hence the copy.
  bri_config_t rec = c.line;
  std::string warnings;
  EXPECT_EQ(km::validate_bri_record(c.opts, &rec, &warnings), c.refusal);
  // After a refusal the record is not used, so its count is left unchecked.
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(rec.dir_count, c.dir_count);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BriRules, ::testing::ValuesIn(bri_cases),
                         [](const auto &p) { return std::string(p.param.id); });

TEST(BriRulesMerge, EmptyEntriesBelowTheCountAreWarnedAndLaterEntriesCleared)
{
  // Three numbers are present but the count is 2, so the third entry is leftover content outside
  // the directory.
  bri_config_t rec = bri_line(BRI_ETSI, BRI_MSN_ON, 2, {"5551", "5552", "5553"});
  std::strcpy(reinterpret_cast<char *>(rec.directory[2].spid), "stale");
  // Gives entry 3, which raises the count to 3, and empties entry 1. The emptied entry now lies
  // below the count, so it draws a warning and is not closed up; "5552" stays in second place.
  km::km_options o = bri_opts({{'A', {3, "5553"}}, {'A', {1, ""}}});
  std::string warnings;
  ASSERT_EQ(km::validate_bri_record(o, &rec, &warnings), "");
  EXPECT_EQ(rec.dir_count, BRI_DIR_UPDATE | 3);
  EXPECT_EQ(warnings, "km_admin: Warning, Directory Number 1 is empty\n\n");
  EXPECT_STREQ(reinterpret_cast<const char *>(rec.directory[1].number), "5552");
  // Entry 3 was beyond the old count, so its earlier contents must not come back into use when it
  // is added: only the number given with --A3 is there.
  EXPECT_STREQ(reinterpret_cast<const char *>(rec.directory[2].spid), "");
}

/* A text over the field's 23 characters goes in cut at the field, never past it. */
TEST(BriRulesMerge, OverlongTextStaysInsideItsField)
{
  bri_config_t rec = bri_line(BRI_ETSI, BRI_MSN_ON, 1, {"5551"});
  // 30 characters, against a field that holds 23 and the closing NUL.
  const char *longer = "123456789012345678901234567890";
  km::km_options o = bri_opts({{'A', {1, longer}}, {'a', {1, longer}}});
  std::string warnings;
  ASSERT_EQ(km::validate_bri_record(o, &rec, &warnings), "");
  const bri_directory_t &d = rec.directory[0];
  // The record builder cuts the text without a refusal. The limit of 20 with its message belongs
  // to validate_number and its companions, which this test does not call.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.number)), std::string(longer, 23));
  EXPECT_EQ(d.number[DN_MAX - 1], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.sub_address)), std::string(longer, 23));
  // The spid and the next directory entry were empty before the call, so they would show any
  // character written past a field.
  EXPECT_EQ(d.spid[0], 0);
  EXPECT_EQ(rec.directory[1].number[0], 0);
}

TEST(DirectoryTexts, OverTwentyCharactersRefused)
{
  // Exactly 20 characters still pass, and the calls below each use 21. The second argument is the
  // entry's number and appears only in the message, as the 3 in --A3.
  EXPECT_EQ(km::validate_number("12345678901234567890", 1), "");
  EXPECT_EQ(
      km::validate_number("123456789012345678901", 3),
      "km_admin: directory number (--A3 123456789012345678901) is too long, max length is 20!\n\n");
  EXPECT_EQ(
      km::validate_sub_address("123456789012345678901", 2),
      "km_admin: sub-address (--s2 123456789012345678901) is too long, max length is 20!\n\n");
  EXPECT_EQ(km::validate_spid("123456789012345678901", 8),
            "km_admin: spid (--S8 123456789012345678901) is too long, max length is 20!\n\n");
}

} // namespace
