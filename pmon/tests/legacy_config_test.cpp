/*
 * The configuration strings of the older adapters: hexadecimal codes, the port-count
 * walk of both lines, the NQ and JNQ link grammars, and their limits (nothing is stored
 * outside the tables).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapters.h"
#include "legacy_config.h"

namespace {

void clear_board()
{
  adapt_info[0] = adapt_info_t{};
  std::memset(config_list, 0, sizeof config_list);
}

TEST(LegacyConfig, Hex2intTakesOnlyADigitThenALowerCaseHexDigit)
{
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"4a", 74}, {"4A", 0}, {"a4", 0}, {"", 0}, {"9f", 0x9f}, {"00", 0}, {"1", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(hex2int(c.text), c.value) << c.text;
}

TEST(LegacyConfig, LinkTextsByCodeAndReservedBeyondTheTable)
{
  EXPECT_STREQ(link_speed_text(0x0A), "Speed = 115K,  8-wire internal clock, Direct Connect");
  EXPECT_STREQ(link_speed_text(0x3F), "Speed = 230K,  4-wire self clocked, Direct Connect");
  EXPECT_STREQ(link_speed_text(0x2A), "Speed = 64K,   8-wire ext clock RS-232, Sync Connect");
  EXPECT_STREQ(link_speed_text(0x22), "Reserved");
  EXPECT_STREQ(link_speed_text(0x4B), "Reserved");
  EXPECT_STREQ(link_speed_text(0x9F), "Reserved");
}

/* One line's port counts: the configuration text, the line, and the counts. */
struct PortCase {
  const char *name;
  const char *text; // hexadecimal configuration text
  int line;
  std::vector<int> counts;
  const char *codes;
};

class PortWalk : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortWalk, CountsEachConcentrator)
{
  const PortCase &c = GetParam();
  clear_board();
  std::string codes = line1conf(0, c.text);
  int base = 0;
  if (c.line == 2) {
    base = adapt_info[0].line1conc;
    codes = line2conf(0, c.text);
  }
  EXPECT_EQ(codes, c.codes);
  int n = c.line == 1 ? adapt_info[0].line1conc : adapt_info[0].line2conc;
  ASSERT_EQ(n, int(c.counts.size()));
  for (int i = 0; i < n; i++)
    EXPECT_EQ(adapt_info[0].nports_conc[base + i][0], c.counts[size_t(i)]) << i;
}

const PortCase kPortCases[] = {
    {"NqLine1", "a501240500032406", 1, {4}, "012405"},
    {"NqLine2", "a501240500032406", 2, {4}, "032406"},
    {"NoSecondLine", "a5012405", 2, {}, ""},
    {"Byte84", "a5018405", 1, {4}, "018405"},
    {"Byte18", "a5011805", 1, {31}, "011805"},
    {"Byte28", "a5012805", 1, {8}, "012805"},
    {"Byte19", "a5011905", 1, {9}, "011905"},
    {"Byte1f", "a5011f05", 1, {31}, "011f05"},
    {"Byte11", "a5011105", 1, {16}, "011105"},
    {"SixteenWithModules", "a50190888405240a", 1, {16, 4}, "0190888405240a"},
    {"Line2Byte84IsSixteen", "a501240500038405", 2, {16}, "038405"},
};

INSTANTIATE_TEST_SUITE_P(LegacyConfig, PortWalk, ::testing::ValuesIn(kPortCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(LegacyConfig, NqLinesGiveTheirLinksAndTheUnusedEntry)
{
  clear_board();
  std::string l1 = line1conf(0, "a501240500032406"), l2 = line2conf(0, "a501240500032406");
  int n1 = parse_nq(0, line_codes(l1), 0);
  adapt_info[0].line1conc = n1;
  int n2 = parse_nq(0, line_codes(l2), n1 + 1);
  EXPECT_EQ(n1, 1);
  EXPECT_EQ(n2, 1);
  EXPECT_STREQ(config_list[0], link_speed_text(0x01));
  EXPECT_STREQ(config_list[1], link_speed_text(0x05));
  EXPECT_STREQ(config_list[2], link_speed_text(0x03));
  EXPECT_STREQ(config_list[3], link_speed_text(0x06));
}

TEST(LegacyConfig, JnqGroupsOpenConcentratorsAndStoreModules)
{
  clear_board();
  int n = parse_jn(0, line_codes("019088841004"), 6, 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(adapt_info[0].nports_conc[0][1], 8);
  EXPECT_EQ(adapt_info[0].nports_conc[0][2], 4);
  EXPECT_EQ(adapt_info[0].nports_conc[0][3], 0);
  EXPECT_STREQ(config_list[0], link_speed_text(0x01));
  EXPECT_STREQ(config_list[1], link_speed_text(0x04));
}

/* Each code of a JNQ group: what it stores, whether it opens a concentrator and ends
 * the group, and what it does as the line's last code. */
TEST(LegacyConfig, JnqCodesByTheirActions)
{
  struct Case {
    const char *line;
    int count;
    uint8_t ports[3][3]; // module positions 1-3 of concentrators 0-2
    const char *junk;    // what the walk notes on standard error
  } cases[] = {
      {"01908909", 1, {{9, 9, 0}}, ""},
      {"0108", 0, {}, ""},                         // a last code of the line opens nothing
      {"01080290", 2, {}, ""},                     // 08 first in its group: opens and ends
      {"01908808", 1, {{8, 8, 0}}, ""},            // 08 after a module: the last module
      {"019088100290", 2, {{8, 16, 0}}, ""},       // a 16-port module before an unknown code
      {"01908818099084", 2, {{8, 0, 0}, {4}}, ""}, // 18 before a known code: no module
      {"019088841f", 0, {{8, 4, 16}}, ""},         // the line's last: the count drops again
      {"01100290", 2, {}, ""},                     // 10 with no module open
      {"0190778404", 1, {{4, 4, 0}}, "unknown junk here: 77\n"},
      {"01901F04", 1, {{4, 0, 0}}, "unknown junk here: 1F\n"},
  };
  for (const Case &c : cases) {
    clear_board();
    std::vector<std::string> codes = line_codes(c.line);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse_jn(0, codes, int(codes.size()), 0), c.count) << c.line;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.junk) << c.line;
    for (int i = 0; i < 3; i++)
      for (int p = 0; p < 3; p++)
        EXPECT_EQ(adapt_info[0].nports_conc[i][1 + p], c.ports[i][p]) << c.line << " " << i;
    EXPECT_STREQ(config_list[0], link_speed_text(0x01)) << c.line;
  }
}

TEST(LegacyConfig, OverlongLinesStayWithinTheTables)
{
  clear_board();
  std::string text = "a5";
  for (int i = 0; i < 40; i++)
    text += "0124"; // 40 concentrators of 4 ports on line 1
  std::string codes = line1conf(0, text);
  EXPECT_EQ(line_codes(codes).size(), size_t(MAX_LINE_CODES));
  EXPECT_EQ(parse_nq(0, line_codes(codes), 0), MAX_LINE_CODES / 2);
  // A JNQ line of nothing but module codes opens a concentrator once and never stores
  // past the four module positions.
  clear_board();
  std::vector<std::string> modules(MAX_LINE_CODES, "88");
  modules[0] = "01";
  modules[1] = "90";
  EXPECT_EQ(parse_jn(0, modules, int(modules.size()), 15), 1);
  EXPECT_EQ(adapt_info[0].nports_conc[0][3], 8);
  for (int i = 1; i < MAX_CONCS; i++) // no module count spilt into the next concentrators
    EXPECT_EQ(adapt_info[0].nports_conc[i][0], 0) << i;
  EXPECT_STREQ(config_list[15], link_speed_text(0x01));
  // An NQ line's descriptions from the last entry on: only that entry is written.
  clear_board();
  EXPECT_EQ(parse_nq(0, line_codes(codes), MAX_CONCS - 1), MAX_LINE_CODES / 2);
  EXPECT_STREQ(config_list[MAX_CONCS - 1], link_speed_text(0x01));
}

/* The fields of the adapter record that follow the port-count table, filled with a
 * pattern before a walk and compared after it. */
struct AfterTable {
  uint16_t conc_start[MAX_CONCS];
  uint16_t has_vq;
  uint8_t vqm_conc[MAX_CONCS];

  static AfterTable fill(adapt_info_t &a)
  {
    std::memset(a.conc_start, 0x5A, sizeof a.conc_start);
    a.has_vq = 0x5A5A;
    std::memset(a.vqm_conc, 0xA5, sizeof a.vqm_conc);
    return of(a);
  }
  static AfterTable of(const adapt_info_t &a)
  {
    AfterTable t;
    std::memcpy(t.conc_start, a.conc_start, sizeof t.conc_start);
    t.has_vq = a.has_vq;
    std::memcpy(t.vqm_conc, a.vqm_conc, sizeof t.vqm_conc);
    return t;
  }
  bool operator==(const AfterTable &o) const
  {
    return std::memcmp(conc_start, o.conc_start, sizeof conc_start) == 0 && has_vq == o.has_vq &&
           std::memcmp(vqm_conc, o.vqm_conc, sizeof vqm_conc) == 0;
  }
};

/* "a5 01" and then `n` concentrators of 4 ports with their link codes. */
std::string four_port_line(int n)
{
  std::string text = "a501";
  for (int i = 0; i < n; i++)
    text += "2405";
  return text;
}

/* Lines of more than 16 concentrators: the counts that fit are stored, the rest are
 * dropped, and the fields after the port-count table keep what they held. */
TEST(LegacyConfig, MoreThanSixteenConcentratorsLeaveTheFieldsAfterTheTable)
{
  struct Case {
    const char *name;
    void (*walk)();
    int stored; // concentrators whose first count is 4 afterwards
  } cases[] = {
      {"line1_of_23", [] { line1conf(0, four_port_line(23)); }, MAX_CONCS},
      {"line2_of_12_after_10",
       [] {
         std::string text = four_port_line(10) + "00" + four_port_line(12).substr(2);
         line1conf(0, text);
         line2conf(0, text);
       },
       MAX_CONCS},
      {"jnq_line2_modules_from_14",
       [] {
         adapt_info[0].line1conc = 14;
         std::vector<std::string> codes;
         for (int i = 0; i < 5; i++) // five concentrators with an 8-port module each
           codes.insert(codes.end(), {"01", "90", "88", "04"});
         EXPECT_EQ(parse_jn(0, codes, int(codes.size()), 15), 5);
         EXPECT_EQ(adapt_info[0].nports_conc[14][1], 8);
         EXPECT_EQ(adapt_info[0].nports_conc[15][1], 8);
         EXPECT_EQ(adapt_info[0].nports_conc[15][2], 4);
       },
       0},
  };
  for (const Case &c : cases) {
    clear_board();
    adapt_info_t &a = adapt_info[0];
    AfterTable before = AfterTable::fill(a);
    c.walk();
    EXPECT_TRUE(AfterTable::of(a) == before) << c.name;
    int fours = 0;
    for (int i = 0; i < MAX_CONCS; i++)
      fours += a.nports_conc[i][0] == 4;
    EXPECT_EQ(fours, c.stored) << c.name;
  }
}

} // namespace
