/*
 * shim end to end: the program against vkhost --boot in a temporary root with
 * the simulated boards (bus position 0 an E1 board with two lines, 1 a BRI
 * board, 2 a modem board, 3 a multiport serial board, 4 a T1 board), whose
 * firmware model gives every record field a value of its own: each printer on
 * a real reply, writes seen by a later read, the driver's and the adapter's
 * error replies, the refusals, the trace listing until the stream ends, the
 * faults the firmware's fault hooks produce at chosen moments, the revision
 * and usage texts, and the refusal of another user.  Every wait is for an
 * event with a bound.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "shim_process.h"

namespace {

using namespace shimtest;

/* One run of the program: its arguments and what it must print and end with. */
struct step {
  // Split at white space by command_line, which puts the program's path in front. A step that
  // gives no -p runs on port 1, and one that gives no -b runs on the board at bus position 0, the
  // defaults of shim_settings.
  const char *args;
  // The exit status: 0 for a command that was carried out, 1 for a refusal, whether shim, the
  // driver or the adapter refused it. The 255 of a listing whose stream ends is checked in the
  // trace tests further down.
  int status;
  // Compared byte for byte, so tabs, the space before a line end and the blank line that
  // show_reply adds after a reply all count. The pointer is not owned: it must refer to a literal
  // or to a string that lives as long as the tables.
  const char *out;
  const char *err;
};

// The steps of one case share one booted host and run in order, which is how a write in the first
// step can be seen by a read in the second. Another case boots a host of its own, so its records
// start from the firmware's values again.
struct e2e_case {
  // Becomes the last part of the test's name, so it must be unique within its table and made of
  // letters and digits.
  const char *name;
  std::vector<std::string> host; /* vkhost options beyond the boards */
  std::vector<step> steps;
};

// The order is part of the tests: the n-th pair is the board at bus position n, counted from 0,
// and -b n opens its node. The fifth pair, 1D:53, is therefore what -b 4 reaches. Inserting a pair
// anywhere but at the end would move the later boards to other numbers.
const std::vector<std::string> BOARDS = {"--board", "1D:51",   "--board", "24:30",   "--board",
                                         "23:60",   "--board", "40:44",   "--board", "1D:53"};

// Returns once the host has logged the end of its boot pass, so that a program started afterwards
// finds the device nodes and the boards in place. The checks in here are EXPECTs because a fatal
// gtest assertion cannot be used in a function that returns a value; after a failed boot the
// caller goes on, and its own checks fail as well.
std::unique_ptr<hosttest::HostProcess> boot(const std::vector<std::string> &extra)
{
  // The common options come first, then the boards, then what the case adds, such as a
  // --mgmt-fault.
  std::vector<std::string> opts = {"--boot", "--timescale", "10"};
  opts.insert(opts.end(), BOARDS.begin(), BOARDS.end());
  opts.insert(opts.end(), extra.begin(), extra.end());
  auto host = std::make_unique<hosttest::HostProcess>(opts, std::vector<std::string>{VKDXB_PATH});
  EXPECT_TRUE(host->ready());
  EXPECT_TRUE(host->wait_for("vkhost: boot pass done"));
  return host;
}

// There is no quoting: "-k 0x21 -p 2" becomes the program and four arguments, while an empty
// argument or one with a space in it cannot be written this way. The usage tests pass their
// arguments as a vector instead.
std::vector<std::string> command_line(const std::string &args)
{
  std::vector<std::string> argv = {SHIM_PROGRAM};
  std::istringstream in(args);
  for (std::string a; in >> a;)
    argv.push_back(a);
  return argv;
}

// Shared by the three tables Replies, Writes and Faults; the parameter holds all that differs
// between their tests.
class ShimOnHost : public ::testing::TestWithParam<e2e_case> {
 protected:
  // gtest calls this after the test body and before the fixture is destroyed, so the host and its
  // captured lines are still there. They are copied to standard error after a failure, since a
  // wrong reply is often explained by what the host logged. A passing test stays quiet.
  void TearDown() override
  {
    if (HasFailure() && host_ != nullptr)
      for (const std::string &l : host_->lines())
        std::fprintf(stderr, "vkhost| %s\n", l.c_str());
  }
  // Kept in the fixture rather than in the test body, where it would be gone by the time TearDown
  // wants its lines. It is null until boot has returned, hence the test there.
  std::unique_ptr<hosttest::HostProcess> host_;
};

// Boots the host the case describes, then runs its steps one after the other and compares status
// and both streams. The program is a new process in each step, so what carries over from one step
// to the next is the state of the simulated boards and not anything in shim.
TEST_P(ShimOnHost, Runs)
{
  host_ = boot(GetParam().host);
  for (const step &s : GetParam().steps) {
    // The checks below do not stop the test, so a step with a wrong status still shows its two
    // streams, and the later steps still run. The arguments are added to the message because all
    // steps of a case report from these same lines.
    shim_result r = run_program(command_line(s.args));
    EXPECT_EQ(r.status, s.status) << s.args;
    EXPECT_EQ(r.out, s.out) << s.args;
    EXPECT_EQ(r.err, s.err) << s.args;
  }
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of e2e_case.
// Without it a failure would show the parameter as a dump of its bytes.
void PrintTo(const e2e_case &c, std::ostream *os)
{
  *os << c.name;
}

// Gives tests such as Replies/ShimOnHost.Runs/AdapterInfo in place of a running index. The table's
// prefix is part of the name, which is why Ds1Config can stand both in REPLIES and in WRITES.
std::string case_name(const ::testing::TestParamInfo<e2e_case> &p)
{
  return p.param.name;
}

/* GET_DS1_ALL_CT1_SIG_STATUS on a line of the T1 board: one group per line
 * channel n (1 to 24) as the firmware model gives it, the signalling bits f
 * and a on an odd channel, 5 and 0 on an even one, the state 1 + n % 3. */
std::string all_ct1_sig_reply()
{
  // The line that echoes the command comes first; the reply follows it without a blank line
  // between.
  std::string out = " command = GET_DS1_ALL_CT1_SIG_STATUS = 0x26\n";
  // Worked through: n = 1 gives f, a and state 2; n = 2 gives 5, 0 and state 3; n = 3 gives f, a
  // and state 1. The case Ct1SigStatus asks for -c 3 and expects 5, 0 and state 2, which is the
  // group of n = 4 here: channels on the command line count from 0, line channels from 1.
  for (int n = 1; n <= 24; n++) {
    // A group is 66 characters long with its one-digit values, so it fits with its NUL; a longer
    // label in the format has to be checked against this size, because snprintf would cut the text
    // silently.
    char group[96];
    std::snprintf(
        group, sizeof group,
        "\ttx_signal_bits \t: %x\n\trx_signal_bits \t: %x\n\tstate \t\t: %d\n\tpad \t\t: 0\n",
        n % 2 != 0 ? 0xf : 0x5, n % 2 != 0 ? 0xa : 0x0, 1 + n % 3);
    out += group;
  }
  // The additional newline is the one show_reply prints after a reply.
  return out + "\n";
}
// REPLIES stores the c_str() of this string. It must therefore be defined above the table, as the
// objects of one source file are initialised in the order of their definitions, and it must stay
// unchanged while the tests run.
const std::string ALL_CT1_SIG_REPLY = all_ct1_sig_reply();

/* Each printer on a real reply, the error replies and the refusals. */
const e2e_case REPLIES[] = {
    {"AdapterInfo",
     {},
     {{"-k 1", 0,
       "\n"
       "Board type\t\t: Vorhal Torvane DV KB2\n"
       "Ports\t\t\t: 2\n"
       "Channels/port\t\t: 30\n"
       "Memory size\t\t: 8388608 bytes\n"
       "FEP version\t\t: 1.00A\n"
       "CSC version\t\t: 2.10B\n"
       "Pump version\t\t: 3.4Z\n"
       "Main Board Revision\t: 0x3 \n"
       "Part Number \t\t: 50001234-B\n"
       "Daughter card serialid\t: VK4712-0043\n"
       "Daughter card revision\t: 0x2 \n"
       "\n",
       ""}}},
    {"ProtocolVersion",
     {},
     {{"-k 5", 0,
       "Management Protocol version = 3 \n"
       "\n",
       ""}}},
    {"BoardCount",
     {},
     {{"-k 0x4001", 0,
       "Total Number Of Boards: 5 \n"
       "\n",
       ""}}},
    {"ShimVersion",
     {},
     {{"-k 0x4003", 0,
       "SHIM version\t: 2.00\n"
       "\n",
       ""}}},
    {"Ds1Config",
     {},
     {{"-k 0x21 -p 2", 0,
       "\n"
       "\tCoding\t\t\t: hdb3\n"
       "\tFraming\t\t\t: cept (with crc4)\n"
       "\tInterface\t\t: Short Haul. (length: 133-266)\n"
       "\tSignalling\t\t: pri (ETSI)\n"
       "\tClock source\t\t: local\n"
       "\tJitter attenuation\t: auto\n"
       "\tLeasedMask\t\t: 0x30\n"
       "\tWink Digits\t\t: 4\n"
       "\tNFAS Master Port\t: 0\n"
       "\tNFAS Interface ID\t: 12\n"
       "\n",
       ""}}},
    {"Ds1ExtConfig",
     {},
     {{"-k 0x22", 0,
       "\n"
       "\tTX special: \t1\n"
       " \tLoopback : \t1\n"
       " \tAuto Config : \t2\n"
       "\n",
       ""}}},
    {"Ds1Status",
     {},
     {{"-k 0x23 -p 2", 0,
       "\tLOS\t\t: 20\n"
       " \tAlarm\t\t: 4\n"
       " \tLoopback\t: 1\n"
       "\n",
       ""}}},
    {"Ds1ExtStatus",
     {},
     {{"-k 0x24", 0,
       "\t\tsevere_seconds\t\t:\t8ccc\n"
       "\t\tsevere_framing_seconds\t:\t8ccd\n"
       "\t\tcontrolled_slip_seconds\t:\t8cce\n"
       "\t\tloss_of_frame_count\t:\t8ccf\n"
       "\t\tdegraded_minutes\t:\t8cd0\n"
       "\t\tline_errored_seconds\t:\t8cd1\n"
       "\t\tline_code_violations\t:\t8cd2\n"
       "\t\tcrc_error_count \t:\t8cd3\n"
       "\n",
       ""}}},
    {"Ct1SigStatus",
     {},
     {{"-b 4 -k 0x25 -p 2 -c 3", 0,
       "\ttx_signal_bits \t: 5\n"
       "\trx_signal_bits \t: 0\n"
       "\tstate \t\t: 2\n"
       "\tpad \t\t: 0\n"
       "\n",
       ""}}},
    {"AllCt1SigStatus", {}, {{"-b 4 -k 0x26 -p 2", 0, ALL_CT1_SIG_REPLY.c_str(), ""}}},
    {"CallStatus",
     {},
     {{"-k 0x61 -c 2", 0,
       "\tCall State\t: 3\n"
       "\tCall Type\t: 1\n"
       "\tIndex\t\t: 2\n"
       "\tTimeslot\t: 3\n"
       "\n",
       ""}}},
    {"AllCallStatus",
     {},
     {{"-k 0x62 -p 2", 0,
       "\n"
       "\t0:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 1e (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 1 (Physical Slot)\n"
       "\n"
       "\t1:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 21 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 4 (Physical Slot)\n"
       "\n"
       "\t2:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 22 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 5 (Physical Slot)\n"
       "\n"
       "\t3:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 25 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 8 (Physical Slot)\n"
       "\n"
       "\t4:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 26 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 9 (Physical Slot)\n"
       "\n"
       "\t5:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 29 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: c (Physical Slot)\n"
       "\n"
       "\t6:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 2a (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: d (Physical Slot)\n"
       "\n"
       "\t7:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 2d (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 11 (Physical Slot)\n"
       "\n"
       "\t8:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 2e (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 12 (Physical Slot)\n"
       "\n"
       "\t9:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 31 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 15 (Physical Slot)\n"
       "\n"
       "\t10:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 32 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 16 (Physical Slot)\n"
       "\n"
       "\t11:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 35 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 19 (Physical Slot)\n"
       "\n"
       "\t12:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 36 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 1a (Physical Slot)\n"
       "\n"
       "\t13:\t\n"
       "\tcall_state\t: INBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 39 (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 1d (Physical Slot)\n"
       "\n"
       "\t14:\t\n"
       "\tcall_state\t: OUTBOUND\n"
       "\tcall_type\t: BCHAN (Digital Call)\n"
       "\tindex\t\t: 3a (channel for serial/modem or bchan) \n"
       "\ttimeslot\t: 1e (Physical Slot)\n"
       "\n",
       ""}}},
    {"DchanExtConfig",
     {},
     {{"-k 0xA1", 0,
       "\n"
       "DCHAN Ext Config: \n"
       "\n"
       " Dchannel Mode\t\t: DCHAN_NORMAL\n"
       " Address Type\t\t: DCHAN_ADDRESS_TYPE_NATIONAL\n"
       " Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_ISDN\n"
       " Subaddress Type\t: DCHAN_SUBADDRESS_TYPE_USER\n",
       ""}}},
    {"DchanExtStatus",
     {},
     {{"-k 0xA2 -p 2", 0,
       "\tDCHAN Ext Status Info:\n"
       "\n"
       "\tTei state\t: 7 1\n"
       "\tRR_rx_cmd \t: 27924\n"
       "\tRR_rx_rsp \t: 27925\n"
       "\tRR_tx_cmd \t: 27926\n"
       "\tRR_tx_rsp \t: 27927\n"
       "\tRR_tx_cmd_p \t: 27928\n"
       "\tRNR_rx_cmd \t: 27929\n"
       "\tRNR_rx_rsp \t: 2792a\n"
       "\tRNR_tx_cmd \t: 2792b\n"
       "\tRNR_tx_rsp \t: 2792c\n"
       "\tRNR_tx_cmd_p \t: 2792d\n"
       "\tREJ_rx_cmd \t: 2792e\n"
       "\tREJ_rx_rsp \t: 2792f\n"
       "\tREJ_tx_cmd \t: 27930\n"
       "\tREJ_tx_rsp \t: 27931\n"
       "\tREJ_tx_cmd_p \t: 27932\n"
       "\tI_tx_cmd \t: 27933\n"
       "\tI_rx_cmd \t: 27934\n"
       "\tSABME_rx_cmd \t: 27935\n"
       "\tSABME_tx_cmd \t: 27936\n"
       "\tDISC_rx_cmd \t: 27937\n"
       "\tDISC_tx_cmd \t: 27938\n"
       "\tUA_rx_rsp \t: 27939\n"
       "\tUA_tx_rsp \t: 2793a\n"
       "\tDM_rx_rsp \t: 2793b\n"
       "\tDM_tx_rsp \t: 2793c\n"
       "\tUI_rx_cmd \t: 2793d\n"
       "\tUI_tx_cmd \t: 2793e\n"
       "\tFRMR_rx_rsp \t: 2793f\n"
       "\tFRMR_tx_rsp \t: 27940\n"
       "\tXID_rx_cmd \t: 27941\n"
       "\tXID_rx_rsp \t: 27942\n"
       "\tXID_tx_cmd \t: 27943\n"
       "\tXID_tx_rsp \t: 27944\n"
       "\trx_badlen \t: 27945\n"
       "\trx_unknown \t: 27946\n"
       "\trx_bad \t\t: 27947\n"
       "\trx_dud \t\t: 27948\n"
       "\trx_ign \t\t: 27949\n"
       "\ttx_rtr \t\t: 2794a\n"
       "\ttx_ign \t\t: 2794b\n"
       "\tT200_exp \t: 2794c\n"
       "\tT200_N200_exp \t: 2794d\n"
       "\trx_mgmt_dud \t: 2794e\n"
       "\trx_mgmt_badlen \t: 2794f\n"
       "\trx_mgmt_ign \t: 27950\n"
       "\trx_mgmt_unknown : 27951\n"
       "\trx_tei_assigned : 27952\n"
       "\trx_tei_denied \t: 27953\n"
       "\trx_tei_check \t: 27954\n"
       "\trx_tei_remove \t: 27955\n"
       "\tTX bytes\t: 162134 \n"
       "\tRX bytes\t: 162135 \n"
       "\tTX frames\t: 162136 \n"
       "\tRX frames\t: 162137\n"
       "\tRX Bad frames\t: 162138 \n"
       "\tRX short frames\t: 162139 \n"
       "\tRX Long frames\t: 162140\n"
       "\tRX aborts\t: 162141 \n"
       "\tRX overruns\t: 162142 \n"
       "\tRX crc err\t: 162143\n"
       "\tRX buffer \n"
       "\t  overflows\t: 162144 \n"
       "\tTX underruns\t: 162145\n"
       "\n",
       ""}}},
    {"BchanStatus",
     {},
     {{"-k 0xC1 -c 3", 0,
       "\n"
       "BCHAN Status Info:\n"
       "\t\tmode \t\t:1 \n"
       "\t\tdte_tx_rate \t:fa00 \n"
       "\t\tdte_rx_rate \t:dac0 \n"
       "\t\tport \t\t:1 \n"
       "\t\tindex \t\t:3 \n"
       "\tconnect_time \t\t: 29:38:46\n"
       "\t\tchannel_rate \t:fa00 \n"
       "\t\tcompression \t:1 \n"
       "\t\tlast_disconnect \t:2f269 \n"
       "\t\tlocal_dn[0] \t:35 \n"
       "\t\tremote_dn[0] \t:35 \n"
       "\n",
       ""}}},
    {"BchanExtConfig",
     {},
     {{"-k 0xC2 -c 3", 0,
       "\n"
       "\tBCHAN Ext Config Info:\n"
       "\n"
       "\t\thangup \t\t:0 \n"
       "\t\tcause_code \t:10 \n"
       "\n",
       ""}}},
    {"BchanExtStatus",
     {},
     {{"-k 0xC3 -c 3", 0,
       "\n"
       "BCHAN Ext Status Info:\n"
       "\tTX bytes\t: 195121 \n"
       "\tRX bytes\t: 195122 \n"
       "\tTX frames\t: 195123 \n"
       "\tRX frames\t: 195124\n"
       "\tRX Bad frames\t: 195125 \n"
       "\tRX short frames\t: 195126 \n"
       "\tRX Long frames\t: 195127\n"
       "\tRX aborts\t: 195128 \n"
       "\tRX overruns\t: 195129 \n"
       "\tRX crc err\t: 195130\n"
       "\tRX buffer \n"
       "\t  overflows\t: 195131 \n"
       "\tTX underruns\t: 195132\n"
       "\n",
       ""}}},
    {"BriStatus",
     {},
     {{"-b 1 -k 0x42 -p 3", 0,
       "\n"
       "\tBRI Status:\n"
       "\n"
       "\tPower: \t\t\tBRI_POWER_ON\n"
       "\tactivation state: \tBRI_ACT_F7\n"
       "\trx_info_state: \t\t5  \n"
       "\ttx_info_state : \t4\n"
       "\tloss of sync: \t\t66125 \n"
       "\tcollisions : \t\t66126\n"
       "\n",
       ""}}},
    {"Nationality",
     {},
     {{"-b 2 -k 4", 0,
       "\n"
       "\tCountry Code =  COUNTRY_CODE_UNITED_STATES\n"
       "\n",
       ""}}},
    {"ModemConfig",
     {},
     {{"-b 2 -k 0x81 -c 2", 0,
       "\n"
       "\tModem Config:\n"
       "\n"
       "\tANSWER_RINGS \t: 4\n"
       "\tCLID_ENABLE \t: 2\n"
       "\tMAX_RATE \t: 56000\n"
       "\tMIN_RATE \t: 2400\n"
       "\tHANGUP \t\t: 0\n"
       "\tRESET \t\t: 0\n"
       "\n",
       ""}}},
    {"ModemStatus",
     {},
     {{"-b 2 -k 0x82 -c 1", 0,
       "\n"
       "\tModem Status:\n"
       "\n"
       "\tmode \t\t\t: MODEM_INBOUND\n"
       "\tdte_tx_rate \t\t: 115200\n"
       "\tdte_rx_rate \t\t: 57600\n"
       "\tport \t\t\t: 2\n"
       "\tindex \t\t\t: 1\n"
       "\tconnect_time \t\t: 12:07:26\n"
       "\tinitial_tx_rate \t: 33600\n"
       "\tinitial_rx_rate \t: 31200\n"
       "\tcurrent_tx_rate \t: 28800\n"
       "\tcurrent_rx_rate \t: 26400\n"
       "\tmodulation \t\t: UNKNOWN (d)\n"
       "\tcompression \t\t: 5\n"
       "\terror_correction \t: MODEM_LAPM\n"
       "\tpage_number \t\t: 0\n"
       "\tlast_disconnect \t: 2\n"
       "\tclid[CLID_MAX] \t\t: 43\n"
       "\tlocal_dn[DN_MAX] \t: 35\n"
       "\tremote_dn[DN_MAX] \t: 35\n"
       "\n",
       ""}}},
    {"ModemExtConfig",
     {},
     {{"-b 2 -k 0x83 -c 2", 0,
       "\n"
       "\tModem Ext Config:\n"
       "\n"
       "\tBusy-out: \t\tBUSY_OUT_DISABLE\n"
       "\tLeased line: \t\t MODEM_SWITCHED\n"
       "\n"
       "\tTx Audio Level: \te \n"
       "\tRx Audio Level: \tb\n"
       "\n",
       ""}}},
    {"ModemExtStatus",
     {},
     {{"-b 2 -k 0x84 -c 2", 0,
       "\ttx_symbol_rate \t\t: 132081\n"
       "\trx_symbol_rate \t\t: 132082\n"
       "\tlocal_renegotiations \t: 203fa\n"
       "\tremote_renegotiations \t: 203fb\n"
       "\testimated_snr \t\t: 203f3\n"
       "\testimated_rtt \t\t: 203f4\n"
       "\ttx_signal_level \t: 203f5\n"
       "\trx_signal_level \t: 203f6\n"
       "\tlocal_retrains \t\t: 203f7\n"
       "\tremote_retrains \t: 203f8\n"
       "\tmanual_retrains \t: 203f9\n"
       "\ttx_frames \t\t: 132092\n"
       "\trx_frames \t\t: 132093\n"
       "\trx_frame_errors \t: 132094\n"
       "\ttx_data_frames \t\t: 132095\n"
       "\ttx_data_frame_retransmits:132096\n"
       "\trx_data_frames \t\t: 132097\n"
       "\trx_data_frame_errors \t: 132098\n"
       "\ttx_data_bytes \t\t: 132099\n"
       "\trx_data_bytes \t\t: 132100\n"
       "\ttx_compressed_data_bytes: 132101\n"
       "\trx_compressed_data_bytes: 132102\n"
       "\tline_quality \t\t: 20407\n"
       "\trbs_pattern \t\t: 20408\n"
       "\tdata_rate_dropped  \t: 132105\n"
       "\tdigital_pad \t\t: 2040a\n"
       "\tdictionary_size \t: 132107\n"
       "\tmax_string_length \t: 132108\n"
       "\n"
       "\n",
       ""}}},
    /* The port's state, signals, flow and speeds follow the firmware's line model: a closed
	 * port with nothing plugged in. */
    {"SerialStatus",
     {},
     {{"-b 2 -k 0xE1 -c 1", 0,
       "\tPORT_STATE: CLOSED\n"
       "\n"
       "\tRTS:OFF  CTS:OFF  DTR:OFF  DSR:OFF  RI:OFF  DCD:OFF\n"
       " \n"
       "\tDATA_BITS:7  STOP_BITS:2  PARITY:EVEN   FRAME_MODE: PPP \n"
       "\n"
       "\tINPUT FLOW: RTS  \tOUTPUT FLOW: CTS\n"
       "\n"
       "\tFLOW CONTROL ASSERTED:  INPUT-NONE     OUTPUT-NONE\n"
       "\n"
       "\tIN/OUT SPEED: 9600/9600   AUTOBAUD: DISABLED\n"
       "\n",
       ""}}},
    {"SerialExtConfig",
     {},
     {{"-b 2 -k 0xE2 -c 1", 0,
       "\n"
       "\tSERIAL EXT CONFIG:\n"
       "UNPAUSE_RX : XON or rased RTS = 0 ?\n"
       "UNPAUSE_TX : XOFF = 0\n"
       "\n",
       ""}}},
    /* The byte counts are the port's own: nothing moved yet. */
    {"SerialExtStatus",
     {},
     {{"-b 2 -k 0xE3 -c 1", 0,
       "TX_BYTES \t\t: 0 \n"
       "RX_BYTES \t\t: 0 \n"
       "TX_FRAMES \t\t: 227043 \n"
       "RX_FRAMES \t\t: 227044 \n"
       "RX_BAD_FRAMES \t\t: 227045 \n"
       "RX_SHORT_FRAMES \t: 227046 \n"
       "RX_LONG_FRAMES \t\t: 227047 \n"
       "RX_ABORTS \t\t: 227048 \n"
       "RX_OVERRUNS \t\t: 227049 \n"
       "RX_CRC_ERRORS \t\t: 227050 \n"
       "RX_BUFFER_OVERFLOWS \t: 227051 \n"
       "TX_UNDERRUNS \t\t: 227052 \n"
       "INTERRUPTED_FRAMES \t: 227053 \n"
       "BREAKS_RECEIVED \t: 227054 \n"
       "PARITY_ERRS \t\t: 227055 \n"
       "FRAMING_ERRS \t\t: 227056 \n"
       "OVERRUN_ERRS \t\t: 227057 \n"
       "TXACCM \t\t\t: 227058 \n"
       "RXACCM \t\t\t: 227059 \n"
       "\n",
       ""}}},
    {"SerialConfig",
     {},
     {{"-b 2 -k 0xE6 -c 1", 0,
       "\n"
       "\tSERIAL CONFIG:\n"
       "\n"
       "\t Port Type\t: RS423\n"
       "\t Clock Source\t: INT\n"
       "\t Alt Pin\t: 2\n",
       ""}}},
    {"AdapterRefusesTheChannel",
     {},
     {{"-b 2 -k 0x81 -c 99", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "Error code is BAD_DEVICE\n"
       "\n",
       ""}}},
    {"DriverRefusesBriConfigOver512",
     {},
     {{"-b 1 -k 0x41", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "\n"
       "\n",
       ""}}},
    {"DriverRefusesHeaderOnlyBoardInfo",
     {},
     {{"-k 0x4002", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "\n"
       "\n",
       ""}}},
    {"DriverRefusesTraceReadRoom",
     {},
     {{"-k 0x2024", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "\n"
       "\n",
       ""}}},
    {"DriverRefusesVersionsOver512",
     {},
     {{"-k 0x4005", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "\n"
       "\n",
       ""}}},
    {"AdapterRefusesCt1OnE1",
     {},
     {{"-k 0x25", 1,
       "\n"
       "Command has been executed with error.\n"
       "\n"
       "\n"
       "\n",
       ""}}},
    {"PortOutOfRange",
     {},
     {{"-k 0x21 -p 3", 1, "",
       "\n"
       "Management Error: port 3 out of range (1 - 2)\n"
       "\n"}}},
    {"PortZero",
     {},
     {{"-k 1 -p 0", 1, "",
       "\n"
       "Management Error: port 0 out of range (1 - 2)\n"
       "\n"}}},
    {"SerialBoardTakesNoCommand",
     {},
     {{"-b 3 -k 0xE1", 1, "",
       "\n"
       "Management Error: Invalid command 0xe1 for\n"
       "\t\t Unknown board.\n"}}},
    {"BriCommandOnE1Board",
     {},
     {{"-k 0x41", 1, "",
       "\n"
       "Management Error: Invalid command 0x41 for\n"
       "\t\t Vorhal Torvane DV KB2 board.\n"}}},
    {"DchanCommandOnBriBoard",
     {},
     {{"-b 1 -k 0xA1", 1, "",
       "\n"
       "Management Error: Invalid command 0xa1 for\n"
       "\t\t Quelby Torvane DV J/N board.\n"}}},
    {"NoSuchNode",
     {},
     {{"-b 9 -k 1", 1, "Open /dev/VELKras/mgmt9 <device> failed with fd = -1\n",
       "WRITE ERROR: No such file or directory\n"}}},
    {"SetOkLine",
     {},
     {{"-k 0x9021 -p 2", 0,
       " command = SET_DS1_CONFIG = 0x9021\n"
       "COMMAND=9021 is OK with error_code=0 \n"
       "\n",
       ""}}},
};

// Two kinds of refusal are told apart by the stream. When the reply carries an error byte, the
// text is on standard output, as for AdapterRefusesTheChannel. When shim itself turns down the
// port or the board type, standard output stays empty and the message is on standard error, as for
// PortZero. NoSuchNode uses both: the open failure is printed on one and the system's reason on
// the other. It takes -b 9 because 9 is the highest digit shim_parse keeps; a larger number would
// fall back to board 0.
INSTANTIATE_TEST_SUITE_P(Replies, ShimOnHost, ::testing::ValuesIn(REPLIES), case_name);

/* Writes, each seen by a later read of the record. */
const e2e_case WRITES[] = {
    {"Ds1Config",
     {},
     {
         {"-k 0x9021 -p 2 -l 2 -f 2 -i 1 -Q 3 -R 2 -t 2 -M 0x30 -P 0x80000002 -I 0x80000007", 0,
          " command = SET_DS1_CONFIG = 0x9021\n"
          "COMMAND=9021 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-k 0x21 -p 2", 0,
          "\n"
          "\tCoding\t\t\t: ami\n"
          "\tFraming\t\t\t: d4\n"
          "\tInterface\t\t: Long Haul.(LBO: 15)\n"
          "\tSignalling\t\t: wink start (7 digits)\n"
          "\tClock source\t\t: local\n"
          "\tJitter attenuation\t: auto\n"
          "\tLeasedMask\t\t: 0x30\n"
          "\tWink Digits\t\t: 7\n"
          "\tNFAS Master Port\t: 2\n"
          "\tNFAS Interface ID\t: 7\n"
          "\n",
          ""},
     }},
    {"Ds1ExtConfig",
     {},
     {
         {"-k 0x1022 -T 5 -O 2 -L 3", 0,
          "COMMAND=1022 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-k 0x22", 0,
          "\n"
          "\tTX special: \t5\n"
          " \tLoopback : \t3\n"
          " \tAuto Config : \t2\n"
          "\n",
          ""},
         {"-k 0x23", 0,
          "\tLOS\t\t: 0\n"
          " \tAlarm\t\t: 1\n"
          " \tLoopback\t: 3\n"
          "\n",
          ""},
     }},
    {"DchanExtConfig",
     {},
     {
         {"-k 0x90A1 -D 3 -H 5 -g 6 -h 1", 0,
          "NT mode\n"
          "COMMAND=90a1 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-k 0xA1", 0,
          "\n"
          "DCHAN Ext Config: \n"
          "\n"
          " Dchannel Mode\t\t: DCHAN_LOOPBACK_NT\n"
          " Address Type\t\t: DCHAN_ADDRESS_TYPE_SUBSCR\n"
          " Numbering Plan\t\t: DCHAN_NUMBERING_PLAN_PRIVATE\n"
          " Subaddress Type\t: DCHAN_SUBADDRESS_TYPE_NSAP\n",
          ""},
     }},
    {"ModemExtConfig",
     {},
     {
         {"-b 2 -k 0x1083 -c 1 -m 3", 0,
          "COMMAND=1083 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-b 2 -k 0x83 -c 1", 0,
          "\n"
          "\tModem Ext Config:\n"
          "\n"
          "\tBusy-out: \t\tBUSY_OUT_ENABLE_DELAYED\n"
          "\tLeased line: \t\t MODEM_SWITCHED\n"
          "\n"
          "\tTx Audio Level: \t1 \n"
          "\tRx Audio Level: \t1\n"
          "\n",
          ""},
     }},
    {"ModemReset",
     {},
     {
         {"-b 2 -r 1", 0, "\n", ""},
         {"-b 2 -k 0x81", 0,
          "\n"
          "\tModem Config:\n"
          "\n"
          "\tANSWER_RINGS \t: 0\n"
          "\tCLID_ENABLE \t: 0\n"
          "\tMAX_RATE \t: 0\n"
          "\tMIN_RATE \t: 0\n"
          "\tHANGUP \t\t: 0\n"
          "\tRESET \t\t: 1\n"
          "\n",
          ""},
     }},
    {"BchanHangup",
     {},
     {
         {"-k 0x10C2 -c 3", 0,
          " command = SET_BCHAN_EXT_CONFIG = 0x10c2\n"
          "COMMAND=10c2 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-k 0xC2 -c 3", 0,
          "\n"
          "\tBCHAN Ext Config Info:\n"
          "\n"
          "\t\thangup \t\t:1 \n"
          "\t\tcause_code \t:1 \n"
          "\n",
          ""},
         {"-k 0xC1 -c 3", 0,
          "\n"
          "BCHAN Status Info:\n"
          "\t\tmode \t\t:1 \n"
          "\t\tdte_tx_rate \t:fa00 \n"
          "\t\tdte_rx_rate \t:dac0 \n"
          "\t\tport \t\t:1 \n"
          "\t\tindex \t\t:3 \n"
          "\tconnect_time \t\t: 29:38:46\n"
          "\t\tchannel_rate \t:fa00 \n"
          "\t\tcompression \t:1 \n"
          "\t\tlast_disconnect \t:1 \n"
          "\t\tlocal_dn[0] \t:35 \n"
          "\t\tremote_dn[0] \t:35 \n"
          "\n",
          ""},
     }},
    {"SerialConfig",
     {},
     {
         {"-b 2 -k 0x90E6 -c 1", 0,
          " command = SET_SERIAL_CONFIG = 0x90e6\n"
          "COMMAND=90e6 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-b 2 -k 0xE6 -c 1", 0,
          "\n"
          "\tSERIAL CONFIG:\n"
          "\n"
          "\t Port Type\t: RS422\n"
          "\t Clock Source\t: INT\n"
          "\t Alt Pin\t: SWAP DCD & DSR\n",
          ""},
     }},
    {"SerialExtConfig",
     {},
     {
         {"-b 2 -k 0x10E2 -c 1", 0,
          " command = SET_SERIAL_EXT_CONFIG = 0x10e2\n"
          "\n",
          ""},
         {"-b 2 -k 0xE2 -c 1", 0,
          "\n"
          "\tSERIAL EXT CONFIG:\n"
          "UNPAUSE_RX : UNKNOWN ?\n"
          "UNPAUSE_TX : XOFF = 1\n"
          "\n",
          ""},
     }},
    {"Nationality",
     {},
     {
         {"-b 2 -k 0x9004 -N 0x484B", 0,
          "COMMAND=9004 is OK with error_code=0 \n"
          "\n",
          ""},
         {"-b 2 -k 4", 0,
          "\n"
          "\tCountry Code =  COUNTRY_CODE_HONG_KONG\n"
          "\n",
          ""},
     }},
};

// The values written differ from those the firmware starts with, so the read proves that the write
// arrived. In Ds1Config -Q 3 comes back as LBO 15, and 0x80000002 and 0x80000007 come back as 2
// and 7, without bit 31; the 7 wink digits are the default of shim_settings, where the firmware
// starts with 4. Ds1ExtConfig and BchanHangup also read a status record, since the new loopback
// and disconnect values must show there too. ModemReset gives no -k in its first step because -r
// selects the command by itself.
INSTANTIATE_TEST_SUITE_P(Writes, ShimOnHost, ::testing::ValuesIn(WRITES), case_name);

/* Messages the firmware's fault hooks send at chosen moments, and the faults
 * they would show: an unsolicited message taken for the reply (before the
 * command's reply, before a preliminary reply), the tail of a message longer
 * than the buffers read as a reply of its own, text fields without their NUL
 * printed on into the next field, and an error reply to a preliminary
 * command copied as its record. */
const e2e_case FAULTS[] = {
    {"FaultUnsolicitedBeforeReply",
     {"--mgmt-fault", "0:21=unsolicited:0x21:52:52"},
     {
         {"-k 0x21", 0,
          "\n"
          "\tCoding\t\t\t: hdb3\n"
          "\tFraming\t\t\t: cept (with crc4)\n"
          "\tInterface\t\t: Short Haul. (length: 133-266)\n"
          "\tSignalling\t\t: pri (ETSI)\n"
          "\tClock source\t\t: loop\n"
          "\tJitter attenuation\t: auto\n"
          "\tLeasedMask\t\t: 0xc\n"
          "\tWink Digits\t\t: 4\n"
          "\tNFAS Master Port\t: 0\n"
          "\tNFAS Interface ID\t: 11\n"
          "\n",
          ""},
     }},
    {"FaultUnsolicitedBeforePreliminary",
     {"--mgmt-fault", "0:1=unsolicited:0x83:16:16"},
     {
         {"-k 5", 0,
          "Management Protocol version = 3 \n"
          "\n",
          ""},
     }},
    {"FaultLongUnsolicited",
     {"--mgmt-fault", "0:22=unsolicited:0xA5:3000:3000"},
     {
         {"-k 0x22", 0,
          "\n"
          "\tTX special: \t1\n"
          " \tLoopback : \t1\n"
          " \tAuto Config : \t2\n"
          "\n",
          ""},
     }},
    {"FaultTextFields",
     {"--mgmt-fault", "0:1=patch:0:0:0", "--mgmt-fault", "0:1=patch:68:52:0x53"},
     {
         {"-k 1", 0,
          "\n"
          "Board type\t\t: Vorhal Torvane DV KB2\n"
          "Ports\t\t\t: 2\n"
          "Channels/port\t\t: 30\n"
          "Memory size\t\t: 8388608 bytes\n"
          "FEP version\t\t: 1.00A\n"
          "CSC version\t\t: 2.10B\n"
          "Pump version\t\t: 3.4Z\n"
          "Main Board Revision\t: 0x3 \n"
          "Part Number \t\t: SSSSSSSSSSSSSSSSSSSS\n"
          "Daughter card serialid\t: SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS\n"
          "Daughter card revision\t: 0x2 \n"
          "\n",
          ""},
     }},
    {"FaultErrorToPreliminary",
     {"--mgmt-fault", "0:1=error:4"},
     {
         {"-k 0x21", 1, "",
          "\n"
          "Management Error: port 1 out of range (1 - 0)\n"
          "\n"},
     }},
};

// The expected texts are what the same command prints undisturbed, except in the last two cases.
// FaultTextFields overwrites 52 bytes with the letter S, and they must appear as 20 in the part
// number and 32 in the serial id, each cut at the end of its own field. In FaultErrorToPreliminary
// the adapter record stays zeroed, so port_count is 0 and port 1 is refused with the range 1 - 0.
INSTANTIATE_TEST_SUITE_P(Faults, ShimOnHost, ::testing::ValuesIn(FAULTS), case_name);

/* The adapter state: its message counts and uptime move with every command
 * and the clock; the first read after the boot has counted the boot's own. */
TEST(ShimAdapterState, CountsAndUptime)
{
  // The host is a local of the test and must stay in scope while the program runs, because its
  // destruction would take the boards away.
  auto host = boot({});
  shim_result r = run_program(command_line("-k 2"));
  EXPECT_EQ(r.status, 0);
  // Preset to 0, so that a partly matched reply does not leave a number undefined.
  unsigned h2a = 0, a2h = 0, seconds = 0, ms = 0;
  // Fatal, unlike the checks around it: the comparisons below mean nothing unless all four numbers
  // were read. The memory and CPU figures stand in the format as fixed text, so a different figure
  // stops the match before the first number.
  ASSERT_EQ(std::sscanf(r.out.c_str(),
                        "\tMemory usage: \t\t41 %%\n\tCPU usage: \t\t7 %%\n\tDXB to adapter: \t%u"
                        "\n\tDXB from adapter: \t%u\n\tUptime: \t\t%u.%u",
                        &h2a, &a2h, &seconds, &ms),
            4)
      << r.out;
  char want[256];
  // sscanf lets white space in its format match any amount of white space and accepts leading
  // zeros, so the match above does not prove the layout. Printing the numbers back into the exact
  // text does: 5 milliseconds must have been shown as 5, since a padded 005 would be read as 5 and
  // then differ here.
  std::snprintf(want, sizeof want,
                "\tMemory usage: \t\t41 %%\n\tCPU usage: \t\t7 %%\n\tDXB to adapter: \t%u\n"
                "\tDXB from adapter: \t%u\n\tUptime: \t\t%u.%u secs\n\n",
                h2a, a2h, seconds, ms);
  EXPECT_EQ(r.out, want);
  // The figure after the point is the part of a second left over, in milliseconds, so it has to
  // stay below a full second.
  EXPECT_LT(ms, 1000u);
  /* GET_MGMT_PROTOCOL_VERSION and GET_ADAPTER_INFO before this one, at least */
  EXPECT_GE(h2a, 3u);
  // One less than above: the two preliminary replies have been sent by then, while the reply that
  // carries these counts need not have counted itself.
  EXPECT_GE(a2h, 2u);
}

/* A trace listing: started with `args`, read until its output holds `until`,
 * then the host stops, the stream ends, and the listing with it. */
struct listing {
  // The child's exit status after its stream has ended, 255 in the tests below.
  int status;
  std::string out;
  std::string err;
};

// A listing has no end of its own, so this helper makes one: it waits until the wanted text is
// out, then takes the adapter away. Stopping the host before the text was seen could cut off the
// events the test is about.
listing trace_until_host_stops(hosttest::HostProcess &host, const std::string &args,
                               const std::string &until)
{
  shim_child c(command_line(args));
  // Not fatal, so that after a wait that ran out the host is still stopped and the child still
  // collected; the message shows how far the output had come.
  EXPECT_TRUE(c.wait_output(until)) << c.out();
  // With the host gone the pending read fails, which is the way out of the loop in
  // shim_trace_listing. The 0 also checks that the host itself ended in good order.
  EXPECT_EQ(host.stop(), 0);
  int status = c.wait_exit();
  // The output is taken after the exit has been waited for, so it includes the last star and the
  // error line that follow the final read.
  return {status, c.out(), c.err()};
}

// The listing prints a star before each read, so the number of stars is the number of events plus
// one for the read that failed: three stars mean two events. The output must come from a listing
// that has ended, must hold at least one star, and must have no star in a payload dump.
size_t events_in(const std::string &out)
{
  return static_cast<size_t>(std::count(out.begin(), out.end(), '*')) - 1; /* the last read fails */
}

// The title, the two column lines and the start of the event's row. The row is cut after the port,
// because length, status, sequence number and time follow and differ between events. Type is
// right-aligned in ten places, channel in two; the port is the 2 given with -p.
constexpr const char EVENT_HEAD[] =
    "\tDCHAN TRACE\n"
    "     Type: Channel: Port:  Length: Status: Sequence: Time Stamp\n"
    "---------- -------- -----  ------- ------- --------- ----------\n"
    "      RXTX     0      2 ";

/* The first event may overtake the trace command's reply, which then skips it. */
TEST(ShimTraceListing, DchannelEventsUntilTheStreamEnds)
{
  auto host = boot({});
  // The text waited for is the sequence column holding 4: five blanks before the column, the
  // number right-aligned in six places, then four blanks. Seeing it means the events up to number
  // 4 have been listed.
  listing l = trace_until_host_stops(*host, "-k 0xA0A5 -p 2", "          4    ");
  // The run takes over the status of the listing, which is that of a failed read, even though the
  // trace command itself succeeded.
  EXPECT_EQ(l.status, 255);
  // The star directly after the echoed command shows that the reply to a trace command is not
  // printed; run_command goes straight into the listing.
  EXPECT_TRUE(l.out.starts_with(" command = SET_DCHAN_DATA_TRC = 0xa0a5\n*")) << l.out;
  // Numbers 2, 3 and 4 are certain, while number 1 may have been passed over during the exchange.
  // The count is a lower bound, as more events can arrive before the host stops.
  EXPECT_GE(events_in(l.out), 3u);
  // Looked for one by one, so that a missing event is named in the message; number 1 is left out
  // for the reason given above the test.
  for (const char *seq : {"          2    ", "          3    ", "          4    "})
    EXPECT_NE(l.out.find(seq), std::string::npos) << seq;
  // Checks the row's start in one piece: a DCHAN title over an event of another type or port would
  // not match.
  EXPECT_NE(l.out.find(EVENT_HEAD), std::string::npos);
  // The star belongs to the read that failed, so the error line follows it on the same line, and
  // nothing may come after it.
  EXPECT_TRUE(l.out.ends_with("\n*WRITE error code=-1 to device\n")) << l.out;
  // The failure reaches the program as an input/output error, and its text is all that standard
  // error may hold.
  EXPECT_EQ(l.err, "WRITE ERROR: Input/output error\n");
}

/* Fault: the dump followed the event's length field (1900) past the 20 bytes
 * the event carries.  The event comes 3 host-clock seconds after the command,
 * well after its reply. */
TEST(ShimTraceListing, DumpBoundedByTheBytesTheEventCarries)
{
  // The numbers in the option are the length the event claims, 1900, the bytes it really carries,
  // 20, and the delay of 3000 milliseconds. The delay keeps the exchange from passing over the
  // event as an unsolicited message before the reply.
  auto host = boot({"--mgmt-fault", "0:A021=unsolicited:0xA5:1900:20:3000"});
  // The payload is the letters A to T, so QRST are its last four bytes, and waiting for them means
  // that the dump has reached the end.
  listing l = trace_until_host_stops(*host, "-k 0xA021", "QRST");
  EXPECT_EQ(l.status, 255);
  // The row still shows the claimed 1900, followed by status 0 and sequence number 1: the limit
  // applies to the dump and leaves the header as it was sent.
  EXPECT_NE(l.out.find("      RXTX     0      1     1900      0          1    "),
            std::string::npos);
  // Sixteen bytes fill the first line, 41 to 50, in groups of four with their text beside them.
  // The remaining four, 51 to 54, stand on a second line whose gap keeps the text column aligned.
  // The star and the error text right behind the blank lines prove that no byte beyond the
  // twentieth was dumped.
  EXPECT_NE(l.out.find("\n\n41424344 45464748 494a4b4c 4d4e4f50  ABCDEFGHIJKLMNOP\n\n"
                       "51525354                             QRST\n\n\n*WRITE"),
            std::string::npos)
      << l.out;
  // One event and then the failed read, so the bytes of this message were not taken for a further
  // one.
  EXPECT_EQ(events_in(l.out), 1u);
}

/* Fault: the tail of an event longer than the buffers (3032 bytes) was listed
 * as an event of its own. */
TEST(ShimTraceListing, LongEventListedOnce)
{
  // This event claims a length of 16 but carries 3000 payload bytes, which with the 32 header
  // bytes make the 3032 named above. It too comes 3000 milliseconds after the command, clear of
  // the reply.
  auto host = boot({"--mgmt-fault", "0:A024=unsolicited:0x83:16:3000:3000"});
  // Rx Audio Level is the label of the record's last field, so once it is out the whole record has
  // been printed.
  listing l = trace_until_host_stops(*host, "-k 0xA024", "Rx Audio Level");
  // The end is the ordinary one: the status comes from the host going away and not from the size
  // of the message.
  EXPECT_EQ(l.status, 255);
  // The title is chosen from the event's data type, 0x83, which lies in the MODEM range although
  // the trace command was a different one. The field values checked next are the payload's letters
  // read as little-endian numbers: "ABCD" is 41 42 43 44 in memory and 44434241 as a number. No
  // name exists for such a value, so the printer shows it in hexadecimal.
  EXPECT_NE(l.out.find("\tMODEM TRACE\n"), std::string::npos) << l.out;
  /* the first 16 payload bytes "ABCD" "EFGH" "IJKL" "MNOP" as the four fields */
  EXPECT_NE(l.out.find("\tBusy-out: \t\t44434241\n\tLeased line: \t\tUNKNOWN (48474645) \n"),
            std::string::npos);
  // The rest of a message that does not fit the buffer has to be dropped with it; listed
  // separately, it would print a star of its own and make this 2.
  EXPECT_EQ(events_in(l.out), 1u) << l.out;
}

/* Fault: on a pipe standard output was fully buffered, so a listing killed before its first
 * event left nothing.  The DS1 trace of a line without faults sends no event. */
TEST(ShimTraceListing, KilledBeforeItsFirstEventKeepsWhatItPrinted)
{
  // The host keeps running to the end of the test, so the stream stays open and the signal is what
  // ends the child.
  auto host = boot({});
  // Port 1 is named here although it is the default, since the test depends on a line that has
  // nothing to report.
  shim_child c(command_line("-k 0xA021 -p 1"));
  // Succeeds only if the listing flushes before it blocks in its read, because no event follows
  // that could push the star out later.
  EXPECT_TRUE(c.wait_output("*")) << c.out();
  // By default SIGTERM ends a process without running its exit handlers, so text still held in a
  // stdio buffer is lost. What the test finds afterwards had been flushed before.
  c.signal(SIGTERM);
  // A child ended by a signal has no exit status of its own; -1 is what the helper is expected to
  // give for it.
  EXPECT_EQ(c.wait_exit(), -1);
  // The whole output, compared exactly: the echoed command and the star of the first read, with no
  // event and no error line.
  EXPECT_EQ(c.out(), " command = SET_DS1_CONFIG_TRC = 0xa021\n*");
  EXPECT_EQ(c.err(), "");
}

// Boots no host, because shim_parse answers -v before the device is opened. The program still has
// to be started as the super-user, as that check comes before the command line is read.
TEST(ShimCommandLineTexts, Revision)
{
  shim_result r = run_program({SHIM_PROGRAM, "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "shim - $Revision: 1.12 $\n");
  EXPECT_EQ(r.err, "");
}

// Has to match USAGE_LINES line for line, with the newline shim_usage adds to each, so a change
// there must be repeated here. The first line names argv[0], which the tests set to SHIM_PROGRAM;
// that macro must be a string literal for the pieces to join at compile time.
constexpr const char USAGE[] =
    "Usage:\t" SHIM_PROGRAM
    " -b board_number -k <command> [options]\n"
    "\n"
    "Configure Velk Int'l Torvane DV K and J4 boards\n"
    "\n"
    "Main Options:\n"
    "-b board\t\tBoard number (0-9) [0]\n"
    "-d device\t\tOverride Device [/dev/VELKras/mgmtX]\n"
    "-k command\t\tSet command (Refers to Velk Management Interface)\n"
    "-p port\t\t\tPort Number (1-2) [none]\n"
    "-c channel\t\tChannel Number (0-59) [none]\n"
    "-r\t\t\tReset modem (0=Nothing,1=Power cycle,2=ATZ,3=AT&F)\n"
    "-v\t\t\tPrint revision only\n"
    "\n"
    "TorvaneDV K options:\t\t[default] for all is [nochange]\n"
    "-m\t\t\t\tSet modem busy-out (1=DISABLE, 2=IMMEDIATE, 3=DELAYED)\n"
    "-D dchan_mode\t\t\tSet DCHAN mode (1=Normal, 2=TE, 3=NT)\n"
    "-H Address,...\t\t\tSet DCHAN Address parameter\n"
    "-h Sub-Address,...\t\tSet DCHAN Sub-Address parameter\n"
    "-g Numbering-Plan,...\t\tSet DCHAN Numbering-Plan\n"
    "-f framing\t\t\tSet DS1 framing type (1=ESF, 2=D4, 3=CEPT/CRC4, 4=CEPT)\n"
    "-i if_type\t\t\tSet DS1 Interface Type (1=LONG_HAUL, 2=SHORT_HAUL, 3=Odd/Even loopback)\n"
    "-l coding\t\t\tSet DS1 coding (1=B8ZS, 2=AMI, 3=HDB3)\n"
    "\t\t\t\t32=NONE,33=NI2,34=5ESS,35=DMS100,36=ETSI,37=JAPAN)\n"
    "-t clocking\t\t\tSet DS1 clocking (1=LOOP, 2=LOCAL, 3=MVIP)\n"
    "-Q decibals\t\t\tSet DS1 long haul level (1=0.0db, 2=7.5db, 3=15.0db, 4=22.5db)\n"
    "-q short_len     Set DS1 short haul len (1=0+,2=133+,3=266+,4=399+,5=533-655)\n"
    "-L loopback\t\t\tSet DS1 loopback (1=NO, 2=PAYLOAD, 3=LINE, 4=LOCAL)\n"
    "-s switch\t\t\tSet DS1 switch type (1=LOOP, 2=WINK, 3=GROUND, 4=IMMED\n"
    "-O auto-spid \t\t\tSet DS1 EXT auto-spid\n"
    "-E Equa-Gain\t\t\tSet DS1 EXT Equa-gain parameter\n"
    "-R Signalling\t\t\tSet DS1 EXT Signalling parameter\n"
    "-n\t\t\t\tSet DS1 EXT NT mode on\n"
    "-T tx_special\t\t\tSet DS1 EXT tx_special (1=NORMAL, 2-11)\n"
    "-M LeasedMask\t\t\tSet DS1/BRI LeasedMask (bitmap)\n"
    "-I nfas_interface_id\t\tSet NFAS interface ID on a port\n"
    "-P nfas_master_port\t\tSet NFAS master port\n"
    "\n"
    "TorvaneDV J4 options:\t\t[default] for all is [nochange]\n"
    "-s switch\t\t\tSet BRI DS1 switch type\n"
    "\t\t\t\t(16=NONE,17=NI2,18=5ESS,19=DMS100,20=ETSI,21=JAPAN)\n"
    "-S spid,...\t\t\tSet BRI SPID sequence\n"
    "-A addr,...\t\t\tSet BRI address sequence\n"
    "-a subaddr,...\t\t\tSet BRI sub-address sequence\n"
    "-x msn       \t\t\tSet BRI multiple subscriber numbers (1 off, 2 on)\n"
    "-X autoalert \t\t\tSet BRI autoalerting (1 off, 2 on)\n"
    "-z \t\t\t\tClear BRI directory numbers.\n"
    "-N \t\t\t\tSet MODEM nationality.\n";

// A command line that ends in the usage text. Status and text are the same for all of them, so
// they are checked in the test and not stored here.
struct usage_case {
  const char *name;
  // The arguments after the program name, already separated, so that a case with none at all can
  // be written as an empty list.
  std::vector<std::string> args;
  // Empty unless getopt itself objects. For an option missing from the option string, or an
  // argument that is not there, it writes its own line to standard error before shim_parse
  // returns.
  const char *getopt_text; /* the system getopt's own line before the usage text */
};

void PrintTo(const usage_case &c, std::ostream *os)
{
  *os << c.name;
}

// Has no host, unlike ShimOnHost: these command lines are turned down before a device is opened.
class ShimUsage : public ::testing::TestWithParam<usage_case> {};

// Standard output must stay empty, since the usage text goes to standard error, and the status is
// 1 like that of other refusals.
TEST_P(ShimUsage, TextAndStatusOne)
{
  // The program's path comes first, as it is both the name in the usage line and the prefix of
  // getopt's own messages.
  std::vector<std::string> argv = {SHIM_PROGRAM};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  shim_result r = run_program(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // One comparison covers both the content and the order: getopt's line, when there is one,
  // precedes the usage text and appears once.
  EXPECT_EQ(r.err, std::string(GetParam().getopt_text) + USAGE);
}

// The cases take different ways to the same text. NoCommand leaves the command at 0 and
// UnknownCommandValue sets 0x77; both parse well and fail in the lookup of the command. -B, -Z and
// -x are accepted by getopt but belong to no table, so shim_parse gives up at them; in
// OptionMsnHasNoEffect that happens before the valid -k 1 is reached. The last two are rejected by
// getopt itself and therefore carry its text.
const usage_case USAGES[] = {
    {"NoCommand", {}, ""},
    {"UnknownCommandValue", {"-k", "0x77"}, ""},
    {"OptionB", {"-B"}, ""},
    {"OptionZ", {"-Z", "1"}, ""},
    {"OptionMsnHasNoEffect", {"-x", "2", "-k", "1"}, ""},
    {"UnknownOption", {"-n"}, SHIM_PROGRAM ": invalid option -- 'n'\n"},
    {"MissingArgument", {"-k"}, SHIM_PROGRAM ": option requires an argument -- 'k'\n"},
};

// The name is built by a generic lambda, because case_name accepts the parameters of e2e_case and
// not those of usage_case.
INSTANTIATE_TEST_SUITE_P(CommandLines, ShimUsage, ::testing::ValuesIn(USAGES),
                         [](const auto &p) { return std::string(p.param.name); });

/* Run under another user id: refused before anything else, -v included. */
TEST(ShimSuperUser, AnotherUserIsRefused)
{
  // Changing to another user id needs the super-user's rights, so under an ordinary account the
  // test is skipped rather than failed.
  if (getuid() != 0)
    GTEST_SKIP() << "needs the super-user to run the program as another user";
  // The trailing 1 makes the second round a complete command, -k 1. With -v, which would otherwise
  // print the revision and succeed, it shows that neither a harmless option nor a valid command
  // gets past the check.
  for (const char *arg : {"-v", "-k"}) {
    // setpriv switches the user and group ids, drops the supplementary groups and then executes
    // the program in its own place, so the status and the output are those of shim.
    shim_result r = run_program(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SHIM_PROGRAM, arg, "1"});
    EXPECT_EQ(r.status, 1) << arg;
    // The refusal goes to standard output. An exact match also excludes the revision text and the
    // usage text, which would show that the command line had been parsed first.
    EXPECT_EQ(r.out, "\n\nYou must be the super-user to execute this program!\n\n") << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
}

} // namespace
