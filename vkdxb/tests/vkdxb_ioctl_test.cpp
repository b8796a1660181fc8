/*
 * The ioctl paths of the management streams against a booted board whose firmware
 * serves "MGMT": transparent ioctls with their copies, ioctls with the envelope as data,
 * refusals, and the information ioctls that management streams answer.
 */
#include <sys/ddi.h>

#include <algorithm>

#include "stvelk.h"
#include "vkdxb_mgmt_fixture.h"

namespace vkdxbtest {
namespace {

class VkdxbIoctl : public VkdxbMgmt {};

/* Transparent ioctls copy the command's envelope in (when it has a request) and out. */
TEST_F(VkdxbIoctl, TransparentCopiesTheEnvelope)
{
  const struct {
    const char *name;
    uint16_t cmd;
    Bytes request;
    size_t envelope;
    std::vector<size_t> copied_in;
  } cases[] = {
      {"port, reply at 4", GET_DS1_CONFIG, u32s({1}), 56, {56}},
      {"no request: sent at once", GET_ADAPTER_INFO, {}, 120, {}},
      {"port and channel, reply at 8", GET_CALL_STATUS, u32s({1, 1}), 24, {24}},
      // Regression: the reply lies over the request, so the envelope is 8 bytes, not 12.
      {"data-trace read over its request", GET_BCHAN_TX_DATA_TRC, u32s({0}), 8, {8}},
      {"D-channel trace read", GET_DCHAN_DATA_TRC, u32s({1, 0}), 8, {8}},
      {"trace read longer than its GET: 48 at offset 4",
       GET_DS1_EXT_STATUS_TRC,
       u32s({1}),
       52,
       {52}},
  };
  vkk::StreamFile *sf = open_kept(kClone0);
  ASSERT_NE(sf, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.envelope, 0xEE);
    std::copy(c.request.begin(), c.request.end(), bytes.begin());
    Envelope env(bytes);
    ASSERT_EQ(ioctl_transparent(sf, c.cmd, &env), 0);
    EXPECT_EQ(env.copied_in, c.copied_in);
    EXPECT_EQ(env.copied_out, std::vector<size_t>{c.envelope});
    const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(c.cmd);
    Bytes reply(env.bytes.begin() + row->rsp_off, env.bytes.begin() + row->rsp_off + row->rsp_len);
    EXPECT_EQ(reply, model_reply(c.cmd, c.request));
    if (row->rsp_off != 0) {
      EXPECT_TRUE(std::equal(c.request.begin(), c.request.end(), env.bytes.begin()));
    }
  }
}

/* The request a test sends for a row: the object's address prefix (line 1, channel 0,
 * or line 1 channel 1), then zeros up to the row's request length. */
Bytes row_request(const vkdxb_ioctl_entry &row)
{
  const mgmt_envelope *env = mgmt_envelope_find(row.code & 0xFF);
  Bytes prefix;
  switch (env != nullptr ? env->prefix : mgmt_prefix::none) {
  case mgmt_prefix::none:
    break;
  case mgmt_prefix::port:
    prefix = u32s({1});
    break;
  case mgmt_prefix::channel:
    prefix = u32s({0});
    break;
  case mgmt_prefix::port_channel:
    prefix = u32s({1, 1});
    break;
  }
  prefix.resize(std::max<size_t>(row.req_len, prefix.size()), 0);
  prefix.resize(row.req_len);
  return prefix;
}

/* A board model and how many of the table's codes its firmware answers at least. */
struct EveryCodeBoard {
  const char *name;
  uint16_t device, subsys;
  int answered;
};

class VkdxbEveryCode : public VkdxbMgmt, public ::testing::WithParamInterface<EveryCodeBoard> {
 protected:
  void SetUp() override
  {
    Vkdxb::SetUp();
    boot(GetParam().device, GetParam().subsys);
  }
};

/* Every code of the driver's table on the message path (when its reply fits) and as a
 * transparent ioctl: the result and the reply bytes are the firmware model's. */
TEST_P(VkdxbEveryCode, OnBothPaths)
{
  // Records of the adapter's clock and link counters, and the serial records that follow
  // the booted board's serial ports: only their length is compared.
  constexpr dxb_uint32 kVarying[] = {GET_ADAPTER_STATE, GET_SERIAL_STATUS, GET_SERIAL_EXT_STATUS};
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  int answered = 0;
  for (size_t i = 0; i < VKDXB_IOCTL_ROWS; i++) {
    const vkdxb_ioctl_entry &row = vkdxb_ioctl_table[i];
    SCOPED_TRACE(row.code);
    Bytes request = row_request(row);
    bool varies =
        std::find(std::begin(kVarying), std::end(kVarying), row.code) != std::end(kVarying);
    if (row.rsp_len <= MGMT_MAX_RESPONSE) {
      int error;
      Bytes expect = model_reply(uint16_t(row.code), request, &error);
      MgmtReply r = exchange(sf, uint16_t(row.code), request, uint16_t(row.rsp_len));
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(r.h.error, error);
      EXPECT_EQ(r.data.size(), error == MGMT_OK ? row.rsp_len : 0);
      if (error == MGMT_OK && !varies) {
        EXPECT_EQ(r.data, expect);
      }
      answered += error == MGMT_OK;
    }
    int error;
    Bytes expect = model_reply(uint16_t(row.code), request, &error);
    Bytes bytes = request;
    bytes.resize(std::max(row.req_len, row.rsp_off + row.rsp_len), 0xEE);
    Envelope env(bytes);
    EXPECT_EQ(ioctl_transparent(sf, int(row.code), &env), error == MGMT_OK ? 0 : EIO);
    if (error == MGMT_OK && !varies) {
      auto reply = env.bytes.begin() + row.rsp_off;
      EXPECT_EQ(Bytes(reply, reply + row.rsp_len), expect);
    }
  }
  EXPECT_GE(answered, GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(Boards, VkdxbEveryCode,
                         ::testing::Values(EveryCodeBoard{"t1e1", 0x1D, 0x51, 30},
                                           EveryCodeBoard{"bri", 0x24, 0x30, 20},
                                           EveryCodeBoard{"modem", 0x23, 0x60, 10},
                                           EveryCodeBoard{"serial", 0x40, 0x44, 10}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(VkdxbIoctl, WithDataRepliesInPlace)
{
  vkk::StreamFile *sf = open_kept(kClone0);
  ASSERT_NE(sf, nullptr);
  Bytes env = u32s({1});
  env.resize(56, 0xEE);
  ASSERT_EQ(ioctl_str(sf, GET_DS1_CONFIG, &env), 0);
  Bytes expect = u32s({1});
  Bytes rec = model_reply(GET_DS1_CONFIG, u32s({1}));
  expect.insert(expect.end(), rec.begin(), rec.end());
  EXPECT_EQ(env, expect);
}

TEST_F(VkdxbIoctl, RefusalsFailTheIoctl)
{
  const struct {
    const char *name;
    uint16_t cmd;
    Bytes env;
    int transparent_rc, str_rc;
  } cases[] = {
      {"no table row", GET_NVRAM_CONFIG, Bytes(4), EINVAL, EINVAL},
      {"E1 R2 code sent as a plain ioctl", GET_DS1_E1R2_CONFIG, Bytes(108), EINVAL, EINVAL},
      {"the adapter refuses: port out of range", GET_DS1_CONFIG, u32s({99, 0, 0, 0}), EIO, -1},
      // Kept as it is: with data, request plus response must fit (12 bytes, not 8).
      {"data-trace read with 8 bytes of data", GET_BCHAN_TX_DATA_TRC, Bytes(8), 0, EINVAL},
  };
  vkk::StreamFile *sf = open_kept(kClone0);
  ASSERT_NE(sf, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes big = c.env;
    if (c.cmd == GET_DS1_CONFIG)
      big.resize(56);
    Envelope env(big);
    EXPECT_EQ(ioctl_transparent(sf, c.cmd, &env), c.transparent_rc);
    Bytes data = big;
    EXPECT_EQ(ioctl_str(sf, c.cmd, &data), c.str_rc < 0 ? EIO : c.str_rc);
  }
}

/* A copy-in the caller's memory refuses ends the ioctl without a reply from the driver;
 * the stream serves the next command. */
TEST_F(VkdxbIoctl, FailedCopyInEndsWithoutReply)
{
  vkk::StreamFile *sf = open_kept(kClone0);
  ASSERT_NE(sf, nullptr);
  Envelope small(Bytes(20)); // GET_DS1_CONFIG needs 56
  EXPECT_EQ(ioctl_transparent(sf, GET_DS1_CONFIG, &small), EFAULT);
  EXPECT_EQ(small.copied_in, std::vector<size_t>{56});
  EXPECT_TRUE(small.copied_out.empty());
  Envelope env(Bytes(120));
  EXPECT_EQ(ioctl_transparent(sf, GET_ADAPTER_INFO, &env), 0);
}

/* The information ioctls of management streams, in both forms; the two of the "info"
 * nodes only are refused here. */
TEST_F(VkdxbIoctl, InformationIoctlsOnManagementStreams)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  Envelope dd(Bytes(sizeof(Ddinfo_t), 0x55));
  ASSERT_EQ(ioctl_transparent(sf, VELK_GETDD, &dd), 0);
  EXPECT_EQ(dd.copied_in, std::vector<size_t>{32});
  EXPECT_EQ(dd.copied_out, std::vector<size_t>{32});
  Ddinfo_t d;
  std::memcpy(&d, dd.bytes.data(), sizeof d);
  EXPECT_EQ(d.numbrd, 1u);
  EXPECT_EQ(d.rsvd[0], 0x55);
  EXPECT_STREQ(d.version, "C");

  Bytes bd = u32s({0});
  bd.resize(sizeof(Bdinfo_t));
  ASSERT_EQ(ioctl_str(sf, VELK_GETBD, &bd), 0);
  Bdinfo_t b;
  std::memcpy(&b, bd.data(), sizeof b);
  EXPECT_EQ(b.bdtype, VELK_BDTYPE_PRI);
  EXPECT_EQ(b.status, VELK_BDSTATUS_RUNNING);

  Bytes inst = u32s({0});
  ASSERT_EQ(ioctl_str(sf, VELK_BRD2INST, &inst), 0);
  EXPECT_EQ(inst, u32s({0}));

  Bytes info(sizeof(Velkinfo_t));
  EXPECT_EQ(ioctl_str(sf, VELK_GETINFO, &info), EINVAL);
  Envelope page(Bytes(sizeof(Dxbqpage_t)));
  EXPECT_EQ(ioctl_transparent(sf, VELK_DUMPQPAGE, &page), EINVAL);
}

} // namespace
} // namespace vkdxbtest
