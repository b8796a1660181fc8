/*
 * chantrace's exchange and capture loop in process, against a scripted
 * management stream: the reply's record, an error reply, events before the
 * reply, a failed getmsg, a message cut by the buffers, a control part too
 * long and a failed write to the raw file; and the error text of a code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "adapter_types.h"
#include "chantrace_capture.h"
#include "scripted_stream.h"
#include "trace_records.h"

namespace {

using chantrace_test::bytes;
using chantrace_test::event_fields;
using chantrace_test::memory_stream;
using chantrace_test::trace_event;
using devicetest::message;

constexpr int FD = 7;

/* An event as the driver passes it up: a header with error 99, the event as data. */
message unsolicited(const bytes &event)
{
  return {devicetest::header(0xA0A5, static_cast<dxb_uint16>(event.size()), MGMT_UNSOLICITED),
          event};
}

bytes serial_event(std::uint32_t sequence, std::size_t length = 4)
{
  event_fields f;
  f.data_type = SERIAL_RX_DATA;
  f.sequence = sequence;
  return trace_event(bytes(length, 'x'), f);
}

/* The text the event handler writes for `events` in a run of its own. */
std::string handled(const std::vector<bytes> &events)
{
  memory_stream mem;
  chantrace_run run;
  run.out = mem.file();
  run.display.out = mem.file();
  for (const bytes &e : events)
    handle_event(run, e.data(), e.size());
  return mem.text();
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    run_.out = mem_.file();
    run_.display.out = mem_.file();
  }

  /* send_cmd of GET_ADAPTER_INFO into *info; its standard error in err_. */
  int ask_info(adapter_info_t *info)
  {
    mgmt_request request{};
    request.header.command = GET_ADAPTER_INFO;
    request.header.response_length = sizeof(adapter_info_t);
    ::testing::internal::CaptureStderr();
    int rc = send_cmd(io_, FD, request, info, run_);
    err_ = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  /* The capture loop until the script runs out; its standard error in err_. */
  int capture()
  {
    ::testing::internal::CaptureStderr();
    int status = capture_loop(io_, FD, run_);
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  void queue(const message &m) { io_.queue.push_back(m); }

  memory_stream mem_;
  chantrace_run run_;
  devicetest::script_io io_;
  std::string err_;
};

adapter_info_t info_of(dxb_uint32 board_type)
{
  adapter_info_t info{};
  info.board_type = board_type;
  info.port_count = 2;
  return info;
}

TEST_F(Capture, ReplyRecordReachesTheCaller)
{
  queue(devicetest::reply(GET_ADAPTER_INFO, devicetest::record_bytes(info_of(ADAPTER_VOR60))));
  adapter_info_t info{};
  EXPECT_EQ(ask_info(&info), 0);
  EXPECT_EQ(info.board_type, ADAPTER_VOR60);
  EXPECT_EQ(err_, "");
  ASSERT_EQ(io_.sent.size(), 1u);
  EXPECT_EQ(io_.sent[0], devicetest::header(GET_ADAPTER_INFO, sizeof(adapter_info_t), 0));
}

TEST_F(Capture, ErrorReplyIsReturnedAndTheRecordKept)
{
  queue(devicetest::error_reply(GET_ADAPTER_INFO, sizeof(adapter_info_t), NO_SUCH_BOARD));
  adapter_info_t info = info_of(ADAPTER_QBY_U);
  EXPECT_EQ(ask_info(&info), NO_SUCH_BOARD);
  EXPECT_EQ(info.board_type, ADAPTER_QBY_U);
  EXPECT_EQ(err_, "");
}

TEST_F(Capture, EventsBeforeTheReplyAreHandled)
{
  queue(unsolicited(serial_event(1)));
  queue(unsolicited(serial_event(3)));
  queue(devicetest::reply(GET_ADAPTER_INFO, devicetest::record_bytes(info_of(ADAPTER_VOR24))));
  adapter_info_t info{};
  EXPECT_EQ(ask_info(&info), 0);
  EXPECT_EQ(info.board_type, ADAPTER_VOR24);
  EXPECT_EQ(mem_.text(), handled({serial_event(1), serial_event(3)}));
  EXPECT_NE(mem_.text().find("**LOST 1 sequence numbers"), std::string::npos);
}

TEST_F(Capture, FailedGetmsgOfTheReplyIsReturned)
{
  adapter_info_t info{};
  EXPECT_EQ(ask_info(&info), SEND_FAILED);
  EXPECT_EQ(err_,
            "getmsg error code=-1 to device\n"
            "getmsg ERROR: Input/output error\n"
            "\nCommand has been executed with error.\n"
            "\n\n");
}

TEST_F(Capture, FailedRawWriteOfAnEarlyEventIsReturned)
{
  run_.raw = std::fopen("/dev/null", "r");
  ASSERT_NE(run_.raw, nullptr);
  queue(unsolicited(trace_event({0x02, 0x81, 0x7F})));
  queue(devicetest::reply(GET_ADAPTER_INFO, devicetest::record_bytes(info_of(ADAPTER_VOR24))));
  adapter_info_t info{};
  EXPECT_EQ(ask_info(&info), SEND_FAILED);
  EXPECT_EQ(io_.getmsg_calls, 1);
  EXPECT_EQ(info.board_type, 0u);
  std::fclose(run_.raw);
}

TEST_F(Capture, LoopEndsWithStatusOneWhenGetmsgFails)
{
  queue(unsolicited(serial_event(1)));
  queue(unsolicited(serial_event(2)));
  EXPECT_EQ(capture(), 1);
  EXPECT_EQ(io_.getmsg_calls, 3);
  EXPECT_EQ(mem_.text(), handled({serial_event(1), serial_event(2)}));
  EXPECT_EQ(err_, "getmsg error code=-1 to device\ngetmsg: No such device or address\n");
}

/* An event longer than the buffer: what came is skipped, its rest read and dropped, so that the
 * next event is the next message, never the tail of this one. */
TEST_F(Capture, CutEventIsSkippedWithItsRest)
{
  queue(unsolicited(serial_event(1, EVENT_BUFFER)));
  queue(unsolicited(serial_event(2)));
  EXPECT_EQ(capture(), 1);
  EXPECT_EQ(io_.getmsg_calls, 4);
  EXPECT_EQ(mem_.text(), handled({serial_event(2)}));
  EXPECT_EQ(err_,
            "Trace event claims 4132 data bytes, 4100 received: skipped\n"
            "Truncated trace info\n"
            "getmsg error code=-1 to device\ngetmsg: No such device or address\n");
}

TEST_F(Capture, ControlPartTooLongEndsTheLoop)
{
  message m = unsolicited(serial_event(1));
  m.ctl.resize(40);
  queue(m);
  queue(unsolicited(serial_event(2)));
  EXPECT_EQ(capture(), 1);
  EXPECT_EQ(io_.getmsg_calls, 1);
  EXPECT_EQ(err_, "getmsg got MORECTL, invalid\n");
}

TEST_F(Capture, FailedRawWriteEndsTheLoop)
{
  run_.raw = std::fopen("/dev/null", "r");
  ASSERT_NE(run_.raw, nullptr);
  queue(unsolicited(trace_event({0x02, 0x81, 0x7F})));
  queue(unsolicited(trace_event({0x02, 0x81, 0x7F})));
  EXPECT_EQ(capture(), 1);
  EXPECT_EQ(io_.getmsg_calls, 1);
  std::fclose(run_.raw);
}

struct error_text_case {
  int code;
  const char *text;
};

/* The text after a refused command, the same for shim (standard output) and chantrace. */
TEST(ErrorCodes, TextOfEachCode)
{
  const error_text_case cases[] = {
      {MGMT_OK, "Error code is MGMT_OK\n\n"},
      {BAD_COMMAND, "Error code is BAD_COMMAND\n\n"},
      {MGMT_SHIM_ERROR_OPERATION_TIMEOUT, "Error code is MGMT_SHIM_ERROR_OPERATION_TIMEOUT \n\n"},
      {MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL,
       "Error code is MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL\n\n"},
      {NO_MANAGEMENT_CHANNEL, "\n\n"},
      {MGMT_UNSOLICITED, "\n\n"},
      {-1, "\n\n"},
  };
  for (const error_text_case &c : cases) {
    memory_stream mem;
    decode_error_codes(mem.file(), c.code);
    EXPECT_EQ(mem.text(), c.text) << c.code;
  }
}

} // namespace
