/*
 * The console: severities, the '!' and '^' destinations, the log and the capture.
 */
#include <gtest/gtest.h>
#include <sys/cmn_err.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "vkk/console.h"

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // One file per process: the same test may run in several build trees at once.
    log_ = ::testing::TempDir() + "ddi_console_" + std::to_string(getpid()) + ".log";
    std::remove(log_.c_str());
    ASSERT_TRUE(vkk::console_set_log(log_));
    vkk::console_clear();
  }
  void TearDown() override
  {
    vkk::console_set_log("");
    std::remove(log_.c_str());
  }
  std::string log_;
};

TEST_F(Console, SeveritiesGetTheirPrefixesAndNothingElse)
{
  struct Case {
    int level;
    const char* text;
    const char* captured;
  };
  constexpr Case kCases[] = {
      {CE_CONT, "Velk driver (v. %s) loaded.\n", "Velk driver (v. 1.0) loaded.\n"},
      {CE_CONT, "partial %s", "partial 1.0"},
      {CE_NOTE, "vkdxb: instance %s not recognized", "NOTICE: vkdxb: instance 1.0 not recognized"},
      {CE_WARN, "VELKras: open timed out %s\n", "WARNING: VELKras: open timed out 1.0\n"},
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (const Case& c : kCases)
    cmn_err(c.level, c.text, "1.0");
#pragma GCC diagnostic pop
  auto lines = vkk::console_lines();
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], kCases[i].captured);
  EXPECT_EQ(read_file(log_),
            "Velk driver (v. 1.0) loaded.\npartial 1.0NOTICE: vkdxb: instance 1.0 not "
            "recognized\nWARNING: VELKras: open timed out 1.0\n");
}

TEST_F(Console, BangGoesOnlyToTheLogCaretOnlyToTheConsole)
{
  ::testing::internal::CaptureStderr();
  cmn_err(CE_CONT, "!log only\n");
  cmn_err(CE_CONT, "^console only\n");
  cmn_err(CE_NOTE, "both");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, "console only\nNOTICE: both\n");
  EXPECT_EQ(read_file(log_), "log only\nNOTICE: both\n");
  EXPECT_EQ(vkk::console_lines(),
            (std::vector<std::string>{"log only\n", "console only\n", "NOTICE: both"}));
}

TEST_F(Console, WaitForSeesAMessageFromAnotherThread)
{
  std::thread writer([] { cmn_err(CE_WARN, "board %d lost its heartbeat", 3); });
  EXPECT_TRUE(vkk::console_wait_for("board 3 lost", 30s));
  writer.join();
  EXPECT_FALSE(vkk::console_wait_for("never printed", 1ms));
}

/* A host that runs long prints without end: the capture keeps the latest messages only,
 * and a wait still finds a message printed after older ones were dropped. */
TEST_F(Console, CaptureKeepsTheLatestMessagesOnly)
{
  const size_t printed = 3 * vkk::kConsoleKept + 5;
  for (size_t i = 0; i < printed; ++i)
    cmn_err(CE_CONT, "!message %zu\n", i);
  auto lines = vkk::console_lines();
  ASSERT_EQ(lines.size(), vkk::kConsoleKept);
  EXPECT_EQ(lines.front(), "message " + std::to_string(printed - vkk::kConsoleKept) + "\n");
  EXPECT_EQ(lines.back(), "message " + std::to_string(printed - 1) + "\n");
  EXPECT_TRUE(vkk::console_wait_for("message " + std::to_string(printed - 1), 1ms));
  EXPECT_FALSE(vkk::console_wait_for("message 0\n", 1ms));

  std::thread writer([] { cmn_err(CE_WARN, "late message"); });
  EXPECT_TRUE(vkk::console_wait_for("late message", 30s));
  writer.join();
  vkk::console_clear();
  EXPECT_TRUE(vkk::console_lines().empty());
  EXPECT_FALSE(vkk::console_wait_for("late message", 1ms));
}

/* A log on a full disk: the first failed write is reported once on standard error, the
 * log is written no more, and the console and the capture go on. */
TEST_F(Console, ALogThatCannotBeWrittenIsReportedOnceAndLeft)
{
  ASSERT_TRUE(vkk::console_set_log("/dev/full"));
  ::testing::internal::CaptureStderr();
  cmn_err(CE_NOTE, "first");
  cmn_err(CE_CONT, "!log only\n");
  cmn_err(CE_WARN, "third");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console,
            "NOTICE: first\n"
            "console: cannot write the log /dev/full (No space left on device): it ends here\n"
            "WARNING: third\n");
  EXPECT_EQ(vkk::console_lines(),
            (std::vector<std::string>{"NOTICE: first", "log only\n", "WARNING: third"}));

  ASSERT_TRUE(vkk::console_set_log(log_));  // a new log is written again
  cmn_err(CE_NOTE, "fourth");
  EXPECT_EQ(read_file(log_), "NOTICE: fourth\n");
}

TEST(ConsoleDeathTest, PanicPrintsAndAborts)
{
  EXPECT_DEATH(cmn_err(CE_PANIC, "board %d on fire", 2),
               "panic\\[cpu0\\]/thread=.*: board 2 on fire");
}

}  // namespace
