/*
 * The serial services' answers: channel opens accepted, refused or ignored, and each SDXB
 * request answered with the right bytes and length (or not at all).
 */
#include <gtest/gtest.h>

#include <optional>

#include "serial_link.h"

namespace vka::test {
namespace {

// One row of the open table: what the host sends with the open and the error word the adapter must
// acknowledge it with.
struct OpenCase {
  const char* name;
  const char* service;
  Bytes extra;
  int ack;  // 0 accepted, else the error word
};

// Least significant byte first, whatever the host's own order: 0x100 becomes {0, 1, 0, 0}.
Bytes u32(uint32_t v)
{
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The default board has ports 0 to 3, so 4 is the first number without a port. The 0x100 row has a
// zero low byte and would pass as port 0 if only that byte were read. LIQUOR takes a selector from
// 1 to 3 instead of a port number.
const OpenCase kOpens[] = {
    {"serial_first_port", "SERIAL", u32(0), 0},
    {"serial_last_port", "SERIAL", u32(3), 0},
    {"serial_no_port", "SERIAL", u32(4), kSerialErrNoPort},
    {"serial_short_extra", "SERIAL", {0, 0, 0}, kSerialErrBadOpen},
    {"serial_no_extra", "SERIAL", {}, kSerialErrBadOpen},
    {"print_port", "TXPRINT", u32(2), 0},
    {"print_no_port", "TXPRINT", u32(0x100), kSerialErrNoPort},
    {"liquor_selector_1", "LIQUOR", u32(1), 0},
    {"liquor_selector_3", "LIQUOR", u32(3), 0},
    {"liquor_selector_0", "LIQUOR", u32(0), kSerialErrBadOpen},
    {"liquor_selector_4", "LIQUOR", u32(4), kSerialErrBadOpen},
};

class SerialOpen : public ::testing::TestWithParam<OpenCase> {};

// The host allocates a channel even for an open the adapter refuses, hence the check that `chan`
// is not negative in every row. The log must hold the open with its extra bytes unchanged, refused
// or not.
TEST_P(SerialOpen, AcknowledgedAsTheExtraWordAsks)
{
  SerialLink l;
  int chan = l.open(GetParam().service, GetParam().extra);
  ASSERT_GE(chan, 0);
  EXPECT_EQ(l.open_ack(chan), GetParam().ack);
  auto rec = l.fw.log().records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].type, kDxbOpen);
  EXPECT_EQ(rec[0].data, GetParam().extra);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SerialOpen, ::testing::ValuesIn(kOpens),
                         [](const auto& p) { return std::string(p.param.name); });

// The busy check is per service and port: a print channel shares port 1 with the terminal channel,
// while a second terminal channel is refused.
TEST(SerialOpen, SecondChannelOfAServiceOnOnePortIsRefusedUntilTheFirstCloses)
{
  SerialLink l;
  int first = l.open("SERIAL", 1);
  int print = l.open("TXPRINT", 1);
  int second = l.open("SERIAL", 1);
  EXPECT_EQ(l.open_ack(first), 0);
  EXPECT_EQ(l.open_ack(print), 0);
  EXPECT_EQ(l.open_ack(second), kSerialErrBusy);
  // The close must reach the adapter before the next open, so the rings are settled in between;
  // otherwise the port could still count as taken.
  ASSERT_EQ(dxb_close(l.link.dxb(), first), 0);
  ASSERT_TRUE(l.link.settle());
  int third = l.open("SERIAL", 1);
  EXPECT_EQ(l.open_ack(third), 0);
}

// With two ports and port 0 held by a terminal channel, the first LIQUOR open gets port 1 and the
// second finds none left. The selector 2 is not a port number, as the logged port 1 shows.
TEST(SerialOpen, LiquorTakesTheLowestPortWithoutATerminalChannel)
{
  SerialLink l(2);
  int serial = l.open("SERIAL", 0);
  int liquor = l.open("LIQUOR", 2);
  int none = l.open("LIQUOR", 2);
  EXPECT_EQ(l.open_ack(serial), 0);
  EXPECT_EQ(l.open_ack(liquor), 0);
  EXPECT_EQ(l.open_ack(none), kSerialErrNoPort);
  EXPECT_EQ(l.fw.log().records()[1].port, 1);
}

// Each reply is set before the open it governs, because open() settles the rings and the answer is
// already in when it returns.
TEST(SerialOpen, RefusedAndIgnoredOnDemand)
{
  SerialLink l;
  l.fw.set_open_reply(DxbOpenReply::refuse(5));
  int refused = l.open("SERIAL", 0);
  EXPECT_EQ(l.open_ack(refused), 5);
  l.fw.set_open_reply(DxbOpenReply::ignore());
  int ignored = l.open("SERIAL", 0);
  EXPECT_EQ(l.open_ack(ignored), -1);
  l.fw.set_open_reply(DxbOpenReply::accept(0));
  // An ignored open leaves its channel allocated on the host, so it is closed before the accepted
  // one is tried.
  ASSERT_EQ(dxb_close(l.link.dxb(), ignored), 0);
  ASSERT_TRUE(l.link.settle());
  int accepted = l.open("SERIAL", 0);
  EXPECT_EQ(l.open_ack(accepted), 0);
  EXPECT_EQ(l.link.dxb()->chan[accepted].adapter_fixed_cost, SerialFirmware::kFixedCost);
}

/* ---- requests ---- */

struct RequestCase {
  const char* name;
  Bytes request;
  bool loopback;               // the port has a loopback plug
  std::optional<Bytes> reply;  // nullopt: no answer
};

// Unlike sdxb(), this adds no padding: `head` must spell out all bytes before the first word, as
// {1, 0x02, 0, 0} does in the bufsize row.
Bytes words(std::initializer_list<uint8_t> head, std::initializer_list<uint32_t> w)
{
  Bytes b(head);
  for (uint32_t v : w) {
    Bytes x = u32(v);
    b.insert(b.end(), x.begin(), x.end());
  }
  return b;
}

Bytes param_reply(uint8_t flags, uint32_t speed)
{
  return sdxb_param(flags, speed);
}

// The answers echo the request's second byte. With a loopback plug the raised outputs also return
// as inputs: RTS alone (0x02) gives 0x12, and DTR with RTS (0x03) gives 0xB3, against plain 0x03
// with nothing plugged in. PARAM answers carry the speed in effect, so 100000 comes back as 99632.
const RequestCase kRequestCases[] = {
    {"sync", sdxb(4, {SDXB_SYNC, 0x01}), false, Bytes{0, 0x01, 0, 0}},
    {"bufsize", sdxb(4, {SDXB_BUFSIZE, 0x02}), false,
     words({1, 0x02, 0, 0}, {SerialFirmware::kInputBuffer, SerialFirmware::kOutputBuffer})},
    {"mstat_unplugged", sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, 0x03}), false, Bytes{2, 0x03, 0x03, 0}},
    {"mstat_loopback", sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, 0x03}), true, Bytes{2, 0x03, 0xB3, 0}},
    {"mstat_rts_only", sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, 0x02}), true, Bytes{2, 0x03, 0x12, 0}},
    {"mstat_lines_down", sdxb(4, {SDXB_MSTAT, 0x02, 0x00, 0x00}), true, Bytes{2, 0x02, 0x00, 0}},
    {"event", sdxb(4, {SDXB_EVENT, 0x02, 0x02, 0x02}), false, Bytes{3, 0x02, 0, 0}},
    {"lerr", sdxb(4, {SDXB_LERR, 0x07, 0xE8, 0x03}), false, sdxb(48, {4, 0x07})},
    {"param_9600", sdxb_param(0x02, 9600), false, param_reply(0x02, 9600)},
    {"param_fast_134", sdxb_param(0x02, 131657), false, param_reply(0x02, 131657)},
    {"param_custom", sdxb_param(0x03, 100000), false, param_reply(0x03, 99632)},
    {"param_hangup", sdxb_param(0x02, 0), false, param_reply(0x02, 0)},
    {"seq", sdxb(24, {SDXB_SEQ, 0x01}), false, words({8, 0x01, 0, 0}, {0, 0})},
    {"print_settings", sdxb(80, {SDXB_TXPRINT, 0x00}), false, Bytes{16, 0, 0, 0}},
    {"scimmed", sdxb(4, {SDXB_SCIMMED, 0x13}), false, std::nullopt},
    {"break", sdxb(4, {SDXB_BREAK, 0x02, 0xFA, 0x00}), false, std::nullopt},
    {"flush", sdxb(4, {SDXB_FLUSH, 0x03}), false, std::nullopt},
    {"pause", sdxb(4, {SDXB_PAUSE, 0x01, 0x00, 0x10}), false, std::nullopt},
    // Wrong inputs beside the right ones they resemble: no answer at all.
    {"param_one_short", sdxb(39, {SDXB_PARAM, 0x02}), false, std::nullopt},
    {"mstat_long", sdxb(8, {SDXB_MSTAT, 0x03, 0xFF, 0x03}), false, std::nullopt},
    {"seq_short", sdxb(12, {SDXB_SEQ, 0x01}), false, std::nullopt},
    {"never_sent_pcap", sdxb(4, {SDXB_PCAP, 0x03}), false, std::nullopt},
    {"protocol_error", sdxb(4, {SDXB_PROTERR, 0x03}), false, std::nullopt},
    {"header_only", Bytes{SDXB_SYNC, 0x01}, false, std::nullopt},
    {"one_byte", Bytes{SDXB_SYNC}, false, std::nullopt},
};

class SerialRequest : public ::testing::TestWithParam<RequestCase> {};

// Each row gets a fresh link, so the log holds exactly two records, the open and then the request.
// Requests that get no answer must be logged too, byte for byte.
TEST_P(SerialRequest, AnsweredWithTheReplyOfItsCommand)
{
  const RequestCase& c = GetParam();
  SerialLink l;
  if (c.loopback)
    l.fw.plug_loopback(0);
  int chan = l.open("SERIAL", 0);
  ASSERT_EQ(l.send(chan, c.request), 0);
  // Serving once before collecting lets the rows without an answer also catch a packet sent only
  // while the firmware is served.
  l.run(0);
  std::vector<Bytes> got = l.take_packets(chan);
  if (c.reply.has_value()) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *c.reply);
  } else {
    EXPECT_TRUE(got.empty());
  }
  auto rec = l.fw.log().records();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_TRUE(rec[1].type == kDxbCdata && rec[1].ctrl == c.request && rec[1].flag == 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct SpeedCase {
  uint32_t requested;
  uint32_t in_effect;
};

// Zero stays zero and 5000000 is held to 3686400. The 100000 row fits that top speed over a whole
// divisor: 3686400 / 100000 is 36.864, the nearest whole number is 37, and 3686400 / 37 is 99632
// after dropping the fraction.
constexpr SpeedCase kSpeeds[] = {
    {0, 0},           {50, 50},           {110, 110},
    {134, 134},       {9600, 9600},       {38400, 38400},
    {131657, 131657}, {921600, 921600},   {1228800, 1228800},
    {100000, 99632},  {5000000, 3686400},
};

TEST(SerialSpeed, NearestTheDivisorGives)
{
  for (const SpeedCase& c : kSpeeds)
    EXPECT_EQ(SerialFirmware::speed_in_effect(c.requested), c.in_effect) << c.requested;
}

// The print channel asks for 9600 but is told 19200, the speed the terminal channel set. Its MSTAT
// asks for both outputs up and reads back 0x00 despite the plug, so the lines did not move. The
// terminal channel sees only the answer to its own request.
TEST(SerialRequest, PrintChannelAnswersWithThePortStateAndMovesNothing)
{
  SerialLink l;
  l.fw.plug_loopback(0);
  int tty = l.open("SERIAL", 0);
  int lp = l.open("TXPRINT", 0);
  ASSERT_EQ(l.send(tty, sdxb_param(0x02, 19200)), 0);
  ASSERT_EQ(l.send(lp, sdxb_param(0x02, 9600)), 0);
  ASSERT_EQ(l.send(lp, sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, 0x03})), 0);
  EXPECT_EQ(l.take_packets(tty), std::vector<Bytes>{param_reply(0x02, 19200)});
  std::vector<Bytes> expected = {param_reply(0x02, 19200), Bytes{2, 0x03, 0x00, 0}};
  EXPECT_EQ(l.take_packets(lp), expected);
}

// Requests go through host_cdata() directly because send() settles after each packet, which would
// let the replies drain one by one and never pile up.
TEST(SerialRequest, RepliesWaitForRingRoomAndKeepTheirOrder)
{
  SerialLink l;
  int chan = l.open("SERIAL", 0);
  // More replies than one poll round's worth, sent before the host reads any.
  for (int i = 0; i < 40; i++)
    ASSERT_EQ(host_cdata(l.link.dxb(), chan, 1, sdxb_param(uint8_t(i), 9600), {}), 0);
  ASSERT_TRUE(l.link.settle());
  std::vector<Bytes> got = l.take_packets(chan);
  ASSERT_EQ(got.size(), 40u);
  // Each request carried its index in the flags byte, which the reply echoes at offset 1, so a
  // lost, repeated or swapped reply shows up here.
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(got[size_t(i)][1], i);
}

}  // namespace
}  // namespace vka::test
