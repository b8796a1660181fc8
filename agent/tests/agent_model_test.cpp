/*
 * Golden element texts of Get handlers against the simulated boards (the
 * host's default bus: board 1 an E1 board with two lines, 2 a BRI board, 3 a
 * modem board, 4 a multiport serial board, behind the driver's command
 * table), and Sets that a later Get shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent_handlers.h"
#include "mgmt_calls.h"

namespace {

// Compares the text the agent builds for a target with a literal string, byte for byte. Requests
// go through this helper, which hands the target to agent_get, expects success and returns the
// text. One test walks a table of targets whose texts are fixed; the other reads a target, changes
// it with agent_set and reads it again. Both call mgmt_calls_use before the first request, and the
// cases of the second test each use a different adapter, so no Set disturbs the starting text of
// another case.
std::string get(unsigned command, unsigned adapter, unsigned port, unsigned channel)
{
  // The handler fills this local object, so its view is copied into a std::string before the
  // object goes away. A false result is recorded without leaving the function, and the caller's
  // comparison still runs.
  element_text text(element_text::MAX_ROOM);
  EXPECT_TRUE(agent_get({command, adapter, port, channel}, text));
  return std::string(text.view());
}

struct golden_case {
  unsigned command;
  unsigned adapter;
  unsigned port;
  unsigned channel;
  const char *text;
};

// The texts are exact, down to the double blank before DIR_0 and the commas after the MODEM_
// values. Related numbers must agree across rows: 2 ports with 30 channels each give the 60 of
// TOTAL_CHANNELS. A failed read is still a successful agent_get: port 3 of the two-port board
// yields a text with ERROR="4294967295", which is -1 as an unsigned 32-bit number, and this error
// text also names the channel that the good text for command 9 leaves out.
const golden_case golden_cases[] = {
    {2, 1, 0, 0, "[MESSAGE=\"MANAGEMENT_BOARD_COUNT\" BOARD_COUNT=\"4\"]"},
    {3, 1, 0, 0,
     "[MESSAGE=\"MANAGEMENT_BOARD_INFO\" ADAPTER=\"1\" BOARD_NUMBER=\"1\" BOARD_ID=\"1\" "
     "BOARD_TYPE=\"81\" TOTAL_CHANNELS=\"60\" TOTAL_PORTS=\"2\"]"},
    {5, 1, 0, 0,
     "[MESSAGE=\"ADAPTER_INFO\" ADAPTER=\"1\" BOARD_TYPE=\"81\" PORT_COUNT=\"2\" "
     "CHANNELS_PER_PORT=\"30\" MEMORY_SIZE=\"8388608\" FEP_VERSION=\"825241665\" "
     "CSC_VERSION=\"842084418\" PUMP_VERSION=\"50593882\" MAIN_BOARD_REVISION=\"3\" "
     "MAIN_BOARD_SERIAL=\"VK4711-0042\" DAUGHTER_CARD_REVISION=\"2\" "
     "DAUGHTER_CARD_SERIAL=\"VK4712-0043\" PART_NUMBER=\"50001234-B\"]"},
    {9, 1, 1, 0,
     "[MESSAGE=\"DS1_CONFIGURATION\" ADAPTER=\"1\" PORT=\"1\" CODING=\"3\" FRAMING=\"3\" "
     "IF_TYPE=\"2\" LONG_HAUL_LINE_BUILD_OUT=\"2\" SHORT_HAUL_LENGTH=\"2\" SIGNALING=\"36\" "
     "WINK_DIGITS=\"4\" CLOCKING=\"1\" JITTER_ATTENUATION=\"3\" EQ_GAIN_LIMIT=\"2\" "
     "LEASED_MASK=\"12\" NFAS=\"0\"]"},
    {9, 1, 3, 0,
     "[MESSAGE=\"DS1_CONFIGURATION\" ADAPTER=\"1\" PORT=\"3\" CHANNEL=\"0\" "
     "ERROR=\"4294967295\" ERROR_STRING=\"UNKNOWN ERROR CODE\"]"},
    {11, 1, 1, 0,
     "[MESSAGE=\"DS1_STATUS\" ADAPTER=\"1\" PORT=\"1\" RECEIVE_SPECIAL=\"0\" ALARM=\"1\" "
     "LOOPBACK=\"1\"]"},
    {13, 1, 1, 1,
     "[MESSAGE=\"DS1_CT1_SIGNAL_STATUS\" ADAPTER=\"1\" PORT=\"1\" CHANNEL=\"1\" "
     "ERROR=\"4294967295\" ERROR_STRING=\"UNKNOWN ERROR CODE\"]"},
    {15, 2, 1, 0,
     "[MESSAGE=\"BRI_CONFIGURATION\" ADAPTER=\"2\" PORT=\"1\" SWITCH_TYPE=\"17\" AUTO_SPID=\"2\" "
     "LEASED_MASK=\"0\" DIRECTORY_COUNT=\"2\" MULTIPLE_SUBSCRIBER_NUMBER=\"1\" AUTO_ALERT=\"2\" "
     "MAX_COUNT=\"8\"  DIR_0=\"5550110\",\"12\",\"0155501100101\" "
     "DIR_1=\"5550111\",\"\",\"0155501110101\" DIR_2=\"\",\"\",\"\" DIR_3=\"\",\"\",\"\" "
     "DIR_4=\"\",\"\",\"\" DIR_5=\"\",\"\",\"\" DIR_6=\"\",\"\",\"\" DIR_7=\"\",\"\",\"\"]"},
    {16, 2, 1, 0,
     "[MESSAGE=\"BRI_STATUS\" ADAPTER=\"2\" PORT=\"1\" POWER=\"2\" ACTIVATION_STATE=\"7\" "
     "RECEIVE_INFO_STATE=\"5\" TRANSMIT_INFO_STATE=\"4\" LOSS_OF_SYNC=\"66045\" "
     "COLLISIONS=\"66046\" SPID_COUNT=\"2\"  SPID_STATE_0=\"4\" SPID_STATE_1=\"2\"]"},
    {18, 4, 0, 1,
     "[MESSAGE=\"SERIAL_STATUS\" ADAPTER=\"4\" CHANNEL=\"1\" PORT_STATE=\"3\" FRAME_MODE=\"1\" "
     "IN_SPEED=\"76800\" OUT_SPEED=\"19200\" AUTO_BAUD=\"1\" DATA_BITS=\"2\" STOP_BITS=\"2\" "
     "PARITY=\"3\" IN_FLOW_TYPE=\"1\",\"2\",\"1\" OUT_FLOW_TYPE=\"1\",\"2\",\"1\" "
     "IN_FLOW_STATE=\"1\",\"2\",\"1\" OUT_FLOW_STATE=\"1\",\"2\",\"1\" MODEM_RTS=\"2\", "
     "MODEM_CTS=\"2\", MODEM_DTR=\"2\", MODEM_DSR=\"2\", MODEM_RI=\"1\", MODEM_DCD=\"2\"]"},
    {24, 3, 0, 1,
     "[MESSAGE=\"MODEM_STATUS\" ADAPTER=\"3\" CHANNEL=\"1\" MODE=\"2\" DTE_TRANSMIT_RATE=\"115200\" "
     "DTE_RECEIVE_RATE=\"57600\" PORT=\"2\" INDEX=\"1\" CONNECT_TIME=\"130046\" "
     "INITIAL_TRANSMIT_RATE=\"33600\" INITIAL_RECEIVE_RATE=\"31200\" "
     "CURRENT_TRANSMIT_RATE=\"28800\" CURRENT_RECEIVE_RATE=\"26400\" MODULATION=\"13\" "
     "COMPRESSION=\"5\" ERROR_CORRECTION=\"2\" PAGE_NUMBER=\"0\" LAST_DISCONNECT=\"2\" "
     "CALLER_ID=\"CALLER 1\" LOCAL_NUMBER=\"5550201\" REMOTE_NUMBER=\"5559901\"]"},
};

TEST(SimulatedBoards, GoldenTexts)
{
  mgmt_calls_use(nullptr);
  // The left side is a std::string, so the comparison is by content and not by pointer. Command 9
  // occurs in two rows; the printed texts tell them apart.
  for (const golden_case &c : golden_cases)
    EXPECT_EQ(get(c.command, c.adapter, c.port, c.channel), c.text) << "command " << c.command;
}

TEST(SimulatedBoards, SetsAreSeenByLaterGets)
{
  mgmt_calls_use(nullptr);
  // The value is what a Set carries, while before and after are whole Get texts. Names can differ
  // between the two directions: command 30 is set with HANGUP and CAUSECODE but shows HANG_UP and
  // CAUSE_CODE.
  struct set_case {
    agent_target target;
    const char *value;
    const char *before;
    const char *after;
  };
  // The last case shows that a Set need not keep what it does not name: only HANGUP and RESET are
  // given, and ANSWER_RINGS goes from 3 to 0 and MAXIMUM_RATE from 56000 to 0.
  const set_case cases[] = {
      {{19, 4, 0, 1},
       "UNPAUSE_RX=\"1\" UNPAUSE_TX=\"1\" RESET=\"0\"",
       "[MESSAGE=\"SERIAL_EXTENDED_CONFIGURATION\" ADAPTER=\"4\" CHANNEL=\"1\" UNPAUSE_RX=\"0\" "
       "UNPAUSE_TX=\"0\" RESET=\"0\"]",
       "[MESSAGE=\"SERIAL_EXTENDED_CONFIGURATION\" ADAPTER=\"4\" CHANNEL=\"1\" UNPAUSE_RX=\"1\" "
       "UNPAUSE_TX=\"1\" RESET=\"0\"]"},
      {{30, 2, 0, 1},
       "HANGUP=\"1\" CAUSECODE=\"17\"",
       "[MESSAGE=\"B_CHANNEL_EXTENDED_CONFIGURATION\" ADAPTER=\"2\" CHANNEL=\"1\" HANG_UP=\"0\" "
       "CAUSE_CODE=\"16\"]",
       "[MESSAGE=\"B_CHANNEL_EXTENDED_CONFIGURATION\" ADAPTER=\"2\" CHANNEL=\"1\" HANG_UP=\"1\" "
       "CAUSE_CODE=\"17\"]"},
      {{23, 3, 0, 1},
       "HANGUP=\"1\" RESET=\"1\"",
       "[MESSAGE=\"MODEM_CONFIGURATION\" ADAPTER=\"3\" CHANNEL=\"1\" ANSWER_RINGS=\"3\" "
       "CALLER_ID_ENABLE=\"2\" MAXIMUM_RATE=\"56000\" MINIMUM_RATE=\"2400\" HANGUP=\"0\" "
       "RESET=\"0\"]",
       "[MESSAGE=\"MODEM_CONFIGURATION\" ADAPTER=\"3\" CHANNEL=\"1\" ANSWER_RINGS=\"0\" "
       "CALLER_ID_ENABLE=\"0\" MAXIMUM_RATE=\"0\" MINIMUM_RATE=\"0\" HANGUP=\"1\" RESET=\"1\"]"},
  };
  for (const set_case &c : cases) {
    const agent_target &t = c.target;
    // Reading first proves that the later text comes from the Set and was not there already. The
    // port is passed as 0, which matches the port in each target above, so a case with another
    // port would need it passed here.
    EXPECT_EQ(get(t.command, t.adapter, 0, t.channel), c.before);
    EXPECT_EQ(agent_set(t, c.value), agent_set_result::done) << c.value;
    EXPECT_EQ(get(t.command, t.adapter, 0, t.channel), c.after);
  }
}

} // namespace
