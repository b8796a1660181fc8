/*
 * shim's command table in process: the request every command value builds
 * from a command line that gives each option a value of its own (so that a
 * field at a wrong offset or a wrong size shows), the command-line rules, and
 * the board-type groups.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "mgmt_field_path.h"
#include "shim_commands.h"
#include "shim_settings.h"

namespace {

/* Field paths: names, indexes and nesting, checked as the tables are. */
constexpr const mgmt_record_desc &SERIAL = mgmt_record<get_serial_status_t>::desc;
// The array has eight elements, so index 7 is the last path that resolves and 8 is refused at
// compile time.
static_assert(mgmt_field_exists(SERIAL, "status.mdm_sig_state[7]"));
static_assert(!mgmt_field_exists(SERIAL, "status.mdm_sig_state[8]"));
// An index must hold a number; empty brackets do not stand for the whole array.
static_assert(!mgmt_field_exists(SERIAL, "status.mdm_sig_state[]"));
static_assert(!mgmt_field_exists(SERIAL, "status.nope"));
static_assert(!mgmt_field_exists(SERIAL, "channel.status"));
// A name has to match in full: a mere prefix of "status" finds nothing.
static_assert(!mgmt_field_exists(SERIAL, "stat"));
// Offsets add up along the path: 4 bytes ahead of the array, two whole elements of 68 bytes, then
// 36 bytes into the third, which gives 176. The size is that of the last field, and 36 + 32 = 68
// closes the element.
static_assert([] {
  mgmt_field_ref r;
  return mgmt_field_resolve(mgmt_record<get_mgmt_drv_vers_response_t>::desc, "drivers[2].version",
                            &r) &&
         r.offset == 4 + 2 * 68 + 36 && r.size == 32;
}());

using word_map = std::map<dxb_uint32, dxb_uint32>; /* byte offset -> u32, the rest 0 */

/* Parses a command line as shim does (the program name first). */
shim_settings parse(std::vector<std::string> args)
{
  // getopt starts scanning at argv[1], so without a program name the first option would be
  // skipped.
  args.insert(args.begin(), "shim");
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must not change after this loop and has to
  // outlive the shim_parse call.
  for (std::string &a : args)
    argv.push_back(a.data());
  // The closing null is part of the argv convention but is not counted: argc comes from
  // args.size(), not argv.size().
  argv.push_back(nullptr);
  optind = 0; /* a fresh getopt scan */
  shim_settings s;
  // An ASSERT macro returns without a value and so cannot be used in a function that returns
  // settings; a failed parse is reported here and the test goes on with whatever s holds.
  EXPECT_EQ(shim_parse(static_cast<int>(args.size()), argv.data(), &s), shim_parse_result::run);
  return s;
}

/* A distinct value in every option that fills a request field. */
const std::vector<std::string> DISTINCT = {
    "-r", "31",      "-p", "3",
    "-c", "5",       "-l", "11",
    "-f", "12",      "-i", "13",
    "-Q", "14",      "-q", "15",
    "-R", "16",      "-t", "17",
    "-E", "18",      "-P", "19",
    "-I", "20",      "-M", "21",
    "-s", "22",      "-T", "23",
    "-O", "24",      "-L", "25",
    "-D", "2",       "-H", "26",
    "-g", "27",      "-h", "28",
    "-m", "29",      "-N", "30",
    "-X", "2",       "-S", "0155501,0155502,",
    "-A", "5550101", "-a", "12,,34",
    "-z", "9",
};

/* Words of value 1 at first, first + 4, ... last. */
word_map ones(dxb_uint32 first, dxb_uint32 last, word_map m = {})
{
  // The last offset is included: ones(4, 12, P) gives P's word at 0 and the value 1 at 4, 8 and
  // 12. Calls nest to describe records with gaps between the runs.
  for (dxb_uint32 off = first; off <= last; off += 4)
    m[off] = 1;
  return m;
}

// Lays the words of more over m. The first map is taken by value, so the shared constants such as
// P and CHAN stay as they are.
word_map with(word_map m, const word_map &more)
{
  // Assignment through the index lets the later map win at an offset both hold; insert would keep
  // the older value.
  for (const auto &[off, v] : more)
    m[off] = v;
  return m;
}

// One row of the command table and the request it must build from the DISTINCT command line.
struct golden {
  // value is what the user asks for and code is what goes out; they differ in three rows, such as
  // 0x20A2, which is sent as 0xA0A2. req and resp are the expected byte lengths of the request and
  // the reply.
  dxb_uint16 value, code, req, resp;
  // Offsets left out of the map are expected to be zero, not ignored.
  word_map words;
};

// The 3 is the argument of -p in DISTINCT, and the 5 in CHAN that of -c. The maps are initialised
// in order of definition, so these must stand above the maps and rows that copy them.
const word_map P = {{0, 3}};
const word_map CHAN = {{0, 5}};
// The second word is 6 although -c gives 5: these requests carry the channel plus one.
const word_map P_CHAN1 = {{0, 3}, {4, 6}};

// Most words can be traced to one option, such as 11 to -l and 12 to -f. Offset 24 holds 22 from
// -s, which displaces the 16 of -R. Offset 44 holds the 21 of -M (0x15) with bit 31 set. The 7 at
// 28 and the 3 at 36 come from no option; the defaults case further down expects the same two
// values.
const word_map DS1_CONFIG = {{0, 3},   {4, 11},          {8, 12},  {12, 13}, {16, 14},
                             {20, 15}, {24, 22},         {28, 7},  {32, 17}, {36, 3},
                             {40, 18}, {44, 0x80000015}, {48, 19}, {52, 20}};
// The directory texts lie between the words at 12 and 592: eight entries of 72 bytes from offset
// 16 end at 16 + 576 = 592. GoldenRequest adds those texts itself, since a word map is awkward for
// strings.
const word_map BRI_CONFIG_WORDS = {{0, 3},           {4, 22},           {8, 1},
                                   {12, 0x80000015}, {592, 0x80000000}, {600, 2}};
// The words at 8 and 12 are left out on purpose and must be zero. Two rows share this map, 0x20A2
// and 0xA0A2, as both send the same code.
const word_map DCHAN_EXT_STATUS_TRC = ones(4, 4, ones(16, 260, P));

// Each value may appear only once, because row_name turns it into a test name and googletest
// rejects duplicate names. A new command needs a row here and a new count in the table test below.
const golden GOLDEN[] = {
    {0x0001, 0x0001, 0, 120, {}},
    {0x0002, 0x0002, 0, 24, {}},
    {0x0004, 0x0004, 0, 4, {}},
    {0x0005, 0x0005, 0, 4, {}},
    {0x4001, 0x4001, 0, 4, {}},
    {0x4002, 0x4002, 0, 20, {}},
    {0x4003, 0x4003, 0, 4, {}},
    {0x4005, 0x4005, 0, 548, {}},
    {0x0021, 0x0021, 4, 52, P},
    {0x0022, 0x0022, 4, 12, P},
    {0x0023, 0x0023, 4, 12, P},
    {0x0024, 0x0024, 4, 44, P},
    {0x0025, 0x0025, 8, 4, P_CHAN1},
    {0x0026, 0x0026, 4, 96, P},
    {0x0041, 0x0041, 4, 600, P},
    {0x0042, 0x0042, 4, 36, P},
    {0x0061, 0x0061, 8, 16, P_CHAN1},
    {0x0062, 0x0062, 4, 484, P},
    {0x0081, 0x0081, 4, 24, CHAN},
    {0x0082, 0x0082, 4, 172, CHAN},
    {0x0083, 0x0083, 4, 16, CHAN},
    {0x0084, 0x0084, 4, 112, CHAN},
    {0x00A1, 0x00A1, 4, 16, P},
    {0x00A2, 0x00A2, 4, 260, P},
    {0x00C1, 0x00C1, 4, 84, CHAN},
    {0x00C2, 0x00C2, 4, 8, CHAN},
    {0x00C3, 0x00C3, 4, 48, CHAN},
    {0x00E1, 0x00E1, 4, 56, CHAN},
    {0x00E2, 0x00E2, 4, 12, CHAN},
    {0x00E3, 0x00E3, 4, 76, CHAN},
    {0x00E6, 0x00E6, 4, 12, CHAN},
    {0x1022, 0x1022, 16, 0, with(P, {{4, 23}, {8, 24}, {12, 25}})},
    {0x1081, 0x1081, 28, 0, with(CHAN, {{24, 31}})},
    {0x1083, 0x1083, 20, 0, with(CHAN, {{4, 29}, {8, 1}, {12, 1}, {16, 1}})},
    {0x10C2, 0x10C2, 12, 8, with(CHAN, {{4, 1}, {8, 1}})},
    {0x10E2, 0x10E2, 16, 0, with(CHAN, {{4, 2}, {8, 1}})},
    {0x9004, 0x9004, 4, 0, {{0, 30}}},
    {0x9021, 0x9021, 56, 0, DS1_CONFIG},
    {0x9041, 0x9041, 604, 0, BRI_CONFIG_WORDS},
    {0x90A1, 0x90A1, 20, 0, with(P, {{4, 2}, {8, 26}, {12, 27}, {16, 28}})},
    {0x90E6, 0x90E6, 16, 0, with(CHAN, {{4, 2}, {8, 1}, {12, 1}})},
    {0x2024, 0x2024, 48, 0, ones(4, 44, P)},
    {0x20A1, 0x20A1, 0, 0, {}},
    {0x20A2, 0xA0A2, 264, 0, DCHAN_EXT_STATUS_TRC},
    {0x20E5, 0xA0E5, 8, 0, ones(4, 4, CHAN)},
    {0x20E6, 0xA0E6, 16, 0, ones(4, 12, CHAN)},
    {0xA021, 0xA021, 56, 0, ones(16, 52, ones(4, 8, P))},
    {0xA022, 0xA022, 16, 0, ones(4, 12, P)},
    {0xA023, 0xA023, 16, 0, ones(4, 12, P)},
    {0xA024, 0xA024, 48, 0, ones(4, 44, P)},
    {0xA041, 0xA041, 604, 0, ones(592, 600, ones(4, 12, P))},
    {0xA042, 0xA042, 40, 0, ones(4, 24, P)},
    {0xA061, 0xA061, 24, 0, ones(8, 16, P_CHAN1)},
    {0xA081, 0xA081, 28, 0, ones(4, 24, CHAN)},
    {0xA082, 0xA082, 176, 0, with(ones(32, 60, ones(4, 24, CHAN)), {{128, 1}, {152, 1}})},
    {0xA083, 0xA083, 20, 0, ones(4, 16, CHAN)},
    {0xA084, 0xA084, 116, 0, ones(4, 112, CHAN)},
    {0xA0A1, 0xA0A1, 20, 0, ones(4, 16, P)},
    {0xA0A2, 0xA0A2, 264, 0, DCHAN_EXT_STATUS_TRC},
    {0xA0A3, 0xA0A3, 8, 0, ones(4, 4, P)},
    {0xA0A4, 0xA0A4, 8, 0, ones(4, 4, P)},
    {0xA0A5, 0xA0A5, 8, 0, ones(4, 4, P)},
    {0xA0C1, 0xA0C1, 88, 0, with(ones(4, 36, CHAN), {{40, 1}, {64, 1}})},
    {0xA0C2, 0xA0C2, 12, 0, ones(4, 4, CHAN)},
    {0xA0C3, 0xA0C3, 52, 0, ones(4, 48, CHAN)},
    {0xA0C4, 0xA0C4, 8, 0, ones(4, 4, CHAN)},
    {0xA0C5, 0xA0C5, 8, 0, ones(4, 4, CHAN)},
    {0xA0E1, 0xA0E1, 60, 0, ones(36, 56, ones(16, 28, ones(4, 8, CHAN)))},
    {0xA0E2, 0xA0E2, 16, 0, ones(4, 8, CHAN)},
    {0xA0E3, 0xA0E3, 80, 0, ones(4, 76, CHAN)},
    {0xA0E4, 0xA0E4, 8, 0, ones(4, 4, CHAN)},
    {0xA0E5, 0xA0E5, 8, 0, ones(4, 4, CHAN)},
    {0xA0E6, 0xA0E6, 16, 0, ones(4, 12, CHAN)},
};

// The buffer starts as 0xA5 rather than zero so that a byte the builder leaves alone shows up in
// the comparison. As the whole buffer is returned, bytes past the request's own length are
// compared too.
std::vector<unsigned char> build(const shim_command &cmd, const shim_settings &s)
{
  std::vector<unsigned char> payload(SHIM_MAX_REQUEST, 0xA5);
  shim_build_request(cmd, s, payload.data());
  return payload;
}

// The counterpart of build: a zeroed buffer of the same size with each word copied in host byte
// order. Offset plus four must stay within SHIM_MAX_REQUEST.
std::vector<unsigned char> expected_bytes(const word_map &words)
{
  std::vector<unsigned char> b(SHIM_MAX_REQUEST, 0);
  for (const auto &[off, v] : words)
    std::memcpy(b.data() + off, &v, sizeof v);
  return b;
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of golden.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const golden &c, std::ostream *os)
{
  *os << std::hex << c.value;
}

class ShimCommandRow : public ::testing::TestWithParam<golden> {};

// Test names may hold only letters, digits and underscores and must be unique, so the value is
// padded to four hex digits: 0x41 becomes k0041.
std::string row_name(const ::testing::TestParamInfo<golden> &info)
{
  char name[16];
  std::snprintf(name, sizeof name, "k%04X", info.param.value);
  return name;
}

TEST_P(ShimCommandRow, GoldenRequest)
{
  const golden &g = GetParam();
  const shim_command *cmd = shim_command_find(g.value);
  // This has to stop the test, as the next lines read through the pointer.
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->code, g.code);
  EXPECT_EQ(cmd->req_len, g.req);
  EXPECT_EQ(cmd->rsp_len, g.resp);
  std::vector<unsigned char> want = expected_bytes(g.words);
  // 0x9041 is the one request here that carries text, so its strings are laid over the words from
  // the map.
  if (g.value == 0x9041) {
    /* the directory: spids 0 and 1 (the trailing comma adds none), number 0,
		 * sub-addresses 0 and 2 with entry 1 empty */
    auto text = [&](size_t entry, size_t column, const char *t) {
      // An entry has three columns of 24 bytes: number at 0, sub-address at 24 and spid at 48. The
      // spid of entry 1 thus starts at 16 + 72 + 48 = 136. The NUL is not copied; the zero fill
      // already ends the text.
      std::memcpy(want.data() + 16 + 72 * entry + column, t, std::strlen(t));
    };
    text(0, 48, "0155501");
    text(1, 48, "0155502");
    text(0, 0, "5550101");
    text(0, 24, "12");
    text(2, 24, "34");
  }
  EXPECT_EQ(build(*cmd, parse(DISTINCT)), want);
}

INSTANTIATE_TEST_SUITE_P(EveryValue, ShimCommandRow, ::testing::ValuesIn(GOLDEN), row_name);

TEST(ShimCommandTable, HoldsTheSeventyThreeValuesOfTheGoldenTable)
{
  // Equal counts, distinct GOLDEN values and the row test, which looks each of them up, together
  // make the two tables match one to one.
  EXPECT_EQ(shim_commands_end() - shim_commands_begin(), 73);
  EXPECT_EQ(std::size(GOLDEN), 73u);
  for (const shim_command *c = shim_commands_begin(); c != shim_commands_end(); ++c)
    EXPECT_TRUE(std::any_of(std::begin(GOLDEN), std::end(GOLDEN),
                            [c](const golden &g) { return g.value == c->value; }))
        << std::hex << c->value;
  // Neither number has a row, and a failed lookup must give null instead of a neighbouring row.
  EXPECT_EQ(shim_command_find(0), nullptr);
  EXPECT_EQ(shim_command_find(0x0100), nullptr);
}

/* The variations of the set records that depend on the settings. */
struct request_case {
  // Used as the test's name suffix, so letters, digits and underscores only.
  const char *name;
  std::vector<std::string> args;
  dxb_uint16 value;
  word_map words; /* the fields checked; others may hold anything */
};

// Several cases pair a given zero with an option left out. -M 0 sends 0x80000000 while no -M sends
// 0, so bit 31 tells the two apart; for -P and -I the bit is set either way. The signalling word
// at 24 comes from -s if given, except with -i 3, where -R keeps its say and the mask gets bit 31.
const request_case REQUEST_CASES[] = {
    {"ResetAloneSendsModemConfigForChannel0", {"-r", "2"}, 0x1081, {{0, 0}, {4, 0}, {24, 2}}},
    {"NfasZeroGivenIsSentWithBit31",
     {"-P", "0", "-I", "0"},
     0x9021,
     {{48, 0x80000000}, {52, 0x80000000}}},
    {"NfasLeftOutIsSentWithBit31", {}, 0x9021, {{44, 0}, {48, 0x80000000}, {52, 0x80000000}}},
    {"LeasedMaskZeroGivenIsSentWithBit31", {"-M", "0"}, 0x9021, {{44, 0x80000000}}},
    {"OddEvenLoopbackKeepsSignallingAndSendsMask",
     {"-i", "3", "-s", "4", "-R", "35"},
     0x9021,
     {{12, 3}, {24, 35}, {44, 0x80000000}}},
    {"SwitchTypeReplacesSignalling", {"-s", "4", "-R", "35"}, 0x9021, {{24, 4}}},
    {"DefaultsOfTheDs1Config",
     {},
     0x9021,
     {{0, 1},
      {4, 1},
      {8, 1},
      {12, 2},
      {16, 1},
      {20, 1},
      {24, 33},
      {28, 7},
      {32, 1},
      {36, 3},
      {40, 1}}},
    {"AutoalertFiveSendsOne", {"-X", "5"}, 0x9041, {{600, 1}}},
    {"AutoalertTwoSendsTwo", {"-X", "2"}, 0x9041, {{600, 2}}},
    {"NoAutoalertSendsZero", {}, 0x9041, {{600, 0}, {8, 0}, {4, 17}, {12, 0x80000000}, {592, 0}}},
    {"DchanModeOutsideTwoAndThreeIsNormal", {"-D", "7"}, 0x90A1, {{4, 1}}},
    {"DchanModeThreeKept", {"-D", "3"}, 0x90A1, {{4, 3}}},
    {"BchanStatusCarriesTheChannel", {"-c", "9", "-p", "2"}, 0x00C1, {{0, 9}}},
    {"BchanExtConfigCarriesTheChannel", {"-c", "9", "-p", "2"}, 0x10C2, {{0, 9}}},
    {"ModemTraceSwitchCarriesTheChannel", {"-c", "9", "-p", "2"}, 0xA082, {{0, 9}}},
    {"BchanTraceSwitchCarriesTheChannel", {"-c", "9", "-p", "2"}, 0xA0C3, {{0, 9}}},
};

void PrintTo(const request_case &c, std::ostream *os)
{
  *os << c.name;
}

class ShimRequestCase : public ::testing::TestWithParam<request_case> {};

TEST_P(ShimRequestCase, Fields)
{
  const request_case &c = GetParam();
  shim_settings s = parse(c.args);
  // The lookup is not checked, so each case must name a value the command table holds.
  std::vector<unsigned char> p = build(*shim_command_find(c.value), s);
  for (const auto &[off, v] : c.words) {
    dxb_uint32 got;
    // The words are copied out because a byte buffer gives no promise of alignment for a 32-bit
    // read.
    std::memcpy(&got, p.data() + off, sizeof got);
    EXPECT_EQ(got, v) << "offset " << off;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ShimRequestCase, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

/* The BRI directory lists: at most eight items, each cut to 23 characters. */
TEST(ShimBriDirectory, TenthItemIgnoredAndLongItemCut)
{
  std::string thirty(30, 'x');
  shim_settings s = parse({"-A", "1,2,3,4,5,6,7,8,9,10", "-S", thirty});
  std::vector<unsigned char> p = build(*shim_command_find(0x9041), s);
  // Reads up to the first NUL, so this also depends on the builder ending each text inside its
  // column: 23 characters and a NUL fill the 24 bytes.
  auto field = [&](size_t entry, size_t column) {
    return std::string(reinterpret_cast<const char *>(p.data() + 16 + 72 * entry + column));
  };
  EXPECT_EQ(field(7, 0), "8");
  // This byte is at offset 592, directly behind the directory; a ninth item written there would
  // leave '9'.
  EXPECT_EQ(p[16 + 72 * 7 + 72], 0) << "nothing after the eighth entry";
  EXPECT_EQ(field(0, 48), std::string(23, 'x'));
  EXPECT_EQ(field(1, 48), "");
  dxb_uint32 auto_spid;
  // The word at 8 turns to 1 because -S was given; with no options it is 0.
  std::memcpy(&auto_spid, p.data() + 8, 4);
  EXPECT_EQ(auto_spid, 1u);
}

struct command_line_case {
  const char *name;
  std::vector<std::string> args;
  dxb_uint32 command;
  const char *device;
};

// Of -r and -k the later one decides the command. Numbers follow C notation, so 041 is 33 or 0x21,
// and 0x10021 keeps its low 16 bits, 0x21. A path given with -d beats the one derived from -b even
// though -b comes first.
const command_line_case COMMAND_LINES[] = {
    {"ResetThenCommandTakesTheCommand", {"-r", "2", "-k", "0x82"}, 0x82, "/dev/VELKras/mgmt0"},
    {"CommandThenResetTakesTheReset", {"-k", "0x82", "-r", "2"}, 0x1081, "/dev/VELKras/mgmt0"},
    {"ValueAboveFfffIsModulo", {"-k", "0x10021"}, 0x21, "/dev/VELKras/mgmt0"},
    {"OctalValue", {"-k", "041"}, 0x21, "/dev/VELKras/mgmt0"},
    {"BoardTwelveIsBoardZero", {"-b", "12", "-k", "1"}, 1, "/dev/VELKras/mgmt0"},
    {"BoardDigitEndsThePath", {"-b", "3", "-k", "1"}, 1, "/dev/VELKras/mgmt3"},
    {"DevicePathKeptWithBoard",
     {"-b", "3", "-d", "/dev/VELKras/other", "-k", "1"},
     1,
     "/dev/VELKras/other"},
};

void PrintTo(const command_line_case &c, std::ostream *os)
{
  *os << c.name;
}

class ShimCommandLine : public ::testing::TestWithParam<command_line_case> {};

TEST_P(ShimCommandLine, CommandAndDevice)
{
  const command_line_case &c = GetParam();
  shim_settings s = parse(c.args);
  EXPECT_EQ(s.command, c.command);
  EXPECT_EQ(s.device, c.device);
}

INSTANTIATE_TEST_SUITE_P(Options, ShimCommandLine, ::testing::ValuesIn(COMMAND_LINES),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ShimDevicePath, TakesAtMost1023Characters)
{
  // The input is longer than the limit, so the path is cut and the parse still succeeds.
  shim_settings s = parse({"-d", std::string(1500, 'd')});
  EXPECT_EQ(s.device.size(), 1023u);
}

/* Board types and the codes refused on them. */
struct board_case {
  const char *name;
  std::vector<dxb_uint32> types;
  std::vector<dxb_uint32> refused;
  std::vector<dxb_uint32> taken;
};

// Refusal goes by listed codes, not by what exists: 0x43 and 0x9042 have no table row, yet the
// first group takes them. The board type is compared in full, so 0x184 is refused although its low
// byte 0x84 belongs to that group.
const board_case BOARD_CASES[] = {
    {"T1E1RefusesBriCommands",
     {1, 2, 0x50, 0x51, 0x52, 0x53, 0x5C, 0x5D, 0x84, 0x85, 0x86, 0x87},
     {0x41, 0x42, 0x9041, 0xA041, 0xA042},
     {0x01, 0x21, 0x26, 0xA1, 0xC3, 0x9021, 0xA0A5, 0xA0C5, 0x43, 0x9042}},
    {"ModemAndBriRefuseLineAndChannelCommands",
     {3, 4, 5, 0x60, 0x61, 0x65, 0x6B, 0x70, 0x71},
     {0x21,   0x22,   0x23,   0x24,   0x25,   0x26,   0xA1,   0xA2,   0xC1,   0xC2,   0xC3,
      0x1022, 0x10C2, 0x2023, 0x20A1, 0x20A2, 0x9021, 0x90A1, 0xA022, 0xA023, 0xA024, 0xA0A1,
      0xA0A2, 0xA0A3, 0xA0A4, 0xA0A5, 0xA0C1, 0xA0C2, 0xA0C3, 0xA0C4, 0xA0C5},
     {0x01, 0x41, 0x42, 0x9041, 0x81, 0xA021, 0x2024, 0xA0C6, 0xA0E5, 0x20, 0x27, 0xC4, 0x9004}},
    {"OtherTypesRefuseEverything",
     {0, 6, 0x4F, 0x54, 0x5B, 0x5E, 0x6C, 0x72, 0x80, 0x81, 0x83, 0x88, 0x181, 0x184},
     {0x01, 0x05, 0x21, 0x41, 0x81, 0xE1, 0x4001, 0xA0A5},
     {}},
};

void PrintTo(const board_case &c, std::ostream *os)
{
  *os << c.name;
}

class ShimBoardGroup : public ::testing::TestWithParam<board_case> {};

TEST_P(ShimBoardGroup, RefusedAndTakenCodes)
{
  const board_case &c = GetParam();
  // Each type is tried with each code of both lists, so a case with an empty taken list checks
  // refusals only.
  for (dxb_uint32 type : c.types) {
    for (dxb_uint32 code : c.refused)
      EXPECT_FALSE(shim_board_allows(type, code)) << std::hex << type << " " << code;
    for (dxb_uint32 code : c.taken)
      EXPECT_TRUE(shim_board_allows(type, code)) << std::hex << type << " " << code;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ShimBoardGroup, ::testing::ValuesIn(BOARD_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
