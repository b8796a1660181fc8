/*
 * shim's run against a scripted management stream: the replies the real
 * driver never sends on its own (short and over-long messages, unsolicited
 * messages at a chosen moment, failed calls), and the faults the tool guards
 * against with them.  Each case names the fault it pins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "shim_script.h"

namespace {

using namespace shimtest;

ds1_config_t distinct_ds1_config()
{
  ds1_config_t c{};
  c.coding = 3;
  c.framing = 4;
  c.if_type = 1;
  c.long_haul_lbo = 2;
  c.short_haul_len = 5;
  c.signalling = 2;
  c.wink_digits = 9;
  c.clocking = 3;
  c.jitter_atten = 1;
  c.eq_gain_limit = 77;
  c.leased_mask = 0x80000003;
  c.nfas_master_port = 2;
  c.nfas_interface_id = 21;
  return c;
}

constexpr const char DS1_CONFIG_TEXT[] =
    "\n\tCoding\t\t\t: hdb3\n"
    "\tFraming\t\t\t: cept (without crc4)\n"
    "\tInterface\t\t: Long Haul.(LBO: 7.5)\n"
    "\tSignalling\t\t: wink start (9 digits)\n"
    "\tClock source\t\t: mvip\n"
    "\tJitter attenuation\t: tx\n"
    "\tLeasedMask\t\t: 0x80000003\n"
    "\tWink Digits\t\t: 9\n"
    "\tNFAS Master Port\t: 2\n"
    "\tNFAS Interface ID\t: 21\n"
    "\n";

class ShimScriptedRun : public ::testing::Test {
 protected:
  void queue(const std::vector<message> &ms)
  {
    for (const message &m : ms)
      io_.queue.push_back(m);
  }
  void queue(const message &m) { io_.queue.push_back(m); }

  script_io io_;
};

TEST_F(ShimScriptedRun, RequestMessageAndPreliminaryHeaders)
{
  queue(preliminaries());
  queue(reply(GET_DS1_CONFIG, record_bytes(distinct_ds1_config())));
  run_output r = run(io_, {"-k", "0x21", "-p", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, DS1_CONFIG_TEXT);
  ASSERT_EQ(io_.sent.size(), 5u);
  const dxb_uint16 prelim[] = {GET_MGMT_PROTOCOL_VERSION, GET_MGMT_BOARD_NO, GET_MGMT_BOARD_INFO,
                               GET_ADAPTER_INFO};
  const dxb_uint16 rsp[] = {4, 4, 20, 120};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(io_.sent[i], header(prelim[i], rsp[i], 0)) << i;
  bytes main = header(GET_DS1_CONFIG, 52, 0, 4);
  main.insert(main.end(), {2, 0, 0, 0});
  EXPECT_EQ(io_.sent[4], main);
}

/* Fault: a failed putmsg went on to wait for a reply that could not come
 * (here the reply of another message is queued, which the wait took). */
TEST_F(ShimScriptedRun, FailedPutmsgOfAPreliminaryEndsWithStatusOne)
{
  io_.putmsg_result = -1;
  queue(preliminaries());
  run_output r = run(io_, {"-k", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(io_.getmsg_calls, 0);
  EXPECT_EQ(r.out, "WRITE error code=-1 to device\n");
  EXPECT_EQ(r.err, "WRITE ERROR: Input/output error\n");
}

TEST_F(ShimScriptedRun, FailedPutmsgOfTheCommandEndsWithStatusOne)
{
  io_.putmsg_result = -1;
  io_.putmsg_fail_from = 4;
  queue(preliminaries());
  queue(reply(GET_ADAPTER_INFO, record_bytes(adapter_info_t{})));
  run_output r = run(io_, {"-k", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(io_.getmsg_calls, 4);
  EXPECT_EQ(r.out, "WRITE error code=-1 to device\n");
}

/* Fault: an unsolicited message that came while the tool waited was taken for
 * the reply (here before a preliminary reply and before the command's reply). */
TEST_F(ShimScriptedRun, UnsolicitedMessagesWhileWaitingAreSkipped)
{
  std::vector<message> p = preliminaries();
  p.insert(p.begin() + 3, event(0x21, 1, bytes(52, 0x11), 52));
  queue(p);
  queue(event(0xA5, 2, bytes(8, 0x22), 8));
  queue(reply(GET_DS1_CONFIG, record_bytes(distinct_ds1_config())));
  run_output r = run(io_, {"-k", "0x21"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, DS1_CONFIG_TEXT);
}

/* Fault: the tail of a message longer than the buffers was read as a message
 * of its own: a long unsolicited message while waiting, and a long event in
 * the listing. */
TEST_F(ShimScriptedRun, LongMessagesAreDrainedWhole)
{
  queue(preliminaries());
  queue(event(0xA5, 1, bytes(3000, 0x41), 3000));
  queue(reply(SET_DCHAN_DATA_TRC, {}));
  queue(event(0xA5, 2, bytes(2500, 0x42), 2500));
  queue(event(0xA5, 3, bytes(4, 0x43), 4));
  run_output r = run(io_, {"-k", "0xA0A5"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '*'), 3) << r.out;
  EXPECT_NE(r.out.find("         2    00:00:00"), std::string::npos);
  EXPECT_NE(r.out.find("         3    00:00:00"), std::string::npos);
  /* the long event is dumped as far as the buffer holds it */
  EXPECT_NE(r.out.find("42424242 42424242 42424242 42424242  BBBBBBBBBBBBBBBB"), std::string::npos);
  EXPECT_TRUE(io_.queue.empty());
}

/* Fault: the hex dump followed the event's length field past the bytes received. */
TEST_F(ShimScriptedRun, HexDumpBoundedByTheBytesReceived)
{
  queue(preliminaries());
  queue(reply(SET_DCHAN_DATA_TRC, {}));
  bytes payload = {'0', '1', '2', '3', '4', '5', '6',  '7',  '8',  '9',
                   'a', 'b', 'c', 'd', 'e', 'f', 0x01, 0x7F, 0x20, 0x7E};
  queue(event(0xA5, 1, payload, 1900));
  run_output r = run(io_, {"-k", "0xA0A5"});
  EXPECT_EQ(r.status, 255);
  const char dump[] =
      "30313233 34353637 38396162 63646566  0123456789abcdef\n\n"
      "017f207e                             .. ~\n\n"
      "\n*";
  EXPECT_NE(r.out.find(dump), std::string::npos) << r.out;
}

/* Fault: a text field without its NUL was printed on into the next field. */
TEST_F(ShimScriptedRun, TextFieldsPrintedWithinTheirWidth)
{
  adapter_info_t info{};
  info.board_type = 0x51;
  info.port_count = 2;
  std::memset(info.main_board_serial, 'M', sizeof info.main_board_serial);
  info.daughter_card_revision = 0x41414141;
  std::memset(info.daughter_card_serial, 'S', sizeof info.daughter_card_serial);
  std::memset(info.part_number, 'P', sizeof info.part_number);
  queue(preliminaries());
  queue(reply(GET_ADAPTER_INFO, record_bytes(info)));
  run_output r = run(io_, {"-k", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Part Number \t\t: " + std::string(20, 'P') + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Daughter card serialid\t: " + std::string(32, 'S') + "\n"),
            std::string::npos);
}

/* Fault: an error reply to a preliminary command was copied as its record. */
TEST_F(ShimScriptedRun, ErrorReplyToAPreliminaryIsNotCopied)
{
  std::vector<message> p = preliminaries();
  adapter_info_t info{};
  info.board_type = 0x51;
  info.port_count = 8;
  p[3] = {header(GET_ADAPTER_INFO, 120, BAD_DEVICE), record_bytes(info)};
  queue(p);
  run_output r = run(io_, {"-k", "0x21"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nManagement Error: port 1 out of range (1 - 0)\n\n");
  EXPECT_EQ(io_.sent.size(), 4u);
}

/* Fault: a preliminary reply whose data part is shorter than its record was
 * copied whole, buffer contents beyond the reply included. */
TEST_F(ShimScriptedRun, ShortPreliminaryReplyIsNotCopied)
{
  std::vector<message> p = preliminaries();
  p[3].data.resize(8); /* board type and port count only; the header still says 120 */
  queue(p);
  run_output r = run(io_, {"-k", "0x21"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nManagement Error: port 1 out of range (1 - 0)\n\n");
}

/* Fault: a reply whose data part lacks part of its record was printed as that record. */
TEST_F(ShimScriptedRun, ShortReplyIsNotPrintedAsItsRecord)
{
  queue(preliminaries());
  message m = reply(GET_DS1_CONFIG, record_bytes(distinct_ds1_config()));
  m.data.resize(20);
  queue(m);
  run_output r = run(io_, {"-k", "0x21"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Data block gets a Wrong size. Actual=20, Expected=52 ...\n\n");
}

TEST_F(ShimScriptedRun, ReplyOfAnotherLengthIsTheWrongSize)
{
  queue(preliminaries());
  message m = reply(GET_DS1_CONFIG, record_bytes(distinct_ds1_config()));
  m.ctl = header(GET_DS1_CONFIG, 48, 0);
  queue(m);
  run_output r = run(io_, {"-k", "0x21"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Data block gets a Wrong size. Actual=48, Expected=52 ...\n\n");
}

TEST_F(ShimScriptedRun, BoardCountOfAnotherLengthLeavesTheWarning)
{
  std::vector<message> p = preliminaries();
  p[1].ctl = header(GET_MGMT_BOARD_NO, 8, 0);
  queue(p);
  queue(reply(GET_MGMT_PROTOCOL_VERSION, record_bytes(mgmt_protocol_version_t{3})));
  run_output r = run(io_, {"-k", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "WARNING: Instances may be missing (only 0 boards running)\n"
            "Management Protocol version = 3 \n\n");
}

TEST_F(ShimScriptedRun, OverLongPreliminaryReplyEndsTheRun)
{
  std::vector<message> p = preliminaries();
  p[0].data.resize(2400);
  queue(p);
  run_output r = run(io_, {"-k", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nCommand has been executed with error.\n\nError code is BAD_DFC\n\n");
  EXPECT_EQ(io_.sent.size(), 1u);
}

TEST_F(ShimScriptedRun, FailedReadOfTheReplyIsStatus255)
{
  queue(preliminaries());
  run_output r = run(io_, {"-k", "1"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "WRITE error code=-1 to device\n");
  EXPECT_NE(r.err.find("WRITE ERROR: Input/output error"), std::string::npos) << r.err;
}

TEST_F(ShimScriptedRun, EventsOfOtherErrorBytesAreUnknownType)
{
  queue(preliminaries());
  queue(reply(SET_DCHAN_DATA_TRC, {}));
  message m = event(0x83, 1, bytes(16, 0), 16);
  m.ctl = header(0xA083, 52, 7);
  queue(m);
  run_output r = run(io_, {"-k", "0xA0A5"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("00:00:00\n\nUnknown Type*"), std::string::npos) << r.out;
}

struct error_case {
  const char *name;
  dxb_uint8 error;
  const char *text;
};

const error_case ERROR_CASES[] = {
    {"BadParameter", 3,
     "\nCommand has been executed with error.\n\nError code is BAD_PARAMETER\n\n"},
    {"TimeoutWithItsTrailingBlank", 10,
     "\nCommand has been executed with error.\n\nError code is MGMT_SHIM_ERROR_OPERATION_TIMEOUT \n\n"},
    {"BoardNonFunctional", 13,
     "\nCommand has been executed with error.\n\nError code is MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL\n\n"},
    {"NoManagementChannelHasNoText", 14, "\nCommand has been executed with error.\n\n\n\n"},
    {"SizeInvalidHasNoText", 22, "\nCommand has been executed with error.\n\n\n\n"},
};

void PrintTo(const error_case &c, std::ostream *os)
{
  *os << c.name;
}

class ShimErrorText : public ShimScriptedRun, public ::testing::WithParamInterface<error_case> {};

TEST_P(ShimErrorText, OfTheReply)
{
  queue(preliminaries());
  queue(error_reply(GET_DS1_STATUS, 12, GetParam().error));
  run_output r = run(io_, {"-k", "0x23"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, ShimErrorText, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(ShimScriptedRun, HintValueEndsWithoutOpening)
{
  io_.open_fails = true;
  run_output r = run(io_, {"-k", "0x20A1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Use instead  SET_DCHAN_EXT_CONFIG_TRC.\n");
}

TEST_F(ShimScriptedRun, OpenFailure)
{
  io_.open_fails = true;
  run_output r = run(io_, {"-k", "0x26", "-b", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            " command = GET_DS1_ALL_CT1_SIG_STATUS = 0x26\n"
            "Open /dev/VELKras/mgmt4 <device> failed with fd = -1\n");
  EXPECT_EQ(r.err, "WRITE ERROR: No such file or directory\n");
}

TEST_F(ShimScriptedRun, CommandRefusedForTheBoardType)
{
  queue(preliminaries(0x181, 4));
  run_output r = run(io_, {"-k", "0xE1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nManagement Error: Invalid command 0xe1 for\n\t\t Unknown board.\n");
}

TEST_F(ShimScriptedRun, SetCommandsPrintTheirOkLine)
{
  queue(preliminaries());
  queue(reply(SET_DS1_CONFIG, {}));
  run_output r = run(io_, {"-k", "0x9021"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " command = SET_DS1_CONFIG = 0x9021\nCOMMAND=9021 is OK with error_code=0 \n\n");
}

} // namespace
