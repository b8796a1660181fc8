/*
 * The message path of the management relay against a booted board whose firmware serves
 * "MGMT": the driver's checks in their order, the driver-local commands, relayed commands
 * compared with the firmware model, queued requests, and unsolicited trace records.
 */
#include <sys/ddi.h>

#include <algorithm>

#include "vkdxb_mgmt_fixture.h"
#include "vkk/console.h"

namespace vkdxbtest {
namespace {

class VkdxbRelay : public VkdxbMgmt {
 protected:
  /* The messages the adapter has sent so far, as its state record counts them. */
  static uint32_t adapter_sent(vkk::StreamFile *sf)
  {
    MgmtReply r = exchange(sf, GET_ADAPTER_STATE, {}, 24);
    EXPECT_EQ(r.h.error, MGMT_OK);
    return r.data.size() == 24 ? word(r.data, 12) : 0;
  }

  /* Opens "mgmt0" with the D-channel data trace of line 1 switched on, and a cloning
   * stream beside it. */
  void open_traced(vkk::StreamFile **traced, vkk::StreamFile **other)
  {
    *traced = open_kept(kMgmt0);
    *other = open_kept(kClone0);
    ASSERT_NE(*traced, nullptr);
    ASSERT_NE(*other, nullptr);
    ASSERT_EQ(exchange(*traced, SET_DCHAN_DATA_TRC, u32s({1, 1}), 0).h.error, MGMT_OK);
  }
};

/* The refusals of the message path, in the order the driver checks. */
TEST_F(VkdxbRelay, RefusalsInCheckOrder)
{
  const struct {
    const char *name;
    uint16_t cmd;
    Bytes payload;
    uint16_t rsp_len;
    uint32_t board;
    int req_len; // declared; -1 the payload's
    int error;
    bool relayed = false; // refused by the adapter: the request part was cut off at sending
  } cases[] = {
      {"declared request beyond the message", GET_DS1_CONFIG, u32s({1}), 52, 1, 8, 22},
      {"response above 512", GET_BRI_CONFIG, u32s({1}), 600, 1, -1, 22},
      {"response above 512 before a bad command", 0x4004, {}, 513, 1, -1, 22},
      {"board info names no board", GET_MGMT_BOARD_INFO, u32s({9}), 20, 9, -1, 16},
      {"board info without its request", GET_MGMT_BOARD_INFO, {}, 20, 1, -1, 22},
      {"board info with too little room", GET_MGMT_BOARD_INFO, u32s({1}), 19, 1, -1, 15},
      {"board info short of room and request: the room first",
       GET_MGMT_BOARD_INFO,
       {},
       19,
       1,
       -1,
       15},
      {"board count with too little room", GET_MGMT_BOARD_NO, {}, 3, 1, -1, 15},
      {"shim version with too little room", GET_MGMT_SHIM_VER, {}, 0, 1, -1, 22},
      {"driver versions never fit this path", GET_MGMT_DRV_VERS, {}, 512, 1, -1, 22},
      {"unknown driver-local code", 0x4004, {}, 4, 1, -1, 1},
      {"no table row", GET_NVRAM_CONFIG, {}, 4, 1, -1, 1},
      {"0x9000 form in its 0x1000 form", 0x1021, u32s({1}), 0, 1, -1, 1},
      {"E1 R2 is not relayed", GET_DS1_E1R2_CONFIG, u32s({1}), 104, 1, -1, 1},
      {"request below the row's", GET_DS1_CONFIG, {}, 52, 1, -1, 15},
      {"response room below the row's", GET_DS1_CONFIG, u32s({1}), 51, 1, -1, 15},
      {"BRI config without room", GET_BRI_CONFIG, u32s({1}), 0, 1, -1, 15},
      {"the adapter's own code", GET_DS1_CONFIG, u32s({99}), 52, 1, -1, BAD_DEVICE, true},
  };
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MgmtReply r = exchange(sf, c.cmd, c.payload, c.rsp_len, c.board, c.req_len);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.h.error, c.error);
    EXPECT_EQ(r.h.command, c.cmd);
    EXPECT_EQ(r.h.response_length, c.rsp_len);
    // An error reply is the request itself, without a data part.
    EXPECT_EQ(r.ctl_len, int(MGMT_HEADER_LEN + (c.relayed ? 0 : c.payload.size())));
    EXPECT_TRUE(r.data.empty());
  }
}

TEST_F(VkdxbRelay, ShortControlPartComesBackUnchanged)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  uint8_t ctl[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  strbuf c = {0, sizeof ctl, reinterpret_cast<char *>(ctl)};
  ASSERT_EQ(vkk::sh_putmsg(sf, &c, nullptr, 0), 0);
  ASSERT_TRUE(wait_readable(sf));
  uint8_t back[16] = {};
  strbuf b = {sizeof back, 0, reinterpret_cast<char *>(back)};
  strbuf d = {0, 0, nullptr};
  int flags = 0, more = 0;
  ASSERT_EQ(vkk::sh_getmsg(sf, &b, &d, &flags, &more), 0);
  ASSERT_EQ(b.len, int(sizeof ctl));
  EXPECT_EQ(0, std::memcmp(back, ctl, sizeof ctl));
}

TEST_F(VkdxbRelay, DriverLocalCommands)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  Dxbbrd_t *b = attached(0);

  MgmtReply count = exchange(sf, GET_MGMT_BOARD_NO, {}, 4);
  ASSERT_EQ(count.h.error, MGMT_OK);
  EXPECT_EQ(count.ctl_len, int(MGMT_HEADER_LEN));
  EXPECT_EQ(count.h.request_length, 0);
  EXPECT_EQ(count.data, u32s({1}));

  MgmtReply info = exchange(sf, GET_MGMT_BOARD_INFO, u32s({0}), 20, 1);
  ASSERT_EQ(info.h.error, MGMT_OK);
  EXPECT_EQ(info.data, u32s({0, 0, b->subsys_id, b->TotalChannels, b->post_e8}));

  MgmtReply shim = exchange(sf, GET_MGMT_SHIM_VER, {}, 4);
  ASSERT_EQ(shim.h.error, MGMT_OK);
  EXPECT_EQ(shim.data, u32s({2}));
}

TEST_F(VkdxbRelay, RelayedRepliesAreTheFirmwareRecords)
{
  const struct {
    uint16_t cmd;
    Bytes request;
    uint16_t room = 0; // 0: the row's response length and 8 bytes more
  } cases[] = {
      {GET_DS1_CONFIG, u32s({1})},
      {GET_DS1_CONFIG, u32s({1}), 512}, // the largest room the path takes
      {GET_DS1_STATUS, u32s({1})},
      {GET_SERIAL_CHANNEL_MODE, u32s({0})},
      {GET_CALL_STATUS_TRC, u32s({1, 1})},
      {GET_ADAPTER_INFO, {}},
      {GET_MGMT_PROTOCOL_VERSION, {}},
  };
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    const vkdxb_ioctl_entry *row = vkdxb_ioctl_find(c.cmd);
    const uint16_t room = c.room != 0 ? c.room : uint16_t(row->rsp_len + 8);
    MgmtReply r = exchange(sf, c.cmd, c.request, room);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.h.error, MGMT_OK);
    EXPECT_EQ(r.h.response_length, room);
    EXPECT_EQ(r.data, model_reply(c.cmd, c.request));
  }
}

TEST_F(VkdxbRelay, SetIsReflectedByALaterGet)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  MgmtReply before = exchange(sf, GET_DS1_EXT_CONFIG, u32s({1}), 12);
  ASSERT_EQ(before.h.error, MGMT_OK);
  Bytes set = u32s({1, (word(before.data, 0) ^ 1) | 0x80000000u, 0, 0});
  ASSERT_EQ(exchange(sf, SET_DS1_EXT_CONFIG, set, 0).h.error, MGMT_OK);
  MgmtReply after = exchange(sf, GET_DS1_EXT_CONFIG, u32s({1}), 12);
  ASSERT_EQ(after.h.error, MGMT_OK);
  model_reply(SET_DS1_EXT_CONFIG, set);
  EXPECT_EQ(after.data, model_reply(GET_DS1_EXT_CONFIG, u32s({1})));
  EXPECT_NE(after.data, before.data);
}

/* A request sent before the first one's reply waits behind it and is relayed after. */
TEST_F(VkdxbRelay, SecondRequestQueuedBehindTheFirst)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  for (int round = 0; round < 20; round++) {
    send(sf, GET_DS1_CONFIG, u32s({1}), 52);
    send(sf, GET_ADAPTER_INFO, {}, 120);
    MgmtReply first = receive(sf);
    MgmtReply second = receive(sf);
    ASSERT_EQ(first.h.command, GET_DS1_CONFIG);
    EXPECT_EQ(first.data, model_reply(GET_DS1_CONFIG, u32s({1})));
    ASSERT_EQ(second.h.command, GET_ADAPTER_INFO);
    EXPECT_EQ(second.data, model_reply(GET_ADAPTER_INFO, {}));
  }
}

/* Faults of the adapter's answer end the command on both paths; the stream goes on. */
TEST_F(VkdxbRelay, AdapterFaultsEndTheCommand)
{
  using Kind = vka::MgmtFault::Kind;
  const struct {
    const char *name;
    vka::MgmtFault fault;
    int error; // message path; the ioctl paths fail with EIO
  } cases[] = {
      {"the adapter's error code", {Kind::error, GET_DS1_CONFIG, BAD_PARAMETER}, BAD_PARAMETER},
      {"another command acknowledged", {Kind::wrong_command, GET_DS1_CONFIG}, 11},
      {"a reply longer than the row's", {Kind::long_reply, GET_DS1_CONFIG}, 11},
      {"no acknowledgement in 40 seconds", {Kind::no_reply, GET_DS1_CONFIG}, 10},
      {"an answer late but within 40 seconds", {Kind::delay, GET_DS1_CONFIG, 0, 30}, MGMT_OK},
  };
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  Bytes request = u32s({1});
  Bytes good = model_reply(GET_DS1_CONFIG, request);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    service().inject(c.fault);
    send(sf, GET_DS1_CONFIG, request, 52);
    send(sf, GET_ADAPTER_INFO, {}, 120); // queued behind the faulty one
    MgmtReply r = receive(sf);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.h.command, GET_DS1_CONFIG);
    EXPECT_EQ(r.h.error, c.error);
    EXPECT_EQ(r.data, c.error == MGMT_OK ? good : Bytes());
    MgmtReply next = receive(sf);
    ASSERT_EQ(next.rc, 0);
    EXPECT_EQ(next.h.command, GET_ADAPTER_INFO);
    EXPECT_EQ(next.h.error, MGMT_OK);

    int rc = c.error == MGMT_OK ? 0 : EIO;
    service().inject(c.fault);
    Bytes env = request;
    env.resize(56);
    EXPECT_EQ(ioctl_str(sf, GET_DS1_CONFIG, &env), rc);
    service().inject(c.fault);
    Envelope t(env);
    EXPECT_EQ(ioctl_transparent(sf, GET_DS1_CONFIG, &t), rc);
    EXPECT_EQ(t.copied_out.size(), rc == 0 ? 1u : 0u);
  }
}

/* Trace records go up as unsolicited messages, on the stream that switched them on only. */
TEST_F(VkdxbRelay, TraceRecordsOnlyOnTheAskingStream)
{
  vkk::StreamFile *asking, *other;
  ASSERT_NO_FATAL_FAILURE(open_traced(&asking, &other));
  uint32_t last = 0;
  for (int n = 0; n < 5; n++) {
    MgmtReply r = receive(asking);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.h.error, MGMT_UNSOLICITED);
    EXPECT_EQ(r.h.board, 1u);
    EXPECT_EQ(r.h.header_length, MGMT_HEADER_LEN);
    EXPECT_EQ(r.h.response_length, r.data.size());
    ASSERT_GE(r.data.size(), 32u);
    uint32_t seq = word(r.data, 12);
    EXPECT_GT(seq, last);
    last = seq;
  }
  // The other stream's next message is its own reply, never a trace record.
  MgmtReply r = exchange(other, GET_MGMT_PROTOCOL_VERSION, {}, 4);
  EXPECT_EQ(r.h.command, GET_MGMT_PROTOCOL_VERSION);
  EXPECT_EQ(vkk::sh_poll(other) & POLLIN, 0);
  ASSERT_EQ(exchange(asking, SET_DCHAN_DATA_TRC, u32s({1, 0}), 0).h.error, MGMT_OK);
}

/* The adapter acknowledges a trace switch-on and sends the first record right behind it:
 * the stream gets them in that order, each time the trace is switched on. */
TEST_F(VkdxbRelay, TheReplyOfATraceSwitchOnComesBeforeItsFirstRecord)
{
  vkk::StreamFile *sf = open_kept(kMgmt0);
  ASSERT_NE(sf, nullptr);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    send(sf, SET_DCHAN_DATA_TRC, u32s({1, 1}), 0);
    MgmtReply reply = receive(sf);
    ASSERT_EQ(reply.rc, 0);
    ASSERT_EQ(reply.h.error, MGMT_OK) << "a trace record came before the reply";
    EXPECT_EQ(reply.h.command, SET_DCHAN_DATA_TRC);
    MgmtReply first = receive(sf);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.h.error, MGMT_UNSOLICITED);
    ASSERT_EQ(exchange(sf, SET_DCHAN_DATA_TRC, u32s({1, 0}), 0).h.error, MGMT_OK);
    while (vkk::sh_poll(sf) & POLLIN) // records sent before the switch-off was served
      ASSERT_EQ(receive(sf).h.error, MGMT_UNSOLICITED);
  }
}

/* While the stream is flow-controlled a trace record is dropped whole and its credits come
 * back: the adapter sends far more than the 12000 credits of the channel while nobody
 * reads, what waits on the stream is whole, and records keep coming afterwards. */
TEST_F(VkdxbRelay, UnsolicitedDroppedWholeWhileFlowControlled)
{
  vkk::StreamFile *sf, *watch;
  ASSERT_NO_FATAL_FAILURE(open_traced(&sf, &watch));
  uint32_t start = adapter_sent(watch);
  constexpr uint32_t kEvents = 600; // well beyond the stream's queue and the credits
  for (int i = 0; i < 600 && adapter_sent(watch) < start + kEvents; i++)
    delay(drv_usectohz(200000));
  ASSERT_GE(adapter_sent(watch), start + kEvents);

  uint32_t last = 0;
  uint32_t seen = 0;
  while (vkk::sh_poll(sf) & POLLIN) {
    MgmtReply r = receive(sf);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.h.error, MGMT_UNSOLICITED);
    ASSERT_GE(r.data.size(), 32u);
    EXPECT_EQ(r.h.response_length, r.data.size());
    EXPECT_EQ(std::max<size_t>(word(r.data, 24) + 32, 36), r.data.size()); // nothing cut
    EXPECT_GT(word(r.data, 12), last);
    last = word(r.data, 12);
    seen++;
  }
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, kEvents / 2); // the others were dropped on the way up
  MgmtReply next = receive(sf);
  ASSERT_EQ(next.rc, 0);
  ASSERT_EQ(next.h.error, MGMT_UNSOLICITED);
  EXPECT_GT(word(next.data, 12), last);
}

} // namespace
} // namespace vkdxbtest
