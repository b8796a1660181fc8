/*
 * Booting end to end across processes: a vkhost started with --boot on vkdxb and the
 * simulated boards, the download daemon vkdld it runs, and this program as a user of the
 * nodes. The console lines come from the host's standard error and its log under the root;
 * every wait is for a line, within the test kit's bound, with the clock running fast.
 */
#include <vkdev/dev.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fwimage/fw_image.h"
#include "host_process.h"

namespace hosttest {
namespace {

constexpr const char* kDloadStart = "/dev/VELKras/dload_start";
constexpr const char* kPassDone = "vkhost: boot pass done";
constexpr int kDefaultBoards = 4;  // T1/E1, BRI, modem, multiport serial

std::string ready_line(int board)
{
  return "vkdxb: Firmware downloaded to board " + std::to_string(board) + ", instance " +
         std::to_string(board) + ".  Adapter is ready for use.";
}

std::string error_head(int instance)
{
  return "WARNING: vkdxb: Error during firmware download to instance " + std::to_string(instance) +
         ":";
}

/* The first line at or after `from` that contains `needle`; -1 when none does. */
int find_line(const std::vector<std::string>& lines, const std::string& needle, int from = 0)
{
  for (size_t i = static_cast<size_t>(from); i < lines.size(); i++) {
    if (lines[i].find(needle) != std::string::npos)
      return static_cast<int>(i);
  }
  return -1;
}

int count_lines(const std::vector<std::string>& lines, const std::string& needle)
{
  int n = 0;
  for (const std::string& l : lines)
    n += l.find(needle) != std::string::npos;
  return n;
}

/* Each of `wanted` is found after the one before it. */
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
  int at = 0;
  for (const std::string& w : wanted) {
    int found = find_line(lines, w, at);
    EXPECT_GE(found, 0) << "missing, or out of order: " << w;
    if (found >= 0)
      at = found + 1;
  }
}

/* The process named `name` whose parent is `parent`; -1 when there is none. */
pid_t child_named(pid_t parent, const std::string& name)
{
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so take the last ')'.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    char state;
    pid_t ppid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        stat.substr(open + 1, close - open - 1) == name)
      return std::atoi(stat.c_str());
  }
  return -1;
}

/* A firmware directory of the image files, each made with the image library and then
 * changed by `spoil` (which may also remove a file). Removed with the object. */
class FirmwareDir {
 public:
  using Spoil =
      std::function<void(const std::string& name, std::vector<uint8_t>* image, bool* keep)>;

  explicit FirmwareDir(const Spoil& spoil)
  {
    char dir[] = "/tmp/vkhost-fw-XXXXXX";
    path_ = mkdtemp(dir);
    for (const vka::FirmwareFile& f : vka::firmware_files()) {
      std::vector<uint8_t> image = vka::make_image(f.spec);
      bool keep = true;
      spoil(f.name, &image, &keep);
      if (keep)
        std::ofstream(path_ + "/" + f.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
  }
  ~FirmwareDir() { std::filesystem::remove_all(path_); }
  FirmwareDir(const FirmwareDir&) = delete;
  FirmwareDir& operator=(const FirmwareDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/* A host on vkdxb with --boot and `extra`; on failure the test shows what it printed. */
class BootTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra)
  {
    extra.insert(extra.begin(), "--boot");
    host_ = std::make_unique<HostProcess>(extra, std::vector<std::string>{VKDXB_PATH});
    ASSERT_TRUE(host_->ready());
    daemon_ = child_named(host_->pid(), "vkdld");
    ASSERT_GT(daemon_, 0) << "no vkdld beside the host";
  }

  void TearDown() override { show_lines_on_failure(); }

  void show_lines_on_failure() const
  {
    if (HasFailure() && host_) {
      for (const std::string& l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
    }
  }

  /* The log under the root, as the host has written it so far. */
  std::vector<std::string> log_lines() const
  {
    std::ifstream in(host_->root() + "/var/adm/messages");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    return lines;
  }

  /* SIGTERM: the host ends with 0, having stopped its daemon and cleared its root. The
   * host is gone afterwards. */
  void expect_clean_stop()
  {
    std::string root = host_->root();
    EXPECT_EQ(host_->stop(), 0);
    EXPECT_TRUE(daemon_ > 0 && kill(daemon_, 0) == -1 && errno == ESRCH)
        << "vkdld " << daemon_ << " outlived the host";
    EXPECT_TRUE(tree_of(root).empty());
    show_lines_on_failure();
    host_.reset();
  }

  std::unique_ptr<HostProcess> host_;
  pid_t daemon_ = -1;
};

struct BootCase {
  const char* what;
  std::vector<std::string> options;
  std::vector<std::string> in_order;  // console lines expected, in this order
  std::vector<std::string> absent;    // texts no console line may contain
};

TEST_F(BootTest, EveryBoardComesUpThroughTheDaemonAndNothingIsLeftToBoot)
{
  std::vector<std::string> ready;
  for (int b = 0; b < kDefaultBoards; b++)
    ready.push_back(ready_line(b));
  auto then = [&ready](std::vector<std::string> before) {
    before.insert(before.end(), ready.begin(), ready.end());
    before.push_back(kPassDone);
    return before;
  };
  const BootCase cases[] = {
      {"polled boards", {"--timescale", "10"}, then({"vkhost: ready"}), {"WARNING", "Error"}},
      {"interrupt-driven serial board",
       {"--timescale", "10", "--prop", "instance3_use_interrupts=1"},
       then({"vkdxb: Instance 3 will operate in reduced-latency mode",
             "with an interrupt period of 10 milliseconds.", "vkhost: ready"}),
       {"WARNING", "Falling back to polling", "ignored;"}},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start(c.options));
    ASSERT_TRUE(host_->wait_for(kPassDone));
    std::vector<std::string> lines = host_->lines();
    expect_in_order(lines, c.in_order);
    for (const std::string& a : c.absent)
      EXPECT_EQ(count_lines(lines, a), 0) << a;
    std::vector<std::string> log = log_lines();
    for (const std::string& r : ready)
      EXPECT_EQ(count_lines(log, r), 1) << "log: " << r;

    // Every board runs: the next pass boots nothing.
    EXPECT_EQ(dev_open(kDloadStart, O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(count_lines(host_->lines(), "Adapter is ready for use."), kDefaultBoards);
    expect_clean_stop();
  }
}

TEST_F(BootTest, HeartbeatLossTakesTheBoardOffLineOnceUntilTheNextPass)
{
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10", "--stop-heartbeat", "2"}));
  ASSERT_TRUE(host_->wait_for("WARNING: vkdxb: Heartbeat has stopped on instance 2."));
  ASSERT_TRUE(host_->wait_for("Adapter is off-line."));
  std::vector<std::string> lines = host_->lines();
  int warn = find_line(lines, "Heartbeat has stopped on instance 2.");
  ASSERT_GE(warn, 0);
  ASSERT_LT(static_cast<size_t>(warn) + 1, lines.size());
  EXPECT_EQ(lines[static_cast<size_t>(warn) + 1], "Adapter is off-line.");
  EXPECT_GT(warn, find_line(lines, kPassDone));

  // A pass of this program's own boots the board again, and its heartbeat counts again.
  int fd = dev_open(kDloadStart, O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(dev_close(fd), 0);
  EXPECT_TRUE(host_->wait_for(ready_line(2), static_cast<size_t>(warn)));
  lines = host_->lines();
  EXPECT_EQ(count_lines(lines, "Heartbeat has stopped"), 1);
  EXPECT_EQ(count_lines(lines, "Adapter is off-line."), 1);
  EXPECT_EQ(count_lines(lines, "Adapter is ready for use."), kDefaultBoards + 1);
  expect_clean_stop();
}

TEST_F(BootTest, AStopDuringThePassLetsItEndBeforeTheDaemonStops)
{
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10"}));
  ASSERT_TRUE(host_->wait_for(ready_line(0)));
  kill(host_->pid(), SIGTERM);  // the pass still boots boards 1 to 3
  ASSERT_TRUE(host_->wait_for(kPassDone));
  std::vector<std::string> lines = host_->lines();
  int stop = find_line(lines, "vkhost: shutting down");
  EXPECT_GE(stop, 0);
  EXPECT_GT(find_line(lines, "vkhost: waiting for the boot pass in progress to end"), stop);
  EXPECT_GT(find_line(lines, kPassDone), stop);
  EXPECT_EQ(count_lines(lines, "Adapter is ready for use."), kDefaultBoards);
  EXPECT_EQ(count_lines(lines, "No daemon?"), 0);
  expect_clean_stop();
}

/* A second stop signal during the pass stops at once: the boards not yet booted stay
 * unbooted, the daemon is stopped and the root is left as it was. */
TEST_F(BootTest, ASecondStopDuringThePassStopsAtOnce)
{
  // Slow enough that three boards' boots outlast the test's two signals on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(start({"--timescale", "2"}));
  ASSERT_TRUE(host_->wait_for(ready_line(0)));
  kill(host_->pid(), SIGTERM);
  ASSERT_TRUE(host_->wait_for("vkhost: waiting for the boot pass in progress to end"));
  std::string root = host_->root();
  EXPECT_EQ(host_->stop(SIGINT), 1);
  EXPECT_TRUE(host_->wait_for("vkhost: stopping at once"));
  EXPECT_LT(count_lines(host_->lines(), "Adapter is ready for use."), kDefaultBoards);
  EXPECT_TRUE(daemon_ > 0 && kill(daemon_, 0) == -1 && errno == ESRCH)
      << "vkdld " << daemon_ << " outlived the host";
  EXPECT_TRUE(tree_of(root).empty());
  show_lines_on_failure();
  host_.reset();
}

struct FirmwareCase {
  const char* what;
  FirmwareDir::Spoil spoil;
  std::vector<int> failing;  // instances whose boot fails with `text`; the others come up
  const char* text;
};

TEST_F(BootTest, AFileMissingOrBrokenFailsItsBoardsWhileTheOthersBoot)
{
  const FirmwareCase cases[] = {
      {"mxbpost.bin missing",
       [](const std::string& name, std::vector<uint8_t>*, bool* keep) {
         *keep = name != "mxbpost.bin";
       },
       {3},
       "POST error."},
      {"vor2fep.bin with its CRC one bit off",
       [](const std::string& name, std::vector<uint8_t>* image, bool*) {
         if (name == "vor2fep.bin")
           (*image)[24] ^= 0x01;  // the CRC field of the header
       },
       {0, 1, 2},
       "CRC check failed."},
  };
  for (const FirmwareCase& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareDir firmware(c.spoil);
    // The 90 one-second polls for a POST that never comes pass in nine seconds; a faster
    // clock would leave too little real time for a chunk's round trip through vkdld.
    ASSERT_NO_FATAL_FAILURE(start({"--timescale", "10", "--firmware", firmware.path()}));
    ASSERT_TRUE(host_->wait_for(kPassDone));
    std::vector<std::string> lines = host_->lines();
    for (int b = 0; b < kDefaultBoards; b++) {
      SCOPED_TRACE(b);
      bool fails = std::find(c.failing.begin(), c.failing.end(), b) != c.failing.end();
      int head = find_line(lines, error_head(b));
      EXPECT_EQ(count_lines(lines, ready_line(b)), fails ? 0 : 1);
      EXPECT_EQ(head >= 0, fails);
      if (fails && head >= 0 && static_cast<size_t>(head) + 1 < lines.size()) {
        EXPECT_EQ(lines[static_cast<size_t>(head) + 1], c.text);
      }
    }
    EXPECT_EQ(find_line(lines, "vkhost: boot pass done: "), -1);  // some board came up
    expect_clean_stop();
  }
}

}  // namespace
}  // namespace hosttest
