/*
 * chantrace end to end: vkhost --boot with the default simulated boards (0 an
 * E1 board with two lines, 1 a BRI board, 2 a modem board, 3 a multiport
 * serial board) in a temporary root, the program run against it with its
 * output in files.  Each trace kind is switched on and its events shown
 * until the test has seen what it waits for (with a bound), then the program
 * is killed, as it runs until it is.  A second host spoils every 8th event of
 * its boards' traces for the LOST lines and the malformed frames.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware_traffic.h"
#include "host_process.h"
#include "trace_records.h"

namespace {

using namespace chantrace_test;
using namespace std::chrono_literals;

// A file that does not exist reads as empty text, so wait_until can poll before the program has
// made its file.
std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* chantrace with `args`, its standard output and error in files of `dir`. */
class chantrace_process {
 public:
  // Forks and runs the program, with prefix, if given, as the command that starts it. execv
  // searches no directories, so the first word must be the path of the file to run.
  chantrace_process(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &prefix = {})
      : out_(dir + "/stdout"), err_(dir + "/stderr")
  {
    unlink(out_.c_str()); /* nothing of an earlier run is read for this one */
    unlink(err_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      std::vector<std::string> all = prefix;
      all.push_back(CHANTRACE_PROGRAM);
      all.insert(all.end(), args.begin(), args.end());
      // Pointers into the strings of all, taken once it is complete: a later insertion could move
      // the strings and leave argv dangling.
      std::vector<char *> argv;
      for (std::string &a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves out the exit handlers and the stdio buffers
      // copied from the test process, whose output could otherwise appear twice.
      _exit(127);
    }
  }
  ~chantrace_process()
  {
    // Ends a program that a failed assertion left running. A status_ of 0 or more means it has
    // been waited for, and its process id may by then belong to another process.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      hosttest::wait_exit(pid_);
    }
  }
  /* Waits for the program to end by itself: its exit status, or -1. */
  int exit_status()
  {
    // An end by a signal gives -1 too, so a crash cannot pass for an exit status.
    int ws = hosttest::wait_exit(pid_);
    status_ = ws >= 0 && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return status_;
  }
  /* Whether `check` holds for the file `path` within the bound (polled). */
  bool wait_until(const std::string &path, const std::function<bool(const std::string &)> &check)
  {
    auto end = std::chrono::steady_clock::now() + hosttest::kBound;
    while (std::chrono::steady_clock::now() < end) {
      if (check(read_file(path)))
        return true;
      int ws;
      // The program has ended by itself. Its file is read once more, as the text waited for may
      // have been written between the last read and the end.
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        return check(read_file(path));
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  /* Kills the program, which runs until it is killed; true when the kill ended it. */
  bool kill_it()
  {
    kill(pid_, SIGTERM);
    int ws = hosttest::wait_exit(pid_);
    status_ = 0;
    // False also when the program had already ended in another way, so the tests that assert this
    // check that it was still running.
    return ws >= 0 && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  const std::string &out_path() const { return out_; }
  const std::string &err_path() const { return err_; }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Occurrences that do not overlap: the search goes on after the whole needle, so "aa" is found
// once in "aaa". The needle must not be empty, or the position would never advance.
std::size_t count_of(const std::string &text, const std::string &needle)
{
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
    n++;
  return n;
}

/* A booted host with the default boards, and a scratch directory for the program's files. */
class BootedHost : public ::testing::Test {
 protected:
  // A failed assertion in boot returns from boot only; the macro makes it end SetUp as well.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot({})); }
  void boot(const std::vector<std::string> &extra)
  {
    std::vector<std::string> args = {"--boot", "--timescale", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    host_ = std::make_unique<hosttest::HostProcess>(args, std::vector<std::string>{VKDXB_PATH});
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->wait_for("vkhost: boot pass done"));
    char dir[] = "/tmp/chantrace-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override
  {
    if (HasFailure() && host_ != nullptr)
      for (const std::string &l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
    // dir_ is still empty when boot failed before making the directory, and then there is nothing
    // to remove.
    if (!dir_.empty())
      std::system(("rm -rf " + dir_).c_str());
  }

  std::unique_ptr<hosttest::HostProcess> host_;
  std::string dir_;
};

TEST_F(BootedHost, DChannelCallsOfThePrimaryRateLineDecoded)
{
  std::string file = dir_ + "/trace.txt";
  chantrace_process p(dir_, {"-D", "-b", "0", "-p", "2", "-o", file});
  // Waiting for the second RELEASE COMPLETE leaves time for the second call, whose O00002 SETUP is
  // looked for below.
  ASSERT_TRUE(p.wait_until(file, [](const std::string &t) {
    return count_of(t, "RELEASE COMPLETE") >= 2;
  })) << p.err();
  ASSERT_TRUE(p.kill_it());
  std::string t = read_file(file);
  // rfind from position 0 can only match at the start, so this asks that the file begins with the
  // heading.
  EXPECT_EQ(t.rfind("SEQ TIME        B LN  MOD S  ADDRESS  FTYP P NS  NR  CRV    MESSAGE\n", 0),
            0u);
  EXPECT_NE(t.find(" 0 002 DCH RX 00-000-R SABE 1         \n"), std::string::npos) << t;
  for (const char *line : {"DCH RX 00-000-R UA   1         \n",
                           "O00001 SETUP\n",
                           "D00001 CALL PROCEEDING\n",
                           "D00001 ALERTING\n",
                           "D00001 CONNECT\n",
                           "O00001 CONNECT ACKNOWLEDGE\n",
                           "O00001 STATUS ENQUIRY\n",
                           "D00001 STATUS\n",
                           "O00001 DISCONNECT\n",
                           "D00001 RELEASE\n",
                           "O00001 RELEASE COMPLETE\n",
                           "RNR  0     ",
                           "000E 18 03 CHANNEL ID      : EXCLUSIVE, B-1\n",
                           "CAUSE           : (16) NORMAL CALL CLEARING\n",
                           "CAUSE           : (30) RESPONSE TO STATUS ENQUIRY\n",
                           "CALL STATE      : ACTIVE\n",
                           "DISPLAY         : Call from 5559000\n",
                           "CALLED NUMBER   : 5550101\n",
                           "NON-LOCK SHIFT  : TO CODESET 6\n",
                           "O00002 SETUP\n",
                           "CHANNEL ID      : EXCLUSIVE, B-2\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_EQ(t.find("**LOST"), std::string::npos);
  EXPECT_EQ(p.err(), "");
}

TEST_F(BootedHost, DChannelOfTheBasicRateLineAssignsItsTei)
{
  // No kind of trace and no file are named: the D-channel trace comes all the same, on standard
  // output.
  chantrace_process p(dir_, {"-b", "1", "-p", "3"});
  ASSERT_TRUE(p.wait_until(p.out_path(), [](const std::string &t) {
    return t.find("SETUP") != std::string::npos;
  })) << p.err();
  ASSERT_TRUE(p.kill_it());
  std::string t = p.out();
  // The request with reference 04659 and A:127 is answered under the same reference with A:067,
  // and the SABE bears the assigned number in its address 00-067. The ID_CRQ and ID_CRS lines name
  // 067 as well.
  for (const char *line : {" 0 003 DCH RX 63-127-R UI   0                ID_REQ R:04659 A:127\n",
                           " 0 003 DCH RX 63-127-C UI   0                ID_ASN R:04659 A:067\n",
                           "DCH RX 00-067-R SABE 1         \n",
                           "DCH RX 63-127-C UI   0                ID_CRQ R:00000 A:067\n",
                           "ID_CRS R:04659 A:067\n", "CHANNEL ID      : EXCLUSIVE, B1\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line << t;
}

TEST_F(BootedHost, RawFileReadBackRecordByRecord)
{
  std::string raw = dir_ + "/trace.raw";
  chantrace_process p(dir_, {"-D", "-b", "0", "-p", "1", "-R", raw});
  const std::size_t want = 40;
  // Standard error carries a running count of records, each number ended by a carriage return.
  // With one on both sides, 40 is not taken from the end of 140.
  ASSERT_TRUE(p.wait_until(p.err_path(), [&](const std::string &t) {
    return t.find("\r" + std::to_string(want) + "\r") != std::string::npos;
  })) << p.err();
  ASSERT_TRUE(p.kill_it());
  EXPECT_EQ(p.out(), ""); /* D-channel events go only to the raw file */
  EXPECT_EQ(p.err().rfind("1\r2\r3\r", 0), 0u);

  std::string file = read_file(raw);
  ASSERT_GE(file.size(), TRC_FILE_HEADER_LEN);
  const auto *b = reinterpret_cast<const std::uint8_t *>(file.data());
  EXPECT_EQ(file.compare(0, 28, "Velk Intl Binary Trace File "), 0);
  EXPECT_EQ(file.substr(36, 1), " ");
  // The length is given because the text ends in a zero byte, at which a plain literal would be
  // cut off.
  EXPECT_EQ(file.substr(45, 3), std::string("\n\x1a\0", 3));
  EXPECT_EQ(trc_get16(b + 48), 256);
  EXPECT_EQ(trc_get16(b + 50), 4);
  std::size_t at = TRC_FILE_HEADER_LEN, records = 0;
  while (at < file.size()) {
    SCOPED_TRACE(records);
    // The fixed part must lie within the file before its fields are read; the next assertion does
    // the same for the whole length the record claims.
    ASSERT_LE(at + TRC_DCH_FRAME + TRC_TRAILER_LEN, file.size());
    std::uint32_t total = trc_get32(b + at);
    ASSERT_LE(at + total, file.size());
    // The length stands at both ends of a record, in its first and its last four bytes.
    EXPECT_EQ(trc_get32(b + at + total - 4), total);
    EXPECT_EQ(trc_get16(b + at + TRC_REC_TYPE), TRC_REC_DCHAN);
    std::uint16_t seq = trc_get16(b + at + TRC_REC_SEQUENCE);
    EXPECT_EQ(seq, records + 1);
    /* the firmware's frame of that step, made again at the record's time of day */
    double now =
        b[at + TRC_REC_HOURS] * 3600.0 + b[at + TRC_REC_MINUTES] * 60.0 + b[at + TRC_REC_SECONDS];
    bytes frame(b + at + TRC_DCH_FRAME,
                b + at + TRC_DCH_FRAME + trc_get32(b + at + TRC_DCH_LENGTH));
    // The firmware's steps count from 0 and the sequence numbers from 1, so record 1 holds step 0.
    EXPECT_EQ(frame, firmware_data(0x1D, 0x51, DCHAN_RXTX_DATA, 1, seq - 1u, now));
    EXPECT_EQ(b[at + TRC_DCH_DIRECTION], 1);
    EXPECT_EQ(b[at + TRC_REC_PORT], 1);
    at += total;
    records++;
  }
  EXPECT_GE(records, want);
}

/* A raw file whose header cannot be written (a full disk: 40 bytes may be written) ends
 * the run; a file the program made for it is removed, one that was there is kept. */
TEST_F(BootedHost, RawFileWithoutRoomForItsHeader)
{
  const std::string made = dir_ + "/new.raw", there = dir_ + "/old.raw";
  std::ofstream(there).put('x');
  for (const std::string &raw : {made, there}) {
    SCOPED_TRACE(raw);
    // Declared outside the block so that the program outlives it: the child takes the limit over
    // at the fork, and the end of the block lifts it for the test process. Standard error is a
    // file under the same limit, and the 30 bytes of the expected message fit in its 40.
    std::unique_ptr<chantrace_process> p;
    {
      hosttest::FileSizeLimit full(40);
      p = std::make_unique<chantrace_process>(dir_, std::vector<std::string>{"-D", "-R", raw});
    }
    EXPECT_EQ(p->exit_status(), 1);
    EXPECT_EQ(p->err(), "fwrite header: File too large\n");
    EXPECT_EQ(p->out(), "");
    EXPECT_EQ(access(raw.c_str(), F_OK) == 0, raw == there);
  }
}

TEST_F(BootedHost, DisplayModesOfBChannelAndSerialData)
{
  struct mode_case {
    std::vector<std::string> args;
    std::string wait_for;
    std::vector<std::string> shown;
  };
  // Without a mode option the bytes come as hex. With -T no time stamp is printed, so the
  // direction character directly follows the line feed. In the -s case 73686f77 20706f72 7420340d
  // is "show port 4" and a carriage return, which shows as a dot.
  const mode_case cases[] = {
      {{"-B", "-b", "1", "-c", "2"},
       "< 7e ff 03 00 21 20 21",
       {" 7e ff 03 00 21 a0 a1 a2", "< 7e ff 03 00 21 20 21"}},
      {{"-B", "-b", "1", "-c", "2", "-t", "-T"}, "\n> 7e", {"\n> 7e ff 03 00 21 20 21"}},
      {{"-S", "-b", "3", "-c", "1", "-a"},
       "up, 3 blocks",
       {"< show port 1.", "< ..port 1: up, 2 blocks..> "}},
      /* the trace of the case before may still be on: its block count goes on */
      {{"-S", "-b", "3", "-c", "1", "-e", "-T"},
       " blocks\\r\\n> show port 1\\r\\r\\nport 1: up, ",
       {"\n< show port 1\\r\\r\\nport 1: up, ", " blocks\\r\\n> show port 1\\r\\r\\nport 1: up, "}},
      {{"-S", "-b", "2", "-c", "0", "-f"},
       "CPS;",
       {"AT+FRM=96\\r", "\\r\\nCONNECT\\r\\n", " CPS; 160 chars in ",
        "< \\x10\\x03\\r\\nOK\\r\\n"}},
      {{"-S", "-b", "3", "-c", "4", "-r", "-s"},
       "3: RX",
       {"1: RX : 0000:", "73686f77 20706f72 7420340d", "show port 4."}},
  };
  for (const mode_case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    chantrace_process p(dir_, c.args);
    ASSERT_TRUE(
        p.wait_until(p.out_path(),
                     [&](const std::string &t) { return t.find(c.wait_for) != std::string::npos; }))
        << p.out() << p.err();
    ASSERT_TRUE(p.kill_it());
    for (const std::string &s : c.shown)
      EXPECT_NE(p.out().find(s), std::string::npos) << s << "\n" << p.out();
    EXPECT_EQ(p.err(), "");
  }
}

TEST_F(BootedHost, ExitStatuses)
{
  // err_starts is compared with the start of standard error only, which leaves open the usage
  // text's remaining lines and the system's reason after "Cannot open device".
  struct exit_case {
    std::vector<std::string> args;
    int status;
    std::string err_starts;
  };
  const std::string usage = "Usage: " CHANTRACE_PROGRAM "\n\t-S\t\tTrace serial\n";
  // The accepted ranges follow the board named by -b: board 0 has D-channel ports 1 - 2, so 3 is
  // the first value refused, as 8 is for channels 0 - 7. The names of 200 characters are one over
  // the limit of 199.
  const exit_case cases[] = {
      {{"-m"}, 0, usage},
      {{"-F"}, 0, usage},
      {{"-b"}, 0, ""},
      {{"-B", "-b", "2"}, 1, "B-Channel tracing valid only for ISDN adapters\n" + usage},
      {{"-D", "-b", "3"}, 1, "D-Channel tracing valid only for ISDN adapters\n" + usage},
      {{"-D", "-b", "0", "-p", "3"}, 1, "D-Channel port must be 1 - 2 for this adapter\n" + usage},
      {{"-B", "-b", "1", "-c", "8"}, 1, "B-channel must be 0 - 7 for this adapter\n" + usage},
      {{"-S", "-b", "2", "-c", "8"}, 1, "Serial channel must be 0 - 7 for this adapter\n" + usage},
      {{"-b", "7"}, 1, "Cannot open device /dev/VELKras/vkdxb_mgmt7: "},
      {{"-b", "x"}, 1, "Bad number for -b: x\n" + usage},
      {{"-o", std::string(200, 'o')}, 1, "File name of -o longer than 199 characters: "},
      {{"-R", std::string(200, 'r')}, 1, "File name of -R longer than 199 characters: "},
      {{"-o", "/nonexistent/out"},
       1,
       "Cannot open /nonexistent/out for output: No such file or directory\n"},
      {{"-R", "/nonexistent/raw"},
       1,
       "Can not open /nonexistent/raw for output: No such file or directory\n"},
      /* the driver's table has no one-way D-channel traces: the adapter never sees them */
      {{"-D", "-t"}, 1, "\nCommand has been executed with error.\nError code is BAD_COMMAND\n\n"},
  };
  for (const exit_case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    chantrace_process p(dir_, c.args);
    EXPECT_EQ(p.exit_status(), c.status);
    EXPECT_EQ(p.err().rfind(c.err_starts, 0), 0u) << p.err();
    EXPECT_EQ(p.out(), "");
  }
  // setpriv drops to user 65534 and then executes chantrace in the same process, so the exit
  // status waited for is chantrace's. Changing the user needs a test run as root.
  chantrace_process user(dir_, {"-D"},
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(user.exit_status(), 1);
  EXPECT_EQ(user.err(), "\nYou must be the super-user to execute this program!\n\n");
}

class SpoiltTraces : public BootedHost {
 protected:
  // Replaces the base SetUp rather than extending it, so only one host is booted, with faults on
  // boards 0 and 3.
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(boot({"--trace-faults", "0", "--trace-faults", "3"}));
  }
};

TEST_F(SpoiltTraces, LostNumbersAndMalformedFramesAreShownAndTheTraceGoesOn)
{
  chantrace_process p(dir_, {"-b", "0", "-p", "1"});
  ASSERT_TRUE(
      p.wait_until(p.out_path(), [](const std::string &t) { return count_of(t, "**LOST") >= 3; }))
      << p.out() << p.err();
  ASSERT_TRUE(p.kill_it());
  std::string t = p.out();
  // The hint at -o appears when the trace goes to standard output; the run with -o below has the
  // line without it.
  EXPECT_NE(t.find("\n**LOST 2 sequence numbers (try -o option)**\n"), std::string::npos);
  EXPECT_TRUE(t.find("****TRUNCATED") != std::string::npos ||
              t.find("**ELEMENT RUNS PAST END OF FRAME") != std::string::npos ||
              t.find("**ELEMENT LENGTH MISSING") != std::string::npos)
      << t;
  EXPECT_NE(t.find(" : **ELEMENT RUNS PAST END OF FRAME (1 OF 40)\n"), std::string::npos) << t;
  EXPECT_NE(p.err().find("Trace event claims "), std::string::npos) << p.err();
  EXPECT_NE(p.err().find(" received: skipped\n"), std::string::npos);
  /* decoding went on after each of them */
  std::size_t last_fault = t.rfind("**");
  // The last asterisks belong to the last fault shown, so a frame found after them proves that
  // decoding continued.
  EXPECT_NE(t.find("DCH RX", last_fault), std::string::npos);

  std::string file = dir_ + "/lost.txt";
  chantrace_process q(dir_, {"-S", "-b", "3", "-c", "0", "-o", file});
  ASSERT_TRUE(q.wait_until(
      file, [](const std::string &s) { return s.find("**LOST") != std::string::npos; }));
  ASSERT_TRUE(q.kill_it());
  EXPECT_NE(read_file(file).find("\n**LOST 2 sequence numbers**\n"), std::string::npos);
}

} // namespace
