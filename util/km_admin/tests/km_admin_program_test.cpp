/*
 * The km_admin program without an adapter: the fixed texts byte for byte
 * against their golden files, the command-line errors with their messages and
 * exit statuses, and the six tries of the open against a node that refuses
 * every connection.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>
#include <thread>
#include <vector>

#include "km_admin_run.h"

namespace {

using kmtest::file_text;
using kmtest::run_km;

// A golden file that cannot be read comes back as an empty string, because file_text does not test
// its stream; the comparison then fails and shows the whole output.
std::string golden(const char *name)
{
  return file_text(std::string(GOLDEN_DIR) + "/" + name);
}

/* A device root without nodes. */
class EmptyRoot : public ::testing::Test {
 protected:
  // mkdtemp writes the name it made over the X's in root_, so the array is first the template and
  // then the path. Each test has its own fixture object and so a fresh template.
  void SetUp() override { ASSERT_NE(mkdtemp(root_), nullptr); }
  // rmdir removes only an empty directory, so a test that puts something below root_ has to take
  // it away again before it returns.
  void TearDown() override { rmdir(root_); }
  char root_[32] = "/tmp/km_root.XXXXXX";
};

TEST_F(EmptyRoot, FixedTextsWithoutAnyDevice)
{
  // Status 0 with nothing on standard error also shows that no device was opened: in this empty
  // root an open would end with status 1 and the "Cannot open device" message.
  struct {
    std::vector<std::string> args;
    const char *golden;
  } cases[] = {
      {{"--help"}, "long_usage.txt"},
      {{"-v"}, "version.txt"},
      {{"-N"}, "nationalities.txt"},
      {{"-b", "3", "-p", "9", "-N"}, "nationalities.txt"},
      {{"-v", "-k"}, "version.txt"}, /* options after the text are not read */
      {{"-Z", "anything", "-v"}, "version.txt"},
  };
  for (const auto &c : cases) {
    kmtest::km_run r = run_km(c.args, root_);
    EXPECT_EQ(r.status, 0) << c.golden;
    EXPECT_EQ(r.out, golden(c.golden)) << c.golden;
    EXPECT_EQ(r.err, "") << c.golden;
  }
}

TEST_F(EmptyRoot, OptionsBeforeTheTextAreReadAndTested)
{
  // The refused -f 9 is reported but does not stop the reading, so --help is still reached and the
  // status stays 0.
  kmtest::km_run r = run_km({"-f", "9", "--help"}, root_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden("long_usage.txt"));
  EXPECT_EQ(r.err, "km_admin: framing (-f) = 9 is invalid!\n\n");
}

struct parse_case {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char *id;
  std::vector<std::string> args;
  int status;
  bool usage; /* the short usage on standard output; else nothing there */
  const char *err;
};

// The rows fix how far the program gets. In "d_ends_silently" the -v after -d would print the
// version, so the empty output shows that reading stopped at -d. The device path is printed
// without the test's root, and its last digit is the -b number, 0 when none is given.
const parse_case parse_cases[] = {
    {"unknown_letter", {"-k"}, 1, true, "km_admin: invalid option -- 'k'\n"},
    {"missing_argument", {"-q", "-b"}, 1, true, "km_admin: option requires an argument -- 'b'\n"},
    {"unknown_long", {"--bogus"}, 1, true, "km_admin: unrecognized option '--bogus'\n"},
    {"long_missing_argument", {"--A1"}, 1, true, "km_admin: option '--A1' requires an argument\n"},
    {"d_ends_silently", {"-d", "1", "-v"}, 1, false, ""},
    {"n_ends_silently", {"-n"}, 1, false, ""},
    {"S_ends_silently", {"-S"}, 1, false, ""},
    {"adapter_4", {"-q", "-b", "4"}, 1, true, "km_admin: adapter 4 out of range\n"},
    {"adapter_minus_1", {"-q", "-b", "-1"}, 1, true, "km_admin: adapter -1 out of range\n"},
    {"channel_without_port",
     {"-q", "-c", "3"},
     1,
     true,
     "km_admin: no port specified for channel 3\n"},
    {"number_over_32_bits",
     {"-M", "0x100000000"},
     1,
     true,
     "km_admin: -M 0x100000000 is not a number of 32 bits\n"},
    {"not_a_number", {"-p", "one"}, 1, true, "km_admin: -p one is not a number of 32 bits\n"},
    {"e1r2_not_a_number",
     {"--cd_bits", "2x"},
     1,
     true,
     "km_admin: --cd_bits 2x is not a number of 32 bits\n"},
    {"no_node",
     {"-q"},
     1,
     false,
     "Cannot open device /dev/VELKras/vkdxb_mgmt0: No such file or directory\n"},
    {"no_node_names_the_board",
     {"-b", "2", "-f", "9"},
     1,
     false,
     "km_admin: framing (-f) = 9 is invalid!\n\nCannot open device /dev/VELKras/vkdxb_mgmt2: No such file or directory\n"},
};

// EmptyRoot already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ParseErrors : public EmptyRoot, public ::testing::WithParamInterface<parse_case> {};

TEST_P(ParseErrors, MessageAndStatus)
{
  const parse_case &c = GetParam();
  kmtest::km_run r = run_km(c.args, root_);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.usage ? golden("usage.txt") : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseErrors, ::testing::ValuesIn(parse_cases),
                         [](const auto &p) { return std::string(p.param.id); });

/* A node that takes every connection and closes it at once: each open fails. */
TEST_F(EmptyRoot, OpenTriedSixTimes)
{
  // mkdir makes one level at a time, so dev and VELKras are made in turn below the root.
  std::string dev = std::string(root_) + "/dev", dir = dev + "/VELKras";
  ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string path = dir + "/vkdxb_mgmt1";
  int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  // The zeroed address supplies the NUL after the path, which string::copy does not write.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // Listening starts before the program does, so its first connect already finds a listener.
  ASSERT_EQ(listen(s, 16), 0);

  int accepted = 0;
  std::thread refuser([&] {
    pollfd p{s, POLLIN, 0};
    // Shutting down the socket below wakes this poll; the accept that follows fails and ends the
    // loop. Without that the thread would wait out the full bound.
    while (poll(&p, 1, kmtest::BOUND_MS) == 1) {
      int c = accept(s, nullptr, nullptr);
      if (c < 0)
        break;
      close(c);
      ++accepted;
    }
  });
  kmtest::km_run r = run_km({"-b", "1", "-q"}, root_);
  // The order matters: shutdown wakes the thread, join makes its count readable here without a
  // race, and only then is the descriptor closed. The removals after it go from the inside out, so
  // that TearDown finds root_ empty.
  shutdown(s, SHUT_RDWR);
  refuser.join();
  close(s);
  unlink(path.c_str());
  rmdir(dir.c_str());
  rmdir(dev.c_str());
  EXPECT_EQ(accepted, 6);
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 matches only at the start of the text, so the system's reason after the
  // colon is left open.
  EXPECT_EQ(r.err.rfind("Cannot open device /dev/VELKras/vkdxb_mgmt1: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

} // namespace
