/*
 * Element texts of the Get handlers over records placed on the driver
 * stand-in, the error form, the Set handlers' effect on later Gets, the Set
 * element reader, and the bounded text: filtering and cutting.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent_handlers.h"
#include "agent_request.h"
#include "fake_board.h"
#include "mgmt_calls.h"
#include "mgmt_codes.h"
#include "stvelk.h"

namespace {

// Runs the Get and Set handlers on two fresh fake boards. A test puts records under a board
// number, a record kind and a key list that is {port}, {channel} or empty, then compares the text
// a Get builds from them. Tests share the fake::boards() singleton, so nothing may rely on what an
// earlier test left there.
class ElementText : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Boards 1 and 2 get nodes, so adapter 7 serves as the missing board in the error cases. Two
    // tests also call SetUp by hand inside their loops, so it has to stay repeatable.
    fake::boards().reset(2);
    mgmt_calls_use(nullptr);
  }

  // The EXPECT_TRUE holds for error texts too: ErrorForms comes through here, so a true result
  // means that a text was produced, not that the driver call worked. The view is copied because
  // the element_text dies on return.
  static std::string get(unsigned command, unsigned adapter, unsigned port, unsigned channel,
                         std::size_t room = element_text::MAX_ROOM)
  {
    element_text text(room);
    EXPECT_TRUE(agent_get({command, adapter, port, channel}, text));
    return std::string(text.view());
  }

  // Folds failed and unknown_command into false; a test that must tell them apart calls agent_set
  // itself. The port is a fixed 9 that shows up in no later Get.
  static bool set(unsigned command, unsigned adapter, unsigned channel, const char *value)
  {
    return agent_set({command, adapter, 9, channel}, value) == agent_set_result::done;
  }
};

TEST_F(ElementText, LineConfigurationOfAdapter1Port1)
{
  // Distinct values tie each element to its field. The mask has only its top bit set, so a signed
  // print would give a negative number instead of 2147483648, and the last value, 99, must not
  // appear in the text.
  ds1_config_t c{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80000000u, 2, 99};
  fake::boards().put(1, DS1_CONFIG, {1}, c);
  EXPECT_EQ(get(9, 1, 1, 5),
            "[MESSAGE=\"DS1_CONFIGURATION\" ADAPTER=\"1\" PORT=\"1\" CODING=\"1\" FRAMING=\"2\" "
            "IF_TYPE=\"3\" LONG_HAUL_LINE_BUILD_OUT=\"4\" SHORT_HAUL_LENGTH=\"5\" SIGNALING=\"6\" "
            "WINK_DIGITS=\"7\" CLOCKING=\"8\" JITTER_ATTENUATION=\"9\" EQ_GAIN_LIMIT=\"10\" "
            "LEASED_MASK=\"2147483648\" NFAS=\"2\"]");
}

TEST_F(ElementText, LineStatus)
{
  fake::boards().put(1, DS1_STATUS, {2}, ds1_status_t{0, 1, 1});
  EXPECT_EQ(get(11, 1, 2, 0),
            "[MESSAGE=\"DS1_STATUS\" ADAPTER=\"1\" PORT=\"2\" "
            "RECEIVE_SPECIAL=\"0\" ALARM=\"1\" LOOPBACK=\"1\"]");
}

TEST_F(ElementText, SignalBitsOfEveryChannel)
{
  ds1_all_ct1_sig_status_t all{};
  // Only entry 3 is non-zero, so a shifted index would put these values under CT1_2 or CT1_4.
  all.signal[3] = {1, 2, 3, 0};
  fake::boards().put(1, DS1_ALL_CT1_SIG_STATUS, {1}, all);
  const std::string t = get(14, 1, 1, 0);
  // rfind with position 0 matches at the very start or not at all, which makes it a starts-with
  // test that leaves the long remainder to the checks below.
  EXPECT_EQ(t.rfind("[MESSAGE=\"DS1_ALL_CT1_SIGNAL_STATUS\" ADAPTER=\"1\" PORT=\"1\" "
                    "MAX_COUNT=\"24\" CT1_0=\"0\",\"0\",\"0\",\"0\" CT1_1=",
                    0),
            0u)
      << t;
  EXPECT_NE(t.find(" CT1_3=\"1\",\"2\",\"3\",\"0\" CT1_4="), std::string::npos);
  EXPECT_TRUE(t.ends_with("\" CT1_23=\"0\",\"0\",\"0\",\"0\"]")) << t;
}

TEST_F(ElementText, BriDirectoryHasTwoBlanksBeforeItsFirstEntry)
{
  bri_config_t c{};
  c.switch_type = 3;
  // The count is only reported and does not limit the list: all eight entries are printed, the
  // unused ones as empty strings, up to DIR_7.
  c.dir_count = 1;
  // The entry's middle text stays empty from the value-initialisation and must still be printed as
  // "" so that the third text keeps its place.
  std::strcpy(reinterpret_cast<char *>(c.directory[0].number), "5551234");
  std::strcpy(reinterpret_cast<char *>(c.directory[0].spid), "0155512340");
  fake::boards().put(2, BRI_CONFIG, {1}, c);
  const std::string t = get(15, 2, 1, 0);
  EXPECT_EQ(t.rfind("[MESSAGE=\"BRI_CONFIGURATION\" ADAPTER=\"2\" PORT=\"1\" SWITCH_TYPE=\"3\" "
                    "AUTO_SPID=\"0\" LEASED_MASK=\"0\" DIRECTORY_COUNT=\"1\" "
                    "MULTIPLE_SUBSCRIBER_NUMBER=\"0\" AUTO_ALERT=\"0\" MAX_COUNT=\"8\"  "
                    "DIR_0=\"5551234\",\"\",\"0155512340\" DIR_1=\"\",\"\",\"\" DIR_2=",
                    0),
            0u)
      << t;
  EXPECT_TRUE(t.ends_with("\" DIR_7=\"\",\"\",\"\"]")) << t;
}

TEST_F(ElementText, SerialStatusSignals)
{
  serial_status_t s{};
  s.port_state = 1;
  s.in_speed = 9600;
  std::memcpy(s.in_flow_type, "\x02\x01\x02", 3);
  std::memset(s.mdm_sig_state, 2, sizeof s.mdm_sig_state);
  // Singles out the last signal: index 5 must come out as MODEM_DCD while the other five show 2.
  s.mdm_sig_state[5] = 1;
  // Serial records are keyed by channel, here 4. The Get below also passes port 3, which neither
  // selects the record nor appears in the text.
  fake::boards().put(1, SERIAL_STATUS, {4}, s);
  EXPECT_EQ(get(18, 1, 3, 4),
            "[MESSAGE=\"SERIAL_STATUS\" ADAPTER=\"1\" CHANNEL=\"4\" PORT_STATE=\"1\" "
            "FRAME_MODE=\"0\" IN_SPEED=\"9600\" OUT_SPEED=\"0\" AUTO_BAUD=\"0\" DATA_BITS=\"0\" "
            "STOP_BITS=\"0\" PARITY=\"0\" IN_FLOW_TYPE=\"2\",\"1\",\"2\" "
            "OUT_FLOW_TYPE=\"0\",\"0\",\"0\" IN_FLOW_STATE=\"0\",\"0\",\"0\" "
            "OUT_FLOW_STATE=\"0\",\"0\",\"0\" MODEM_RTS=\"2\", MODEM_CTS=\"2\", MODEM_DTR=\"2\", "
            "MODEM_DSR=\"2\", MODEM_RI=\"2\", MODEM_DCD=\"1\"]");
}

/* Regression: adapter texts were copied as they are, so a '"' ended the value. */
TEST_F(ElementText, AdapterTextsCannotBreakTheGrammar)
{
  adapter_info_t a{};
  a.board_type = 0x50;
  // The quote, 0x01 and 0x7F must each become a dot, giving AB.C.. at unchanged length. The text
  // ends at the zero bytes left by the initialisation, as the six copied bytes hold no NUL.
  std::memcpy(a.main_board_serial, "AB\"C\x01\x7F", 6);
  // Reading has to stop at the size of the array here; a search for a terminator would run on into
  // whatever follows the field.
  std::memset(a.part_number, 'P', sizeof a.part_number); /* no NUL at all */
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  EXPECT_EQ(get(5, 1, 0, 0),
            "[MESSAGE=\"ADAPTER_INFO\" ADAPTER=\"1\" BOARD_TYPE=\"80\" PORT_COUNT=\"0\" "
            "CHANNELS_PER_PORT=\"0\" MEMORY_SIZE=\"0\" FEP_VERSION=\"0\" CSC_VERSION=\"0\" "
            "PUMP_VERSION=\"0\" MAIN_BOARD_REVISION=\"0\" MAIN_BOARD_SERIAL=\"AB.C..\" "
            "DAUGHTER_CARD_REVISION=\"0\" DAUGHTER_CARD_SERIAL=\"\" "
            "PART_NUMBER=\"PPPPPPPPPPPPPPPPPPPP\"]");
}

TEST_F(ElementText, ErrorForms)
{
  // Every case is asked with port 1 and channel 2, so the expected text shows which of them a
  // command keeps: DS1_CONFIGURATION the port, MODEM_CONFIGURATION the channel, CALL_STATUS both,
  // ADAPTER_STATE neither. SYSTEM_STATUS zeroes even the adapter, 7 becoming 0.
  struct error_case {
    const char *id;
    unsigned command;
    unsigned adapter;
    const char *expected;
  };
  const error_case cases[] = {
      {"line-level command, ioctl failed", 9, 1,
       "[MESSAGE=\"DS1_CONFIGURATION\" ADAPTER=\"1\" PORT=\"1\" CHANNEL=\"0\" "
       "ERROR=\"4294967295\" ERROR_STRING=\"UNKNOWN ERROR CODE\"]"},
      {"channel-level command, no such board node", 23, 7,
       "[MESSAGE=\"MODEM_CONFIGURATION\" ADAPTER=\"7\" PORT=\"0\" CHANNEL=\"2\" "
       "ERROR=\"11\" ERROR_STRING=\"INTERNAL ERROR\"]"},
      {"port and channel", 21, 7,
       "[MESSAGE=\"CALL_STATUS\" ADAPTER=\"7\" PORT=\"1\" CHANNEL=\"2\" ERROR=\"11\" "
       "ERROR_STRING=\"INTERNAL ERROR\"]"},
      {"adapter-level command", 6, 7,
       "[MESSAGE=\"ADAPTER_STATE\" ADAPTER=\"7\" PORT=\"0\" CHANNEL=\"0\" ERROR=\"11\" "
       "ERROR_STRING=\"INTERNAL ERROR\"]"},
      {"system status, no driver information", 100, 7,
       "[MESSAGE=\"SYSTEM_STATUS\" ADAPTER=\"0\" PORT=\"0\" CHANNEL=\"0\" ERROR=\"4294967295\" "
       "ERROR_STRING=\"UNKNOWN ERROR CODE\"]"},
  };
  for (const error_case &c : cases) {
    SetUp();
    // A failed ioctl yields -1, printed unsigned as 4294967295, whereas a board without a node
    // yields 11. Both failures are armed again in each round because SetUp has just reset the
    // boards.
    fake::boards().fail_ioctl(GET_DS1_CONFIG, EIO);
    fake::boards().fail_ioctl(VELK_GETDD, EIO);
    EXPECT_EQ(get(c.command, c.adapter, 1, 2), c.expected) << c.id;
  }
}

TEST_F(ElementText, AgentAndSystemShowTheSameHost)
{
  // The expected host values are read at run time, since they differ from machine to machine.
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const std::string agent = get(0, 0, 0, 0);
  // The closing quote after the release is left out on purpose, so the search does not fix what
  // follows it.
  const std::string host = std::string(" HOST_OS=\"") + u.sysname + "\" OS_VERSION=\"" + u.release;
  EXPECT_NE(agent.find("\" MANAGEMENT_CHANNEL_REV=\"3\"" + host), std::string::npos) << agent;
  EXPECT_EQ(agent.substr(agent.size() - 3), "\" ]");
  // Command 100 takes its adapter count from this driver field and needs no adapter number, hence
  // the 0 in the Get.
  fake::boards().numbrd = 2;
  EXPECT_EQ(get(100, 0, 0, 0), std::string("[MESSAGE=\"SYSTEM_STATUS\" STATUS=\"OK\" HOST_OS=\"") +
                                   u.sysname + "\" CONFIGURED_ADAPTER_COUNT=\"2\"]");
}

TEST_F(ElementText, DriverVersionsAndCallList)
{
  EXPECT_EQ(get(4, 1, 0, 0),
            "[MESSAGE=\"MANAGEMENT_DRIVER_VERSIONS\" DRIVER_COUNT=\"3\" "
            "DRIVER_0=\"1\",\"Driver Part Number\",\"57310948-C\" "
            "DRIVER_1=\"1\",\"Driver Version\",\"VKDXB ver. C\" "
            "DRIVER_2=\"3\",\"Driver Version\",\"VKASY ver. C\"]");
  all_call_status_t calls{};
  // Here the count does limit the list: two entries are printed and nothing after STAT_1, unlike
  // the BRI directory.
  calls.count = 2;
  calls.status[0] = {2, 1, 5, 6};
  calls.status[1] = {4, 2, 7, 8};
  fake::boards().put(1, ALL_CALL_STATUS, {1}, calls);
  EXPECT_EQ(get(22, 1, 1, 0),
            "[MESSAGE=\"CALL_ALL_STATUS\" ADAPTER=\"1\" PORT=\"1\" "
            "STAT_COUNT=\"2\" STAT_0=\"2\",\"1\",\"5\",\"6\" "
            "STAT_1=\"4\",\"2\",\"7\",\"8\"]");
}

TEST_F(ElementText, ChannelInfosOfALineWithoutCalls)
{
  adapter_info_t a{};
  a.board_type = 0x50;
  a.port_count = 1;
  a.channels_per_port = 24;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  // With no call record placed, the line gives one entry for all of its 24 channels rather than 24
  // entries. The comma straight after CHANNEL_INFO= belongs to the expected text; the entry of a
  // line with a call has none.
  EXPECT_EQ(get(101, 1, 0, 0),
            "[MESSAGE=\"ALL_CHANNEL_INFOS\" ADAPTER_NUMBER=\"1\" TYPE=\"80\" PORT_COUNT=\"1\" "
            "CHANNELS_PER_PORT=\"24\" CHANNEL_INFO=,\"1,1,0,0,0,0,0,0,0,0,0,0\" ]");
}

TEST_F(ElementText, DetailedChannelInfosReadTheBChannel)
{
  adapter_info_t a{};
  a.port_count = 1;
  a.channels_per_port = 1;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  all_call_status_t calls{};
  calls.count = 1;
  // The third value, 3, is the B channel of the call. The two records below are put under key {3},
  // so they are found only if the handler follows the call to that channel.
  calls.status[0] = {5, 1, 3, 0};
  fake::boards().put(1, ALL_CALL_STATUS, {1}, calls);
  bchan_status_t b{};
  b.connect_time = 60;
  b.channel_rate = 64000;
  fake::boards().put(1, BCHAN_STATUS, {3}, b);
  bchan_ext_status_t e{};
  e.hdlc.rx_bytes = 100;
  e.hdlc.tx_bytes = 200;
  e.hdlc.rx_crc_errors = 4;
  fake::boards().put(1, BCHAN_EXT_STATUS, {3}, e);
  const std::string tail = "CHANNEL_INFO=\"1,1,2,1,3,0,0,3,0,0,0,0\" ]";
  // Command 101 must leave the B-channel figures at 0 although the records are present. The
  // subtraction is unsigned: a text shorter than the tail would wrap it and make substr throw.
  // Calling the Get twice is harmless, as it changes no record.
  EXPECT_EQ(get(101, 1, 0, 0).substr(get(101, 1, 0, 0).size() - tail.size()), tail);
  // Same entry as above with its zeros filled: connect time 60, rate 64000 in two places, then 100
  // bytes received, 200 sent and 4 CRC errors.
  const std::string detailed = "CHANNEL_INFO=\"1,1,2,1,3,60,64000,3,64000,100,200,4\" ]";
  const std::string t = get(102, 1, 0, 0);
  EXPECT_EQ(t.substr(t.size() - detailed.size()), detailed);
}

TEST_F(ElementText, SetsAreSeenByLaterGets)
{
  EXPECT_TRUE(set(19, 1, 3, "UNPAUSE_RX=\"1\" UNPAUSE_TX=\"0\" RESET=\"1\""));
  EXPECT_EQ(get(19, 1, 0, 3),
            "[MESSAGE=\"SERIAL_EXTENDED_CONFIGURATION\" ADAPTER=\"1\" "
            "CHANNEL=\"3\" UNPAUSE_RX=\"1\" UNPAUSE_TX=\"0\" RESET=\"1\"]");

  // Brackets and commas around the elements are accepted. The names differ by direction: the Set
  // reads HANGUP and CAUSECODE, the Get writes HANG_UP and CAUSE_CODE.
  EXPECT_TRUE(set(30, 1, 2, "[HANGUP=\"1\",CAUSECODE=\"16\"]"));
  EXPECT_EQ(get(30, 1, 0, 2),
            "[MESSAGE=\"B_CHANNEL_EXTENDED_CONFIGURATION\" ADAPTER=\"1\" "
            "CHANNEL=\"2\" HANG_UP=\"1\" CAUSE_CODE=\"16\"]");

  adapter_info_t a{};
  a.port_count = 1;
  a.channels_per_port = 1;
  // One port with one channel makes command 104 list exactly one channel, number 0, the one that
  // the three Sets below write to.
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  EXPECT_TRUE(set(32, 1, 0, "MODE=\"1\""));
  EXPECT_TRUE(set(33, 1, 0,
                  "BAUDRATE=\"19200\" DATA_BITS=\"8\" STOP_BITS=\"1\" PARITY=\"0\" "
                  "XONXOFF_IN=\"2\" RTS=\"2\" DTR=\"0\" XONXOFF_OUT=\"0\" CTS=\"2\" DSR=\"258\""));
  EXPECT_TRUE(set(34, 1, 0, "ALT_PIN=\"1\""));
  // Looks at the stored record directly, because the texts do not show the frame mode. No element
  // of the Set names it either; the handler supplies it.
  const serial_status_t st = fake::boards().get<serial_status_t>(1, SERIAL_TEST_STATUS, {0});
  EXPECT_EQ(st.frame_mode, SERIAL_FRAME_NONE);
  EXPECT_EQ(st.out_flow_type[2], 2) << "the low byte of 258";
  // The last six details are the flow settings in the order of the Set's elements, XONXOFF_IN to
  // DSR: 2,2,0,0,2,2, with 258 already reduced to 2.
  EXPECT_EQ(get(104, 1, 0, 0),
            "[MESSAGE=\"ALL_SERIAL_DETAILS\" ADAPTER_NUMBER=\"1\" TYPE=\"0\" "
            "CHANNEL_COUNT=\"1\" DETAILS=\"19200,8,0,1,1,2,2,0,0,2,2\" ]");
}

TEST_F(ElementText, SerialSummariesShowEnabledFlowStates)
{
  adapter_info_t a{};
  a.port_count = 2;
  a.channels_per_port = 1;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  serial_status_t s{};
  s.port_state = 3;
  std::memcpy(s.in_flow_type, "\x02\x01\x02", 3);
  std::memcpy(s.in_flow_state, "\x05\x06\x07", 3);
  std::memcpy(s.out_flow_type, "\x01\x02\x02", 3);
  std::memcpy(s.out_flow_state, "\x08\x09\x0A", 3);
  std::memcpy(s.mdm_sig_state, "\x01\x02\x03\x04\x05\x06", 6);
  // Only channel 1 gets records. Channel 0 must still be listed, as a full row of zeros, so that a
  // row's position keeps telling its channel.
  fake::boards().put(1, SERIAL_STATUS, {1}, s);
  serial_ext_status_t e{};
  e.tx_bytes = 11;
  e.rx_bytes = 12;
  e.parity_errs = 13;
  e.framing_errs = 14;
  e.overrun_errs = 15;
  fake::boards().put(1, SERIAL_EXT_STATUS, {1}, e);
  // A flow state is shown only where its type is 2: outgoing state 8 has type 1 and appears
  // nowhere, while 7, 9 and 10 have type 2 and end the row. The error counts run parity 13,
  // overrun 15, framing 14.
  EXPECT_EQ(get(103, 1, 0, 0),
            "[MESSAGE=\"ALL_SERIAL_SUMMARIES\" ADAPTER_NUMBER=\"1\" TYPE=\"0\" "
            "CHANNEL_COUNT=\"2\" SUMMARIES=\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\","
            "\"3,11,12,1,2,3,4,6,5,0,13,15,14,0,0,7,9,10\" ]");
}

TEST_F(ElementText, SetHandlerFailures)
{
  struct set_case {
    const char *id;
    unsigned command;
    const char *value;
    agent_set_result expected;
  };
  const set_case cases[] = {
      {"all elements", 23, "HANGUP=\"1\" RESET=\"1\"", agent_set_result::done},
      {"missing RESET", 23, "HANGUP=\"1\"", agent_set_result::failed},
      {"name only inside another", 25, "NOBUSY_OUT=\"1\"", agent_set_result::failed},
      {"value without quotes", 25, "BUSY_OUT=1", agent_set_result::failed},
      {"33 without PARITY", 33,
       "BAUDRATE=\"1\" DATA_BITS=\"8\" STOP_BITS=\"1\" XONXOFF_IN=\"0\" RTS=\"0\" "
       "DTR=\"0\" XONXOFF_OUT=\"0\" CTS=\"0\" DSR=\"0\"",
       agent_set_result::failed},
      {"not settable", 9, "CODING=\"1\"", agent_set_result::unknown_command},
  };
  for (const set_case &c : cases) {
    // Clears the ioctl log as well, so the emptiness check below speaks for this case alone.
    SetUp();
    EXPECT_EQ(agent_set({c.command, 1, 0, 1}, c.value), c.expected) << c.id;
    if (c.expected != agent_set_result::done) {
      // Every element has to be read before the driver is touched. With RESET missing, the valid
      // HANGUP must not be sent by itself.
      EXPECT_TRUE(fake::boards().ioctls().empty()) << c.id << ": nothing sent";
    }
  }
  // A complete request that the driver refuses gives the same result as a bad element, so callers
  // cannot tell the two apart.
  fake::boards().fail_ioctl(SET_MODEM_CONFIG, EIO);
  EXPECT_EQ(agent_set({23, 1, 0, 1}, "HANGUP=\"1\" RESET=\"1\""), agent_set_result::failed)
      << "the typed call failed";
}

TEST(SetElements, Numbers)
{
  // Values run from -2147483648 to 4294967295, negatives wrapping to unsigned, so -1 is
  // 0xFFFFFFFF; one step beyond either end is refused. Digits end at the first other character, as
  // in 12x. A name counts only at the start or after a blank, comma or bracket, and needs ="
  // directly behind it.
  struct number_case {
    const char *text;
    bool found;
    unsigned value;
  };
  const number_case cases[] = {
      {"A=\"12\"", true, 12},
      {"A=\"12x\"", true, 12},
      {"A=\"+7\"", true, 7},
      {"A=\"-1\"", true, 0xFFFFFFFFu},
      {"A=\"-2147483648\"", true, 0x80000000u},
      {"A=\"-2147483649\"", false, 0},
      {"A=\"4294967295\"", true, 0xFFFFFFFFu},
      {"A=\"4294967296\"", false, 0},
      {"A=\"99999999999999999999999\"", false, 0},
      {"A=\"\"", false, 0},
      {"A=\"-\"", false, 0},
      {"BA=\"1\" A=\"2\"", true, 2},
      {"BA=\"1\"", false, 0},
      {"[A=\"3\"]", true, 3},
      {"X=\"1\",A=\"4\"", true, 4},
      {"A =\"1\"", false, 0},
      {"AA=\"1\" A", false, 0},
  };
  for (const number_case &c : cases) {
    unsigned v = 0;
    EXPECT_EQ(parse_uint32(c.text, "A", &v), c.found) << c.text;
    // On failure the output is not compared, so callers should not count on its value then.
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  unsigned char b = 0;
  // No range check at 255: 258 is 0x102 and its low byte 2 is kept, which is also what happens to
  // DSR in the Set test above.
  EXPECT_TRUE(parse_uint8("A=\"258\"", "A", &b));
  EXPECT_EQ(b, 2);
}

/* Regression: the text was written without a bound into its buffer. */
TEST_F(ElementText, LongTextIsCutAtAPieceAndClosed)
{
  adapter_info_t a{};
  // Both counts at their maximum ask for far more channels than a text can hold and make their
  // product overflow 32 bits, so only the full text can end the loop.
  a.port_count = 0xFFFFFFFFu;
  a.channels_per_port = 0xFFFFFFFFu;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  const std::size_t room = AGENT_REPLY_MAX - 63;
  const std::string t = get(103, 1, 0, 0, room);
  EXPECT_LT(t.size(), room + 1);
  // The cut may cost about one entry and no more; a text much shorter than the room would mean
  // that whole entries were dropped needlessly.
  EXPECT_GT(t.size(), room - 80);
  EXPECT_EQ(t.substr(t.size() - 2), "\"]") << "the last whole entry, then the bracket";
  EXPECT_LT(fake::boards().ioctls().size(), 2000u) << "stopped asking once the text was full";

  /* A list whose first entry does not fit leaves out its name as well. */
  a.port_count = 1;
  a.channels_per_port = 24;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  const std::string table =
      "[MESSAGE=\"ALL_CHANNEL_INFOS\" ADAPTER_NUMBER=\"1\" TYPE=\"0\" "
      "PORT_COUNT=\"1\" CHANNELS_PER_PORT=\"24\"";
  // The name with its blank and equals sign takes 14 characters and would fit into the 20 left
  // over, but the first entry needs 26 more. Name and entry therefore have to be tried as one
  // piece.
  EXPECT_EQ(get(101, 1, 0, 0, table.size() + 20), table + " ]");
  a.port_count = 0;
  fake::boards().put(1, ADAPTER_INFO, {}, a);
  // An empty list is not a cut one: with no channels at all, the name stays and is followed by
  // nothing.
  EXPECT_EQ(get(103, 1, 0, 0),
            "[MESSAGE=\"ALL_SERIAL_SUMMARIES\" ADAPTER_NUMBER=\"1\" TYPE=\"0\" "
            "CHANNEL_COUNT=\"0\" SUMMARIES= ]");

  // The opening takes 13 characters and the C element 10, together 23, which leaves exactly one
  // for the bracket. That place is held back from the start, so close() succeeds on a full text.
  element_text small(24);
  small.begin("AB");
  EXPECT_TRUE(small.text_element("C", "12345", 0));
  EXPECT_FALSE(small.text_element("D", "1", 0));
  EXPECT_FALSE(small.piece("x")) << "nothing after the first piece that did not fit";
  small.close();
  EXPECT_EQ(small.view(), "[MESSAGE=\"AB\" C=\"12345\"]");
  // Reopening takes the bracket off again, so the second close() must not leave two of them.
  small.reopen();
  small.close();
  EXPECT_EQ(small.view(), "[MESSAGE=\"AB\" C=\"12345\"]");
}

} // namespace
