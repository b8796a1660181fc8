/*
 * pmon's tables and helpers in process: the key-hint line, TERMOPTS, the type texts of
 * every board family and model, the state texts, the version text, the options, the
 * files it writes and how screen cells are saved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "attribs.h"
#include "board_types.h"
#include "dialogs.h"
#include "keyhint.h"
#include "options.h"
#include "regular_file.h"
#include "screen_save.h"
#include "settings.h"
#include "startup.h"

namespace {

// Checks pmon's helpers by direct calls, without a terminal. Most groups are a table of cases, a
// parameterised test that runs one row, and an instantiation that names each run after its row.
// Several helpers work on globals, such as the hint buffer, the terminal words and the adapter
// table, so those tests set the state they need before they look at results. The file tests use a
// fresh temporary directory instead. Test names may hold only letters, digits and underscores, so
// name_of turns xterm-256color into xterm_256color.
std::string name_of(const char *s)
{
  std::string n;
  for (const char *p = s; *p; p++)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

/* ---- the key-hint line ---- */

struct HintCase {
  const char *name;
  std::vector<const char *> items;
  // What commandline returns: 0 when it wrote a line, be it the items or the message that they are
  // too long, and -1 when it wrote nothing.
  int result;
  const char *line; // nullptr: 80 columns holding the items in order
};

// Defined above the table because the table keeps pointers into it; the string must be built first
// and outlive the cases.
const std::string k12(12, 'x');

// In five_items the texts take 6+8+13+8+8 = 43 columns. The other 37 are blanks: 5 in front, 7 in
// each of the four gaps and 4 at the end. In over_80_nothing the items have 40 and 41 characters,
// one column more than the line holds even without gaps.
const HintCase kHints[] = {
    {"five_items",
     {"?=Help", "ESC=Quit", "RETURN=Accept", "j/k=Move", "^P=Print"},
     0,
     "     ?=Help       ESC=Quit       RETURN=Accept       j/k=Move       ^P=Print    "},
    {"one_item", {"Press ANY key to Halt the test"}, 0, nullptr},
    {"one_item_of_79",
     {"Press ANY key to Continue, or not, or perhaps, or again, or once more, or twice!"},
     0,
     nullptr},
    {"one_item_of_80",
     {"01234567890123456789012345678901234567890123456789012345678901234567890123456789"},
     0,
     nullptr},
    {"two_items", {"ESC=Continue", "N=Next Page"}, 0, nullptr},
    {"identify_function_keys",
     {"F1=Help", "ESC=Quit", "RETURN=Accept", "Arrows=Move", "^P=Print"},
     0,
     nullptr},
    {"channel_screen",
     {"?=Help", "ESC=Quit", "h/j/k/l=Move", "N=Change Line", "T=LoopBack", "^P=Print"},
     0,
     nullptr},
    {"six_of_12_too_long",
     {k12.c_str(), k12.c_str(), k12.c_str(), k12.c_str(), k12.c_str(), k12.c_str()},
     0,
     "Option list is too long, need 2 fewer characters"},
    {"over_80_nothing",
     {"0123456789012345678901234567890123456789", "01234567890123456789012345678901234567890"},
     -1,
     ""},
    {"no_items", {}, -1, ""},
    {"first_item_null", {nullptr, "ESC=Quit"}, -1, ""},
    {"stops_at_null", {"ESC=Quit", nullptr, "never"}, 0, nullptr},
};

class KeyHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(KeyHint, SpreadOverExactlyEightyColumns)
{
  const HintCase &c = GetParam();
  // Old text in the shared buffer shows that a refused list clears it rather than leaving the
  // previous hint behind.
  std::strcpy(clbuf, "left over");
  char dst[HINT_COLS + 1] = "";
  ASSERT_EQ(commandline(dst, c.items), c.result);
  if (c.result != 0) {
    EXPECT_STREQ(clbuf, "");
    EXPECT_STREQ(dst, "");
    return;
  }
  if (c.line != nullptr) {
    EXPECT_STREQ(dst, c.line);
    return;
  }
  // Without an exact text, only the width and the order of the items are checked, so the sharing
  // out of blanks is left open for these cases.
  std::string line = dst;
  EXPECT_EQ(line.size(), size_t(HINT_COLS)) << '"' << line << '"';
  // Moves past each item found, so the next one must come after it and an item cannot be matched
  // twice in the same place.
  size_t at = 0;
  for (const char *item : c.items) {
    // A null entry ends the list. In stops_at_null the word behind it is therefore not looked for,
    // while the line must still be full width.
    if (item == nullptr)
      break;
    size_t found = line.find(item, at);
    ASSERT_NE(found, std::string::npos) << item;
    at = found + std::strlen(item);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyHint, ::testing::ValuesIn(kHints),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(KeyHint, SingleItemOfSeventyNineKeepsItsBlanksInsideTheLine)
{
  // One item leaves an odd remainder of one column: it goes before the item, never past
  // the 80th column.
  char dst[HINT_COLS + 2];
  // The array has room for 80 columns, the terminating NUL and one guard byte. The fill makes a
  // write past the NUL visible at the guard.
  std::memset(dst, '#', sizeof dst);
  std::string item(79, 'a');
  ASSERT_EQ(commandline(dst, {item.c_str()}), 0);
  EXPECT_EQ(std::string(dst), " " + item);
  EXPECT_EQ(dst[HINT_COLS + 1], '#');
}

TEST(KeyHint, EveryListThatFitsIsEightyColumns)
{
  // Regression: narrowing the gaps when an end went negative (six items of 11 characters,
  // eleven of 4) gave lines of 68 to 78 columns, leaving the old line's end on the row.
  for (int n = 1; n <= 12; n++)
    for (int len = 1; len * n <= HINT_COLS; len++) {
      // The product bound keeps the items themselves within the line: one item runs up to 80
      // characters, twelve items up to 6 each, which is 72.
      std::string item(size_t(len), 'k');
      std::vector<const char *> items(size_t(n), item.c_str());
      char dst[HINT_COLS + 1];
      ASSERT_EQ(commandline(dst, items), 0);
      std::string line = dst;
      // Items that fit may still leave too little room for the gaps. The message written then is
      // not padded, so its width is not checked.
      if (line.rfind("Option list is too long", 0) == 0)
        continue;
      EXPECT_EQ(line.size(), size_t(HINT_COLS)) << n << " x " << len;
    }
}

struct TermWordsCase {
  const char *term;
  const char *help, *lrud, *updn, *pgdn, *pgup;
};

// The start of the name decides: xterm-256color gets the letter keys as a name beginning with
// xterm. Other names, and no name at all, get function keys and arrows.
const TermWordsCase kTermWords[] = {
    {"xterm-256color", "?=Help", "h/j/k/l=Move", "j/k=Move", "N=Next Page", "P=Previous Page"},
    {"vt100", "?=Help", "h/j/k/l=Move", "j/k=Move", "N=Next Page", "P=Previous Page"},
    {"wy60", "?=Help", "h/j/k/l=Move", "j/k=Move", "N=Next Page", "P=Previous Page"},
    {"screen", "F1=Help", "Arrows=Move", "Arrows=Move", "<Page Down>=Next Page",
     "<Page Up>=Previous Page"},
    {"ansi", "F1=Help", "Arrows=Move", "Arrows=Move", "<Page Down>=Next Page",
     "<Page Up>=Previous Page"},
    {nullptr, "F1=Help", "Arrows=Move", "Arrows=Move", "<Page Down>=Next Page",
     "<Page Up>=Previous Page"},
};

class TermWords : public ::testing::TestWithParam<TermWordsCase> {};

TEST_P(TermWords, ChosenByTheStartOfTerm)
{
  const TermWordsCase &c = GetParam();
  // Sets the five global words compared below, so a case does not depend on what the one before it
  // left there.
  TermDepSetup(c.term);
  EXPECT_STREQ(helpstr, c.help);
  EXPECT_STREQ(lrudstr, c.lrud);
  EXPECT_STREQ(updnstr, c.updn);
  EXPECT_STREQ(pgdnstr, c.pgdn);
  EXPECT_STREQ(pgupstr, c.pgup);
}

INSTANTIATE_TEST_SUITE_P(Table, TermWords, ::testing::ValuesIn(kTermWords), [](const auto &p) {
  // The row without a terminal name has no string to convert, so it is named here; name_of would
  // read through the null pointer.
  return p.param.term ? name_of(p.param.term) : std::string("unset");
});

/* ---- TERMOPTS ---- */

struct TermoptsCase {
  const char *name;
  const char *term;
  // Null stands for an unset variable and differs from an empty one: on ansi, null gives the
  // built-in defaults, while "" turns all three switches off.
  const char *termopts;
  // In the order SCO colours, reversed colours, black and white, as the single-word rows of the
  // table show.
  ColourSwitches expect;
};

// With "xterm:bw;ansi:rev_colors", xterm takes its own section and gets bw, while vt100 matches
// none and falls to the last one, rev_colors. Within a section words apply from left to right, so
// a later one overrides an earlier. att_colors is the opposite of sco_colors: it clears the same
// switch, and with an exclamation mark it sets it.
const TermoptsCase kTermopts[] = {
    {"ansi_default", "ansi", nullptr, {true, true, false}},
    {"ansi_prefix_is_not_ansi", "ansi-m", nullptr, {false, false, false}},
    {"xterm_default", "xterm", nullptr, {false, false, false}},
    {"term_unset", nullptr, nullptr, {false, false, false}},
    {"empty_termopts_on_ansi", "ansi", "", {false, false, false}},
    {"section_matches", "xterm", "xterm:bw;ansi:rev_colors", {false, false, true}},
    {"second_section_matches", "ansi", "xterm:bw;ansi:rev_colors", {false, true, false}},
    {"no_section_last_applies", "xterm", "foo:bw", {false, false, true}},
    {"no_section_rest_applies", "vt100", "xterm:bw;ansi:rev_colors", {false, true, false}},
    {"unknown_section", nullptr, "unknown:sco_colors", {true, false, false}},
    {"whole_text_without_colon", "xterm", "sco_colors,bw", {true, false, true}},
    {"later_word_wins", "xterm", "sco_colors,!sco_colors,rev_colors", {false, true, false}},
    {"att_colors_off", "xterm", "sco_colors,att_colors", {false, false, false}},
    {"not_att_colors_on", "xterm", "!att_colors", {true, false, false}},
    {"not_bw", "xterm", "bw,!bw", {false, false, false}},
    {"not_rev", "xterm", "rev_colors;!rev_colors", {false, false, false}},
    {"words_exact", "xterm", "bwx,sco_color,rev_colorsx", {false, false, false}},
    {"section_ends_at_semicolon", "xterm", "xterm:rev_colors;bw", {false, true, false}},
    {"name_compared_whole", "xterm", "xter:bw;xterm-256color:rev_colors", {false, true, false}},
};

class Termopts : public ::testing::TestWithParam<TermoptsCase> {};

TEST_P(Termopts, Switches)
{
  const TermoptsCase &c = GetParam();
  EXPECT_EQ(parse_termopts(c.term, c.termopts), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Table, Termopts, ::testing::ValuesIn(kTermopts),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ColourSwitches, ScoOrderAndSwapUnderStandoutOrReverse)
{
  // In curses numbers red 1 becomes blue 4 and yellow 3 becomes cyan 6, which is what exchanging
  // the lowest and the third bit gives. The colours are changed in place through the pointers.
  ColourSwitches sco{true, false, false};
  int fg = COLOR_RED, bg = COLOR_BLUE;
  apply_switches(sco, A_NORMAL, &fg, &bg);
  EXPECT_EQ(fg, COLOR_BLUE);
  EXPECT_EQ(bg, COLOR_RED);
  fg = COLOR_YELLOW, bg = COLOR_CYAN;
  apply_switches(sco, A_NORMAL, &fg, &bg);
  EXPECT_EQ(fg, COLOR_CYAN);
  EXPECT_EQ(bg, COLOR_YELLOW);

  ColourSwitches rev{false, true, false};
  // Bold is the counter-example: it is an attribute too, but must leave foreground and background
  // where they are. The colours are set anew in each pass because the call before may have swapped
  // them.
  for (chtype attr : {chtype(A_STANDOUT), chtype(A_REVERSE), chtype(A_BOLD)}) {
    fg = COLOR_WHITE, bg = COLOR_BLUE;
    apply_switches(rev, attr, &fg, &bg);
    bool swapped = attr != A_BOLD;
    EXPECT_EQ(fg, swapped ? COLOR_BLUE : COLOR_WHITE);
    EXPECT_EQ(bg, swapped ? COLOR_WHITE : COLOR_BLUE);
  }
}

/* ---- type texts ---- */

struct TypeCase {
  uint16_t bdtype;
  const char *text;
  uint16_t bd_kind;
  uint16_t sig_layout;
};

// The bits 0x1C0 choose the bus and the low six bits the family: 0x04A is 0x00A with 0x40 added,
// the same board on MC instead of ISA. The two are judged apart, so 0x0CA, whose bus bits 0xC0
// name no bus, has the text UNKNOWN but keeps the kind and layout of its family.
const TypeCase kTypes[] = {
    // The adapters of vkdxb: 0x138 and the model.
    {0x138, "Zentrix MJ (PCI)", BD_DXB, 2},
    {0x139, "Torvane DV (PCI)", BD_DXB, 2},
    {0x13A, "Torvane DV (PCI)", BD_DXB, 2},
    {0x13B, "Zentrix DV (PCI)", BD_DXB, 2},
    {0x13C, "T_DXB:UNKNOWN (PCI)", BD_DXB, 2},
    {0x13F, "T_DXB:UNKNOWN (PCI)", BD_DXB, 2},
    // The older families on each bus.
    {0x00A, "Zentrix WJ(ISA)", BD_WJ, 2},
    {0x04A, "Zentrix WJ(MC)", BD_WJ, 2},
    {0x008, "Zentrix W?(ISA)", BD_WJ, 2},
    {0x00F, "Zentrix W?(ISA)", BD_WJ, 2},
    {0x010, "Zentrix NQ (ISA)", BD_NQ, 1},
    {0x097, "Zentrix NQ (EISA)", BD_NQ, 1},
    {0x018, "Zentrix JNQ (ISA)", BD_JNQ, 1},
    {0x11C, "Zentrix JNQ (PCI)", BD_JNQ, 1},
    {0x023, "Zentrix KJ (ISA)", BD_KJ_PZ, 1},
    {0x020, "Zentrix PZ (ISA)", BD_KJ_PZ, 1},
    {0x127, "Zentrix PZ (PCI)", BD_KJ_PZ, 1},
    {0x030, "Halvorn(ISA)", BD_HALVORN, 1},
    {0x135, "Halvorn(PCI)", BD_HALVORN, 1},
    // No family: no bus suffix on the ISA bus, the layout left as it was.
    {0x000, "Unknown", BD_UNKNOWN, 0},
    {0x105, "Unknown(PCI)", BD_UNKNOWN, 0},
    {0x028, "Unknown", BD_UNKNOWN, 0},
    // Bus bits that name no bus.
    {0x0CA, "UNKNOWN", BD_WJ, 2},
    {0x1C0, "UNKNOWN", BD_UNKNOWN, 0},
    {0x178, "UNKNOWN", BD_DXB, 2},
};

class TypeText : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeText, TextKindAndLayout)
{
  const TypeCase &c = GetParam();
  BoardClass b = classify_board(c.bdtype);
  EXPECT_EQ(b.print_type, c.text);
  EXPECT_EQ(b.bd_kind, c.bd_kind);
  EXPECT_EQ(b.sig_layout, c.sig_layout);
  EXPECT_LT(b.print_type.size(), 25u); // fits print_type
}

INSTANTIATE_TEST_SUITE_P(Table, TypeText, ::testing::ValuesIn(kTypes), [](const auto &p) {
  char n[16];
  // The number makes the names distinct, as gtest requires; a type added twice to the table would
  // clash here.
  std::snprintf(n, sizeof n, "type_%03X", p.param.bdtype);
  return std::string(n);
});

TEST(StateText, ByStatusAndItsLowSevenBits)
{
  // 0x85 masked with 0x7F is 5 and reads as NO FEP/OS. 0x80 also masks to 0 yet must not read as
  // OK: that text is reserved for a status that is 0 as a whole.
  const std::pair<uint8_t, const char *> cases[] = {
      {0, "OK"},           {1, "NOT FOUND"},    {2, "  NO IO  "},    {3, "NO MEMORY"},
      {4, " NO BIOS "},    {5, "NO FEP/OS"},    {6, "HD/W FAIL"},    {7, " UNKNOWN "},
      {0x80, " UNKNOWN "}, {0x85, "NO FEP/OS"}, {0xFF, " UNKNOWN "},
  };
  for (auto [status, text] : cases)
    EXPECT_STREQ(state_text(status), text) << int(status);
}

/* ---- the adapter table ---- */

TEST(AdapterTable, RowsOfAdaptersThatHaveGoneAreNotPresent)
{
  // Regression: Enter on a row left over from a longer list opened an adapter that no
  // driver reports any more.
  total_boards = 2;
  for (int i = 0; i < MAX_ADAPTERS; i++)
    adapt_info[i].listed = true; // what earlier passes left
  adapt_info[1].listed = false;  // its description failed in this pass
  // A row counts as present when its index is below total_boards and its description was listed in
  // this pass. Row 1 fails the second condition; row 2 fails the first although its stale flag is
  // still set.
  EXPECT_TRUE(adapter_present(0));
  EXPECT_FALSE(adapter_present(1));
  EXPECT_FALSE(adapter_present(2));
  EXPECT_FALSE(adapter_present(MAX_ADAPTERS - 1));
  EXPECT_FALSE(adapter_present(-1));
  // The count is a global, so it is put back for tests that run later in the same process.
  total_boards = 0;
}

/* ---- start-up ---- */

TEST(Version, FromTheRevisionString)
{
  char v[12];
  // The major number is kept, the 4 goes in the middle and 99 is taken from the minor: 132 - 99 =
  // 33. The second case is the lower edge, 99 - 99 = 0.
  make_version(v, sizeof v, "$Revision: 2.132 $", 4, 99);
  EXPECT_STREQ(v, "2.4.33");
  make_version(v, sizeof v, "$Revision: 10.99 $", 4, 99);
  EXPECT_STREQ(v, "10.4.0");
}

struct OptionCase {
  const char *name;
  std::vector<std::string> args;
  OptionResult result;
  // Null expects no log file after a successful parse; for the other results the log file is not
  // checked.
  const char *logfile;
  bool debug, no_notice, resetport;
};

// The two lengths lie on either side of the limit. Both strings stand above the table, which keeps
// a pointer into the first.
const std::string kLongest(LOGFILE_MAX, 'p');
const std::string kTooLong(LOGFILE_MAX + 1, 'p');

const OptionCase kOptions[] = {
    {"none", {}, OptionResult::run, nullptr, false, false, false},
    {"later_l_replaces_f",
     {"-f", "/tmp/a", "-l", "/tmp/b"},
     OptionResult::run,
     "/tmp/b",
     false,
     false,
     false},
    {"flags", {"-d", "-m", "-r"}, OptionResult::run, nullptr, true, true, true},
    {"unknown", {"-x"}, OptionResult::usage, nullptr, false, false, false},
    {"debug_before_unknown", {"-d", "-x"}, OptionResult::usage, nullptr, true, false, false},
    {"question_mark", {"-?"}, OptionResult::usage, nullptr, false, false, false},
    {"f_without_value", {"-f"}, OptionResult::usage, nullptr, false, false, false},
    {"longest_kept", {"-f", kLongest}, OptionResult::run, kLongest.c_str(), false, false, false},
    {"too_long_refused", {"-l", kTooLong}, OptionResult::too_long, nullptr, false, false, false},
};

class Option : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Option, Parsed)
{
  const OptionCase &c = GetParam();
  std::vector<std::string> args = {"pmon"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of `args`, which must not grow or change any more from here
  // on. The closing null matches what main receives.
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Options o;
  EXPECT_EQ(parse_options(int(args.size()), argv.data(), &o), c.result);
  if (c.logfile != nullptr) {
    EXPECT_STREQ(o.logfile, c.logfile);
  } else if (c.result == OptionResult::run) {
    EXPECT_EQ(o.logfile, nullptr);
  }
  EXPECT_EQ(o.debug, c.debug);
  EXPECT_EQ(o.no_notice, c.no_notice);
  EXPECT_EQ(o.resetport, c.resetport);
  // The refused value is handed back whole, not cut to the limit, so that it can be shown.
  if (c.result == OptionResult::too_long) {
    EXPECT_EQ(std::strlen(o.refused), size_t(LOGFILE_MAX + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Option, ::testing::ValuesIn(kOptions),
                         [](const auto &p) { return std::string(p.param.name); });

/* ---- the files pmon writes ---- */

class RegularFile : public ::testing::Test {
 protected:
  // Each test gets a directory of its own, so files with the same name in two tests do not meet.
  void SetUp() override
  {
    char tmpl[] = "/tmp/pmon_fileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char *name) const { return dir_ + "/" + name; }

  static std::string read(const std::string &p)
  {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void write(const std::string &p, const char *text) { std::ofstream(p) << text; }

  std::string dir_;
};

TEST_F(RegularFile, CreatedTruncatedOrAppended)
{
  FILE *f = open_regular(path("new").c_str(), false);
  ASSERT_NE(f, nullptr);
  std::fputs("one\n", f);
  std::fclose(f);
  struct stat st;
  ASSERT_EQ(stat(path("new").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: a new file is for its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  f = open_regular(path("new").c_str(), true);
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  std::fclose(f);
  EXPECT_EQ(read(path("new")), "one\ntwo\n");

  // Shows real truncation: writing the 6 bytes of "three\n" over the 8 already there without it
  // would leave "o\n" at the end.
  f = open_regular(path("new").c_str(), false);
  ASSERT_NE(f, nullptr);
  std::fputs("three\n", f);
  std::fclose(f);
  EXPECT_EQ(read(path("new")), "three\n");
}

TEST_F(RegularFile, SymbolicLinkFifoAndDirectoryRefusedUntouched)
{
  write(path("target"), "keep\n");
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(symlink(path("absent").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Both modes are tried because the refusal must not depend on how the file would be opened.
  for (bool append : {false, true}) {
    // Cleared first, so that the ELOOP below can only come from this pass; it is the error open
    // gives when told not to follow a symbolic link.
    errno = 0;
    EXPECT_EQ(open_regular(path("link").c_str(), append), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(open_regular(path("dangling").c_str(), append), nullptr);
    EXPECT_EQ(open_regular(path("fifo").c_str(), append), nullptr); // never waits for a reader
    EXPECT_EQ(open_regular(dir_.c_str(), append), nullptr);
    // A character device is refused as well, which shows that only regular files pass, and not
    // merely that links and pipes are caught.
    EXPECT_EQ(open_regular("/dev/null", append), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(read(path("target")), "keep\n");
  struct stat st;
  EXPECT_NE(lstat(path("absent").c_str(), &st), 0); // nothing created through the link
}

/* ---- dialogs and the screen save ---- */

TEST(DialogText, CutToTheTerminal)
{
  // The text gets the terminal's width less the 8 columns around it: 80 - 8 = 72 fits whole and 73
  // is cut. At width 5 the difference is -3, and the result stops at 0 rather than going negative.
  EXPECT_EQ(dialog_text_len(20, 8, 80), 20);
  EXPECT_EQ(dialog_text_len(72, 8, 80), 72);
  EXPECT_EQ(dialog_text_len(73, 8, 80), 72);
  EXPECT_EQ(dialog_text_len(300, 8, 40), 32);
  EXPECT_EQ(dialog_text_len(10, 8, 5), 0);
}

TEST(ScreenCell, LineDrawingWrittenAsPlusMinusAndBar)
{
  // The letters stand for line drawing only together with A_ALTCHARSET: q with it is a horizontal
  // line, q alone stays a letter. A letter that is none of the mapped ones, such as a, passes
  // through even with the attribute.
  const std::pair<chtype, char> cases[] = {
      {'l' | A_ALTCHARSET, '+'},
      {'k' | A_ALTCHARSET, '+'},
      {'m' | A_ALTCHARSET, '+'},
      {'j' | A_ALTCHARSET, '+'},
      {'q' | A_ALTCHARSET, '-'},
      {'x' | A_ALTCHARSET, '|'},
      {'t' | A_ALTCHARSET, '|'},
      {'u' | A_ALTCHARSET, '|'},
      {0x3F | A_ALTCHARSET, '+'},
      {0x44 | A_ALTCHARSET, '-'},
      {0x33 | A_ALTCHARSET, '|'},
      {'a' | A_ALTCHARSET, 'a'},
      {'q', 'q'},
      {'x' | A_BOLD, 'x'},
      {' ' | A_STANDOUT, ' '},
  };
  // A colour pair is added to each cell, so a comparison that forgot to mask out the colour bits
  // would fail for the whole table.
  for (auto [cell, as] : cases)
    EXPECT_EQ(cell_char(cell | COLOR_PAIR(3)), as) << std::hex << cell;
}

} // namespace
