/*
 * The client library against the driver stand-in: the ioctl path and its
 * command table, the driver-local answers, the STREAMS exchange, and that
 * every node opened is closed again on every path.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fake_board.h"
#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "mgmt_header.h"
#include "shim.h"
#include "stvelk.h"

namespace {

// Calls the client library on two fake boards and checks after each test that no node is still
// open. The check also runs when an ASSERT ends a test early, so a test that opens a node itself
// must close it through the fake.
class ClientLibrary : public ::testing::Test {
 protected:
  void SetUp() override { fake::boards().reset(2); }
  void TearDown() override { EXPECT_EQ(fake::boards().open_count(), 0) << "a node left open"; }
};

// One MgmtCommand call with its expected outcome. The lengths are what the caller claims, and
// several cases sit one byte below an accepted size: a request of 3 against 4, a reply room of 51
// against 52. A write takes 56 bytes, the 52 of the record behind a 4-byte port.
struct command_case {
  const char *id;
  int board;
  dxb_uint16 code;
  dxb_uint16 request_length;
  dxb_uint16 reply_length;
  int expected;
  // True if an ioctl was logged. A node that was merely opened does not count, so a refused
  // command can still have opened one.
  bool reaches_driver;
};

/* Each case also checks that the node it opened is closed (TearDown). */
const command_case command_cases[] = {
    {"read with its port", 1, GET_DS1_CONFIG, 4, 52, MGMT_OK, true},
    {"code missing from the table", 1, GET_DS1_E1R2_CONFIG, 4, 104, BAD_COMMAND, false},
    {"all CT1 signals, 4-byte request", 1, GET_DS1_ALL_CT1_SIG_STATUS, 4, 96, MGMT_OK, true},
    {"all CT1 signals, 3-byte request", 1, GET_DS1_ALL_CT1_SIG_STATUS, 3, 96,
     MGMT_SHIM_ERROR_BAD_PACKET_SIZE, false},
    {"reply room short of the record", 1, GET_DS1_CONFIG, 4, 51, MGMT_SHIM_ERROR_BAD_PACKET_SIZE,
     false},
    {"board 0 names no node", 0, GET_ADAPTER_INFO, 0, 120, MGMT_SHIM_ERROR_INTERNAL, false},
    {"board without a node", 3, GET_ADAPTER_INFO, 0, 120, MGMT_SHIM_ERROR_INTERNAL, false},
    {"write with its envelope", 2, SET_DS1_CONFIG, 56, 0, MGMT_OK, true},
    {"driver-local code unknown", 1, 0x4004, 0, 4, BAD_COMMAND, false},
    {"shim version, room 3", 1, GET_MGMT_SHIM_VER, 0, 3, MGMT_SHIM_ERROR_BAD_PACKET_SIZE, false},
    {"driver versions, room 547", 1, GET_MGMT_DRV_VERS, 0, 547, MGMT_SHIM_ERROR_BAD_PACKET_SIZE,
     false},
    {"board count, room 3", 1, GET_MGMT_BOARD_NO, 0, 3, MGMT_SHIM_ERROR_BAD_PACKET_SIZE, false},
    {"board info, request 3", 1, GET_MGMT_BOARD_INFO, 3, 20, MGMT_SHIM_ERROR_BAD_PACKET_SIZE,
     false},
};

TEST_F(ClientLibrary, CommandResults)
{
  for (const command_case &c : command_cases) {
    fake::boards().reset(2);
    // Both buffers are longer than any length in the table, so a case never makes the library read
    // or write outside them.
    unsigned char request[700] = {1};
    unsigned char reply[700];
    int result = MgmtCommand(c.board, c.code, request, c.request_length, reply, c.reply_length);
    EXPECT_EQ(result, c.expected) << c.id;
    EXPECT_EQ(!fake::boards().ioctls().empty(), c.reaches_driver) << c.id;
    // Checked per case because TearDown looks only once, after the last one, and would not say
    // which case leaked.
    EXPECT_EQ(fake::boards().open_count(), 0) << c.id;
  }
}

TEST_F(ClientLibrary, TableMissOpensTheNodeFirst)
{
  unsigned char reply[104];
  dxb_uint32 port = 1;
  EXPECT_EQ(MgmtCommand(1, GET_DS1_E1R2_CONFIG, &port, 4, reply, sizeof reply), BAD_COMMAND);
  // The node is opened before the code is looked up, so this refusal has a node to close although
  // no ioctl was made. TearDown confirms that it does.
  EXPECT_EQ(fake::boards().opens(), 1);
}

TEST_F(ClientLibrary, ReadSendsTheRowsRequestAndCopiesTheRecord)
{
  ds1_config_t cfg{};
  cfg.coding = 2;
  cfg.nfas_interface_id = 77;
  fake::boards().put(1, DS1_CONFIG, {1}, cfg);
  ds1_config_t got{};
  // The caller offers 8 bytes but the command's row says 4, so the second word must never reach
  // the driver.
  dxb_uint32 request[2] = {1, 0xDEAD};
  ASSERT_EQ(MgmtCommand(1, GET_DS1_CONFIG, request, 8, &got, sizeof got), MGMT_OK);
  EXPECT_EQ(got.coding, 2u);
  EXPECT_EQ(got.nfas_interface_id, 77u);
  // An ASSERT rather than an EXPECT, because the lines below index the first entry.
  ASSERT_EQ(fake::boards().ioctls().size(), 1u);
  EXPECT_EQ(fake::boards().ioctls()[0].sent.size(), 4u) << "only the row's request length";
  EXPECT_EQ(fake::boards().ioctls()[0].board, 1);
}

TEST_F(ClientLibrary, ProtocolVersionComesFromTheStartOfTheBuffer)
{
  // A record without a key has no port or channel word in front of it. Skipping one, as the mode
  // write further down does, would miss the 3.
  fake::boards().put(2, MGMT_PROTOCOL_VERSION, {}, mgmt_protocol_version_t{3});
  dxb_uint32 version = 0;
  ASSERT_EQ(MgmtCommand(2, GET_MGMT_PROTOCOL_VERSION, nullptr, 0, &version, 4), MGMT_OK);
  EXPECT_EQ(version, 3u);
}

TEST_F(ClientLibrary, FailedIoctlIsMinusOneAndClosesTheNode)
{
  fake::boards().fail_ioctl(GET_ADAPTER_INFO, EIO);
  adapter_info_t info;
  // The ioctl's own -1 is handed on, distinct from MGMT_SHIM_ERROR_INTERNAL, which stands for a
  // node that could not be opened.
  EXPECT_EQ(MgmtCommand(1, GET_ADAPTER_INFO, nullptr, 0, &info, sizeof info), -1);
}

TEST_F(ClientLibrary, WriteRepliesCopyWhatTheDriverLeft)
{
  // Channel 5 followed by the record 6, 7, 8. The reply starts behind the channel, so mode is 6
  // and good is 8; copying from the start would give mode 5.
  getset_serial_channel_test_t mode{5, {6, 7, 8}};
  serial_channel_test_t back{};
  ASSERT_EQ(MgmtCommand(1, SET_SERIAL_CHANNEL_MODE, &mode, sizeof mode, &back, sizeof back),
            MGMT_OK);
  EXPECT_EQ(back.mode, 6u) << "copied from after the channel word";
  EXPECT_EQ(back.good, 8u);

  getset_serial_test_status_t status{};
  status.channel = 9;
  unsigned char untouched[8];
  // The pattern shows that this write succeeds without touching the reply, even though the caller
  // offers room.
  std::memset(untouched, 0xAB, sizeof untouched);
  ASSERT_EQ(
      MgmtCommand(1, SET_SERIAL_TEST_STATUS, &status, sizeof status, untouched, sizeof untouched),
      MGMT_OK);
  EXPECT_EQ(untouched[0], 0xAB);

  // This write returns the whole request, its leading 3 included. The copy is bounded by the
  // request size and not by the 64 bytes of room, so the byte after it keeps its zero.
  getset_ds1_ext_config_t ext{3, {1, 2, 4}};
  unsigned char big[64] = {};
  ASSERT_EQ(MgmtCommand(1, SET_DS1_EXT_CONFIG, &ext, sizeof ext, big, sizeof big), MGMT_OK);
  EXPECT_EQ(std::memcmp(big, &ext, sizeof ext), 0);
  EXPECT_EQ(big[sizeof ext], 0) << "never past the request bytes";
}

TEST_F(ClientLibrary, BoardCountFromTheDriverInformation)
{
  // Five differs from the two existing nodes, so the answer can only come from the driver's field
  // and not from counting nodes. Board -1 is accepted because the library picks the node to ask by
  // itself.
  fake::boards().numbrd = 5;
  get_mgmt_board_no_response_t count{};
  ASSERT_EQ(MgmtCommand(-1, GET_MGMT_BOARD_NO, nullptr, 0, &count, sizeof count), MGMT_OK);
  EXPECT_EQ(count.board_count, 5u);
  ASSERT_EQ(fake::boards().ioctls().size(), 1u);
  EXPECT_EQ(fake::boards().ioctls()[0].cmd, VELK_GETDD);
  EXPECT_EQ(fake::boards().ioctls()[0].board, 1) << "asked on vkdxb_mgmt0";
}

/* Regression: a failed VELK_GETDD was reported as success with 0 boards. */
TEST_F(ClientLibrary, FailedDriverInformationIsAFailure)
{
  fake::boards().fail_ioctl(VELK_GETDD, EINVAL);
  get_mgmt_board_no_response_t count{};
  EXPECT_EQ(MgmtCommand(-1, GET_MGMT_BOARD_NO, nullptr, 0, &count, sizeof count), -1);
  // The ioctl failure is still armed, but the open now fails first, so the result changes from -1
  // to the internal error.
  fake::boards().remove_node("/dev/VELKras/vkdxb_mgmt0");
  EXPECT_EQ(MgmtCommand(-1, GET_MGMT_BOARD_NO, nullptr, 0, &count, sizeof count),
            MGMT_SHIM_ERROR_INTERNAL);
}

TEST_F(ClientLibrary, BoardInfoFromTheAdapterInfo)
{
  adapter_info_t info{};
  info.board_type = 0x51;
  info.port_count = 2;
  info.channels_per_port = 24;
  fake::boards().put(2, ADAPTER_INFO, {}, info);
  // The board is named twice, as the call's argument and as the request word. The reply carries it
  // as number and id, and total_channels is derived: 2 ports of 24 channels make 48.
  dxb_uint32 board = 2;
  get_mgmt_board_info_response_t rsp{};
  ASSERT_EQ(MgmtCommand(2, GET_MGMT_BOARD_INFO, &board, 4, &rsp, sizeof rsp), MGMT_OK);
  EXPECT_EQ(rsp.board_number, 2u);
  EXPECT_EQ(rsp.board_id, 2u);
  EXPECT_EQ(rsp.board_type, 0x51u);
  EXPECT_EQ(rsp.total_channels, 48u);
  EXPECT_EQ(rsp.total_ports, 2u);

  fake::boards().fail_ioctl(GET_ADAPTER_INFO, EIO);
  EXPECT_EQ(MgmtCommand(2, GET_MGMT_BOARD_INFO, &board, 4, &rsp, sizeof rsp), -1)
      << "the adapter info's failure unchanged";
}

TEST_F(ClientLibrary, DriverVersionsAndShimVersion)
{
  get_mgmt_drv_vers_response_t v{};
  ASSERT_EQ(MgmtCommand(1, GET_MGMT_DRV_VERS, nullptr, 0, &v, sizeof v), MGMT_OK);
  ASSERT_EQ(v.driver_count, 3u);
  EXPECT_STREQ(reinterpret_cast<char *>(v.drivers[0].version), "57310948-C");
  EXPECT_STREQ(reinterpret_cast<char *>(v.drivers[1].name), "Driver Version");
  EXPECT_EQ(v.drivers[2].type, 3u);
  EXPECT_STREQ(reinterpret_cast<char *>(v.drivers[2].version), "VKASY ver. C");
  dxb_uint32 shim = 0;
  ASSERT_EQ(MgmtCommand(-1, GET_MGMT_SHIM_VER, nullptr, 0, &shim, 4), MGMT_OK);
  EXPECT_EQ(shim, 2u);
  // Covers both calls above: the driver versions, asked for board 1, are answered without opening
  // a node just like the shim version.
  EXPECT_EQ(fake::boards().opens(), 0) << "answered without a node";
}

// Copies the bytes because a message buffer need not be aligned for the header type. The caller
// must have checked that the message is at least a header long, as the size assertion below does.
mgmt_msg_header header_of(const fake::bytes &msg)
{
  mgmt_msg_header h;
  std::memcpy(&h, msg.data(), sizeof h);
  return h;
}

/* Regression: the whole 616-byte area was sent, with stack garbage after the request. */
TEST_F(ClientLibrary, StreamsSendsExactlyHeaderAndRequest)
{
  // The reply is queued first because sending and receiving happen inside the one call.
  fake::boards().queue_reply({0, MGMT_OK, {1, 2, 3, 4}});
  dxb_uint32 port = 1;
  unsigned char reply[4] = {};
  ASSERT_EQ(sol_do_mgmt_cmd(GET_DS1_STATUS, 1, &port, 4, reply, sizeof reply), MGMT_OK);
  ASSERT_EQ(fake::boards().putmsgs().size(), 1u);
  const fake::bytes &msg = fake::boards().putmsgs()[0];
  // 12 bytes of header and 4 of request. The header's response_length is the room the caller gave,
  // and the request starts at byte 12 with the port.
  ASSERT_EQ(msg.size(), 16u);
  const mgmt_msg_header h = header_of(msg);
  EXPECT_EQ(h.board, 1u);
  EXPECT_EQ(h.command, GET_DS1_STATUS);
  EXPECT_EQ(h.request_length, 4);
  EXPECT_EQ(h.response_length, 4);
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(h.header_length, 12);
  EXPECT_EQ(msg[12], 1);
  EXPECT_EQ(reply[3], 4);
}

/* Regression: an unsolicited trace event was taken for the reply. */
TEST_F(ClientLibrary, StreamsSkipsUnsolicitedMessages)
{
  // Three messages have to be dropped before the fourth is taken as the reply. The second has no
  // header, shown by the -1, and belongs to the event before it; it must not be mistaken for a
  // reply with a broken header, which ends the call with 1 in the next test.
  fake::boards().queue_reply({2, MGMT_UNSOLICITED, {9, 9, 9, 9}});
  fake::boards().queue_reply({0, 0, {9, 9}, -1}); /* the rest of that event */
  fake::boards().queue_reply({0, MGMT_UNSOLICITED, {8}});
  fake::boards().queue_reply({0, MGMT_OK, {5, 6, 7, 8}});
  unsigned char reply[4] = {};
  ASSERT_EQ(sol_do_mgmt_cmd(GET_ADAPTER_STATE, 1, nullptr, 0, reply, sizeof reply), MGMT_OK);
  EXPECT_EQ(reply[0], 5);
}

TEST_F(ClientLibrary, StreamsFailures)
{
  // The send area holds 616 bytes: 12 of header leave 604 for a request, so 605 is refused before
  // anything is sent, while 604 goes out and fails only for lack of a reply.
  unsigned char request[605] = {};
  unsigned char reply[8];
  EXPECT_EQ(sol_do_mgmt_cmd(SET_BRI_CONFIG, 1, request, 605, reply, 0),
            MGMT_SHIM_ERROR_BAD_PACKET_SIZE);
  EXPECT_TRUE(fake::boards().putmsgs().empty()) << "nothing sent";
  EXPECT_EQ(sol_do_mgmt_cmd(SET_BRI_CONFIG, 1, request, 604, reply, 0), 1)
      << "604 bytes fit; no reply gives 1";

  EXPECT_EQ(sol_do_mgmt_cmd(GET_ADAPTER_STATE, 3, nullptr, 0, reply, sizeof reply),
            MGMT_SHIM_ERROR_INTERNAL)
      << "only two nodes exist";

  // Five header bytes, where a whole header has 12, so no error code can be read from it and the
  // result is the same 1 as for no reply.
  fake::boards().queue_reply({0, MGMT_OK, {}, 5});
  EXPECT_EQ(sol_do_mgmt_cmd(GET_ADAPTER_STATE, 1, nullptr, 0, reply, sizeof reply), 1)
      << "a reply without a whole header";

  testing::internal::CaptureStdout();
  // An error reply is printed as well as returned: the receive result, the code, then a dump of
  // the two bytes that arrived and not of the 8 bytes of room.
  fake::boards().queue_reply({0, BAD_PARAMETER, {0x41, 0x00}});
  EXPECT_EQ(sol_do_mgmt_cmd(GET_ADAPTER_STATE, 2, nullptr, 0, reply, sizeof reply), BAD_PARAMETER);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "gmres=0\nerrorcode=3\n"
            "0000: 4100                                | A.                 \n");

  fake::boards().fail_putmsg();
  EXPECT_EQ(sol_do_mgmt_cmd(GET_ADAPTER_STATE, 1, nullptr, 0, reply, sizeof reply),
            MGMT_SHIM_ERROR_INTERNAL);
}

TEST_F(ClientLibrary, OpensTheNthExistingNode)
{
  fake::boards().reset(3);
  // With the first of three nodes gone, number 2 means the second one that remains and number 3 no
  // longer exists. The single open shows that the node passed over is not opened on the way.
  fake::boards().remove_node("/dev/VELKras/mgmt0");
  int fd = sol_open_mgmt_dev(2);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fake::boards().opens(), 1);
  fake::boards().close(fd);
  EXPECT_EQ(sol_open_mgmt_dev(3), -1);
}

TEST_F(ClientLibrary, StrIoctlWaitsWithoutTimeout)
{
  fake::boards().str_result = 7;
  unsigned char buf[140];
  // The result is passed through unchanged, and the timeout of -1 makes a STREAMS ioctl wait
  // without limit.
  EXPECT_EQ(sol_ioctl(3, 0x4B4D, buf, sizeof buf), 7);
  ASSERT_EQ(fake::boards().str_ioctls().size(), 1u);
  EXPECT_EQ(fake::boards().str_ioctls()[0].cmd, 0x4B4D);
  EXPECT_EQ(fake::boards().str_ioctls()[0].timeout, -1);
  EXPECT_EQ(fake::boards().str_ioctls()[0].len, 140);
}

TEST(DumpBuf, LinesAndPartialLine)
{
  unsigned char bytes[18];
  // Values 0x30 to 0x41 fill one line of 16 and leave two bytes, @ and A, for a padded second
  // line. The number in front counts lines, not bytes, hence 0001.
  for (int i = 0; i < 18; ++i)
    bytes[i] = static_cast<unsigned char>(0x30 + i);
  // 0x7F is not printable and must appear as a dot in the text column while its hex digits stay.
  bytes[1] = 0x7F;
  testing::internal::CaptureStdout();
  dump_buf(bytes, sizeof bytes);
  // A length of 0 still prints one line with empty columns.
  dump_buf(bytes, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0000: 307F3233 34353637 38393A3B 3C3D3E3F | 0.23 4567 89:; <=>?\n"
            "0001: 4041                                | @A                 \n"
            "0000:                                     |                    \n");
}

TEST(PrintSerialChannelMode, KnownAndUnknownModes)
{
  testing::internal::CaptureStdout();
  // The fields are mode 4, fail 2, good 9, and the output names good before fail. Mode 4 prints a
  // name and an extra TEST_MODE line.
  serial_channel_test_t t{4, 2, 9};
  print_serial_channel_mode(&t);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" mode  \t\t: EXT_LOOP_MANAUL\n mode  \t\t: TEST_MODE=1 \n", 0), 0u);
  EXPECT_NE(out.find(" good  \t\t: 9 \n fail  \t\t: 2 \n *****  \t\t\n"), std::string::npos);
  testing::internal::CaptureStdout();
  // A mode without a name falls back to its plain number.
  t.mode = 3;
  print_serial_channel_mode(&t);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(" mode  \t\t: 3 \n", 0), 0u);
}

} // namespace
