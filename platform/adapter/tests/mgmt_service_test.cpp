/*
 * The MGMT service against the host DXB library: every code of the driver's table on a
 * board of each family, SET then GET with the modify bits, family and range errors, trace
 * selections, trace events on the channel that asked for them, and every fault hook.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "adapter_types.h"
#include "country_table.h"
#include "mgmt_errors.h"
#include "mgmt_link.h"
#include "vka/mgmt_model_trace.h"

namespace vka::test {
namespace {

// Between them these boards must answer every row of the driver's table, which the first test
// checks at its end.
const BoardIds kFamilies[] = {kE1Board, kT1Board, kBriBoard, kModemBoard, kSerialBoard};

// Looks up the envelope by object, so the GET and SET codes of one object share a prefix. Codes
// without an envelope and object 0x100 count as having no address; that is why the adapter_record
// row below has an empty one.
mgmt_prefix prefix_of(uint16_t code)
{
  const mgmt_envelope* env = mgmt_envelope_find(mgmt_object(code));
  return env == nullptr || (code & 0x0FFF) == 0x100 ? mgmt_prefix::none : env->prefix;
}

/* The address prefix of a code's envelope: line 1, channel 0, or line 1 channel 1. */
Bytes first_address(uint16_t code)
{
  switch (prefix_of(code)) {
    case mgmt_prefix::none:
      return {};
    case mgmt_prefix::port:
      return words({1});
    case mgmt_prefix::channel:
      return words({0});
    case mgmt_prefix::port_channel:
      return words({1, 1});
  }
  return {};
}

// The modes are bits: a running external loop reads back as kTestMode | kExtLoopAuto, which is 3.
constexpr uint32_t kTestMode = 1, kExtLoopAuto = 2, kStopTest = 32, kTestExit = 64;

/* A request of the row's length: the first address, then zeros (the nationality SET
 * carries the board's own nationality, the channel mode SET enters test mode). */
Bytes request_for(MgmtLink& m, const vkdxb_ioctl_entry& row)
{
  Bytes req = first_address(uint16_t(row.code));
  // Zeros would not do here, as a nationality that is not on the board's list is refused.
  if (row.code == SET_MODEM_NATIONALITY)
    req = m.svc.read(MODEM_NATIONALITY, 0);
  if (row.code == SET_SERIAL_CHANNEL_MODE)
    req = words({0, kTestMode});
  // Pads with zeros, or cuts, to exactly the row's length; a request that is too short or too long
  // is answered with BAD_PARAMETER.
  req.resize(row.req_len);
  return req;
}

// The ids must name a board of the model table, since the lookup's result is used unchecked.
bool has_nationalities(const BoardIds& b)
{
  return board_cc_find(mgmt_board_model(b.device, b.subsystem)->board_type) != nullptr;
}

TEST(MgmtService, EveryCodeIsAnsweredWithItsCommandAndLengthOrAFamilyError)
{
  // Filled only for codes answered with MGMT_OK; refusals skip the count.
  std::map<uint32_t, int> answered;  // code -> boards that answered it
  for (const BoardIds& b : kFamilies) {
    SCOPED_TRACE(b.name);
    MgmtLink m(b);
    int chan = m.open();
    ASSERT_GE(chan, 0);
    for (size_t i = 0; i < VKDXB_IOCTL_ROWS; i++) {
      const vkdxb_ioctl_entry& row = vkdxb_ioctl_table[i];
      SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << row.code);
      auto ack = m.command(chan, uint16_t(row.code), request_for(m, row));
      ASSERT_TRUE(ack.has_value());
      EXPECT_EQ(ack->command, int(row.code));
      // A board without a country list refuses even the value it reports itself, so this refusal
      // is expected and must be told apart before the family check.
      if (row.code == SET_MODEM_NATIONALITY && !has_nationalities(b)) {
        EXPECT_EQ(ack->err, NAT_NOT_SUPPORTED);
        continue;
      }
      // Any code may be refused this way on a single board. The loop at the end catches a code
      // that all the boards refuse.
      if (ack->err == WRONG_BOARD_TYPE) {
        EXPECT_EQ(ack->len, 0);
        continue;
      }
      ASSERT_EQ(ack->err, MGMT_OK);
      EXPECT_EQ(ack->len, int(row.rsp_len));
      answered[row.code]++;
      uint16_t object = uint16_t(row.code & 0x0FFF);
      // Codes with a zero top digit are GETs whose reply is the plain record, so it can be
      // compared with a direct read. ADAPTER_STATE is left out because its message counts move
      // with each command.
      if ((row.code & 0xF000) == 0 && object != ADAPTER_STATE) {
        uint32_t index = prefix_of(uint16_t(row.code)) == mgmt_prefix::port ? 1 : 0;
        EXPECT_EQ(ack->data, m.svc.read(object, index));
      }
    }
  }
  // Also fails for a code that was never counted, since operator[] then yields 0.
  for (size_t i = 0; i < VKDXB_IOCTL_ROWS; i++)
    EXPECT_GT(answered[vkdxb_ioctl_table[i].code], 0) << std::hex << vkdxb_ioctl_table[i].code;
}

/* Which family answers which object, and which refuses it. */
struct FamilyCase {
  const char* label;
  BoardIds board;
  uint16_t code;
  int err;
};

// Families overlap: the BRI board answers a serial status and the modem board a serial trace GET,
// while the DS1 and BRI line objects stay with their own boards.
const FamilyCase kFamilyCases[] = {
    {"ds1_on_e1", kE1Board, GET_DS1_CONFIG, MGMT_OK},
    {"ds1_on_bri", kBriBoard, GET_DS1_CONFIG, WRONG_BOARD_TYPE},
    {"ds1_on_serial", kSerialBoard, GET_DS1_STATUS, WRONG_BOARD_TYPE},
    {"ct1_on_t1", kT1Board, GET_DS1_ALL_CT1_SIG_STATUS, MGMT_OK},
    {"ct1_on_e1", kE1Board, GET_DS1_ALL_CT1_SIG_STATUS, WRONG_BOARD_TYPE},
    {"bri_on_bri", kBriBoard, GET_BRI_STATUS, MGMT_OK},
    {"bri_on_t1", kT1Board, GET_BRI_STATUS, WRONG_BOARD_TYPE},
    {"dchan_on_t1", kT1Board, GET_DCHAN_EXT_STATUS, MGMT_OK},
    {"dchan_on_modem", kModemBoard, GET_DCHAN_EXT_STATUS, WRONG_BOARD_TYPE},
    {"bchan_on_serial", kSerialBoard, GET_BCHAN_STATUS, WRONG_BOARD_TYPE},
    {"modem_on_modem", kModemBoard, GET_MODEM_STATUS, MGMT_OK},
    {"modem_on_e1", kE1Board, GET_MODEM_STATUS, WRONG_BOARD_TYPE},
    {"calls_on_modem", kModemBoard, GET_ALL_CALL_STATUS, MGMT_OK},
    {"calls_on_serial", kSerialBoard, GET_ALL_CALL_STATUS, WRONG_BOARD_TYPE},
    {"serial_on_bri", kBriBoard, GET_SERIAL_STATUS, MGMT_OK},
    {"serial_trace_on_modem", kModemBoard, GET_SERIAL_TX_DATA_TRC, MGMT_OK},
};

TEST(MgmtService, ObjectsBelongToTheirFamilies)
{
  for (const FamilyCase& c : kFamilyCases) {
    SCOPED_TRACE(c.label);
    MgmtLink m(c.board);
    int chan = m.open();
    // The address is the whole request of these GETs, so no padding is needed.
    auto ack = m.command(chan, c.code, first_address(c.code));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->err, c.err);
  }
}

/* Boards report the model table's identity. */
struct IdentityCase {
  BoardIds board;
  uint32_t type;
  uint32_t ports;
  uint32_t channels_per_port;
};

// Ports times channels per port gives the range of flat channels that other tests rely on: 2 x 30
// makes 0 to 59 on the E1 board, 2 x 24 makes 0 to 47 on the T1 board.
const IdentityCase kIdentities[] = {
    {{"e1_one_line", 0x1D, 0x50}, ADAPTER_VOR30, 1, 30},
    {kE1Board, ADAPTER_VOR60, 2, 30},
    {{"e1_one_line_cpci", 0x35, 0x54}, ADAPTER_VOR30cpci, 1, 30},
    {kT1Board, ADAPTER_VOR48cpci, 2, 24},
    {{"bri_st", 0x24, 0x31}, ADAPTER_QBY_ST, 4, 2},
    {{"modem_4_v5", 0x23, 0x6B}, ADAPTER_TISKAR45, 4, 1},
    {kModemBoard, ADAPTER_TISKAR80, 8, 1},
    {{"serial_2", 0x40, 0x42}, ADAPTER_ZX2K2, 2, 1},
    {kSerialBoard, ADAPTER_ZX2K16, 16, 1},
};

TEST(MgmtService, AdapterInfoCarriesTheModelsTypeAndCounts)
{
  for (const IdentityCase& c : kIdentities) {
    SCOPED_TRACE(c.board.name);
    MgmtLink m(c.board);
    auto ack = m.command(m.open(), GET_ADAPTER_INFO, {});
    ASSERT_TRUE(ack.has_value());
    adapter_info_t info;
    // Checked before the copy, which reads a whole adapter_info_t from the reply.
    ASSERT_EQ(ack->data.size(), sizeof info);
    std::memcpy(&info, ack->data.data(), sizeof info);
    EXPECT_EQ(info.board_type, c.type);
    EXPECT_EQ(info.port_count, c.ports);
    EXPECT_EQ(info.channels_per_port, c.channels_per_port);
  }
  // Both ids occur in known boards, 0x1D with E1 and 0x60 with a modem board, but not together:
  // the pair decides.
  EXPECT_THROW(MgmtService(0x1D, 0x60), std::invalid_argument);
}

TEST(MgmtService, RecordsHaveDistinctValuesPerLineAndChannel)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  auto line1 = m.command(chan, GET_DS1_CONFIG, words({1}));
  auto line2 = m.command(chan, GET_DS1_CONFIG, words({2}));
  auto ch0 = m.command(chan, GET_BCHAN_STATUS, words({0}));
  auto ch31 = m.command(chan, GET_BCHAN_STATUS, words({31}));
  ASSERT_TRUE(line1 && line2 && ch0 && ch31);
  EXPECT_NE(line1->data, line2->data);
  EXPECT_NE(ch0->data, ch31->data);
  EXPECT_EQ(word_at(ch31->data, offsetof(bchan_status_t, port)), 2u);
  EXPECT_EQ(word_at(ch31->data, offsetof(bchan_status_t, index)), 31u);
  // The counters of one record all differ, so a shifted field shows.
  auto counters = m.command(chan, GET_DS1_EXT_STATUS, words({1}));
  ASSERT_TRUE(counters);
  // A set drops duplicates, so its size equals the number of words only if no two counters are the
  // same.
  std::set<uint32_t> seen;
  for (size_t off = 0; off < counters->data.size(); off += 4)
    seen.insert(word_at(counters->data, off));
  EXPECT_EQ(seen.size(), counters->data.size() / 4);
}

/*
 * SET then GET: the field written with `value`, the field read back. Fields under a modify
 * bit change only with the bit; `keep` marks a row whose field must read as before.
 */
struct SetCase {
  const char* label;
  BoardIds board;
  uint16_t get;
  uint16_t set;
  Bytes address;
  // Counted from the record's start, without the address words before it in a SET.
  size_t offset;      // of the field in the payload
  uint32_t value;     // written
  bool keep;          // expect the old value
  // Not looked at in a `keep` row, where the value read before the SET is expected instead.
  uint32_t expected;  // otherwise
};

// Modify bits are orders to the adapter and are not stored: DS1_LEASED_UPDATE | 0xF0 reads back as
// 0xF0, and NFAS_MODIFY_BIT | 77 as 77. The rows ending in without_bit write a value without its
// bit; the SET still succeeds, but the field keeps its old value.
const SetCase kSetCases[] = {
    {"ds1_coding_plain", kE1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({2}),
     offsetof(ds1_config_t, coding), LINE_CODE_AMI, false, LINE_CODE_AMI},
    {"ds1_leased_update", kE1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({1}),
     offsetof(ds1_config_t, leased_mask), DS1_LEASED_UPDATE | 0xF0, false, 0xF0},
    {"ds1_leased_none", kE1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({1}),
     offsetof(ds1_config_t, leased_mask), DS1_LEASED_NONE, false, 0},
    {"ds1_leased_without_bit", kE1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({1}),
     offsetof(ds1_config_t, leased_mask), 0xF0, true, 0},
    {"nfas_master_modify", kT1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({2}),
     offsetof(ds1_config_t, nfas_master_port), NFAS_MODIFY_BIT | NFAS_PORT1, false, NFAS_PORT1},
    {"nfas_master_without_bit", kT1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({2}),
     offsetof(ds1_config_t, nfas_master_port), NFAS_PORT1, true, 0},
    {"nfas_id_modify", kT1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({1}),
     offsetof(ds1_config_t, nfas_interface_id), NFAS_MODIFY_BIT | 77, false, 77},
    {"nfas_id_without_bit", kT1Board, GET_DS1_CONFIG, SET_DS1_CONFIG, words({1}),
     offsetof(ds1_config_t, nfas_interface_id), 77, true, 0},
    {"bri_leased_update", kBriBoard, GET_BRI_CONFIG, SET_BRI_CONFIG, words({3}),
     offsetof(bri_config_t, leased_mask), BRI_LEASED_UPDATE | 0x2, false, 0x2},
    {"bri_leased_without_bit", kBriBoard, GET_BRI_CONFIG, SET_BRI_CONFIG, words({3}),
     offsetof(bri_config_t, leased_mask), 0x2, true, 0},
    {"bri_dir_update", kBriBoard, GET_BRI_CONFIG, SET_BRI_CONFIG, words({4}),
     offsetof(bri_config_t, dir_count), BRI_DIR_UPDATE | 1, false, 1},
    {"bri_dir_without_bit", kBriBoard, GET_BRI_CONFIG, SET_BRI_CONFIG, words({4}),
     offsetof(bri_config_t, dir_count), 1, true, 0},
    {"bri_switch_plain", kBriBoard, GET_BRI_CONFIG, SET_BRI_CONFIG, words({1}),
     offsetof(bri_config_t, switch_type), BRI_5ESS, false, BRI_5ESS},
    {"dchan_ext_config", kBriBoard, GET_DCHAN_EXT_CONFIG, SET_DCHAN_EXT_CONFIG, words({2}),
     offsetof(dchan_ext_config_t, mode), DCHAN_LOOPBACK_NT, false, DCHAN_LOOPBACK_NT},
    {"dchan_config", kE1Board, GET_DCHAN_CONFIG, SET_DCHAN_CONFIG, words({2}), 0,
     DCHAN_AUTOSETUPACK_ON, false, DCHAN_AUTOSETUPACK_ON},
    {"ds1_ext_config", kT1Board, GET_DS1_EXT_CONFIG, SET_DS1_EXT_CONFIG, words({1}),
     offsetof(ds1_ext_config_t, tx_special), DS1_TX_QRSS, false, DS1_TX_QRSS},
    {"modem_config", kModemBoard, GET_MODEM_CONFIG, SET_MODEM_CONFIG, words({7}),
     offsetof(modem_config_t, max_rate), 33600, false, 33600},
    {"modem_ext_config", kModemBoard, GET_MODEM_EXT_CONFIG, SET_MODEM_EXT_CONFIG, words({3}),
     offsetof(modem_ext_config_t, busy_out), BUSY_OUT_ENABLE_IMMED, false, BUSY_OUT_ENABLE_IMMED},
    {"bchan_ext_config", kBriBoard, GET_BCHAN_EXT_CONFIG, SET_BCHAN_EXT_CONFIG, words({5}),
     offsetof(bchan_ext_config_t, cause_code), 17, false, 17},
    {"serial_config", kSerialBoard, GET_SERIAL_CONFIG, SET_SERIAL_CONFIG, words({15}),
     offsetof(serial_config_t, port_type), SERIAL_PORTTYPE_V35, false, SERIAL_PORTTYPE_V35},
    {"serial_ext_config", kSerialBoard, GET_SERIAL_EXT_CONFIG, SET_SERIAL_EXT_CONFIG, words({0}),
     offsetof(serial_ext_config_t, reset), SERIAL_PORT_RESET, false, SERIAL_PORT_RESET},
    {"adapter_record", kModemBoard, 0x0100, 0x1100, {}, 8, 0x12345678, false, 0x12345678},
    {"nationality",
     kModemBoard,
     GET_MODEM_NATIONALITY,
     SET_MODEM_NATIONALITY,
     {},
     0,
     cc_pack("JP"),
     false,
     cc_pack("JP")},
};

TEST(MgmtService, SetIsReflectedByALaterGetWithTheModifyBits)
{
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.label);
    // A new board per row, so each SET starts from the model's initial records.
    MgmtLink m(c.board);
    int chan = m.open();
    auto before = m.command(chan, c.get, c.address);
    ASSERT_TRUE(before && before->err == MGMT_OK);
    Bytes req = c.address;
    // The SET carries the whole record as just read, so the fields not under test are written with
    // the values they already have.
    req.insert(req.end(), before->data.begin(), before->data.end());
    // Replaces one word. In the ds1_coding_plain row the address takes 4 bytes, so the word lies
    // at 4 + offsetof(ds1_config_t, coding) in the request.
    std::memcpy(req.data() + c.address.size() + c.offset, &c.value, sizeof c.value);
    auto set = m.command(chan, c.set, req);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->err, MGMT_OK);
    EXPECT_EQ(set->len, 0);
    auto after = m.command(chan, c.get, c.address);
    ASSERT_TRUE(after.has_value());
    // `before` was read ahead of the SET, so it holds the value that a `keep` row must still show.
    uint32_t expected = c.keep ? word_at(before->data, c.offset) : c.expected;
    EXPECT_EQ(word_at(after->data, c.offset), expected);
    // Every other field reads as it was written.
    Bytes rest_before(req.begin() + long(c.address.size()), req.end());
    // Compares word by word with the record sent, skipping the field under test, so a SET that
    // spills into a neighbouring field is caught.
    for (size_t off = 0; off < after->data.size(); off += 4)
      if (off != c.offset) {
        EXPECT_EQ(word_at(after->data, off), word_at(rest_before, off)) << "offset " << off;
      }
  }
}

TEST(MgmtService, BriDirectoryChangesOnlyWithTheUpdateBit)
{
  MgmtLink m(kBriBoard);
  int chan = m.open();
  auto before = m.command(chan, GET_BRI_CONFIG, words({2}));
  ASSERT_TRUE(before);
  // The pass without the bit comes first and must change nothing, so the second pass still starts
  // from the old directory on the same board.
  for (uint32_t count : {1u, BRI_DIR_UPDATE | 1u}) {
    Bytes req = words({2});
    req.insert(req.end(), before->data.begin(), before->data.end());
    bri_config_t cfg;
    std::memcpy(&cfg, req.data() + 4, sizeof cfg);
    // Eight bytes: seven digits and the terminating zero, which the string comparison below needs
    // to find the end.
    std::memcpy(cfg.directory[0].number, "7771234", 8);
    cfg.dir_count = count;
    std::memcpy(req.data() + 4, &cfg, sizeof cfg);
    ASSERT_EQ(m.command(chan, SET_BRI_CONFIG, req)->err, MGMT_OK);
    auto after = m.command(chan, GET_BRI_CONFIG, words({2}));
    std::memcpy(&cfg, after->data.data(), sizeof cfg);
    bool updated = (count & BRI_DIR_UPDATE) != 0;
    // Holds both ways: the new number must be there with the bit and must be absent without it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cfg.directory[0].number)) == "7771234", updated);
    // 2 is the count the board starts with; the update bit itself does not show in the stored
    // count.
    EXPECT_EQ(cfg.dir_count, updated ? 1u : 2u);
  }
}

TEST(MgmtService, Ds1LoopbackOfTheExtendedConfigurationShowsInTheStatus)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  ASSERT_EQ(m.command(chan, SET_DS1_EXT_CONFIG,
                      words({2, DS1_TX_NORMAL, DS1_AUTOCONFIG_OFF, DS1_LINE_LOOP}))
                ->err,
            MGMT_OK);
  EXPECT_EQ(
      word_at(m.command(chan, GET_DS1_STATUS, words({2}))->data, offsetof(ds1_status_t, loopback)),
      DS1_LINE_LOOP);
  EXPECT_EQ(
      word_at(m.command(chan, GET_DS1_STATUS, words({1}))->data, offsetof(ds1_status_t, loopback)),
      DS1_NO_LOOP);
}

/* Requests the adapter refuses, next to the ones it takes. */
struct ErrorCase {
  const char* label;
  BoardIds board;
  uint16_t code;
  Bytes request;
  int err;
};

// Rows come in pairs around a limit. Lines count from 1, so 0 and 3 fail on a board with two; flat
// channels count from 0, so 59 is the last of 60; channels within a line count from 1, so 24 is
// the last on T1 and 0 fails.
const ErrorCase kErrorCases[] = {
    {"port_0", kE1Board, GET_DS1_CONFIG, words({0}), BAD_DEVICE},
    {"last_port", kE1Board, GET_DS1_CONFIG, words({2}), MGMT_OK},
    {"port_past_last", kE1Board, GET_DS1_CONFIG, words({3}), BAD_DEVICE},
    {"bri_port_past_last", kBriBoard, GET_BRI_STATUS, words({5}), BAD_DEVICE},
    {"last_channel", kSerialBoard, GET_SERIAL_STATUS, words({15}), MGMT_OK},
    {"channel_past_last", kSerialBoard, GET_SERIAL_STATUS, words({16}), BAD_DEVICE},
    {"t1_channel_24", kT1Board, GET_CALL_STATUS, words({2, 24}), MGMT_OK},
    {"t1_channel_25", kT1Board, GET_CALL_STATUS, words({2, 25}), BAD_DEVICE},
    {"line_channel_0", kT1Board, GET_CALL_STATUS, words({1, 0}), BAD_DEVICE},
    {"line_3_of_2", kT1Board, GET_CALL_STATUS, words({3, 1}), BAD_DEVICE},
    {"flat_bchan_59", kE1Board, GET_BCHAN_STATUS, words({59}), MGMT_OK},
    {"flat_bchan_60", kE1Board, GET_BCHAN_STATUS, words({60}), BAD_DEVICE},
    {"trace_channel_past", kE1Board, SET_BCHAN_TX_DATA_TRC, words({60, 1}), BAD_DEVICE},
    {"trace_on_2", kE1Board, SET_BCHAN_TX_DATA_TRC, words({3, 2}), BAD_PARAMETER},
    {"set_form_1000_of_9000", kE1Board, 0x1021, Bytes(56), BAD_COMMAND},
    {"set_form_9000_of_1000", kE1Board, 0x9022, Bytes(16), BAD_COMMAND},
    {"e1r2_not_relayed", kE1Board, GET_DS1_E1R2_CONFIG, words({1}), BAD_COMMAND},
    {"driver_local", kE1Board, 0x4004, {}, BAD_COMMAND},
    {"short_request", kE1Board, GET_DS1_CONFIG, {}, BAD_PARAMETER},
    {"long_request", kE1Board, GET_ADAPTER_INFO, words({1}), BAD_PARAMETER},
    {"nationality_listed", kE1Board, SET_MODEM_NATIONALITY, words({cc_pack("GB")}), MGMT_OK},
    {"nationality_unlisted", kE1Board, SET_MODEM_NATIONALITY, words({cc_pack("US")}),
     NAT_NOT_SUPPORTED},
    {"nationality_no_list",
     {"modem_8_v4", 0x23, 0x68},
     SET_MODEM_NATIONALITY,
     words({cc_pack("US")}),
     NAT_NOT_SUPPORTED},
    {"bri_dir_count_9", kBriBoard, SET_BRI_CONFIG,
     [] {
       Bytes b = words({1});
       // The line word and 600 bytes of record. A wrong length also gives BAD_PARAMETER, so the
       // size has to fit for the count of 9 to be what is refused.
       b.resize(604);
       uint32_t n = BRI_DIR_UPDATE | 9;
       std::memcpy(b.data() + 4 + offsetof(bri_config_t, dir_count), &n, 4);
       return b;
     }(),
     BAD_PARAMETER},
};

TEST(MgmtService, RefusesWithTheAdaptersErrorCodes)
{
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.label);
    MgmtLink m(c.board);
    auto ack = m.command(m.open(), c.code, c.request);
    ASSERT_TRUE(ack.has_value());
    // A refused command is still acknowledged under its own code, which lets the sender match the
    // two.
    EXPECT_EQ(ack->command, c.code);
    EXPECT_EQ(ack->err, c.err);
    if (c.err != MGMT_OK) {
      // A refusal carries no data.
      EXPECT_EQ(ack->len, 0);
    }
  }
}

/* A hang-up SET ends the call of a channel that has one (flat channel 1 of each board). */
struct HangupCase {
  const char* label;
  BoardIds board;
  // The SET writes the configuration that the GET returns, with the hang-up field changed.
  uint16_t get_config, set_config;
  size_t hangup_offset;
  uint16_t get_status;
  size_t mode_offset, disconnect_offset;
  // What the status must show afterwards: the mode of a channel at rest and the cause recorded for
  // the disconnect.
  uint32_t idle, reason;
  Bytes call;  // line and channel of flat channel 1
};

const HangupCase kHangups[] = {
    {"modem", kModemBoard, GET_MODEM_CONFIG, SET_MODEM_CONFIG, offsetof(modem_config_t, hangup),
     GET_MODEM_STATUS, offsetof(modem_status_t, mode), offsetof(modem_status_t, last_disconnect),
     MODEM_IDLE, MODEM_REASON_OMC_NORMAL_LOCAL, words({2, 1})},
    {"bchan", kBriBoard, GET_BCHAN_EXT_CONFIG, SET_BCHAN_EXT_CONFIG,
     offsetof(bchan_ext_config_t, hangup), GET_BCHAN_STATUS, offsetof(bchan_status_t, mode),
     offsetof(bchan_status_t, last_disconnect), BCHAN_IDLE, 16, words({1, 2})},
};

TEST(MgmtService, AHangupEndsTheCall)
{
  for (const HangupCase& c : kHangups) {
    SCOPED_TRACE(c.label);
    MgmtLink m(c.board);
    int chan = m.open();
    // Asks the adapter anew each time it is called, so the same lambda serves before and after the
    // hang-up.
    auto call_state = [&] {
      return word_at(m.command(chan, GET_CALL_STATUS, c.call)->data,
                     offsetof(call_status_t, call_state));
    };
    // The model must start with a call here, and with a mode other than idle; otherwise the checks
    // after the SET would pass without any hang-up.
    ASSERT_EQ(call_state(), CALL_INBOUND);
    ASSERT_NE(word_at(m.command(chan, c.get_status, words({1}))->data, c.mode_offset), c.idle);
    Bytes req = words({1});
    // The current configuration is sent back so that the hang-up is the one thing the SET changes.
    Bytes cfg = m.command(chan, c.get_config, words({1}))->data;
    req.insert(req.end(), cfg.begin(), cfg.end());
    // Skips the 4-byte channel word and sets the low byte of the little-endian hang-up field.
    req[4 + c.hangup_offset] = 1;
    ASSERT_EQ(m.command(chan, c.set_config, req)->err, MGMT_OK);
    Bytes status = m.command(chan, c.get_status, words({1}))->data;
    EXPECT_EQ(word_at(status, c.mode_offset), c.idle);
    EXPECT_EQ(word_at(status, c.disconnect_offset), c.reason);
    // The call record has to follow the channel's status, although the SET never addressed it.
    EXPECT_EQ(call_state(), CALL_NEUTRAL);
  }
}

/* The loopback test as the port monitor runs it: the mode SET, the counts read meanwhile. */
struct LoopStep {
  double at;      // host clock
  // A step with 0 sends no SET, and its `err` is not looked at.
  uint32_t mode;  // SET with this mode, or 0 for a GET only
  int err;
  // Expected from the GET that ends each step, so after the SET has taken effect.
  uint32_t read_mode, fail, good;
};

// Entering test mode clears the counts, and a loop adds a good round per 0.125 s: 4 by 1.5, 8 by
// 2.0. Stopping freezes them, so nothing is added up to 9.0. Starting again goes on from 8, and
// the 0.25 s to 9.25 add 2 for 10. Leaving test mode ends the loop but keeps the counts.
const LoopStep kLoopSteps[] = {
    {1.0, kExtLoopAuto, BAD_PARAMETER, 0, 2, 102},  // not in test mode: the old counts stay
    {1.0, kTestMode, MGMT_OK, kTestMode, 0, 0},
    {1.0, kExtLoopAuto, MGMT_OK, kTestMode | kExtLoopAuto, 0, 0},
    {1.5, 0, MGMT_OK, kTestMode | kExtLoopAuto, 0, 4},  // a round per 0.125 s
    {2.0, 0, MGMT_OK, kTestMode | kExtLoopAuto, 0, 8},
    {2.0, kStopTest, MGMT_OK, kTestMode, 0, 8},
    {9.0, 0, MGMT_OK, kTestMode, 0, 8},
    {9.0, kExtLoopAuto, MGMT_OK, kTestMode | kExtLoopAuto, 0, 8},
    {9.25, kTestExit, MGMT_OK, 0, 0, 10},
    {9.9, 0, MGMT_OK, 0, 0, 10},
    {9.9, 16, BAD_PARAMETER, 0, 0, 10},
};

TEST(MgmtService, SerialLoopbackTestCountsRoundsWhileItRuns)
{
  MgmtLink m(kSerialBoard);
  int chan = m.open();
  for (const LoopStep& s : kLoopSteps) {
    SCOPED_TRACE(testing::Message() << "at " << s.at << " mode " << s.mode);
    // The clock moves before the SET, so rounds up to this moment are counted under the old mode.
    // The exit at 9.25 relies on it to reach 10.
    m.serve(s.at);
    if (s.mode != 0) {
      EXPECT_EQ(m.command(chan, SET_SERIAL_CHANNEL_MODE, words({2, s.mode, 0, 0}))->err, s.err);
    }
    // The reply has no channel word: mode, failed rounds, good rounds.
    EXPECT_EQ(m.command(chan, GET_SERIAL_CHANNEL_MODE, words({2}))->data,
              words({s.read_mode, s.fail, s.good}));
  }
  // Channel 3 was never set, so it still shows the counts it began with; channel 2 began with 2
  // and 102.
  EXPECT_EQ(m.command(chan, GET_SERIAL_CHANNEL_MODE, words({3}))->data, words({0, 3, 103}));
}

TEST(MgmtService, TraceSelectionsReadBackInTheirEnvelopes)
{
  MgmtLink m(kE1Board);
  int chan = m.open();
  // Thirteen flags make the 52 bytes of the selection. The uneven pattern would show a shifted or
  // swapped word.
  Bytes flags = words({1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1});
  Bytes req = words({2});
  req.insert(req.end(), flags.begin(), flags.end());
  ASSERT_EQ(m.command(chan, SET_DS1_CONFIG_TRC, req)->err, MGMT_OK);
  // This reply holds the selection alone, without the line that the SET carried in front.
  EXPECT_EQ(m.command(chan, GET_DS1_CONFIG_TRC, words({2}))->data, flags);
  EXPECT_EQ(m.command(chan, GET_DS1_CONFIG_TRC, words({1}))->data, Bytes(52));

  // This GET's reply is the whole envelope: the line, then the selection.
  Bytes ext = words({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(m.command(chan, SET_DS1_EXT_STATUS_TRC, ext)->err, MGMT_OK);
  EXPECT_EQ(m.command(chan, GET_DS1_EXT_STATUS_TRC, words({1}))->data, ext);

  Bytes call = words({2, 30, 1, 0, 1, 0});
  ASSERT_EQ(m.command(chan, SET_CALL_STATUS_TRC, call)->err, MGMT_OK);
  EXPECT_EQ(m.command(chan, GET_CALL_STATUS_TRC, words({2, 30}))->data, words({1, 0, 1, 0}));

  // Data traces: the whole {channel, trace_on} envelope.
  EXPECT_EQ(m.command(chan, GET_BCHAN_RX_DATA_TRC, words({5}))->data, words({5, 0}));
  ASSERT_EQ(m.command(chan, SET_BCHAN_RX_DATA_TRC, words({5, 1}))->err, MGMT_OK);
  EXPECT_EQ(m.command(chan, GET_BCHAN_RX_DATA_TRC, words({5}))->data, words({5, 1}));
  EXPECT_EQ(m.command(chan, GET_DCHAN_DATA_TRC, words({1, 0}))->data, words({1, 0}));
  // Switching the trace off again shows that the SET stores the value given and does not merely
  // turn traces on.
  ASSERT_EQ(m.command(chan, SET_BCHAN_RX_DATA_TRC, words({5, 0}))->err, MGMT_OK);
  EXPECT_EQ(m.command(chan, GET_BCHAN_RX_DATA_TRC, words({5}))->data, words({5, 0}));
}

TEST(MgmtService, AdapterStateCountsTheLinksMessages)
{
  MgmtLink m(kSerialBoard);
  int chan = m.open();
  // The clock value returns as two words at the end, whole seconds and milliseconds: 12.25 gives
  // 12 and 250.
  m.serve(12.25);
  auto first = m.command(chan, GET_ADAPTER_STATE, {});
  auto second = m.command(chan, GET_ADAPTER_STATE, {});
  ASSERT_TRUE(first && second);
  // The GET counts itself, while the open and the credit grant before it do not count.
  EXPECT_EQ(word_at(first->data, offsetof(adapter_state_t, dxb_h2a_count)), 1u);
  EXPECT_EQ(word_at(second->data, offsetof(adapter_state_t, dxb_h2a_count)), 2u);
  // One, not two: the second reply is filled in before its own sending is counted, so it sees just
  // the first acknowledgement.
  EXPECT_EQ(word_at(second->data, offsetof(adapter_state_t, dxb_a2h_count)), 1u);
  EXPECT_EQ(word_at(second->data, offsetof(adapter_state_t, uptime)), 12u);
  EXPECT_EQ(word_at(second->data, offsetof(adapter_state_t, uptime) + 4), 250u);
}

TEST(MgmtService, AllCallStatusListsTheCallsOfTheLine)
{
  MgmtLink m(kT1Board);
  int chan = m.open();
  auto all = m.command(chan, GET_ALL_CALL_STATUS, words({2}));
  ASSERT_TRUE(all);
  all_call_status_t calls;
  std::memcpy(&calls, all->data.data(), sizeof calls);
  // With no calls the loop would check nothing and the test would pass.
  ASSERT_GT(calls.count, 0u);
  for (uint32_t i = 0; i < calls.count; i++) {
    const call_status_t& c = calls.status[i];
    EXPECT_NE(c.call_state, CALL_NEUTRAL);
    EXPECT_GE(c.index, 24u);  // line 2's flat channels
    auto one = m.command(chan, GET_CALL_STATUS, words({2, c.index - 24 + 1}));
    // Each entry of the list must match, byte for byte, the record that the single-call GET
    // returns.
    EXPECT_EQ(0, std::memcmp(one->data.data(), &c, sizeof c));
  }
}

}  // namespace
}  // namespace vka::test
