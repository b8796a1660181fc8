/*
 * The typed calls: the channel's opening and version check, the last error
 * after each kind of failure, the reply room on failure, the requests they
 * build, and that ten thousand calls leave no descriptor behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptors.h"
#include "fake_board.h"
#include "mgmt_calls.h"
#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "shim.h"

namespace {

/* What the typed calls reach in these tests: the real library, or a
 * library whose version answer and span set-up are chosen per test. */
struct library_script {
  // The defaults let the channel open, so a test changes just the value whose failure it wants.
  int build = 1;
  int shim_result = MGMT_OK;
  dxb_uint32 shim_version = 2;
  int shim_calls = 0;
};
library_script script;

int scripted_build_span()
{
  return script.build;
}

int scripted_command(int board, dxb_uint16 code, const void *request, dxb_uint16 request_length,
                     void *reply, dxb_uint16 reply_length)
{
  // Only the version command is answered from the script, and its reply is filled in even when the
  // result is a failure. Every other command goes through the real MgmtCommand to the fake board.
  if (code == GET_MGMT_SHIM_VER) {
    ++script.shim_calls;
    std::memcpy(reply, &script.shim_version, 4);
    return script.shim_result;
  }
  return MgmtCommand(board, code, request, request_length, reply, reply_length);
}

constexpr mgmt_call_ops scripted = {scripted_build_span, scripted_command};

class TypedCalls : public ::testing::Test {
 protected:
  void SetUp() override
  {
    fake::boards().reset(2);
    script = library_script{};
    // Installing the table must also drop the channel and any stop left by an earlier test; the
    // version-command counts below depend on that.
    mgmt_calls_use(&scripted);
  }
  void TearDown() override { mgmt_calls_use(nullptr); }
};

TEST_F(TypedCalls, LastErrorAfterEachKindOfFailure)
{
  struct failure_case {
    const char *id;
    // A plain function pointer, so the lambdas capture nothing and work through the global script
    // and fake::boards().
    void (*arrange)();
    dxb_uint32 expected;
  };
  const failure_case cases[] = {
      {"span cannot be built", [] { script.build = 0; }, UNABLE_TO_LOAD_SHIM},
      {"shim version 1", [] { script.shim_version = 1; }, INVALID_SHIM_VERSION},
      {"shim version command fails", [] { script.shim_result = BAD_DEVICE; }, BAD_DEVICE},
      {"ioctl fails", [] { fake::boards().fail_ioctl(GET_DS1_STATUS, EIO); }, 0xFFFFFFFFu},
      {"no such board node", [] { fake::boards().remove_node("/dev/VELKras/vkdxb_mgmt0"); },
       MGMT_SHIM_ERROR_INTERNAL},
      {"success", [] {}, MGMT_OK},
  };
  for (const failure_case &c : cases) {
    // The framework runs SetUp once per test, so each row calls it again to clear the previous
    // row's script, injected failure and removed node.
    SetUp();
    c.arrange();
    ds1_status_t st;
    const int ok = GetDS1Status(1, 1, &st);
    EXPECT_EQ(ok, c.expected == MGMT_OK ? 1 : 0) << c.id;
    EXPECT_EQ(GetMgmtLastError(), c.expected) << c.id;
  }
}

TEST_F(TypedCalls, FailedValidationIsTriedAgainAndAValidChannelStaysOpen)
{
  script.shim_version = 1;
  modem_config_t cfg;
  EXPECT_EQ(GetModemConfiguration(1, 0, &cfg), 0);
  EXPECT_EQ(GetModemConfiguration(1, 0, &cfg), 0);
  // Two failed calls sent two version commands, so a failed check is not remembered.
  EXPECT_EQ(script.shim_calls, 2);
  script.shim_version = 2;
  EXPECT_EQ(GetModemConfiguration(1, 0, &cfg), 1);
  EXPECT_EQ(GetModemConfiguration(1, 0, &cfg), 1);
  // The first good call sends the third version command and the next sends none: 2 + 1 = 3.
  EXPECT_EQ(script.shim_calls, 3) << "validated once";
}

/* After a stop (the agent's SIGTERM) a call fails at once and reaches no node. */
TEST_F(TypedCalls, AStopEndsEveryLaterCallBeforeItReachesTheDriver)
{
  ds1_status_t st;
  // The channel is opened successfully first, so the failures below come from the stop and not
  // from a channel that never opened.
  ASSERT_EQ(GetDS1Status(1, 1, &st), 1);
  const int opens = fake::boards().opens();
  StopMgmtCalls();
  EXPECT_EQ(GetDS1Status(1, 1, &st), 0);
  EXPECT_EQ(GetMgmtLastError(), static_cast<dxb_uint32>(MGMT_SHIM_ERROR_NOT_INITIALIZED));
  EXPECT_EQ(SetModemNationality(1, 1), 0);
  EXPECT_EQ(fake::boards().opens(), opens);
  mgmt_calls_use(&scripted);
  EXPECT_EQ(GetDS1Status(1, 1, &st), 1) << "a new set-up starts without the stop";
}

TEST_F(TypedCalls, ReplyRoomOnFailure)
{
  script.build = 0;
  ds1_config_t cfg;
  // Filling each byte with 0x5A makes a 32-bit field read 0x5A5A5A5A, which tells an untouched
  // reply from a zeroed one.
  std::memset(&cfg, 0x5A, sizeof cfg);
  EXPECT_EQ(GetDS1Configuration(1, 1, &cfg), 0);
  EXPECT_EQ(cfg.coding, 0x5A5A5A5Au) << "untouched when the channel did not open";

  script.build = 1;
  // cfg still holds the pattern here, so the 0 checked below can only have been written by the
  // failing call.
  fake::boards().fail_ioctl(GET_DS1_CONFIG, EIO);
  EXPECT_EQ(GetDS1Configuration(1, 1, &cfg), 0);
  EXPECT_EQ(cfg.coding, 0u) << "zeroed when the command failed";
}

TEST_F(TypedCalls, RequestsSent)
{
  ds1_ct1_sig_status_t sig;
  ASSERT_EQ(GetDS1CT1SignalStatus(2, 1, 7, &sig), 1);
  ds1_all_ct1_sig_status_t all;
  ASSERT_EQ(GetDS1AllCT1SignalStatus(2, 1, &all), 1);
  const auto &calls = fake::boards().ioctls();
  // The version command is answered by the script and never reaches the fake board, so the log
  // holds just these two requests.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].board, 2);
  // Port 1 and channel 7 as two 32-bit words, low byte first.
  EXPECT_EQ(calls[0].sent, (fake::bytes{1, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(calls[1].cmd, GET_DS1_ALL_CT1_SIG_STATUS);
  EXPECT_EQ(calls[1].sent.size(), 4u);
}

TEST_F(TypedCalls, SetSerialTestStatusMarksNoFraming)
{
  getset_serial_test_status_t env{};
  env.channel = 3;
  // Starts at a value other than 1, so the 1 found below must come from the call, which changes
  // the caller's own structure as well as the bytes sent.
  env.status.frame_mode = 7;
  ASSERT_EQ(SetSerialTestStatus(1, &env), 1);
  EXPECT_EQ(env.status.frame_mode, 1u);
  const fake::bytes &sent = fake::boards().ioctls().back().sent;
  ASSERT_EQ(sent.size(), sizeof env);
  dxb_uint32 word2;
  // Bytes 8 to 11 of the request are the word where frame_mode lies in the envelope.
  std::memcpy(&word2, sent.data() + 8, 4);
  EXPECT_EQ(word2, 1u);
}

TEST_F(TypedCalls, SetIsSeenByALaterGet)
{
  getset_modem_ext_config_t env{4, {1, 2, 3, 4}};
  ASSERT_EQ(SetModemExtendedConfiguration(1, &env), 1);
  modem_ext_config_t got{};
  ASSERT_EQ(GetModemExtendedConfiguration(1, 4, &got), 1);
  EXPECT_EQ(got.audio_level_rx, 4u);
  // got still holds channel 4's values, so a 0 in busy_out shows that channel 5 has a record of
  // its own.
  ASSERT_EQ(GetModemExtendedConfiguration(1, 5, &got), 1);
  EXPECT_EQ(got.busy_out, 0u) << "another channel";
}

TEST_F(TypedCalls, NoDescriptorGrowthOverTenThousandCalls)
{
  mgmt_calls_use(nullptr);
  // The count includes the descriptor that reads the directory, both here and at the end, so it
  // cancels out.
  const int before = agenttest::descriptors(getpid());
  for (int i = 0; i < 10000; ++i) {
    adapter_state_t st;
    bchan_ext_config_t b;
    ds1_config_t c;
    get_mgmt_board_no_response_t n;
    ASSERT_EQ(GetAdapterState(1, &st), 1);
    ASSERT_EQ(GetMgmtBoardCount(&n), 1);
    // One round in 100 adds the failure paths: board 3 has no node because SetUp made two, and the
    // injected EIO is used up by the GetDS1Configuration call below, whose result is therefore not
    // checked.
    if (i % 100 == 0) {
      EXPECT_EQ(GetBChannelExtendedConfiguration(3, 0, &b), 0) << "no node";
      fake::boards().fail_ioctl(GET_DS1_CONFIG, EIO);
    }
    GetDS1Configuration(1, 1, &c);
  }
  EXPECT_EQ(agenttest::descriptors(getpid()), before);
  // The count above covers the whole process; this one covers the nodes the fake handed out.
  EXPECT_EQ(fake::boards().open_count(), 0);
}

} // namespace
