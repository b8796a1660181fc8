/*
 * The modem dialogues against scripted modems on pseudo-terminals: the flash loader's
 * image list and its dialogue with one port (the revision rules, the chipset, the time-
 * out, the loader line sent again after a silence, ports that do not open), and the
 * modem pair test (passes in both directions, the restore, failures and what they
 * restore), with the choice of the second port.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "flash_dialogue.h"
#include "flash_images.h"
#include "modem_loopback.h"
#include "modem_responder.h"

namespace {

using modemtest::Modems;
using modemtest::ModemScript;

// Drives flash_port() and pair_test() against scripted modems on pseudo-terminals and compares the
// outcome text, what the fake screens recorded and what each modem logged. The FlashCase rows run
// the revision, chipset and version outcomes through one parameterised test, while separate tests
// cover deviations such as a silent loader line. The modems read on a thread of their own, so
// tests that expect traffic ask received() for a number of entries and let it wait for them. Image
// lists, line files and candidate ports are checked directly, without a modem.
std::string fixture(const std::string &name)
{
  return std::string(VQ_MODEM_FIXTURES "/") + name;
}

/* A private directory of the test, removed with it. */
class TempDir {
 public:
  // mkdtemp() replaces the X's in the buffer it is given, so the name is built in a writable
  // string. The slash added afterwards lets callers append a file name directly.
  TempDir()
  {
    std::string t = std::string(::testing::TempDir()) + "vqdirXXXXXX";
    path_ = mkdtemp(t.data());
    path_ += "/";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }
  void write(const std::string &name, const std::string &text) const
  {
    std::ofstream(path_ + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

TEST(FlashImageList, SortedImageFilesWithTheirRevisions)
{
  TempDir d;
  std::vector<FlashImage> list;
  // An empty directory and one that does not exist both give false.
  EXPECT_FALSE(list_images(d.path(), &list)); // no image file
  EXPECT_FALSE(list_images(d.path() + "none/", &list));
  // Written with 0106 before 0104, so the sorted result expected below does not simply repeat the
  // order of writing.
  for (const char *n : {"1634ae_0106.flrom", "1634ae_0104.flrom", "short.flrom"}) {
    std::ifstream in(fixture(n));
    d.write(n, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  d.write("notes.txt", "not an image\n");
  d.write(FLASHROM_LOADER, "LOADER\n");
  // A directory whose name ends in .flrom is still listed, with the revision Invalid like the
  // short file, while notes.txt and the loader are left out.
  mkdir((d.path() + "dir.flrom").c_str(), 0700);
  ASSERT_TRUE(list_images(d.path(), &list));
  std::vector<std::string> got;
  for (const FlashImage &f : list)
    got.push_back(f.name + "=" + f.rev);
  EXPECT_EQ(got, (std::vector<std::string>{"1634ae_0104.flrom=01.04", "1634ae_0106.flrom=01.06",
                                           "dir.flrom=Invalid", "short.flrom=Invalid"}));
  // Eight empty files join the four entries above, which makes twelve. The list is cut after
  // sorting: the four earlier names come first and z0 to z3 fill the remaining places, so z3 is
  // last.
  for (int i = 0; i < 8; i++)
    d.write("z" + std::to_string(i) + ".flrom", "");
  ASSERT_TRUE(list_images(d.path(), &list));
  EXPECT_EQ(list.size(), size_t(FLASHROM_MAX));
  EXPECT_EQ(list.back().name, "z3.flrom"); // the first eight in sorted order
}

TEST(FlashImageList, FileReadAsLinesEachEndingInANul)
{
  TempDir d;
  d.write("a", "one\r\ntwo\nlast");
  LineFile f;
  ASSERT_TRUE(f.read(d.path() + "a"));
  // The length 14 is given because a string built from the bare literal would stop at its first
  // NUL: 5 bytes for "one", its CR and a NUL, 4 for "two", 5 for "last". The CR is kept, the LF
  // becomes the NUL, and the unterminated last line gets one too.
  EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()), std::string("one\r\0two\0last\0", 14));
  EXPECT_FALSE(f.read(d.path() + "missing"));
  EXPECT_FALSE(f.read(d.path())); // a directory
}

/* The loader screen as the tests see it. */
struct FakeFlashScreen : FlashScreen {
  std::vector<std::string> steps;
  std::vector<int> asked;
  size_t remains = 0;
  bool anyway = true;
  void step(const char *text) override { steps.push_back(text); }
  void remain(size_t) override { remains++; }
  // Records the comparison and gives the scripted reply: 0 stands for equal revisions, -1 for an
  // image older than the modem. A newer image is loaded without the question, so asked then stays
  // empty.
  bool load_anyway(int cmp) override
  {
    asked.push_back(cmp);
    return anyway;
  }
};

// getline() drops the LF just as the modem's log drops line ends, so a fixture and a log can be
// compared entry by entry.
std::vector<std::string> lines_of(const std::string &path)
{
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// EXPECT is used here because gtest's ASSERT macros return without a value and so cannot stand in
// a function that returns one.
FlashData data_of(const std::string &image)
{
  FlashData d;
  EXPECT_TRUE(d.loader.read(fixture(FLASHROM_LOADER)));
  EXPECT_TRUE(d.image.read(fixture(image)));
  d.image_name = image;
  d.image_rev = file_revision(fixture(image));
  return d;
}

constexpr PortNumbers kPort = {5, 2, 3};

struct FlashCase {
  const char *name;
  const char *image;
  ModemScript modem;
  bool anyway;
  std::vector<int> asked; // the question's comparisons
  const char *outcome;
  bool loaded; // the image went to the modem
};

// gtest finds this by argument-dependent lookup and prints the case's name on a failure; without
// it the struct would be shown as raw bytes.
void PrintTo(const FlashCase &c, std::ostream *os)
{
  *os << c.name;
}

class FlashDialogue : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashDialogue, Outcome)
{
  const FlashCase &c = GetParam();
  Modems modems({c.modem});
  FakeFlashScreen screen;
  screen.anyway = c.anyway;
  FlashData data = data_of(c.image);
  std::string path = modems.path(0);
  EXPECT_EQ(flash_port(path.c_str(), data, kPort, screen), c.outcome);
  EXPECT_EQ(screen.asked, c.asked);
  std::vector<std::string> head = {"AT&F", "ATE0", "AT-V-N"};
  // A full load makes 16 entries: 3 opening commands, 3 loader lines, 2 commands that start the
  // reprogramming, 5 image lines and 3 closing entries. A load that is refused or cancelled stops
  // after the 3 opening commands.
  std::vector<std::string> got = modems.received(0, c.loaded ? 16 : 3);
  // Ends the test before begin() + 3 could run past the end of a short log.
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), head);
  if (c.loaded) {
    std::vector<std::string> rest(got.begin() + 3, got.end());
    std::vector<std::string> want = lines_of(fixture(FLASHROM_LOADER));
    want.push_back("AT#C#C0000#");
    want.push_back("REPROGRAM");
    for (const std::string &l : lines_of(fixture(c.image)))
      want.push_back(l);
    for (const char *l : {"X", "STARTUP", "AT&F&W0&W1"})
      want.push_back(l);
    EXPECT_EQ(rest, want);
    EXPECT_EQ(screen.remains, 3u + 5u); // one count before each line
    EXPECT_EQ(screen.steps.back(),
              "Flash ROM: Send 'Set New Factory Defaults' Command to the Modem");
  } else {
    EXPECT_EQ(got.size(), 3u) << "nothing after the version";
  }
}

// An empty answer leaves the modem silent after AT-V-N, which is how the time-out row below is
// made.
ModemScript version(const char *answer)
{
  ModemScript s;
  s.version = answer;
  return s;
}

// The default modem reports 01.05, so image 0106 loads unasked, 0105 is asked about with 0 and
// 0104 with -1. The chipset is decided before the revision: the IC02069 answer refuses the 1634ae
// image although it carries no revision line.
const FlashCase kFlash[] = {
    {"NewerIsLoaded",
     "1634ae_0106.flrom",
     {},
     true,
     {},
     "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3",
     true},
    {"SameAskedAndSkipped",
     "1634ae_0105.flrom",
     {},
     false,
     {0},
     "Flash ROM Load for Adpt=5, Conc=2, Port=3, cancelled",
     false},
    {"OlderAskedAndLoadedAnyway",
     "1634ae_0104.flrom",
     {},
     true,
     {-1},
     "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3",
     true},
    {"OtherChipsetRefused",
     "1634ae_0106.flrom",
     version("IC02069\r\nOK\r\n"),
     true,
     {},
     "1634ae_0106.flrom invalid for 1634AC Modem on Adpt=5, Conc=2, Port 3",
     false},
    {"UnidentifiableModem",
     "1634ae_0106.flrom",
     version("HELLO\r\nOK\r\n"),
     true,
     {},
     "Unidentifiable modem on Adpt=5, Conc=2, Port 3",
     false},
    {"VersionTimeOut",
     "1634ae_0106.flrom",
     version(""),
     true,
     {},
     "Get Modem Version Timeout on Adpt=5, Conc=2, Port 3",
     false},
};

INSTANTIATE_TEST_SUITE_P(VqModem, FlashDialogue, ::testing::ValuesIn(kFlash),
                         [](const auto &p) { return std::string(p.param.name); });

/* A command answered with something else than awaited: the factory settings and the
 * version go on, the others end the load with their bad response. */
TEST(FlashDialogueLines, OtherAnswersByCommand)
{
  struct Case {
    const char *command;
    const char *answer;
    const char *outcome;
    size_t count;     // the commands and lines the modem received
    const char *last; // the last of them
  } cases[] = {
      {"AT&F", "ERROR\r\n", "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3", 16,
       "AT&F&W0&W1"},
      {"ATE0", "ERROR\r\n", "Set Surpress Echo Bad Response on Adpt=5, Conc=2, Port 3", 2, "ATE0"},
      {"AT-V-N", "HELLO\r\n", "Unidentifiable modem on Adpt=5, Conc=2, Port 3", 3, "AT-V-N"},
      {"AT#C#C0000#", "ERROR\r\n", "Start Loader Cmd Bad Response on Adpt=5, Conc=2, Port 3", 7,
       "AT#C#C0000#"},
  };
  for (const Case &c : cases) {
    ModemScript s;
    // The override matches the whole command, so replacing the answer to AT&F leaves the closing
    // AT&F&W0&W1 with its normal OK. The count shows where the dialogue stopped: 3 opening
    // commands, 3 loader lines and the refused start command make 7.
    s.answers[c.command] = c.answer;
    Modems modems({s});
    FakeFlashScreen screen;
    FlashData data = data_of("1634ae_0106.flrom");
    std::string path = modems.path(0);
    EXPECT_EQ(flash_port(path.c_str(), data, kPort, screen), c.outcome) << c.command;
    std::vector<std::string> got = modems.received(0, c.count);
    ASSERT_EQ(got.size(), c.count) << c.command;
    EXPECT_EQ(got.back(), c.last) << c.command;
  }
}

TEST(FlashDialogueLines, LoaderLineSentAgainOnceAfterASilence)
{
  ModemScript s;
  // The modem logs the first loader line but does not answer it. The dialogue has to repeat it, so
  // the same line appears at entries 3 and 4, right after the three opening commands.
  s.silent_loader_lines = 1;
  Modems modems({s});
  FakeFlashScreen screen;
  FlashData data = data_of("1634ae_0106.flrom");
  std::string path = modems.path(0);
  EXPECT_EQ(flash_port(path.c_str(), data, kPort, screen),
            "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3");
  std::vector<std::string> got = modems.received(0, 5);
  ASSERT_GE(got.size(), 5u);
  std::string first = lines_of(fixture(FLASHROM_LOADER)).front();
  EXPECT_EQ(got[3], first);
  EXPECT_EQ(got[4], first);
}

TEST(FlashDialogueLines, LineEndFollowsTheLoadersFirstLine)
{
  // A loader written with CR LF gets "\n" after each line (its CR stays in the line).
  TempDir d;
  d.write(FLASHROM_LOADER, ":L1\r\n:L2\r\n");
  Modems modems({ModemScript{}});
  FakeFlashScreen screen;
  FlashData data = data_of("1634ae_0106.flrom");
  // Replaces only the loader that data_of() read; the image stays the LF-only fixture, so both
  // kinds of line end are seen in one load.
  ASSERT_TRUE(data.loader.read(d.path() + FLASHROM_LOADER));
  std::string path = modems.path(0);
  EXPECT_EQ(flash_port(path.c_str(), data, kPort, screen),
            "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3");
  std::vector<std::string> got = modems.received(0, 6);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[3], ":L1");
  EXPECT_EQ(got[4], ":L2");
  EXPECT_EQ(got[5], "AT#C#C0000#");
  // The log strips line ends, so only the raw bytes can show them. The CR before :L1 is the one
  // that ended AT-V-N.
  std::string raw = modems.raw(0);
  EXPECT_NE(raw.find("\r:L1\r\n:L2\r\nAT#C#C0000#"), std::string::npos);
  // The image, written with LF alone, gets CR LF after each line.
  EXPECT_NE(raw.find("REPROGRAM\r:020000040000FA\r\n:1000000000"), std::string::npos);
}

TEST(FlashDialogueLines, PortsThatDoNotOpen)
{
  FakeFlashScreen screen;
  FlashData data = data_of("1634ae_0106.flrom");
  EXPECT_EQ(flash_port("/nonexistent/tty", data, kPort, screen),
            "Open failed for Adpt=5, Conc=2, Port=3");
  // /dev/null can be opened but is not a terminal, so it fails at a later step than the missing
  // path and gets a different message.
  EXPECT_EQ(flash_port("/dev/null", data, kPort, screen),
            "Can't find device name for Adpt=5, Conc=2, Port=3");
}

/* The test screen as the tests see it: its lines, and halts after `passes` passes. */
struct FakePairScreen : PairScreen {
  std::vector<std::string> lines;
  // new_pass() raises the count that halted() compares, so with 2 the test sends once in each
  // direction and then stops.
  int passes = 0, halt_after = 2;
  bool restored = false;
  void line(const char *text) override { lines.push_back(text); }
  void new_pass() override { passes++; }
  bool halted() override { return passes >= halt_after; }
  void restoring() override { restored = true; }
  // Matches a whole line, not a part of one.
  bool shows(const std::string &t) const
  {
    return std::find(lines.begin(), lines.end(), t) != lines.end();
  }
};

TEST(ModemPair, PassesBothWaysThenRestoresBoth)
{
  Modems modems({ModemScript{}, ModemScript{}});
  FakePairScreen screen;
  // Port numbers count from 0 here and from 1 in the messages, so 2 and 6 are shown as 3 and 7.
  // The callback receives the index within the pair, 0 or 1, not the port number.
  int ports[2] = {2, 6};
  pair_test(
      ports, [&](int i) { return modems.path(i); }, screen);
  EXPECT_TRUE(screen.shows("Loop Back: Dial on 3, Answer on 7"));
  EXPECT_TRUE(screen.shows("Test number = 1, Send Port = 3, Receive Port = 7"));
  EXPECT_TRUE(screen.shows("Test number = 2, Send Port = 7, Receive Port = 3"));
  EXPECT_EQ(std::count(screen.lines.begin(), screen.lines.end(), "Loop Back Test Passed."), 2);
  EXPECT_TRUE(screen.shows("Loop Back: Restore user's defaults on 7"));
  // Each modem receives 128 bytes once, because the sender changes between the two passes. The
  // first port dials with ATD and the second answers with ATA.
  EXPECT_EQ(modems.received(0, 7), (std::vector<std::string>{"AT&F", "ATE0", "ATS64=10X3&D2", "ATD",
                                                             "<data 128>", "+++", "ATZ"}));
  EXPECT_EQ(modems.received(1, 7), (std::vector<std::string>{"AT&F", "ATE0", "ATS64=10X3&D2", "ATA",
                                                             "<data 128>", "+++", "ATZ"}));
}

TEST(ModemPair, EchoFailureRestoresThePortsWhoseFactoryStepWasReached)
{
  ModemScript refuses;
  refuses.answers["ATE0"] = "ERROR\r\n";
  Modems modems({refuses, ModemScript{}});
  FakePairScreen screen;
  int ports[2] = {0, 1};
  pair_test(
      ports, [&](int i) { return modems.path(i); }, screen);
  EXPECT_TRUE(screen.shows("***** Set Surpress Echo Bad Response on Port 1"));
  EXPECT_TRUE(screen.restored);
  // Both modems had AT&F before the first one refused ATE0, so both get +++ and ATZ. The second
  // never sees ATE0.
  EXPECT_EQ(modems.received(0, 4), (std::vector<std::string>{"AT&F", "ATE0", "+++", "ATZ"}));
  EXPECT_EQ(modems.received(1, 3), (std::vector<std::string>{"AT&F", "+++", "ATZ"}));
}

TEST(ModemPair, SecondNodeMissingTouchesNoModem)
{
  Modems modems({ModemScript{}});
  FakePairScreen screen;
  int ports[2] = {0, 5};
  // An empty path stands for a node that could not be made. The first modem's log must stay empty,
  // so both nodes have to exist before anything is sent.
  pair_test(
      ports, [&](int i) { return i == 0 ? modems.path(0) : std::string(); }, screen);
  EXPECT_TRUE(screen.shows("***** Create temp device failed for Port=6"));
  EXPECT_TRUE(modems.received(0).empty());
}

TEST(ModemPair, CandidatesOfTheModuleWithoutThePortUnderTest)
{
  adapt_info_t a{};
  // Bit p of vqm_conc marks the module at position p as modems, and nports_conc gives the ports of
  // each position. Port 2, counted from 0, is left out of 0 to 7, which the text shows counted
  // from 1 as two runs.
  a.vqm_conc[1] = 0x01; // a module of 8 vq modems
  a.nports_conc[1][0] = 8;
  std::vector<std::vector<int>> c = pair_candidates(a, 1, 2);
  EXPECT_EQ(c, (std::vector<std::vector<int>>{{0, 1, 3, 4, 5, 6, 7}}));
  EXPECT_EQ(candidate_text(c), "1 - 2, 4 - 8");
  // Modules at positions 1 and 3 of a concentrator: each its own runs.
  adapt_info_t b{};
  // Positions without modems still take up port numbers: module 1 starts at 8 and module 3 at 8 +
  // 4 + 8 = 20. Taking out port 8 leaves 9 to 11 and 20 to 23, shown as 10 - 12 and 21 - 24.
  b.vqm_conc[0] = 0x02 | 0x08;
  b.nports_conc[0][0] = 8;
  b.nports_conc[0][1] = 4;
  b.nports_conc[0][2] = 8;
  b.nports_conc[0][3] = 4;
  c = pair_candidates(b, 0, 8);
  EXPECT_EQ(candidate_text(c), "10 - 12, 21 - 24");
  // Three modules of 16 and the port under test elsewhere: 48 at most.
  adapt_info_t w{};
  // Bits 1 to 3 give ports 16 to 63. Port 0 lies in the module without modems, so nothing is taken
  // out, and neighbouring modules stay separate runs.
  w.vqm_conc[0] = 0x0E;
  for (int p = 0; p < 4; p++)
    w.nports_conc[0][p] = 16;
  c = pair_candidates(w, 0, 0);
  size_t n = 0;
  for (const auto &g : c)
    n += g.size();
  EXPECT_EQ(n, size_t(PAIR_CANDIDATES_MAX));
  EXPECT_EQ(candidate_text(c), "17 - 32, 33 - 48, 49 - 64");
  EXPECT_TRUE(pair_candidates(w, 16, 0).empty()); // outside the table
}

} // namespace
