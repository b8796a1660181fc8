/*
 * km_admin end to end: the program against vkhost --boot in a temporary root,
 * with the default simulated boards (0 an E1 board with two lines, 1 a BRI
 * board, 2 an 8-modem board, 3 a multiport serial board) and, for the cases
 * that need them, a dual-port T1 board and an MSA-capable CompactPCI E1
 * board.  What reached each adapter is read from the MGMT firmware's record
 * of received commands (vkhost --mgmt-record); the state is read back with
 * km_admin's own queries and with direct GETs of this test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <vkdev/dev.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "km_admin_run.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_records.h"
#include "vka/mgmt_service_log.h"

namespace {

using kmtest::run_km;
using vka::MgmtCommandRecord;
using codes = std::vector<uint16_t>;

// Read once during static initialization, before a test runs. The tests compare the program's
// standard output with this text byte for byte, so a change in the usage text needs a new golden
// file.
const std::string USAGE = kmtest::file_text(std::string(GOLDEN_DIR) + "/usage.txt");

/* A booted host whose boards record the commands they receive. */
class Host {
 public:
  // An empty `boards` passes no --board option and leaves the host with its default set.
  explicit Host(std::vector<std::string> boards)
  {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char dir[] = "/tmp/km_rec.XXXXXX";
    records_ = mkdtemp(dir);
    std::vector<std::string> args{"--boot", "--timescale", "10", "--mgmt-record", records_};
    for (const std::string &b : boards) {
      args.push_back("--board");
      args.push_back(b);
    }
    host_ = std::make_unique<hosttest::HostProcess>(args, std::vector<std::string>{VKDXB_PATH});
    // The 4 is the size of the default set. booted() compares against it and the destructor
    // derives the record file names from it, so it must follow a change in that set.
    count_ = boards.empty() ? 4 : boards.size();
  }
  ~Host()
  {
    // The host goes first, while its record files still exist. The files go next, because rmdir
    // removes only an empty directory.
    host_.reset();
    for (std::size_t i = 0; i < count_; ++i)
      unlink(path(static_cast<int>(i)).c_str());
    rmdir(records_.c_str());
  }

  /* Every board up. */
  bool booted()
  {
    // The ready lines are counted only once the boot pass is over; counting earlier could miss a
    // board still coming up.
    if (!host_->ready() || !host_->wait_for("vkhost: boot pass done"))
      return false;
    std::size_t running = 0;
    // Each comparison adds 0 or 1. The total must equal the number of boards exactly, so a board
    // that reports ready twice fails the check just as a missing one does.
    for (const std::string &l : host_->lines())
      running += l.find("Adapter is ready for use.") != std::string::npos;
    return running == count_;
  }

  /* The commands board `board` received, from the `from`-th on. */
  std::vector<MgmtCommandRecord> received(int board, std::size_t from = 0)
  {
    // The whole file is read again on each call, so the result includes what arrived since the
    // last one. An unreadable file records a test failure and gives an empty list.
    auto all = vka::MgmtLog::read_file(path(board));
    EXPECT_TRUE(all.has_value());
    // A `from` equal to the size passes this test and yields an empty range; only a larger one,
    // which would form an iterator past the end, is caught here.
    if (!all || from > all->size())
      return {};
    return {all->begin() + static_cast<long>(from), all->end()};
  }
  std::size_t count(int board) { return received(board).size(); }

  const std::string &root() const { return host_->root(); }

 private:
  std::string path(int board) const { return records_ + "/mgmt" + std::to_string(board); }

  std::string records_;
  std::unique_ptr<hosttest::HostProcess> host_;
  std::size_t count_;
};

// Keeps the order of arrival and any repeats, so comparing the result with an expected list also
// catches a command that is extra, missing or out of order.
codes codes_of(const std::vector<MgmtCommandRecord> &recs)
{
  codes c;
  for (const MgmtCommandRecord &r : recs)
    c.push_back(r.command);
  return c;
}

/* The envelope of a received command as its record type. */
template <class T>
T envelope(const MgmtCommandRecord &r)
{
  // The size check does not stop the test, so the copy is bounded by the smaller size: a short
  // envelope leaves the rest of `t` zero, and a long one cannot write past it.
  T t{};
  EXPECT_EQ(r.envelope.size(), sizeof t) << std::hex << r.command;
  std::memcpy(&t, r.envelope.data(), std::min(sizeof t, r.envelope.size()));
  return t;
}

/* The first received command of `code`. */
const MgmtCommandRecord *find(const std::vector<MgmtCommandRecord> &recs, uint16_t code)
{
  // The pointer refers into `recs`, so the caller must keep that vector alive and unchanged while
  // using it.
  for (const MgmtCommandRecord &r : recs)
    if (r.command == code)
      return &r;
  return nullptr;
}

/* The envelope of the first received command of `code` as its record type; a failure and
 * an empty record when none came. */
template <class T>
T envelope_of(const std::vector<MgmtCommandRecord> &recs, uint16_t code)
{
  // Use this for commands expected once in a run. With repeats, such as the hangup and the reset
  // of one modem run, only the first would be seen, and those tests index the list instead.
  const MgmtCommandRecord *r = find(recs, code);
  if (r == nullptr) {
    ADD_FAILURE() << "no command 0x" << std::hex << code << " received";
    return T{};
  }
  return envelope<T>(*r);
}

/* A GET of this test, through the device layer, addressed to `address`. */
template <class Envelope>
Envelope get(int board, dxb_uint32 code, dxb_uint32 address)
{
  std::string node = "/dev/VELKras/vkdxb_mgmt" + std::to_string(board);
  Envelope env{};
  // The address is written over the first bytes of the envelope, so `Envelope` must be a record
  // that starts with its port or channel number. The remaining bytes go out as zero.
  std::memcpy(&env, &address, sizeof address);
  int fd = dev_open(node.c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  // A failed call is recorded as a test failure but does not stop the test; the envelope is still
  // returned, so later comparisons may fail as a consequence.
  EXPECT_EQ(dev_ioctl(fd, static_cast<int>(code), &env), 0);
  dev_close(fd);
  return env;
}

// The commands expected at the start of each run here. A run refused on its options and the
// adapter's identity alone leaves exactly these two in the record.
const codes IDENTIFY = {GET_MGMT_PROTOCOL_VERSION, GET_ADAPTER_INFO};

// Gives the full expected list of a run from the part that is particular to it; an empty `more`
// means that nothing followed the identification.
codes after_identify(codes more)
{
  codes c = IDENTIFY;
  c.insert(c.end(), more.begin(), more.end());
  return c;
}

// What a port view sends on an ordinary E1 line, including the line record read twice in a row. An
// E1 R2 or MSA line gets a shorter list, which those tests spell out themselves.
const codes E1_PORT_VIEW = {GET_DS1_CONFIG,     GET_DS1_CONFIG,     GET_DS1_STATUS,
                            GET_DS1_EXT_CONFIG, GET_DS1_EXT_STATUS, GET_DCHAN_EXT_CONFIG};

// `a` is taken by value, so shared constants such as IDENTIFY can be passed without being changed.
codes then(codes a, const codes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* ---- the default boards ---- */

class DefaultBoards : public ::testing::Test {
 protected:
  // One host serves the whole suite, so a line setting changed by one test is still there for the
  // next. Tests therefore read the current record before a change instead of assuming defaults.
  static void SetUpTestSuite() { host_ = new Host({}); }
  static void TearDownTestSuite()
  {
    delete host_;
    host_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so no test works against a host with a
  // board missing.
  void SetUp() override { ASSERT_TRUE(host_->booted()); }

  /* Runs km_admin; the commands it made board `board` receive. */
  std::vector<MgmtCommandRecord> run(int board, const std::vector<std::string> &args,
                                     kmtest::km_run *r)
  {
    // The count is taken before the program starts: with 12 commands already recorded, the result
    // begins at index 12. Commands from earlier tests, or from a get() made before this call, are
    // thereby left out.
    std::size_t from = host_->count(board);
    *r = run_km(args);
    return host_->received(board, from);
  }

  static Host *host_;
};

// A derived fixture shares this one pointer. That works because gtest finishes one suite, teardown
// included, before it sets up the next.
Host *DefaultBoards::host_ = nullptr;

TEST_F(DefaultBoards, PortViewOfAnE1Line)
{
  kmtest::km_run r;
  auto got = run(0, {"-q", "-p", "1"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // view is free to vary.
  EXPECT_EQ(
      r.out.rfind("Port Configuration/Information:\n\tSignalling: pri (EURODSS1)\n\tCoding: hdb3\n"
                  "\tFraming: cept (with crc4)\n",
                  0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("\tAlarm: No Alarm, Loopback: No Loopback\n"), std::string::npos) << r.out;
  EXPECT_EQ(codes_of(got), then(IDENTIFY, E1_PORT_VIEW));
  // The two identification commands are skipped; everything after them must carry the port given
  // with -p.
  for (std::size_t i = 2; i < got.size(); ++i)
    EXPECT_EQ(got[i].address, 1u);
}

TEST_F(DefaultBoards, AdapterViewOfEachKind)
{
  kmtest::km_run r;
  auto got = run(0, {"-q"}, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out.rfind(
          "Adapter Information:\n\tBoard type: Torvane DV 60 KB2\n\tPorts: 2\n\tChannels/port: 30\n",
          0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("\tCSC version: 2.10B\n\tPump version: 3.4Z\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tDaughter card serialid: "), std::string::npos);
  // The code is the two letters in ASCII, first letter in the high byte: G is 0x47 and B is 0x42,
  // giving 0x4742.
  EXPECT_NE(r.out.find("\tModem Nationality: GB (United Kingdom, 0x4742)\n\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(codes_of(got), after_identify({GET_ADAPTER_STATE, GET_MODEM_NATIONALITY}));

  // On the serial board the view leaves out the CSC and nationality parts, and the nationality
  // command is not sent either.
  got = run(3, {"-b", "3", "-q"}, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("CSC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Nationality"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tUptime: "), std::string::npos);
  EXPECT_EQ(codes_of(got), after_identify({GET_ADAPTER_STATE}));

  // A port view on this board is no error: the run ends with status 0, prints nothing and sends
  // nothing beyond the identification.
  got = run(3, {"-b", "3", "-q", "-p", "1"}, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(codes_of(got), IDENTIFY);
}

TEST_F(DefaultBoards, QueriesRunInTheirFixedOrderOnTheFlatChannel)
{
  kmtest::km_run r;
  // The options are given as -B, -D, -q, but the commands must come out as port view, D-channel,
  // B-channel, whatever the order typed.
  auto got = run(0, {"-B", "-D", "-q", "-p", "2", "-c", "3"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  codes want = then(IDENTIFY, E1_PORT_VIEW);
  want.insert(want.end(), {GET_DCHAN_EXT_STATUS, GET_BCHAN_EXT_STATUS, GET_BCHAN_STATUS});
  EXPECT_EQ(codes_of(got), want);
  // Stops the test before the indexing below. Two identification commands and six of the port view
  // put the D-channel query at index 8.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[8].address, 2u);
  EXPECT_EQ(got[9].address, 32u); /* (2 - 1) * 30 + 3 - 1 */
  EXPECT_EQ(got[10].address, 32u);
  std::size_t d = r.out.find("D-Channel Information:\n"),
              b = r.out.find("B-Channel Information:\n");
  EXPECT_NE(d, std::string::npos);
  EXPECT_LT(d, b);
  EXPECT_NE(r.out.find("\tConnect rate: "), std::string::npos);
}

TEST_F(DefaultBoards, QueryWithoutItsChannelEndsTheRunWithZero)
{
  kmtest::km_run r;
  // -D needs only the port and runs first. -B then lacks its channel, which ends the run before -E
  // is reached, so no modem command appears in the record.
  auto got = run(0, {"-D", "-B", "-E", "-p", "1"}, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "km_admin: port (-p) and channel (-c) required with -B\n");
  EXPECT_EQ(r.out.rfind("D-Channel Information:\n", 0), 0u);
  // The usage text follows the D-channel output already printed, so only the tail of the output is
  // compared.
  EXPECT_EQ(r.out.substr(r.out.size() - USAGE.size()), USAGE);
  EXPECT_EQ(codes_of(got), after_identify({GET_DCHAN_EXT_STATUS}));
}

TEST_F(DefaultBoards, ChangeOptionsInAQueryRunAreNotApplied)
{
  kmtest::km_run r;
  // Framing 9 is refused as a value, yet the query still runs and ends with 0. Without a query
  // option the same value ends the run with 1 and the usage text, as
  // RangesCheckedAgainstTheAdapter expects.
  auto got = run(0, {"-q", "-f", "9", "-t", "1"}, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "km_admin: framing (-f) = 9 is invalid!\n\n"
      "\n\nkm_admin: Query-type commands (-q, B, D, E, g, G, --print_e1r2)\n"
      "cannot be mixed with configuration change options!\n\nChange options are being ignored\n\n");
  EXPECT_EQ(codes_of(got), after_identify({GET_ADAPTER_STATE, GET_MODEM_NATIONALITY}));
}

TEST_F(DefaultBoards, FailedIoctlEndsWithTwoAfterWhatWasPrinted)
{
  kmtest::km_run r;
  // -D succeeds and its output stays; the modem query then fails on this E1 board. That command is
  // in the record, so the error came after it reached the adapter. Status 2 marks a failed ioctl,
  // 1 a refusal.
  auto got = run(0, {"-E", "-D", "-p", "1", "-c", "1"}, &r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\nioctl to adapter failed: Input/output error\n");
  EXPECT_EQ(r.out.rfind("D-Channel Information:\n", 0), 0u);
  EXPECT_EQ(codes_of(got), after_identify({GET_DCHAN_EXT_STATUS, GET_MODEM_EXT_CONFIG}));
}

TEST_F(DefaultBoards, RangesCheckedAgainstTheAdapter)
{
  // The limits are those of board 0, with 2 ports of 30 channels. An empty `err` means that the
  // message is not compared, only the status, the usage text and the commands sent.
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"-q", "-p", "3"}, "km_admin: port 3 out of range (1 - 2)\n"},
      {{"-q", "-p", "0"}, "km_admin: port 0 out of range (1 - 2)\n"},
      {{"-q", "-p", "-2"}, "km_admin: port -2 out of range (1 - 2)\n"},
      {{"-q", "-p", "1", "-c", "31"}, "km_admin: channel 31 out of range  (1 - 30)\n"},
      {{"-p", "1", "-f", "9"}, ""},
  };
  for (const auto &c : cases) {
    kmtest::km_run r;
    auto got = run(0, c.args, &r);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, USAGE);
    if (*c.err != '\0') {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(codes_of(got), IDENTIFY) << c.err;
  }
}

TEST_F(DefaultBoards, E1LineChangeReadMergeWrite)
{
  // Read before the run, so that the expected record can be built from the line's real state.
  auto before = get<getset_ds1_config_t>(0, GET_DS1_CONFIG, 2).config;
  kmtest::km_run r;
  auto got = run(0, {"-p", "2", "-t", "2", "-j", "1", "-M", "0"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got), then(after_identify({GET_DS1_CONFIG, SET_DS1_CONFIG}), E1_PORT_VIEW));
  const MgmtCommandRecord *set = find(got, SET_DS1_CONFIG);
  ASSERT_NE(set, nullptr);
  auto sent = envelope<getset_ds1_config_t>(*set);
  ds1_config_t want = before;
  want.clocking = 2;
  want.jitter_atten = 1;
  // -M 0 is expected in the sent record as DS1_LEASED_NONE, while the view afterwards prints the
  // mask as 0.
  want.leased_mask = DS1_LEASED_NONE;
  EXPECT_EQ(sent.port, 2u);
  // Comparing the whole record shows that the fields not named on the command line go back exactly
  // as they were read.
  EXPECT_EQ(std::memcmp(&sent.config, &want, sizeof want), 0);
  EXPECT_NE(
      r.out.find("\tClock source: local\n\tJitter attenuation: tx\n\tleased_mask: 0x00000000\n"),
      std::string::npos)
      << r.out;
  auto after = get<getset_ds1_config_t>(0, GET_DS1_CONFIG, 2).config;
  EXPECT_EQ(after.clocking, 2u);
  EXPECT_EQ(after.coding, before.coding);

  /* A mask given goes with its update bit, so that the line takes it. */
  got = run(0, {"-p", "2", "-M", "0x7FFF7FFF"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  // The update bit is the top one: 0x7FFF7FFF is sent as 0xFFFF7FFF. It belongs to the request
  // only, so the view and the read-back below show the mask without it.
  EXPECT_EQ(envelope_of<getset_ds1_config_t>(got, SET_DS1_CONFIG).config.leased_mask, 0xFFFF7FFFu);
  EXPECT_NE(r.out.find("\tleased_mask: 0x7fff7fff\n"), std::string::npos) << r.out;
  EXPECT_EQ(get<getset_ds1_config_t>(0, GET_DS1_CONFIG, 2).config.leased_mask, 0x7FFF7FFFu);
}

TEST_F(DefaultBoards, RefusalsSendNothingOfTheBoardType)
{
  // `sent` lists what follows the identification. GET_DS1_CONFIG there means that the refusal came
  // after the line's record was read; an empty list means that it came before. No case may contain
  // a SET.
  struct {
    std::vector<std::string> args;
    codes sent;
    const char *err;
  } cases[] = {
      {{"-p", "1", "-f", "1"},
       {GET_DS1_CONFIG},
       "km_admin: Framing (-f) = 1 valid only for T1 adapter\n\n"},
      {{"-p", "1", "-s", "33"},
       {GET_DS1_CONFIG},
       "km_admin: Attempting to set T1 only switch type on an E1 adapter, invalid\n\n"},
      {{"-p", "1", "-s", "38"},
       {GET_DS1_CONFIG},
       "km_admin: Attempting to set E1 cpci only switch type on a non-cpci adapter, invalid\n\n"},
      {{"-p", "1", "--A1", "5"},
       {},
       "km_admin: Attempting to set BRI only parameters on a PRI port, invalid"},
      {{"-p", "1", "--cd_bits", "1"},
       {GET_DS1_CONFIG},
       "km_admin: Attempting to set E1 R2 only parameters when switch is not\n set to E1 R2, invalid\n"},
      {{"-f", "1"}, {}, "km_admin: port (-p) must be specified.\n\n"},
      {{"-p", "1"},
       {},
       "km_admin: No query options or configuration change options specified, Required\n"},
  };
  for (const auto &c : cases) {
    kmtest::km_run r;
    auto got = run(0, c.args, &r);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, USAGE) << c.err;
    EXPECT_EQ(codes_of(got), after_identify(c.sent)) << c.err;
  }
}

TEST_F(DefaultBoards, DchannelAndExtendedRecordsBuiltFromZero)
{
  kmtest::km_run r;
  // The D-channel record is not read before it is written, so fields without an option go out as
  // 0, here the numbering plan and the subaddress type.
  auto got = run(0, {"-p", "1", "-I", "2", "-Y", "3"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got),
            then(after_identify({GET_DS1_CONFIG, SET_DCHAN_EXT_CONFIG}), E1_PORT_VIEW));
  auto d = envelope_of<getset_dchan_ext_config_t>(got, SET_DCHAN_EXT_CONFIG);
  EXPECT_EQ(d.port, 1u);
  // The option's number is not the stored one: -I 2 becomes DCHAN_LOOPBACK_NT, and the view prints
  // that mode as 3.
  EXPECT_EQ(d.config.mode, DCHAN_LOOPBACK_NT);
  EXPECT_EQ(d.config.address_type, 3u);
  EXPECT_EQ(d.config.numbering_plan, 0u);
  EXPECT_EQ(d.config.subaddress_type, 0u);
  EXPECT_NE(r.out.find("\tDchannel Mode: 3, Addr Type: 3, Num plan: 0, Subaddr type: 0\n"),
            std::string::npos);

  // The extended line record follows the same rule: -L 2 alone also sends tx_special and
  // auto_config as 0.
  got = run(0, {"-p", "1", "-L", "2"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got),
            then(after_identify({GET_DS1_CONFIG, SET_DS1_EXT_CONFIG}), E1_PORT_VIEW));
  auto x = envelope_of<getset_ds1_ext_config_t>(got, SET_DS1_EXT_CONFIG);
  EXPECT_EQ(x.config.tx_special, 0u);
  EXPECT_EQ(x.config.auto_config, 0u);
  EXPECT_EQ(x.config.loopback, 2u);
  EXPECT_NE(r.out.find("\tTX special: 0, Loopback 2, Auto Config 0\n"), std::string::npos) << r.out;
}

/* The E1 R2 commands have no row in the driver's table: they never reach the adapter. */
TEST_F(DefaultBoards, E1R2LineAndItsCommandsFailingInTheDriver)
{
  kmtest::km_run r;
  // The SET succeeds before the view fails, so status 2 here does not mean that nothing changed:
  // port 2 stays an E1 R2 line, and the next steps depend on it.
  auto got = run(0, {"-p", "2", "-s", "12", "-f", "4"}, &r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\nioctl to adapter failed: Invalid argument\n");
  codes view = {GET_DS1_CONFIG, GET_DS1_CONFIG, GET_DS1_STATUS, GET_DS1_EXT_CONFIG,
                GET_DS1_EXT_STATUS};
  // The view stops after GET_DS1_EXT_STATUS, because the E1 R2 query comes next and fails without
  // leaving a record.
  EXPECT_EQ(codes_of(got), then(after_identify({GET_DS1_CONFIG, SET_DS1_CONFIG}), view));
  auto sent = envelope_of<getset_ds1_config_t>(got, SET_DS1_CONFIG);
  EXPECT_EQ(sent.config.signalling, E1_R2);
  EXPECT_EQ(sent.config.framing, 4u);
  EXPECT_EQ(r.out.find("leased_mask"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tAlarm: Yellow Alarm\n"), std::string::npos) << r.out;

  got = run(0, {"--print_e1r2", "-p", "2"}, &r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(codes_of(got), after_identify({GET_DS1_CONFIG}));
  // The name is given in lower case with a blank to go through the name conversion. A refused name
  // would end with 1, so status 2 shows that it was accepted and the run got as far as the driver.
  got = run(0, {"-p", "2", "--e1r2_sw_type", "new zealand", "--busy_sig", "3"}, &r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(codes_of(got), after_identify({GET_DS1_CONFIG}));
  got = run(0, {"-p", "2", "-L", "2"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "km_admin: loopback is not valid if switch type is E1 R2\n");
  EXPECT_EQ(codes_of(got), after_identify({GET_DS1_CONFIG}));

  // Moves port 2 off E1 R2, both for the refusal checked next and so that later tests on the
  // shared host do not find an E1 R2 line.
  got = run(0, {"-p", "2", "-s", "36"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  got = run(0, {"--print_e1r2", "-p", "2"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "km_admin: --print_e1r2 valid only if switch type (-s) is E1 R2 (12)\n");
  got = run(1, {"-b", "1", "--print_e1r2", "-p", "1"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "km_admin: Attempting to display E1 only information on a non-E1 adapter, invalid\n\n");
  EXPECT_EQ(codes_of(got), IDENTIFY);
}

TEST_F(DefaultBoards, BriDirectoryReadMergeWrite)
{
  auto before = get<getset_bri_config_t>(1, GET_BRI_CONFIG, 2).config;
  kmtest::km_run r;
  auto got = run(1, {"-b", "1", "-p", "2", "--A1", "5550001", "-X", "1"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got), after_identify({GET_BRI_CONFIG, SET_BRI_CONFIG, GET_BRI_CONFIG,
                                           GET_DCHAN_EXT_CONFIG, GET_BRI_STATUS}));
  auto sent = envelope_of<getset_bri_config_t>(got, SET_BRI_CONFIG);
  bri_config_t want = before;
  // The whole field is cleared before the copy: the byte comparison below also covers what follows
  // the terminating zero, where an older, longer number could have left digits.
  std::memset(want.directory[0].number, 0, DN_MAX);
  std::strcpy(reinterpret_cast<char *>(want.directory[0].number), "5550001");
  want.autoalert = BRI_AUTOALERT_OFF;
  // The count goes out as 2 together with the update bit, although only one number was given. It
  // is the same limit of 2 entries that the --S3 refusal below names.
  want.dir_count = BRI_DIR_UPDATE | 2;
  EXPECT_EQ(sent.port, 2u);
  EXPECT_EQ(std::memcmp(&sent.config, &want, sizeof want), 0);
  EXPECT_NE(r.out.find("\tDirectory Numbers:\n\t  1: 5550001\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tAUTOALERT (off=1, on=2): 1\n"), std::string::npos) << r.out;

  // The sub-address and the third spid are judged by the line's switch type, so the record is read
  // first. The last number has 21 characters, one over the limit, and is refused without that
  // read.
  struct {
    std::vector<std::string> args;
    codes sent;
    const char *err;
  } refused[] = {
      {{"-b", "1", "-p", "2", "--a1", "12"},
       {GET_BRI_CONFIG},
       "Sub-address option (--a1 12) invalid for this switch type, spid only\n"},
      {{"-b", "1", "-p", "2", "--S3", "0155"},
       {GET_BRI_CONFIG},
       "Spid option (--S3 0155) is beyond max entries (2) for this switch type\n"},
      {{"-b", "1", "-p", "2", "-f", "1"},
       {},
       "km_admin: Attempting to set PRI only parameters on a BRI port, invalid"},
      {{"-b", "1", "-p", "2", "--A1", "123456789012345678901"}, {}, ""},
  };
  for (const auto &c : refused) {
    got = run(1, c.args, &r);
    EXPECT_EQ(r.status, 1) << c.err;
    if (*c.err != '\0') {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(codes_of(got), after_identify(c.sent)) << c.err;
  }
}

TEST_F(DefaultBoards, ModemActionsInTheirOrder)
{
  kmtest::km_run r;
  // Three actions in one run give three separate SET commands, busy-out, then hangup, then reset,
  // followed by one query for the view.
  auto got = run(2, {"-b", "2", "-p", "3", "-c", "1", "-m", "2", "-h", "-r"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Applying modem hangup...\nApplying cold modem reset...\nModem Information:\n"
            "\tBusy-out: 2, Leased line: 0, Tx Audio Level: 0, Rx Audio Level: 0\n\n");
  EXPECT_EQ(codes_of(got), after_identify({SET_MODEM_EXT_CONFIG, SET_MODEM_CONFIG, SET_MODEM_CONFIG,
                                           GET_MODEM_EXT_CONFIG}));
  ASSERT_EQ(got.size(), 6u);
  auto busy = envelope<getset_modem_ext_config_t>(got[2]);
  // Port 3, channel 1 becomes flat channel 2, counted from 0: with one channel per port, (3 - 1) *
  // 1 + 1 - 1 = 2.
  EXPECT_EQ(busy.channel, 2u);
  EXPECT_EQ(busy.config.busy_out, 2u);
  auto hangup = envelope<getset_modem_config_t>(got[3]);
  EXPECT_EQ(hangup.config.hangup, 1u);
  EXPECT_EQ(hangup.config.reset, 0u);
  auto reset = envelope<getset_modem_config_t>(got[4]);
  // The reset command still carries the hangup flag when -h was given too, whereas the hangup
  // command before it has no reset flag.
  EXPECT_EQ(reset.config.hangup, 1u);
  EXPECT_EQ(reset.config.reset, 1u);

  /* The other change options of a modem run are not applied. */
  got = run(2, {"-b", "2", "-p", "1", "-c", "1", "-m", "1", "-t", "2", "-Y", "2"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got), after_identify({SET_MODEM_EXT_CONFIG, GET_MODEM_EXT_CONFIG}));

  // Without a modem action, the line option that was passed over above is refused on this board.
  got = run(2, {"-b", "2", "-p", "1", "-f", "1"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "km_admin: Invalid configuration option for this adapter type");
  EXPECT_EQ(codes_of(got), IDENTIFY);

  got = run(2, {"-b", "2", "-p", "1", "-m", "1"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "km_admin: channel (-c) must be specified with -m, -h, or -r.\n\n");
  EXPECT_EQ(codes_of(got), IDENTIFY);
}

TEST_F(DefaultBoards, NationalityThenTheAdapterView)
{
  // Both argument lists must give the same commands: with -C present, the hangup in the second
  // list is not sent. The first element names its type so that the compiler can deduce the list's
  // type.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-b", "2", "-C", "US"},
        {"-b", "2", "-C", "US", "-h", "-p", "1", "-c", "1"}}) {
    kmtest::km_run r;
    auto got = run(2, args, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("\tModem Nationality: US (United States, 0x5553)\n\nAdapter Information:\n", 0),
        0u)
        << r.out;
    EXPECT_EQ(codes_of(got),
              after_identify({SET_MODEM_NATIONALITY, GET_ADAPTER_STATE, GET_MODEM_NATIONALITY}));
    EXPECT_EQ(envelope<getset_modem_nationality_t>(got[2]).nation.country_code, 0x5553u);
  }
  kmtest::km_run r;
  // The refusal comes before any nationality command is sent, so what the identification returned
  // is enough to decide it.
  auto got = run(2, {"-b", "2", "-C", "GB"}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "km_admin: Modem Nationality=\"GB\" not supported by Zentrix DV 8 adapter\n\n");
  EXPECT_EQ(codes_of(got), IDENTIFY);
}

/* ---- a dual-port T1 board and an MSA-capable E1 board ---- */

class OtherBoards : public DefaultBoards {
 protected:
  // Hides the base version, while SetUp, run() and the teardown are inherited. Board 0 is now the
  // T1 board and board 1 the MSA-capable one, and booted() expects two boards.
  static void SetUpTestSuite() { host_ = new Host({"1d:53", "35:54"}); }
};

TEST_F(OtherBoards, ModemActionOnAT1BoardIsSentAllTheSame)
{
  kmtest::km_run r;
  // The board type does not hold the action back: the message is printed, the command reaches the
  // adapter, and its failure ends the run with 2. Port 1, channel 1 is flat channel 0.
  auto got = run(0, {"-p", "1", "-c", "1", "-h"}, &r);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Applying modem hangup...\n");
  EXPECT_EQ(codes_of(got), after_identify({SET_MODEM_CONFIG}));
  EXPECT_EQ(got.back().address, 0u);
}

TEST_F(OtherBoards, NfasOnATwoPortT1Board)
{
  auto before = get<getset_ds1_config_t>(0, GET_DS1_CONFIG, 1).config;
  kmtest::km_run r;
  auto got = run(0, {"-p", "1", "-F", "0"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  // Guards the indexing up to got[4]. Unlike an E1 change, this one reads the other port's record,
  // at index 3, before the SET.
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(codes_of(got).at(2), GET_DS1_CONFIG);
  EXPECT_EQ(got[2].address, 1u);
  EXPECT_EQ(got[3].command, GET_DS1_CONFIG);
  EXPECT_EQ(got[3].address, 2u);
  auto sent = envelope<getset_ds1_config_t>(got[4]);
  EXPECT_EQ(got[4].command, SET_DS1_CONFIG);
  ds1_config_t want = before;
  // -F 0 is sent as the modify bit with a zero port number, so a request for 0 still differs from
  // a field left alone.
  want.nfas_master_port = NFAS_MODIFY_BIT;
  EXPECT_EQ(std::memcmp(&sent.config, &want, sizeof want), 0);

  // Port 2 still has master port 0 when port 1 is given 2. The mismatch only warns: the run ends
  // with 0 and the change is sent.
  got = run(0, {"-p", "1", "-F", "2", "-R", "5"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find(
          "km_admin: WARNING: NFAS master port(2) on this port(1) is not the same as NFAS master port(0) on the other port(2).\n"),
      std::string::npos)
      << r.err;
  sent = envelope_of<getset_ds1_config_t>(got, SET_DS1_CONFIG);
  EXPECT_EQ(sent.config.nfas_master_port, NFAS_MODIFY_BIT | 2);
  EXPECT_EQ(sent.config.nfas_interface_id, NFAS_MODIFY_BIT | 5);
  EXPECT_NE(r.out.find("\tNFAS port: 2\n\tNFAS ID: 5\n"), std::string::npos) << r.out;
}

TEST_F(OtherBoards, MsaLineShowsLessAndRefusesAddressing)
{
  kmtest::km_run r;
  // Board 0 of the default set refuses the same switch type. The view that follows skips the
  // status and extended line queries and prints neither coding nor address type.
  auto got = run(1, {"-b", "1", "-p", "1", "-s", "38"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(codes_of(got), after_identify({GET_DS1_CONFIG, SET_DS1_CONFIG, GET_DS1_CONFIG,
                                           GET_DS1_CONFIG, GET_DCHAN_EXT_CONFIG}));
  EXPECT_EQ(r.out.rfind("Port Configuration/Information:\n\tSignalling: MSA\n\tleased_mask: 0x", 0),
            0u)
      << r.out;
  EXPECT_EQ(r.out.find("Coding"), std::string::npos);
  EXPECT_EQ(r.out.find("Addr Type"), std::string::npos);
  EXPECT_NE(r.out.find("\tDchannel Mode: "), std::string::npos);

  // These cases rely on the run above having left the line on MSA. The switch type comes from the
  // record read back, so each refusal follows one GET_DS1_CONFIG and nothing is written.
  for (const auto &[option, err] :
       {std::pair{"-Y", "km_admin: addr_type is not valid if switch type is MSA\n"},
        std::pair{"-T", "km_admin: tx_special is not valid if switch type is MSA\n"},
        std::pair{"-t", "km_admin: clocking is not valid if switch type is MSA\n"}}) {
    got = run(1, {"-b", "1", "-p", "1", option, "2"}, &r);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(codes_of(got), after_identify({GET_DS1_CONFIG})) << option;
  }
}

} // namespace
