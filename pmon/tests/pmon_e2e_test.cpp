/*
 * pmon end to end: the program in tmux against vkhost --boot with the default simulated
 * boards (a T1/E1, a BRI, a modem and an 8-port multiport serial board at bus position 3,
 * whose ports 1 and 2 are wired with --line as a loopback plug and a null-modem pair),
 * driven with keys and read from the pane. This process is also a client of the host: it
 * asks the driver what the identify screen must show and opens serial ports to change
 * what the channel screen must show.
 */
#include <vkdev/dev.h>
#include <vkdev/root_entries.h>

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/stropts.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "pmon_screen.h"
#include "stvelk.h"
#include "svr4_termios.h"

namespace pmontest {
namespace {

constexpr int kBoards = 4;
constexpr int kSerialBoard = 3;
constexpr const char kVersionLine[] = "Velk Sentrel  version 2.4.33";
constexpr const char kTooSmall[] = "pmon needs a terminal of at least 80 x 24";

/* Pane positions of the channel screen (its window at row 5, column 1). */
constexpr int kCellRow = 15;
enum Cell {
  TxD = 15,
  RxD = 20,
  RTS = 25,
  CTS = 30,
  DSR = 35,
  DCD = 40,
  DTR = 45,
  RI = 50,
  OFC = 54,
  IFC = 59
};

bool active(const std::vector<std::string> &r, Cell c)
{
  return at(r, kCellRow, c) == ' ' || at(r, kCellRow, c) == 'X';
}
bool inactive(const std::vector<std::string> &r, Cell c)
{
  return at(r, kCellRow, c) == '_';
}

bool has(const std::vector<std::string> &r, const std::string &needle)
{
  for (const std::string &line : r)
    if (line.find(needle) != std::string::npos)
      return true;
  return false;
}

std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PmonE2E : public ::testing::Test {
 protected:
  void boot(std::vector<std::string> extra = {})
  {
    std::vector<std::string> args = {"--boot",
                                     "--timescale",
                                     "10",
                                     "--line",
                                     std::to_string(kSerialBoard) + ":0=loopback",
                                     "--line",
                                     std::to_string(kSerialBoard) + ":1=null:2"};
    args.insert(args.end(), extra.begin(), extra.end());
    host_ = std::make_unique<hosttest::HostProcess>(
        args, std::vector<std::string>{VKDXB_PATH, VKASY_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
  }

  /* pmon on the booted host, without the legal notice unless told. */
  PmonScreen &start(std::vector<std::string> args = {"-m"}, PmonRun run = {})
  {
    run.velk_root = host_ ? host_->root() : run.velk_root;
    run.args = std::move(args);
    screen_ = std::make_unique<PmonScreen>(run);
    return *screen_;
  }

  /* From the identify screen into the channel screen of the serial board, port 1. */
  void open_serial_board()
  {
    PmonScreen &s = *screen_;
    ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
    s.keys({"k", "Enter"}); // k on the first row selects the last one
    ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));
  }

  /* Opens the cu node of serial port `port` (from 0) raw, without waiting for carrier. */
  int open_port(int port, uint32_t iflag = 0, uint32_t oflag = 0)
  {
    char name[32];
    std::snprintf(name, sizeof name, "/dev/vkrasd%02d,cu", port + 1);
    int fd = dev_open(name, O_RDWR | O_NONBLOCK | O_NDELAY);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    if (fd < 0)
      return fd;
    fds_.push_back(fd);
    svr4_termios_t t{};
    t.c_iflag = iflag;
    t.c_oflag = oflag;
    t.c_cflag = 15 | SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL; // 38400
    strioctl sio{SVR4_TCSETS, 0, int(sizeof t), reinterpret_cast<char *>(&t)};
    EXPECT_EQ(dev_ioctl(fd, I_STR, &sio), 0) << std::strerror(errno);
    return fd;
  }

  /* Leaves with q from the identify screen, a channel screen or the map of a
   * concentrator board's lines or modules, each q awaited until the screen above shows;
   * pmon's exit status. */
  int quit()
  {
    PmonScreen &s = *screen_;
    for (int i = 0; i < 3 && !s.exited(); i++) {
      s.keys({"q"});
      s.wait([&](const std::vector<std::string> &r) {
        return s.exited() || (!has(r, " Channel ") && (has(r, "#Ports") || has(r, "Adapt Line") ||
                                                       has(r, "Adapt QSL Line")));
      });
    }
    return s.wait_exit();
  }

  void TearDown() override
  {
    if (HasFailure() && screen_) {
      std::fprintf(stderr, "pane:\n%s\npmon stderr: %s\n", screen_->text().c_str(),
                   screen_->stderr_text().c_str());
    }
    screen_.reset();
    for (int fd : fds_)
      dev_close(fd);
    if (HasFailure() && host_)
      for (const std::string &l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
  }

  std::unique_ptr<hosttest::HostProcess> host_;
  std::unique_ptr<PmonScreen> screen_;
  std::vector<int> fds_;
};

/* The row of adapter i as the identify screen draws it, from the driver's answer. */
std::string identify_row(int i, const Bdinfo_t &di, const char *type)
{
  char cells[80];
  std::memset(cells, ' ', sizeof cells);
  auto put = [&](int col, const std::string &s) { std::memcpy(cells + col, s.data(), s.size()); };
  char buf[32];
  put(0, "|");
  put(77, "|");
  std::snprintf(buf, sizeof buf, "%d", i + 1);
  put(3, buf);
  put(5, type);
  put(33, "OK");
  std::snprintf(buf, sizeof buf, "%5X", di.ioport);
  put(41, buf);
  std::snprintf(buf, sizeof buf, "%5X", di.physaddr);
  put(51, buf);
  std::snprintf(buf, sizeof buf, "%3dK", int(di.physsize / 1024));
  put(63, buf);
  std::snprintf(buf, sizeof buf, "%3d", di.nports);
  put(71, buf);
  return std::string(cells, 78);
}

std::string centred_in(int width, const std::string &text)
{
  int col = width / 2 - (int(text.size()) + 1) / 2;
  std::string row(size_t(width), ' ');
  row.replace(size_t(col), text.size(), text);
  row.front() = row.back() = '|';
  return row;
}

TEST_F(PmonE2E, IdentifyListsTheFourAdaptersAndLeavesWithQ)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  std::vector<std::string> r = s.rows();
  EXPECT_TRUE(has(r, kVersionLine));
  const char *types[kBoards] = {"Torvane DV (PCI)", "Torvane DV (PCI)", "Zentrix DV (PCI)",
                                "Zentrix MJ (PCI)"};
  for (int i = 0; i < kBoards; i++) {
    std::string row = r[size_t(8 + i)];
    EXPECT_EQ(row.substr(6, std::strlen(types[i])), types[i]) << row;
    EXPECT_EQ(row.substr(34, 2), "OK") << row;
  }
  EXPECT_TRUE(has(r, "F1=Help      ESC=Quit      RETURN=Accept      Arrows=Move      ^P=Print"));
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(s.stderr_text(), "");
}

/* The older drivers' boards of the fixture come first, in driver order, then vkdxb's;
 * the KJ whose memory cannot be read keeps one fixed text over many passes (it was
 * grown by a blank on every pass), and the PZ's module probe goes through lmbd. */
TEST_F(PmonE2E, IdentifyListsBothGenerations)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("10Zentrix MJ (PCI)")); // the number runs into the type
  const char *types[] = {"Zentrix WJ(ISA) ",   "Zentrix NQ (PCI) ", "Zentrix JNQ (PCI) ",
                         "Zentrix KJ  (PCI) ", "Zentrix PZ (PCI) ", "Zentrix NQ (PCI) ",
                         "Torvane DV (PCI) ",  "Torvane DV (PCI) ", "Zentrix DV (PCI) ",
                         "Zentrix MJ (PCI) "};
  // Every key runs a pass over the drivers: ten moves, then a key that is refused.
  s.keys({"j", "j", "j", "j", "j", "j", "j", "j", "j", "j", "x"});
  ASSERT_TRUE(s.wait_for("Invalid key"));
  std::vector<std::string> r = s.rows();
  for (size_t i = 0; i < std::size(types); i++) {
    std::string row = r[8 + i];
    EXPECT_EQ(row.substr(6, std::strlen(types[i])), types[i]) << row;
    EXPECT_EQ(row.substr(34, 2), "OK") << row;
  }
  EXPECT_TRUE(has(r, "M=LoadModem")); // the PZ's M8vq module
  EXPECT_EQ(quit(), 0);
}

/* The NQ's map with its two lines, their states and links; S opens the host counters,
 * Z zeroes them; back to the map and the list. */
TEST_F(PmonE2E, ConcentratorMapAndHostStatusWithZ)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("2 Zentrix NQ (PCI)"));
  s.keys({"j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  std::vector<std::string> r = s.rows();
  EXPECT_TRUE(has(r, "Adapt to Node 1    Speed = 230K,  4-wire self clocked, Direct Connect"));
  EXPECT_TRUE(has(r, "Adapt to Node 1    Speed = 2400,  8-wire internal clock, Direct Connect"));
  EXPECT_TRUE(has(r, "Line 1 Config:"));
  EXPECT_TRUE(has(r, "[04]"));
  EXPECT_TRUE(has(r, "AC"));
  EXPECT_TRUE(has(r, "S=Status"));
  s.keys({"S"});
  ASSERT_TRUE(s.wait_for(" HOST STATUS "));
  ASSERT_TRUE(s.wait_for("        2         0         0         0        0        16"));
  EXPECT_TRUE(has(s.rows(), "Z=Zero Counters"));
  EXPECT_TRUE(
      has(s.rows(), "        1         0          0          0        0        0         0"));
  s.keys({"Z"});
  ASSERT_TRUE(s.wait_for("        0         0         0         0        0         0"));
  EXPECT_TRUE(
      has(s.rows(), "        0         0          0          0        0        0         0"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Line 1 Config:"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* Nine concentrators need 25 lines: on 24 the user is asked, and yes gives the condensed
 * map, one row per line. */
TEST_F(PmonE2E, NineConcentratorsOnTwentyFourLinesAreCondensed)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("6 Zentrix NQ (PCI)"));
  s.keys({"j", "j", "j", "j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Sorry, we need 25 lines to display the information"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Would you like to use a condensed mode? [Y/N]"));
  s.keys({"y"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  std::vector<std::string> r = s.rows();
  // Line 1's head on the window's first row (screen row 6), line 2's on row 5 + 2.
  EXPECT_NE(r[6].find("Adapt Line 1"), std::string::npos) << r[6];
  EXPECT_NE(r[12].find("Adapt Line 2"), std::string::npos) << r[12];
  EXPECT_NE(r[8].find("Node 1 to Node 2"), std::string::npos) << r[8];
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* The PZ's modules in a row; a module opens its ports in the channel screen, titled by
 * its module, with the module type beside the heading; k and j move between modules. */
TEST_F(PmonE2E, PzModulesAndTheirPorts)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("5 Zentrix PZ (PCI)"));
  s.keys({"j", "j", "j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  std::vector<std::string> r = s.rows();
  EXPECT_TRUE(has(r, "16vq"));
  EXPECT_TRUE(has(r, "M8vq"));
  EXPECT_TRUE(has(r, "M=LoadModem")); // the adapter carries vq modems
  s.keys({"Enter"});                  // nothing selected: refused
  ASSERT_TRUE(s.wait_for("Invalid key"));
  s.keys({"l", "Enter"});
  ASSERT_TRUE(s.wait_for("QSL - 1, Channel  1"));
  r = s.rows();
  EXPECT_EQ(r[10].substr(27, 19), "QSL - 1, Channel  1") << r[10];
  EXPECT_TRUE(has(r, "Adapter Config:"));
  EXPECT_TRUE(has(r, "Number of QSL Modules = 2"));
  EXPECT_EQ(r[14].substr(14, 57), "TxD  RxD  RTS  CTS  DSR  DCD  DTR  RI  OFC  IFC      16vq")
      << r[14];
  EXPECT_FALSE(r.back().find("N=Change Line") != std::string::npos);
  s.keys({"h"}); // the module's 16 ports, not the adapter's 12
  ASSERT_TRUE(s.wait_for("QSL - 1, Channel 16"));
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  EXPECT_TRUE(s.wait([](const std::vector<std::string> &p) {
    return p[14].substr(67, 4) == "M8vq" && p.back().find("M=LoadModem") != std::string::npos;
  }));
  s.keys({"h"}); // the M8vq module's 8 ports
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  8"));
  s.keys({"j"});
  ASSERT_TRUE(s.wait_for("QSL - 1, Channel  1"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* The WJ's ports through board memory: the plug brings the 128 bytes back, a stalled
 * port receives nothing within 5 s, a port that garbles fails the compare. */
TEST_F(PmonE2E, BoardMemoryLoopbackPassesStallsAndFails)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("1 Zentrix WJ(ISA)"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  1"));
  s.keys({"T", "x"}); // the x waits in the input for the key after the first pass
  ASSERT_TRUE(s.wait_for("Loop Back Test Passed."));
  ASSERT_TRUE(s.wait_for("Test Halted by the user"));
  EXPECT_TRUE(has(s.rows(), "Test number = 1, Channel number =  1"));
  s.keys({"Enter"});
  struct Case {
    const char *channel;
    const char *outcome;
  } cases[] = {{"Channel  2", "***** Loop Back Failure=0 Receiving 128 bytes."},
               {"Channel  3", "***** Loop Back Failure Verifying 128 Bytes."}};
  for (const Case &c : cases) {
    s.keys({"l"});
    ASSERT_TRUE(s.wait_for(std::string("Zentrix WJ(ISA) ") + c.channel));
    s.keys({"T"});
    ASSERT_TRUE(s.wait_for(c.outcome)) << c.channel;
    s.keys({"Enter"});
    ASSERT_TRUE(s.wait_for(std::string("Zentrix WJ(ISA) ") + c.channel));
  }
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* With -r, R clears the tbusy and xval bytes of the port's channel structure. */
TEST_F(PmonE2E, PortResetClearsTbusyAndXval)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m", "-r"});
  ASSERT_TRUE(s.wait_for("1 Zentrix WJ(ISA)"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  1"));
  s.keys({"h"}); // from port 1 to the last, port 8
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  8"));
  s.keys({"h", "h", "h", "h"});
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  4"));
  int fd = dev_open("/dev/lmaadl", O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  auto byte_at = [fd](uint32_t addr) {
    Rwreq_t rw{};
    rw.rw_req = RW_READ;
    rw.rw_addr = addr;
    rw.rw_size = 1;
    EXPECT_EQ(dev_ioctl(fd, VELK_KME, &rw), 0);
    return rw.rw_data[0];
  };
  EXPECT_EQ(byte_at(0x11CB), 1);
  EXPECT_EQ(byte_at(0x11D3), 1);
  s.keys({"R"});
  bool cleared = s.wait([&](const std::vector<std::string> &) {
    return byte_at(0x11CB) == 0 && byte_at(0x11D3) == 0;
  });
  EXPECT_TRUE(cleared);
  dev_close(fd);
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, DebugNotesOfEveryScreenAndTheDefaultSaveFile)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonRun run;
  run.private_tmp = true;
  PmonScreen &s = start({"-d", "-m"}, run);
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"C-p"});
  ASSERT_TRUE(s.wait_for("Screen saved to /tmp/pmonlog"));
  s.keys({"x", "k", "Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("successful = "));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Press ANY key to Continue"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));
  EXPECT_EQ(quit(), 0);
  EXPECT_NE(read_file(s.tmp() + "/pmonlog").find(kVersionLine), std::string::npos);
  std::string notes = read_file(s.tmp() + "/pmondebug");
  for (const char *note :
       {"\n***** TermDepSetup *****\nTERM = ",
        "Help String = F1=Help\nL/R/U/D Arrows = Arrows=Move\n",
        "***** Debug info from print_identify *****\n",
        "num_boards5 (/dev/VELKras/vkdxb_mgmt0): 4\n",
        "adapt_info[3].print_type: Zentrix MJ (PCI)\n", "VELK_GETBD bdtype = 470\n",
        "***** Debug info from ShowMsg *****\nError message: Screen saved to /tmp/pmonlog\n",
        "***** Debug info from get_dxb_chan 0 *****\n", "***** Debug GET_SERIAL_CONFIG *****\n",
        "ioctl(SET_SERIAL_CHANNEL_MODE (channel=0)\n***** set dxb loopback *****\nmode: 00000001\n",
        "***** get dxb loopback status *****\n", "***** dxb loopback test *****\n",
        "mode: 00000040\n"})
    EXPECT_NE(notes.find(note), std::string::npos) << note;
}

TEST_F(PmonE2E, AnAdapterWhoseFirmwareDoesNotRunCannotBeOpened)
{
  // Without the serial family's images the multiport serial board does not boot.
  char tmpl[] = "/tmp/pmon_firmwareXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string fw = tmpl;
  ASSERT_EQ(run_shell("cp " FIRMWARE_DIR "/vor2fep.bin " + fw, nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(boot({"--firmware", fw}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  std::vector<std::string> r = s.rows();
  EXPECT_EQ(r[11].find("NO FEP/OS"), 31u) << r[11];
  EXPECT_EQ(r[10].find("OK"), 34u) << r[10];
  s.keys({"k", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapter Failure."));
  EXPECT_FALSE(has(s.rows(), " Channel "));
  EXPECT_EQ(quit(), 0);
  run_shell("rm -rf " + fw, nullptr);
}

TEST_F(PmonE2E, LegalNoticeUntilAKeyThenTheList)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start({});
  ASSERT_TRUE(s.wait_for("Press ANY key to continue"));
  EXPECT_FALSE(has(s.rows(), "Zentrix MJ"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, JAndKMoveTheSelectionAndEnterOpensIt)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("RETURN=Accept"));
  s.keys({"j", "j", "Enter"}); // from the last row j wraps to the first, then the second
  ASSERT_TRUE(s.wait_for("Torvane DV (PCI) Channel  1"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("RETURN=Accept"));
  s.keys({"j", "Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix DV (PCI) Channel  1"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("RETURN=Accept"));
  s.keys({"z"});
  EXPECT_TRUE(s.wait_for("Invalid key"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, HelpPagesForwardAndBack)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"?"});
  ASSERT_TRUE(s.wait_for("PMON - Identify Adapters"));
  std::vector<std::string> r = s.rows();
  EXPECT_TRUE(has(r, "[/etc/velk/text/info/pmon_info1]"));
  EXPECT_TRUE(has(r, " PMON HELP "));
  EXPECT_TRUE(has(r, "ESC=Continue"));
  EXPECT_TRUE(has(r, "<Page Down>=Next Page"));
  EXPECT_FALSE(has(r, "another one.")); // line 21: on the second page
  s.keys({"N"});
  ASSERT_TRUE(s.wait_for("another one."));
  EXPECT_TRUE(has(s.rows(), "<Page Up>=Previous Page"));
  EXPECT_FALSE(has(s.rows(), "PMON - Identify Adapters"));
  s.keys({"P"});
  ASSERT_TRUE(s.wait_for("PMON - Identify Adapters"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("RETURN=Accept"));
  EXPECT_TRUE(has(s.rows(), "4 Zentrix MJ (PCI)"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, HelpTextOfSixteenLinesIsOnePageAnyKeyEnds)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  std::string text;
  for (int i = 1; i <= 16; i++)
    text += "help line " + std::to_string(i) + "\n";
  PmonRun run;
  run.texts = {{"pmon_info1", text}};
  PmonScreen &s = start({"-m"}, run);
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"?"});
  ASSERT_TRUE(s.wait_for("help line 16"));
  EXPECT_TRUE(has(s.rows(), "Press ANY key to continue."));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("RETURN=Accept"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, WithoutTheFirstHelpDirectoryTheSecondIsAskedAndItsMissingFileReported)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonRun run;
  run.help_dir = "";
  PmonScreen &s = start({"-m"}, run);
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"?"});
  ASSERT_TRUE(s.wait_for("Error: File: /etc/vkap/text/info/pmon_info1 does not exist"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) { return !has(r, "Error: File"); }));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, ScreenSaveFileComparedExactly)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonRun run;
  std::string save;
  {
    char tmpl[] = "/tmp/pmon_saveXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    save = std::string(tmpl) + "/screen";
  }
  // -l after -f names the file used.
  PmonScreen &t = start({"-m", "-f", "/tmp/never-written", "-l", save}, run);
  ASSERT_TRUE(t.wait_for("4 Zentrix MJ (PCI)"));
  t.keys({"C-p"});
  ASSERT_TRUE(t.wait_for("Screen saved to " + save));

  std::string expect;
  expect += "+" + std::string(78, '-') + "+\n";
  expect += centred_in(80, kVersionLine) + "\n";
  expect += centred_in(80, "Copyright Velkras Communications. All rights reserved.") + "\n";
  expect += "+" + std::string(78, '-') + "+\n";
  expect += "\n"; // the window starts on row 5: one empty line
  expect += " +" + std::string(76, '-') + "+\n";
  std::string heading =
      "|         Type                  State   I/O Addr   Mem Addr  Mem Size  #Ports";
  expect += " " + heading + std::string(78 - heading.size() - 1, ' ') + "|\n";
  expect += " |" + std::string(76, '-') + "|\n";
  const char *types[kBoards] = {"Torvane DV (PCI)", "Torvane DV (PCI)", "Zentrix DV (PCI)",
                                "Zentrix MJ (PCI)"};
  int fd = dev_open("/dev/VELKras/vkdxb_mgmt0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kBoards; i++) {
    Bdinfo_t di{};
    di.bdnum = uint32_t(i);
    ASSERT_EQ(dev_ioctl(fd, VELK_GETBD, &di), 0);
    expect += " " + identify_row(i, di, types[i]) + "\n";
  }
  dev_close(fd);
  for (int row = 7; row < 17; row++)
    expect += " |" + std::string(76, ' ') + "|\n";
  expect += " +" + std::string(76, '-') + "+\n\n\n";
  EXPECT_EQ(read_file(save), expect);

  // A second save to the file asks first: Q leaves it as it is, A appends.
  t.keys({"x"});
  ASSERT_TRUE(t.wait([](const std::vector<std::string> &r) { return !has(r, "Screen saved"); }));
  t.keys({"C-p"});
  ASSERT_TRUE(t.wait_for("'O' = Overwrite File"));
  t.keys({"Q"});
  ASSERT_TRUE(t.wait([](const std::vector<std::string> &r) { return !has(r, "Overwrite"); }));
  EXPECT_EQ(read_file(save), expect);
  t.keys({"C-p"});
  ASSERT_TRUE(t.wait_for("'A' = Append To File"));
  t.keys({"a"});
  ASSERT_TRUE(t.wait_for("Screen saved to " + save));
  EXPECT_EQ(read_file(save), expect + expect);
  t.keys({"x"});
  EXPECT_EQ(quit(), 0);
  std::remove(save.c_str());
  rmdir(save.substr(0, save.rfind('/')).c_str());
}

TEST_F(PmonE2E, MessageLongerThanTheScreenIsCutToIt)
{
  // Regression: a message box wider than the terminal was never shown (its window could
  // not be made) and the key it waits for went to the screen below.
  ASSERT_NO_FATAL_FAILURE(boot());
  char tmpl[] = "/tmp/pmon_longXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = std::string(tmpl) + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string save = dir + "/" + std::string(100, 's');
  PmonScreen &s = start({"-m", "-f", save});
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"C-p"});
  std::string message = "Screen saved to " + save;
  ASSERT_TRUE(s.wait_for(message.substr(0, 72)));
  EXPECT_TRUE(has(s.rows(), "Press ANY key to continue"));
  EXPECT_FALSE(read_file(save).empty());
  s.keys({"x"});
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) { return !has(r, "Screen saved"); }));
  EXPECT_EQ(quit(), 0);
  std::remove(save.c_str());
  rmdir(dir.c_str());
  rmdir(tmpl);
}

TEST_F(PmonE2E, ChannelCellsFollowTheLine)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  s.keys({"l"}); // port 2: the null-modem cable to port 3
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  2"));
  auto all_off = [](const std::vector<std::string> &r) {
    for (Cell c : {TxD, RxD, RTS, CTS, DSR, DCD, DTR, RI, OFC, IFC})
      if (!inactive(r, c))
        return false;
    return has(r, "Control Modes 0:"); // closed: no speed
  };
  ASSERT_TRUE(s.wait(all_off));

  // Port 2 opened: its own DTR and RTS rise; the far end is not open, so no CTS, DSR or
  // DCD, and the output is held for CTS.
  open_port(1);
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) {
    return active(r, RTS) && active(r, DTR) && inactive(r, CTS) && inactive(r, DSR) &&
           inactive(r, DCD) && active(r, OFC) && has(r, "Control Modes 38400:8 Char Bits");
  }));
  // The far end opened: its DTR and RTS arrive as DSR, DCD and CTS.
  open_port(2);
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) {
    return active(r, RTS) && active(r, DTR) && active(r, CTS) && active(r, DSR) && active(r, DCD) &&
           inactive(r, OFC) && inactive(r, RI);
  }));
  // Left from port 1 wraps to the last port.
  s.keys({"h", "h"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  8"));
  s.keys({"l"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, DataCellsWhileDataFlows)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  int fd = open_port(0); // the loopback plug
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) {
    return active(r, CTS) && active(r, DCD) && inactive(r, TxD) && inactive(r, RxD);
  }));
  std::vector<uint8_t> data(64, 'd'), in(4096);
  bool flowing = s.wait([&](const std::vector<std::string> &r) {
    dev_write(fd, data.data(), data.size());
    while (dev_read(fd, in.data(), in.size()) > 0) {
    }
    return at(r, kCellRow, TxD) == 'X' && at(r, kCellRow, RxD) == 'X';
  });
  EXPECT_TRUE(flowing);
  // Data stopped: the next refreshes show no movement.
  ASSERT_TRUE(s.wait([&](const std::vector<std::string> &r) {
    while (dev_read(fd, in.data(), in.size()) > 0) {
    }
    return inactive(r, TxD) && inactive(r, RxD);
  }));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, ModeRowsShowThePortsFlagsWithinTheWindow)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  open_port(0, 0x1400 /* IXON, IXOFF */, 0xFFFF /* every output flag */);
  const std::string out = ":OLCUC:ONLCR:OCRNL:ONOCR:ONLRET:OFILL:OFDEL:NLDLY:CR3:TAB3:BS1:VT1:FF1:";
  ASSERT_TRUE(s.wait([&](const std::vector<std::string> &r) {
    return r.size() > 21 && r[20].substr(2, 14) == " Output Modes " &&
           r[20].substr(16, 62) == out.substr(0, 62);
  }));
  std::vector<std::string> r = s.rows();
  EXPECT_EQ(r[19].substr(2, 26), "  Input Modes :IXON:IXOFF:") << r[19];
  EXPECT_EQ(r[21].substr(2, 32), "Control Modes 38400:8 Char Bits:") << r[21];
  // Regression: the output row ran past the window's border and into the next row.
  EXPECT_EQ(at(r, 20, 78), at(r, 19, 78));
  EXPECT_EQ(at(r, 21, 1), at(r, 19, 1));
  EXPECT_EQ(quit(), 0);
}

/* The good count of the loopback screen, -1 when it is not shown. */
int good_count(const std::vector<std::string> &r, int *failed = nullptr)
{
  for (const std::string &line : r) {
    size_t at = line.find("successful = ");
    int good, fail, chan;
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "successful = %d, failed = %d, Channel number = %d", &good,
                    &fail, &chan) == 3) {
      if (failed != nullptr)
        *failed = fail;
      return good;
    }
  }
  return -1;
}

TEST_F(PmonE2E, LoopbackTestCountsGoodFramesThroughThePlug)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Loop Back Test"));
  ASSERT_TRUE(s.wait_for("Channel number =  1"));
  int first = -1;
  ASSERT_TRUE(s.wait([&](const std::vector<std::string> &r) {
    first = good_count(r);
    return first > 0;
  }));
  int failed = -1;
  ASSERT_TRUE(
      s.wait([&](const std::vector<std::string> &r) { return good_count(r, &failed) > first; }));
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(has(s.rows(), "Press ANY key to Halt the test"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Test Halted by the user"));
  ASSERT_TRUE(s.wait_for("Press ANY key to Continue"));
  s.keys({"-"}); // "-" keeps the wait
  s.keys({"y"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));

  // Port 2 has a cable to another port, no loop: its rounds fail.
  s.keys({"l", "T"});
  ASSERT_TRUE(s.wait_for("Channel number =  2"));
  ASSERT_TRUE(s.wait([&](const std::vector<std::string> &r) {
    int fail = 0;
    return good_count(r, &fail) == 0 && fail > 0;
  }));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Press ANY key to Continue"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  2"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonE2E, LoopbackNotSupportedOnOtherAdapters)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Torvane DV (PCI) Channel  1"));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Loopback tests are not supported on this adapter type."));
  EXPECT_TRUE(has(s.rows(), "Press ANY key to return to the main menu."));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Torvane DV (PCI) Channel  1"));
  s.keys({"R"}); // no -r
  EXPECT_TRUE(s.wait_for("Invalid key"));
  EXPECT_EQ(quit(), 0);
}

/* A terminal shorter than 24 lines gets one line saying so instead of screens that run
 * over their borders; grown to 80 x 24 it shows the screen in full, hint row included. */
TEST_F(PmonE2E, ShorterTerminalGetsOneLineUntilItGrows)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonRun run;
  run.rows = 20;
  PmonScreen &s = start({"-m"}, run);
  ASSERT_TRUE(s.wait_for(kTooSmall));
  EXPECT_FALSE(has(s.rows(), "Velk Sentrel"));
  s.resize(80, 24);
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  EXPECT_TRUE(has(s.rows(), kVersionLine));
  EXPECT_NE(s.rows()[23].find("RETURN=Accept"), std::string::npos) << s.text();
  s.keys({"k", "Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  1"));
  EXPECT_EQ(quit(), 0);
}

/* Shrunk below 80 x 24 the channel screen gives way to the one line (keys typed then do
 * nothing); back at 80 x 24 the screen is whole again, border to border, without ^L. */
TEST_F(PmonE2E, ResizedBelowTheLayoutAndBackTheScreenIsRedrawnInFull)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  ASSERT_TRUE(s.wait_for("T=LoopBack"));
  std::vector<std::string> whole = s.rows();
  struct Size {
    int cols, rows;
  } sizes[] = {{70, 20}, {79, 24}, {80, 23}};
  for (const Size &z : sizes) {
    s.resize(z.cols, z.rows);
    ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) {
      return r.size() >= 1 && r[0].rfind(kTooSmall, 0) == 0 && !has(r, "Velk Sentrel");
    })) << z.cols
        << "x" << z.rows;
    s.keys({"l"}); // not taken: the screen is not shown
    s.resize(80, 24);
    EXPECT_TRUE(s.wait([&](const std::vector<std::string> &r) { return r == whole; }))
        << z.cols << "x" << z.rows << "\n"
        << s.text();
  }
  // Larger: the background and the header grow with the terminal and the hint line goes
  // to its bottom row; back at 80 x 24 the screen is as it was.
  s.resize(100, 30);
  EXPECT_TRUE(s.wait([&](const std::vector<std::string> &r) {
    return r.size() == 30 && r[29].find("T=LoopBack") != std::string::npos &&
           r[1].find("Velk Sentrel") == 36 && r[6] == whole[6] + std::string(20, 'a');
  })) << s.text();
  s.resize(80, 24);
  EXPECT_TRUE(s.wait([&](const std::vector<std::string> &r) { return r == whole; })) << s.text();
  EXPECT_EQ(quit(), 0);
}

/* Every pass of the identify screen starts the concentrator screens at the line head: a
 * module chosen on the PZ does not carry over to the NQ's map, nor line 2 of the NQ's map
 * to the PZ's modules. */
TEST_F(PmonE2E, EveryIdentifyPassStartsTheConcentratorScreensAfresh)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("5 Zentrix PZ (PCI)"));
  s.keys({"j", "j", "j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  s.keys({"l", "l", "q"}); // the second module, then back to the list
  ASSERT_TRUE(s.wait_for("#Ports"));
  s.keys({"k", "k", "k", "Enter"}); // the NQ of row 2
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"Enter"}); // the line head is selected: its configuration
  ASSERT_TRUE(s.wait_for("  Adapter Configuration  "));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"j", "q"}); // line 2, then back to the list
  ASSERT_TRUE(s.wait_for("#Ports"));
  s.keys({"j", "j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  s.keys({"l", "l", "Enter"}); // the modem module of line 1
  ASSERT_TRUE(s.wait_for("T=LoopBack"));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Available lines on QSL 2: Ports 2 - 8"));
  s.keys({"Escape"});
  ASSERT_TRUE(s.wait_for("T=LoopBack"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* A JNQ's configuration holds a code the parser does not know: the note goes to the
 * debug file and to standard error (a file here), never over the screen. */
TEST_F(PmonE2E, UnknownConfigurationCodeIsNotedOffTheScreen)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", JUNK_FIXTURE}));
  PmonRun run;
  run.private_tmp = true;
  PmonScreen &s = start({"-d", "-m"}, run);
  ASSERT_TRUE(s.wait_for("1 Zentrix JNQ (PCI)"));
  s.keys({"x"}); // a pass after the first
  ASSERT_TRUE(s.wait_for("Invalid key"));
  EXPECT_FALSE(has(s.rows(), "unknown junk here"));
  EXPECT_EQ(quit(), 0);
  const std::string note = "unknown junk here: 77\n";
  EXPECT_NE(read_file(s.tmp() + "/pmondebug").find(note), std::string::npos);
  EXPECT_NE(s.stderr_text().find(note), std::string::npos) << s.stderr_text();
}

/* One key from the adapter list towards a screen, and a text that shows it arrived. */
struct Step {
  const char *key, *shows;
};

/* Takes the steps from the adapter list; `what` names the case in a failure. */
void walk(PmonScreen &s, const std::vector<Step> &steps, const char *what)
{
  for (const Step &step : steps) {
    s.keys({step.key});
    ASSERT_TRUE(s.wait_for(step.shows)) << what << " " << step.key;
  }
}

/* Leaves, one q at a time, the screens the steps went through, back to the list. */
void back_to_list(PmonScreen &s, const std::vector<Step> &steps, const char *what)
{
  for (size_t i = 0; i < steps.size() && !has(s.rows(), "#Ports"); i++) {
    s.keys({"q"});
    s.wait([&](const std::vector<std::string> &r) {
      return has(r, "#Ports") || !has(r, steps.back().shows);
    });
  }
  ASSERT_TRUE(s.wait_for("#Ports")) << what;
}

/* ? on each screen of the older boards shows that screen's own help text. */
TEST_F(PmonE2E, HelpTextOfEachScreenOfTheOlderBoards)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", HELP_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("2 Zentrix PZ (PCI)"));
  struct Case {
    const char *text;
    std::vector<Step> steps; // from the list, the NQ of row 1 selected
    const char *heading;
  } cases[] = {
      {"pmon_info2", {{"Enter", "Adapt Line 2"}}, "PMON - Concentrator Map"},
      {"pmon_info3",
       {{"Enter", "Adapt Line 2"}, {"Enter", "  Adapter Configuration  "}},
       "PMON - Adapter Configuration"},
      {"pmon_info7", {{"Enter", "Adapt Line 2"}, {"S", " HOST STATUS "}}, "PMON - Host Status"},
      {"pmon_info5",
       {{"Enter", "Adapt Line 2"}, {"l", "Adapt Line 2"}, {"Enter", "T=LoopBack"}},
       "PMON - Channel Status, Input/Output Pins"},
      {"pmon_info6",
       {{"j", "2 Zentrix PZ (PCI)"}, {"Enter", "Adapt QSL Line"}},
       "PMON - Expansion Modules"},
  };
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(walk(s, c.steps, c.text));
    s.keys({"?"});
    ASSERT_TRUE(s.wait_for(c.heading)) << c.text;
    EXPECT_TRUE(has(s.rows(), std::string("[/etc/velk/text/info/") + c.text + "]")) << c.text;
    EXPECT_FALSE(has(s.rows(), "does not exist")) << c.text;
    s.keys({"q"});
    ASSERT_TRUE(s.wait_for(c.steps.back().shows)) << c.text;
    ASSERT_NO_FATAL_FAILURE(back_to_list(s, c.steps, c.text));
  }
  EXPECT_EQ(quit(), 0);
}

/* ^L repaints the whole terminal on screens that wait for keys each in their own way: the
 * concentrator map between its half-second looks at the adapter, the configuration text
 * without a time-out, the host counters between their two-second looks, and a help text of
 * two pages in its own key loop. What was written to the terminal behind pmon's back is
 * gone, and the screen is exactly as it was. */
TEST_F(PmonE2E, CtrlLRepaintsWhatWasWrittenBehindPmonsBack)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", HELP_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("2 Zentrix PZ (PCI)"));
  struct Case {
    const char *screen;
    std::vector<Step> steps; // from the list, the NQ of row 1 selected
  } cases[] = {
      {"concentrator map", {{"Enter", "Adapt Line 2"}}},
      {"configuration", {{"Enter", "Adapt Line 2"}, {"Enter", "  Adapter Configuration  "}}},
      {"host status", {{"Enter", "Adapt Line 2"}, {"S", " HOST STATUS "}}},
      {"help text", {{"Enter", "Adapt Line 2"}, {"?", "PMON - Concentrator Map"}}},
  };
  const std::string junk = "written behind pmon's back";
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(walk(s, c.steps, c.screen));
    std::vector<std::string> before = s.rows();
    s.spoil("\033[H\033[2J\033[12;20H" + junk);
    ASSERT_TRUE(s.wait([&](const std::vector<std::string> &r) {
      return has(r, junk) && !has(r, c.steps.back().shows);
    })) << c.screen;
    s.keys({"C-l"});
    EXPECT_TRUE(s.wait([&](const std::vector<std::string> &r) { return r == before; }))
        << c.screen << "\n"
        << s.text();
    ASSERT_NO_FATAL_FAILURE(back_to_list(s, c.steps, c.screen));
  }
  EXPECT_EQ(quit(), 0);
}

/* The board-memory test's second pass finds the port still holding the first pass's data
 * and says so until a key: the key wait after the timed wait of the first pass waits. */
TEST_F(PmonE2E, BoardMemoryTestShowsTheBusyPortOfItsSecondPass)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("1 Zentrix WJ(ISA)"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  1"));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Test number = 2, Channel number =  1"));
  ASSERT_TRUE(s.wait_for("***** Port is Busy  :RX"));
  EXPECT_TRUE(has(s.rows(), "Press ANY key to Continue"));
  // l ends the key wait; had the wait not waited, it would move to port 2. x then marks
  // that both keys were taken.
  s.keys({"l", "x"});
  ASSERT_TRUE(s.wait_for("Invalid key"));
  EXPECT_TRUE(has(s.rows(), "Zentrix WJ(ISA) Channel  1")) << s.text();
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* Whether the terminal settings `stty` (stty -a) have the flag `flag` ("isig", "-isig"). */
bool stty_has(const std::string &stty, const std::string &flag)
{
  std::istringstream words(stty);
  for (std::string w; words >> w;)
    if (w == flag)
      return true;
  return false;
}

/* ^\, ^C and ^Z are plain keys on every screen: none raises a signal. */
TEST_F(PmonE2E, NoKeyRaisesASignal)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix MJ (PCI)"));
  EXPECT_TRUE(stty_has(s.stty(), "-isig")) << s.stty();
  for (const char *key : {"C-\\", "C-c", "C-z"}) {
    s.keys({key});
    ASSERT_TRUE(s.wait_for("Invalid key")) << key;
    ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) { return !has(r, "Invalid key"); }));
    EXPECT_FALSE(s.exited()) << key;
  }
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  EXPECT_TRUE(stty_has(s.stty(), "-isig")) << s.stty();
  s.keys({"C-\\"});
  ASSERT_TRUE(s.wait_for("Invalid key"));
  EXPECT_EQ(quit(), 0);
}

/* A terminal the shell can use again: echo, line editing and signal keys back, the
 * alternate screen left. */
void expect_terminal_restored(PmonScreen &s)
{
  std::string t = s.stty();
  for (const char *flag : {"isig", "icanon", "echo"})
    EXPECT_TRUE(stty_has(t, flag)) << flag << " in " << t;
  EXPECT_TRUE(s.wait([&](const std::vector<std::string> &) { return !s.alternate_screen(); }));
}

struct SignalCase {
  const char *name;
  int sig;
};

class PmonSignal : public PmonE2E, public ::testing::WithParamInterface<SignalCase> {};

/* SIGTERM, SIGHUP or SIGQUIT sent to pmon: the terminal is restored and pmon ends with
 * 128 + the signal's number. */
TEST_P(PmonSignal, RestoresTheTerminalAndEnds)
{
  ASSERT_NO_FATAL_FAILURE(boot());
  PmonRun run;
  run.hold_pane = true;
  PmonScreen &s = start({"-m"}, run);
  ASSERT_NO_FATAL_FAILURE(open_serial_board());
  ASSERT_TRUE(s.signal(GetParam().sig));
  EXPECT_EQ(s.wait_exit(), 128 + GetParam().sig);
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Signals, PmonSignal,
                         ::testing::Values(SignalCase{"term", SIGTERM}, SignalCase{"hup", SIGHUP},
                                           SignalCase{"quit", SIGQUIT}),
                         [](const auto &p) { return std::string(p.param.name); });

/* ---- the channel screen of the older boards (fixture channel_screens.fix: a WJ, an NQ
 * with concentrators of 16 and 4 ports on line 1 and one of 4 on line 2, a JNQ with one
 * concentrator of 16 + 8 + 4 ports, an NQ of ten concentrators; then the four vkdxb
 * adapters) ---- */

/* Pane positions of the channel screen's title (row, and the column of the concentrator
 * boards' form), heading with its state cell, wheels, message and control-modes rows. */
constexpr int kTitleRow = 10, kLineTitleCol = 22, kHeadingRow = 14, kStateCol = 68;
constexpr int kTxWheelRow = 7, kRxWheelRow = 8, kWheelCol = 75;
constexpr int kMessageRow = 20, kControlRow = 21;

/* The control-modes row begins with `flags` (the speed first). */
bool control_modes(const std::vector<std::string> &r, const std::string &flags)
{
  std::string want = "Control Modes " + flags;
  return r.size() > size_t(kControlRow) && r[kControlRow].compare(2, want.size(), want) == 0;
}

bool hint_has(const std::vector<std::string> &r, const std::string &item)
{
  return !r.empty() && r.back().find(item) != std::string::npos;
}

/* Each port of the WJ shows the speed and the flow cells of its own channel structure,
 * also after a vkdxb port at 38400 with its output held was on the screen. */
TEST_F(PmonE2E, OlderBoardSpeedAndFlowCellsFromTheirOwnChannel)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", CHANNEL_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("8 Zentrix MJ (PCI)"));
  s.keys({"k", "Enter", "l"});
  ASSERT_TRUE(s.wait_for("Zentrix MJ (PCI) Channel  2"));
  open_port(1); // open alone: 38400, the output held for CTS
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) {
    return active(r, OFC) && control_modes(r, "38400:");
  }));
  s.keys({"q"});
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &r) { return !has(r, " Channel "); }));
  s.keys({"j", "Enter"});
  ASSERT_TRUE(s.wait_for("Zentrix WJ(ISA) Channel  1"));
  struct Case {
    const char *modes;
    bool ofc, ifc;
  } cases[] = {
      {": 9600 Baud:8 Char Bits:1 Stop Bits:No Parity:", true, true},
      {": 57.6 K Baud:8 Char Bits:1 Stop Bits:No Parity:Fast Baud:", true, false},
      {": 0 Baud:7 Char Bits:1 Stop Bits:No Parity:Fast Baud:", false, true},
      {": 19.2 K Baud:8 Char Bits:1 Stop Bits:No Parity:", true, false},
      {": 38.4 K Baud:8 Char Bits:1 Stop Bits:No Parity:", false, true},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    char title[40];
    std::snprintf(title, sizeof title, "Zentrix WJ(ISA) Channel %2zu", i + 1);
    bool shown = s.wait([&](const std::vector<std::string> &r) {
      return has(r, title) && control_modes(r, c.modes) && active(r, OFC) == c.ofc &&
             inactive(r, OFC) == !c.ofc && active(r, IFC) == c.ifc && inactive(r, IFC) == !c.ifc;
    });
    EXPECT_TRUE(shown) << title;
    s.keys({"l"});
  }
  EXPECT_EQ(quit(), 0);
}

/* The concentrator map shows each line's states from that line's bytes: line 1's are
 * up, the concentrator of line 2 is down. */
TEST_F(PmonE2E, ConcentratorMapShowsTheDownConcentratorOfLineTwo)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", CHANNEL_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("2 Zentrix NQ (PCI)"));
  s.keys({"j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  std::vector<std::string> r = s.rows();
  // Line 1's chain on pane row 7, line 2's on row 14; cells from column 22, 7 apart.
  EXPECT_EQ(r[7].substr(22, 2), "AC") << r[7];
  EXPECT_EQ(r[7].substr(29, 2), "AC") << r[7];
  EXPECT_EQ(r[14].substr(22, 2), "DN") << r[14];
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* The NQ's channel screen: the line and concentrator title with its state cell, the
 * adapter's lines, the wheels of the host counters, ports wrapping at the concentrator's
 * own count, k and j between the concentrators of a line, N to the other line. */
TEST_F(PmonE2E, NqChannelScreenByLineAndConcentrator)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", CHANNEL_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("2 Zentrix NQ (PCI)"));
  s.keys({"j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"l", "Enter"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  std::vector<std::string> r = s.rows();
  EXPECT_EQ(r[kTitleRow].substr(kLineTitleCol, 34), "Line 1, Concentrator 1, Channel  1");
  EXPECT_TRUE(has(r, "Adapter Config:"));
  EXPECT_TRUE(has(r, "Line 1 - 2"));
  EXPECT_TRUE(has(r, "Line 2 - 1"));
  EXPECT_EQ(r[kHeadingRow].substr(14, 57),
            "TxD  RxD  RTS  CTS  DSR  DCD  DTR  RI  OFC  IFC      (AC)");
  EXPECT_TRUE(control_modes(r, ": 9600 Baud:8 Char Bits:1 Stop Bits:No Parity:"));
  EXPECT_TRUE(hint_has(r, "N=Change Line"));
  EXPECT_FALSE(hint_has(r, "M=LoadModem"));

  // Each wheel turns one step when its counter grows (the host's transmit counter at
  // 0x0D44, the first receive counter at 0x0D4C of the NQ, lmbd board 0).
  int fd = dev_open("/dev/lmbddl", O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string wheel = "|/-\\";
  for (auto [row, addr] : {std::pair{kTxWheelRow, 0x0D44u}, std::pair{kRxWheelRow, 0x0D4Cu}}) {
    char before = at(s.rows(), row, kWheelCol);
    ASSERT_NE(wheel.find(before), std::string::npos) << s.text();
    char next = wheel[(wheel.find(before) + 1) % wheel.size()];
    Rwreq_t rw{};
    rw.rw_req = RW_WRITE;
    rw.rw_addr = addr;
    rw.rw_size = 1;
    rw.rw_data[0] = 5;
    ASSERT_EQ(dev_ioctl(fd, VELK_KME, &rw), 0) << std::strerror(errno);
    EXPECT_TRUE(s.wait([&](const std::vector<std::string> &p) {
      return at(p, row, kWheelCol) == next;
    })) << row;
  }
  dev_close(fd);

  s.keys({"l"}); // port 2 has hwflags 0x20
  ASSERT_TRUE(s.wait_for("TxD  RxD  INP       IP1  IP2  OP   IP3 OFC  IFC      (AC)"));
  s.keys({"h", "h"}); // the first concentrator has 16 ports
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel 16"));
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 2, Channel  1"));
  s.keys({"h"}); // the second has 4
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 2, Channel  4"));
  s.keys({"l"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 2, Channel  1"));
  s.keys({"k"}); // after the line's last concentrator its first
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  s.keys({"j"}); // and back from the first to the last
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 2, Channel  1"));

  // N from the second concentrator: line 2 has only one. Its port reads its own channel.
  s.keys({"N"});
  ASSERT_TRUE(s.wait_for("Line 2, Concentrator 1, Channel  1"));
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &p) {
    return p[kHeadingRow].substr(kStateCol - 1, 4) == "(DN)" &&
           control_modes(p, ": 75 Baud:8 Char Bits:1 Stop Bits:No Parity:Fast Baud:");
  }));
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for("No more on line 2"));
  EXPECT_EQ(s.rows()[kMessageRow].find("No more on line 2"), 56u);
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &p) { return !has(p, "No more on line"); }));
  EXPECT_TRUE(has(s.rows(), "Line 2, Concentrator 1, Channel  1"));

  // Port 10 of line 1 goes to the last port of line 2's first module, port 4.
  s.keys({"N"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  s.keys({"h", "h", "h", "h", "h", "h", "h"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel 10"));
  s.keys({"N"});
  ASSERT_TRUE(s.wait_for("Line 2, Concentrator 1, Channel  4"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Line 1 Config:"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* From concentrator 10 to concentrator 1 the title gets shorter: nothing of the longer
 * one stays behind it. */
TEST_F(PmonE2E, ShorterTitleLeavesNothingOfTheLongerOne)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", CHANNEL_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("4 Zentrix NQ (PCI)"));
  s.keys({"j", "j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Sorry, we need 26 lines to display the information"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Would you like to use a condensed mode? [Y/N]"));
  s.keys({"y"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"l", "Enter"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  s.keys({"j"}); // from the first to the last, the tenth
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 10, Channel  1"));
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  std::vector<std::string> r = s.rows();
  EXPECT_EQ(r[kTitleRow].substr(kLineTitleCol, 36), "Line 1, Concentrator 1, Channel  1  ")
      << r[kTitleRow];
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* The JNQ's concentrator of 16 + 8 + 4 ports reaches port 28; its last module's ports
 * 25 to 28 are vq modems: M=LoadModem and the modem test on T. A line of one
 * concentrator has no other to move to. */
TEST_F(PmonE2E, JnqConcentratorOfTwentyEightPortsWithItsModemModule)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", CHANNEL_FIXTURE}));
  PmonScreen &s = start();
  ASSERT_TRUE(s.wait_for("3 Zentrix JNQ (PCI)"));
  s.keys({"j", "j", "Enter"});
  ASSERT_TRUE(s.wait_for("Adapt Line 2"));
  s.keys({"l", "Enter"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &p) {
    return control_modes(p, ": 2400 Baud:8 Char Bits:1 Stop Bits:No Parity:Fast Baud:") &&
           has(p, "Line 1 - 1") && has(p, "Line 2 - 0");
  }));
  EXPECT_FALSE(hint_has(s.rows(), "M=LoadModem"));
  s.keys({"k"});
  ASSERT_TRUE(s.wait_for("No more on line 1"));
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &p) { return !has(p, "No more on line"); }));
  s.keys({"N"}); // no line 2: the line stays
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));

  s.keys({"h"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel 28"));
  ASSERT_TRUE(s.wait([](const std::vector<std::string> &p) { return hint_has(p, "M=LoadModem"); }));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Available lines on QSL 1: Ports 25 - 27"));
  EXPECT_TRUE(has(s.rows(), "First line is: QSL 1, Port 28"));
  s.keys({"Escape"});
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel 28"));
  struct Case {
    const char *key, *title;
    bool modem;
  } cases[] = {
      {"h", "Channel 27", true},  {"h", "Channel 26", true}, {"h", "Channel 25", true},
      {"h", "Channel 24", false}, {"l", "Channel 25", true},
  };
  for (const Case &c : cases) {
    s.keys({c.key});
    std::string title = std::string("Line 1, Concentrator 1, ") + c.title;
    EXPECT_TRUE(s.wait([&](const std::vector<std::string> &p) {
      return has(p, title) && hint_has(p, "M=LoadModem") == c.modem;
    })) << c.title;
  }
  s.keys({"l", "l", "l", "l"}); // 26, 27, 28, and round to 1
  ASSERT_TRUE(s.wait_for("Line 1, Concentrator 1, Channel  1"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Line 1 Config:"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

/* ---- the vq modems of the PZ's M8vq module (fixture: channels 16 to 23, ports 1 to 8:
 * ports 1 and 2 at revision 01.05, port 3 at 02.00, port 4 silent on its version, port 5
 * a 1633 chipset) ---- */

/* A run with the modinfo stand-in, a private /tmp and the modem directory holding the
 * loader and `images` of the fixtures. */
PmonRun modem_run(const std::vector<std::string> &images)
{
  PmonRun run;
  run.private_tmp = true;
  run.modinfo = MODINFO_PROGRAM;
  run.etc_dirs = {"velk/vq_modem"};
  std::vector<std::string> files = images;
  files.push_back("flashrom.loader");
  for (const std::string &f : files)
    run.etc_files["velk/vq_modem/" + f] = read_file(VQ_MODEM_FIXTURES "/" + f);
  return run;
}

/* The names in `dir` that begin with `prefix`. */
std::vector<std::string> entries(const std::string &dir, const std::string &prefix)
{
  std::vector<std::string> out;
  std::string list;
  run_shell("ls -a " + dir, &list);
  std::istringstream in(list);
  for (std::string n; std::getline(in, n);)
    if (n.rfind(prefix, 0) == 0)
      out.push_back(n);
  return out;
}

class PmonModemE2E : public PmonE2E {
 protected:
  /* From the identify screen into the PZ's module screen, the M8vq module selected. */
  void open_module()
  {
    PmonScreen &s = *screen_;
    ASSERT_TRUE(s.wait_for("5 Zentrix PZ (PCI)"));
    s.keys({"j", "j", "j", "j", "Enter"});
    ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
    s.keys({"l", "l"});
    ASSERT_TRUE(s.wait_for("M=LoadModem"));
  }
  /* On into the channel screen of `port` (from 1) of the module. */
  void open_port(int port)
  {
    PmonScreen &s = *screen_;
    ASSERT_NO_FATAL_FAILURE(open_module());
    s.keys({"Enter"});
    ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
    for (int p = 1; p < port; p++)
      s.keys({"l"});
    char title[48];
    std::snprintf(title, sizeof title, "QSL - 2, Channel %2d", port);
    ASSERT_TRUE(s.wait_for(title));
  }
  /* M, past the help text, to the image list. */
  void open_loader(const std::string &title)
  {
    PmonScreen &s = *screen_;
    s.keys({"M"});
    ASSERT_TRUE(s.wait_for("PMON - vq Modem Flash ROM Load"));
    EXPECT_TRUE(has(s.rows(), title));
    s.keys({"q"});
    ASSERT_TRUE(s.wait_for(" Select Flash ROM File for Load "));
  }
  /* Through the countdown of `port` with Enter. */
  void load_now(int port)
  {
    char ready[64];
    std::snprintf(ready, sizeof ready, " Ready To Load Adapter 5, Conc 2, Port %d ", port);
    ASSERT_TRUE(screen_->wait_for(ready));
    EXPECT_TRUE(has(screen_->rows(), "Load will begin in"));
    screen_->keys({"Enter"});
  }
  std::string report() { return read_file(screen_->etc("velk/text/info/vq_result")); }
};

/* A newer image goes into one port; the report says so, and the temporary node and its
 * directory are gone. An invalid file is listed but cannot be chosen. */
TEST_F(PmonModemE2E, NewerImageIsLoadedIntoThePort)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({"1634ae_0106.flrom", "short.flrom"}));
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2, Port 1 vq/Modem Flash ROM Load "));
  EXPECT_TRUE(has(s.rows(), "1634ae_0106.flrom, Rev. 01.06"));
  EXPECT_TRUE(has(s.rows(), "short.flrom, Rev. Invalid"));
  s.keys({"j", "Enter"}); // j finds no other valid file
  ASSERT_NO_FATAL_FAILURE(load_now(1));
  ASSERT_TRUE(s.wait_for("Flash ROM: Send New Flash ROM to Modem"));
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  EXPECT_TRUE(has(s.rows(), "Flash ROM Load Successful on Adpt=5, Conc=2, Port 1"));
  EXPECT_EQ(report(), "Flash ROM Load Successful on Adpt=5, Conc=2, Port 1\n");
  EXPECT_EQ(entries(s.tmp(), "velk_fltmp"), std::vector<std::string>{});
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  EXPECT_EQ(quit(), 0);
}

/* An image of the modem's own revision is asked about and Esc skips the port; on a modem
 * of a later revision Enter loads it anyway. */
TEST_F(PmonModemE2E, SameOrOlderImageIsAskedAbout)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({"1634ae_0105.flrom"}));
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2, Port 1 vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(load_now(1));
  ASSERT_TRUE(s.wait_for("File version of Flash ROM is the same as Modem version"));
  EXPECT_TRUE(has(s.rows(), "ESC=Don't Load This Modem"));
  s.keys({"Escape"});
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  EXPECT_EQ(report(), "Flash ROM Load for Adpt=5, Conc=2, Port=1, cancelled\n");
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  s.keys({"l", "l"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  3"));
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2, Port 3 vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(load_now(3));
  ASSERT_TRUE(s.wait_for("File version of Flash ROM is less recent than Modem version"));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  EXPECT_EQ(report(), "Flash ROM Load Successful on Adpt=5, Conc=2, Port 3\n");
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  3"));
  EXPECT_EQ(quit(), 0);
}

/* The module's ports one after another from the module screen: loaded, skipped, timed
 * out on the version, refused for the chipset, each reported, the run going on, until a
 * cancel in a countdown stops it. */
TEST_F(PmonModemE2E, ModuleRunGoesOnAfterEachPortUntilACancel)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({"1634ae_0106.flrom"}));
  ASSERT_NO_FATAL_FAILURE(open_module());
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2 vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  for (int port = 1; port <= 5; port++) {
    ASSERT_NO_FATAL_FAILURE(load_now(port)) << port;
    if (port == 3) {
      ASSERT_TRUE(s.wait_for("File version of Flash ROM is less recent than Modem version"));
      s.keys({"q"});
    }
  }
  ASSERT_TRUE(s.wait_for(" Ready To Load Adapter 5, Conc 2, Port 6 "));
  s.keys({"Escape"});
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  EXPECT_EQ(report(),
            "Flash ROM Load Successful on Adpt=5, Conc=2, Port 1\n"
            "Flash ROM Load Successful on Adpt=5, Conc=2, Port 2\n"
            "Flash ROM Load for Adpt=5, Conc=2, Port=3, cancelled\n"
            "Get Modem Version Timeout on Adpt=5, Conc=2, Port 4\n"
            "1634ae_0106.flrom invalid for 1633 Modem on Adpt=5, Conc=2, Port 5\n"
            "Flash ROM Load Canceled Prior to doing Adpt=5, Conc=2, Port=6\n");
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("Adapt QSL Line"));
  EXPECT_EQ(entries(s.tmp(), "velk_fltmp"), std::vector<std::string>{});
  s.keys({"q"});
  EXPECT_EQ(quit(), 0);
}

/* Esc in the first countdown of the system-wide run: the report holds only that line. */
TEST_F(PmonModemE2E, SystemWideRunCancelledAtItsFirstPort)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({"1634ae_0106.flrom"}));
  ASSERT_TRUE(s.wait_for("M=LoadModem"));
  ASSERT_NO_FATAL_FAILURE(open_loader(" System Wide vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Load will begin in"));
  s.keys({"Escape"});
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  std::string r = report();
  EXPECT_EQ(r.rfind("Flash ROM Load Canceled Prior to doing Adpt=", 0), 0u) << r;
  EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 1) << r;
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("#Ports"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(PmonModemE2E, NoImageFileInTheModemDirectory)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({}));
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  s.keys({"M"});
  ASSERT_TRUE(s.wait_for("PMON - vq Modem Flash ROM Load"));
  s.keys({"q"});
  ASSERT_TRUE(s.wait_for("No Flash ROM files in /etc/velk/vq_modem/"));
  EXPECT_TRUE(has(s.rows(), "Hit Any Key To Continue"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  EXPECT_EQ(quit(), 0);
}

/* A report file that cannot be made (a directory stands in its place) is reported, and
 * no port is loaded without it. */
TEST_F(PmonModemE2E, ReportFileThatCannotBeCreatedIsReported)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonRun run = modem_run({"1634ae_0106.flrom"});
  run.etc_dirs.push_back("velk/text/info/vq_result");
  PmonScreen &s = start({"-m"}, run);
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  s.keys({"M"});
  ASSERT_TRUE(s.wait_for("Cannot create the report file /etc/velk/text/info/vq_result"));
  EXPECT_TRUE(has(s.rows(), "No modem is loaded without its report."));
  EXPECT_FALSE(has(s.rows(), "1634ae_0106.flrom, Rev."));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  EXPECT_EQ(entries(s.tmp(), "velk_fltmp"), std::vector<std::string>{});
  EXPECT_EQ(quit(), 0);
}

/* Port 1 with port 2: the choice refuses the port under test, the modems dial, the data
 * go across both ways until a key, and both modems are restored; the nodes are gone. */
TEST_F(PmonModemE2E, ModemPairTestPassesBothWays)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({}));
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Available lines on QSL 2: Ports 2 - 8"));
  EXPECT_TRUE(has(s.rows(), "First line is: QSL 2, Port 1"));
  EXPECT_TRUE(has(s.rows(), "2 - 8 = Second Channel"));
  s.keys({"1", "Enter"});
  ASSERT_TRUE(s.wait_for("Invalid Port"));
  s.keys({"2", "Enter"});
  ASSERT_TRUE(s.wait_for("Test number = 2, Send Port = 2, Receive Port = 1"));
  s.keys({"x"});
  ASSERT_TRUE(s.wait_for("Test Halted by the user"));
  ASSERT_TRUE(s.wait_for("Loop Back: Restore user's defaults on 2"));
  EXPECT_TRUE(has(s.rows(), "Loop Back: Put modem on 1 in command mode"));
  ASSERT_TRUE(s.wait_for("Press ANY key to Continue"));
  EXPECT_EQ(entries(s.tmp(), "velk_lbtmp"), std::vector<std::string>{});
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for("QSL - 2, Channel  1"));
  EXPECT_EQ(quit(), 0);
}

/* A load that begins when its countdown runs out: its report waits for a key like any
 * other (it closed at once, taking the time-out of the countdown for a key). */
TEST_F(PmonModemE2E, ReportOfALoadBegunByTheCountdownWaitsForAKey)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonScreen &s = start({"-m"}, modem_run({"1634ae_0106.flrom"}));
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2, Port 1 vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for(" Ready To Load Adapter 5, Conc 2, Port 1 "));
  ASSERT_TRUE(s.wait_for("Flash ROM: Opening Port")); // no key: the countdown ran out
  ASSERT_TRUE(s.wait_for(" vq/Modem Load Report "));
  EXPECT_TRUE(has(s.rows(), "Flash ROM Load Successful on Adpt=5, Conc=2, Port 1"));
  // l ends the report; had it closed unseen, l would move to port 2. x marks that both
  // keys were taken.
  s.keys({"l", "x"});
  ASSERT_TRUE(s.wait_for("Invalid key"));
  EXPECT_TRUE(has(s.rows(), "Channel  1")) << s.text();
  EXPECT_FALSE(has(s.rows(), "Channel  2")) << s.text();
  EXPECT_EQ(report(), "Flash ROM Load Successful on Adpt=5, Conc=2, Port 1\n");
}

/* What modem `port` (from 1) of the PZ's M8vq module answers to "AT": opened by the test
 * through the host's device-number link. Its stored settings (ATZ) echo the command. */
std::string modem_answer(const std::string &root, int port)
{
  std::string majors = read_file(root + "/etc/name_to_major");
  size_t at = majors.find("lmbd ");
  if (at == std::string::npos)
    return "no lmbd major";
  unsigned major = unsigned(std::atoi(majors.c_str() + at + 5));
  constexpr unsigned kPzBoard = 3, kFirstChannel = 16; // lmbd's fourth board, module 2
  std::string link =
      root + "/" +
      vkdev::device_number_entry(major, lmbd_minor(kPzBoard, kFirstChannel + unsigned(port) - 1));
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0)
    return "no port " + link;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 10;
  tcsetattr(fd, TCSANOW, &t);
  std::string answer;
  if (write(fd, "AT\r", 3) == 3) {
    char c;
    for (int silent = 0; silent < 5 && answer.find("OK\r\n") == std::string::npos;) {
      ssize_t n = read(fd, &c, 1);
      if (n == 1)
        answer += c;
      else
        silent++;
    }
  }
  close(fd);
  return answer;
}

/* SIGTERM while the pair test sends data: both modems are put back in command mode and
 * given their stored settings, the temporary nodes are removed, the terminal is restored
 * and pmon ends with 143. */
TEST_F(PmonModemE2E, SignalDuringThePairTestRestoresTheModems)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonRun run = modem_run({});
  run.hold_pane = true;
  PmonScreen &s = start({"-m"}, run);
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  s.keys({"T"});
  ASSERT_TRUE(s.wait_for("Available lines on QSL 2: Ports 2 - 8"));
  s.keys({"2", "Enter"});
  ASSERT_TRUE(s.wait_for("Test number = 2, Send Port = 2, Receive Port = 1"));
  EXPECT_EQ(entries(s.tmp(), "velk_lbtmp").size(), 2u);
  ASSERT_TRUE(s.signal(SIGTERM));
  EXPECT_EQ(s.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(entries(s.tmp(), "velk_lbtmp"), std::vector<std::string>{});
  expect_terminal_restored(s);
  for (int port : {1, 2}) {
    std::string answer = modem_answer(host_->root(), port);
    EXPECT_EQ(answer.rfind("AT\r", 0), 0u) << port << ": " << answer;
    EXPECT_NE(answer.find("OK\r\n"), std::string::npos) << port << ": " << answer;
  }
}

/* SIGHUP while the loader asks whether to load an image of the modem's own revision: the
 * port's temporary node is removed and pmon ends with 129. */
TEST_F(PmonModemE2E, SignalDuringALoadRemovesItsNode)
{
  ASSERT_NO_FATAL_FAILURE(boot({"--legacy", LEGACY_FIXTURE}));
  PmonRun run = modem_run({"1634ae_0105.flrom"});
  run.hold_pane = true;
  PmonScreen &s = start({"-m"}, run);
  ASSERT_NO_FATAL_FAILURE(open_port(1));
  ASSERT_NO_FATAL_FAILURE(open_loader(" Adapter 5, Conc 2, Port 1 vq/Modem Flash ROM Load "));
  s.keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(load_now(1));
  ASSERT_TRUE(s.wait_for("File version of Flash ROM is the same as Modem version"));
  EXPECT_EQ(entries(s.tmp(), "velk_fltmp").size(), 1u);
  ASSERT_TRUE(s.signal(SIGHUP));
  EXPECT_EQ(s.wait_exit(), 128 + SIGHUP);
  EXPECT_EQ(entries(s.tmp(), "velk_fltmp"), std::vector<std::string>{});
  expect_terminal_restored(s);
}

/* ---- without a host ---- */

TEST(PmonNoHost, NoDriverNodeShowsTheErrorPanelThenMinusFour)
{
  char tmpl[] = "/tmp/pmon_emptyXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  PmonRun run;
  run.velk_root = tmpl;
  run.args = {"-m"};
  PmonScreen s(run);
  ASSERT_TRUE(s.wait_for("Download Device Error"));
  EXPECT_TRUE(s.wait_for("Cannot open the download device."));
  s.keys({"x"});
  EXPECT_EQ(s.wait_exit(), 256 - 4);
  rmdir(tmpl);
}

TEST(PmonNoHost, ADriverWithoutAdaptersEndsWithMinusTwo)
{
  PmonRun run;
  run.args = {"-m"};
  run.empty_dev = true;
  run.dev_nulls = {"lmaadl"}; // opens, but answers no board count
  PmonScreen s(run);
  EXPECT_EQ(s.wait_exit(), 256 - 2);
  EXPECT_EQ(s.stderr_text(), "The drivers installed DO NOT suppport PMON.\n");
}

/* ---- before the screen ---- */

TEST(PmonCommandLine, OnlyTheSuperUserRunsIt)
{
  std::string out;
  int status = run_shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " PMON_PROGRAM " </dev/null 2>&1", &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "You must be a super-user to execute " PMON_PROGRAM "!\n");
}

struct CommandCase {
  const char *name;
  const char *args;
  int status;
  const char *out;   // standard output and error together
  const char *debug; // what /tmp/pmondebug then holds
};

const std::string kTooLong(256, 'f');

const CommandCase kCommands[] = {
    {"unknown_option", "-x", 1, "  usage: pmon -f logfile \n", ""},
    {"unknown_then_debug", "-x -d", 1, "  usage: pmon -f logfile \n", ""},
    {"debug_then_unknown", "-d -x", 1, "  usage: pmon -f logfile \n",
     "pmon - exiting abnomally #3\n"},
    {"value_missing", "-f", 1, "  usage: pmon -f logfile \n", ""},
};

class PmonCommand : public ::testing::TestWithParam<CommandCase> {};

/* With a /tmp of its own, so the debug file is the test's. */
int run_isolated(const std::string &setup, const std::string &args, std::string *out)
{
  return run_with_private_tmp(setup + " " PMON_PROGRAM " " + args +
                                  " </dev/null 2>&1; s=$?; echo; echo debug:; cat /tmp/pmondebug "
                                  "/tmp/target 2>/dev/null; exit $s",
                              out);
}

TEST_P(PmonCommand, StatusAndMessages)
{
  const CommandCase &c = GetParam();
  std::string out;
  EXPECT_EQ(run_isolated("true;", c.args, &out), c.status);
  EXPECT_EQ(out, std::string(c.out) + "\ndebug:\n" + c.debug);
}

INSTANTIATE_TEST_SUITE_P(Table, PmonCommand, ::testing::ValuesIn(kCommands),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(PmonCommandLine, ScreenSaveNameLongerThanKeptIsRefused)
{
  std::string out;
  EXPECT_EQ(run_isolated("true;", "-f " + kTooLong, &out), 1);
  EXPECT_EQ(out, "pmon: screen-save file name longer than 255 characters: " + kTooLong +
                     "\n  usage: pmon -f logfile \n\ndebug:\n");
}

TEST(PmonCommandLine, DebugFileThroughASymbolicLinkIsNotOpened)
{
  std::string out;
  EXPECT_EQ(
      run_isolated("echo keep >/tmp/target && ln -s /tmp/target /tmp/pmondebug &&", "-d -x", &out),
      1);
  EXPECT_EQ(out,
            "pmon: debug file /tmp/pmondebug not used: it is a symbolic link\n"
            "  usage: pmon -f logfile \n\ndebug:\nkeep\nkeep\n");
}

} // namespace
} // namespace pmontest
