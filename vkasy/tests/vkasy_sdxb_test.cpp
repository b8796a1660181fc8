/*
 * SDXB on the wire: the bytes of every request an open and a close send, the replies the
 * driver accepts or ignores by their length, and the line-parameter packet for a table of
 * terminal settings.
 */
#include <algorithm>

#include "vkasy_fixture.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkasytest {
namespace {

// Counts matching lines, not matches: a line that holds the needle twice adds 1. The needle may be
// just a part of the line, so callers can search for a prefix or for a whole message.
int console_count(const std::string &needle)
{
  int n = 0;
  for (const std::string &l : vkk::console_lines())
    n += l.find(needle) != std::string::npos;
  return n;
}

// Fills with zero bytes up to `len`, so a table row spells out only the bytes that matter. A head
// longer than `len` would be cut, so keep `len` at least as large as the head.
Bytes padded(Bytes head, size_t len)
{
  head.resize(len, 0);
  return head;
}

// Takes `a` by value and appends to the copy. Nested with padded() it puts a field at a chosen
// offset: cat(padded({6, 0}, 20), x) makes x start at byte 20.
Bytes cat(Bytes a, const Bytes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Packets carry their numbers low byte first: 0x80 0x25 0 0 reads as 0x2580, which is 9600.
// Nothing checks the length here, so the caller must know that `off + 3` lies inside the packet.
uint32_t get32(const Bytes &b, size_t off)
{
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}

// Low byte first like get32: 0xB0 0x04 reads as 0x04B0. The caller guarantees that `off + 1` is
// inside the packet.
uint16_t get16(const Bytes &b, size_t off)
{
  return uint16_t(b[off] | b[off + 1] << 8);
}

/* The requests of the first open of a cu node on the multiport serial family. */
TEST_F(Vkasy, RequestBytesOfOpenAndClose)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 4, 0, &sf), 0);
  // The transparent print settings are the last request of the open, so once they have arrived the
  // packet list below holds the complete sequence.
  ASSERT_TRUE(stub_.wait_command(SDXB_TXPRINT, 1));
  Bytes txprint = padded({16, 0, 0, 0, 100, 0, 50, 0, 100, 0}, 80);
  struct Row {
    const char *what;
    Bytes bytes;
  };
  // Rows stand in the order of sending, and multi-byte values are low byte first: 0xE8 0x03 in the
  // LERR row is 0x03E8, or 1000. In the PARAM row the speed starts at byte 20, where 0x80 0x25
  // gives 9600.
  const Row rows[] = {
      {"SDXB BUFSIZE, 4 bytes", {1, 0x02, 0, 0}},
      {"SDXB MSTAT DTR and RTS up, 4 bytes", {2, 0x03, 0xFF, 0x03}},
      {"SDXB LERR 1000, 4 bytes", {4, 0x07, 0xE8, 0x03}},
      {"SDXB SEQ VMIN 4 VTIME 0, 0, 100, 24 bytes",
       padded({8, 0x01, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 24)},
      {"SDXB EVENT 0x0202, 4 bytes", {3, 0x02, 0x02, 0x02}},
      {"SDXB PARAM built-in modes, 40 bytes",
       padded({6, 0x02, 0xB0, 0x04, 0x22, 0x05, 0x04, 0, 0, 0, 0,    0,    0, 0, 0,   0,
               0, 0,    0,    0,    0x80, 0x25, 0,    0, 0, 0, 0x11, 0x13, 0, 0, 0x16},
              40)},
      {"transparent print settings, 80 bytes", txprint},
  };
  std::vector<Packet> pk = stub_.packets();
  // This must stop the test on a mismatch, because the loop below indexes `rows` by the number of
  // packets received.
  ASSERT_EQ(pk.size(), std::size(rows));
  for (size_t i = 0; i < pk.size(); i++)
    EXPECT_EQ(pk[i].bytes, rows[i].bytes) << rows[i].what;

  /* The adapter reports bytes still to send: the close drains with SYNC before it drops
   * the lines and closes the channel. */
  stub_.clear();
  // Byte 8 of a SEQ reply begins the count that the port keeps in `tout`, so this reports 5 bytes
  // unsent.
  stub_.send(pk[0].chan, padded({SDXB_SEQ, 0, 0, 0, 0, 0, 0, 0, 5}, 12));
  // The report reaches the port asynchronously. Closing before `tout` is 5 could find nothing to
  // drain, and the expected SYNC would be missing.
  ASSERT_TRUE(wait_port(4, [](const Port_t &p) { return p.tout == 5; }));
  EXPECT_EQ(vkk::sh_close(sf), 0);
  pk = stub_.packets();
  std::vector<Bytes> got;
  for (const Packet &p : pk)
    got.push_back(p.bytes);
  const std::vector<Bytes> close_rows = {
      {2, 0x02, 0, 0x03}, // SDXB MSTAT: reports off, lines as they are
      {0, 0x01, 0, 0},    // SDXB SYNC: the drain
      {2, 0x02, 0, 0},    // SDXB MSTAT: HUPCL drops DTR and RTS
      {},                 // CLOSE of the channel
  };
  // Comparing whole lists checks order and number together, so an extra or repeated packet fails
  // as well as a missing one.
  EXPECT_EQ(got, close_rows);
}

/* A reply of `packet` on an open cu port, then a BUFSIZE fence; what the port shows then. */
struct ReplyCase {
  const char *id;
  Bytes packet;
  // Called with the port's ch_lock held, so it should only read fields and must not take that lock
  // again.
  std::function<bool(const Port_t &)> check;
  const char *console; // a warning expected, or nullptr for none
};

// Ignored replies are recognised by a field keeping its value from the open, such as 0x03 in
// `mstat`. Offsets follow the packet layout: lerr[n] is at byte 4 + 4 * n, so the 7 placed after
// 44 bytes lands in lerr[10], and 0x4B00 at byte 20 is speed 19200. The oversized row is still
// longer than 4 bytes after the cut to 512, so its modem status is not taken either.
const ReplyCase kReplyCases[] = {
    {"mstat_4_accepted", {2, 0, 0x90, 0}, [](const Port_t &p) { return p.mstat == 0x90; }, nullptr},
    {"mstat_5_ignored",
     {2, 0, 0x90, 0, 0},
     [](const Port_t &p) { return p.mstat == 0x03; },
     nullptr},
    {"bufsize_11_ignored", padded({1, 0, 0, 0, 0, 0, 0, 0, 0x77}, 11),
     [](const Port_t &p) { return p.outsize != 0x77; }, nullptr},
    {"event_4_accepted", {3, 0, 0x01, 0}, [](const Port_t &p) { return p.event == 1; }, nullptr},
    {"event_2_ignored", {3, 0}, [](const Port_t &p) { return p.event == 0; }, nullptr},
    {"lerr_48_fills_counters", cat(padded({4, 0, 0, 0, 1, 0, 0, 0}, 44), {7, 0, 0, 0}),
     [](const Port_t &p) { return p.lerr[0] == 1 && p.lerr[10] == 7; }, nullptr},
    {"lerr_8_counters_kept",
     {4, 0, 0, 0, 1, 0, 0, 0},
     [](const Port_t &p) { return p.lerr[0] == 0; },
     nullptr},
    {"param_40_speed_in_effect", padded(cat(padded({6, 0}, 20), {0x00, 0x4B, 0, 0}), 40),
     [](const Port_t &p) { return p.smode[1] == 19200; }, nullptr},
    {"param_24_ignored", cat(padded({6, 0}, 20), {0x00, 0x4B, 0, 0}),
     [](const Port_t &p) { return p.smode[1] == 0; }, nullptr},
    {"seq_12_accepted", padded({8, 0, 0, 0, 0, 0, 0, 0, 77}, 12),
     [](const Port_t &p) { return p.tout == 77; }, nullptr},
    {"seq_8_ignored", padded({8, 0, 0, 0, 0, 0, 0, 0}, 8),
     [](const Port_t &p) { return p.tout == 0; }, nullptr},
    {"regression_shorter_than_header_discarded",
     {2},
     [](const Port_t &p) { return p.mstat == 0x03; },
     nullptr},
    {"unknown_command_warned",
     {0x42, 0, 0, 0},
     [](const Port_t &) { return true; },
     "vkasy_CDataCB:Unknown control Packet received. cmd=66"},
    {"oversized_block_cut_to_512", padded({2, 0, 0x90, 0}, 600),
     [](const Port_t &p) { return p.mstat == 0x03; },
     "vkasy: Control message from dxb too large. 3"},
};

class VkasyReplies : public Vkasy, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VkasyReplies, AcceptedOrIgnoredByLength)
{
  const ReplyCase &c = GetParam();
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  // Waiting for the last request of the open ensures that packets()[0] exists and that no later
  // request of the open mixes with the case.
  ASSERT_TRUE(stub_.wait_command(SDXB_TXPRINT, 1));
  int chan = stub_.packets()[0].chan;
  stub_.send(chan, c.packet);
  // The fence is a valid 12-byte BUFSIZE reply with 0x1234 at byte 8. It follows the case's packet
  // on the same channel, so when `outsize` shows 0x1234 the earlier packet has been dealt with,
  // even if it was ignored and left no trace to wait for.
  stub_.send(chan, padded({1, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}, 12));
  ASSERT_TRUE(wait_port(0, [](const Port_t &p) { return p.outsize == 0x1234; }));
  Port_t *p = port(0);
  // The port's fields belong to ch_lock, and the callbacks that store replies may run on another
  // thread.
  mutex_enter(&p->ch_lock);
  EXPECT_TRUE(c.check(*p));
  mutex_exit(&p->ch_lock);
  // The bool on the right counts as 0 or 1, so rows without this warning also prove that their
  // command was recognised. The null test comes first because a std::string must not be built from
  // nullptr.
  EXPECT_EQ(console_count("vkasy_CDataCB:Unknown"),
            c.console != nullptr && std::string(c.console).find("Unknown") != std::string::npos);
  if (c.console != nullptr) {
    EXPECT_EQ(console_count(c.console), 1);
  }
  vkk::sh_close(sf);
}

// The row's id becomes part of the test name, so ids must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lengths, VkasyReplies, ::testing::ValuesIn(kReplyCases),
                         [](const auto &tc) { return std::string(tc.param.id); });

/* The line-parameter packet of a first open. */
struct ParamCase {
  const char *id;
  const char *ttymodes; // root property, or nullptr for the built-in modes
  uint16_t opts;
  int kind;
  uint16_t device;
  // Expected values in the packet, not the terminal settings that lead to them.
  uint16_t cflag, iflag, oflag;
  uint32_t speed;
  uint8_t flow, startc, stopc;
  // The defaults let rows that do not concern ALTPIN leave out the last two columns.
  uint32_t altpin = 0; // the board's property
  uint16_t extra = 0;  // the packet's extra word
};

// A ttymodes string starts with iflag, oflag and cflag in hex and ends with the start and stop
// characters. The packet's cflag loses the speed code in its low four bits and has 0x0400 set:
// 0xBD becomes 0x04B0, with 9600 sent separately. A zero start or stop character clears 0x1400
// from iflag, so 0x1D07 becomes 0x0907. Flow bits add up: 0x02 for RTS in and 0x10 for CTS out
// give 0x12.
constexpr ParamCase kParamCases[] = {
    {"builtin_cu_multiport", nullptr, 0, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600, 0x00,
     0x11, 0x13},
    {"builtin_tty_other_family_adds_rts_cts", nullptr, 0, VKASY_KIND_TTY, 0x31, 0x04B0, 0x0522,
     0x0004, 9600, 0x12, 0x11, 0x13},
    {"builtin_tty_multiport_no_rts_cts", nullptr, 0, VKASY_KIND_TTY, 0x40, 0x04B0, 0x0522, 0x0004,
     9600, 0x00, 0x11, 0x13},
    {"option_flow_bits", nullptr, OPT_RTS_IN | OPT_DSR_OUT | OPT_CD_OUT | OPT_DTR_IN, VKASY_KIND_CU,
     0x40, 0x04B0, 0x0522, 0x0004, 9600, 0xA3, 0x11, 0x13},
    {"option_cts_out", nullptr, OPT_CTS_OUT, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600,
     0x10, 0x11, 0x13},
    {"ttymodes_start_char_0_clears_ixon_ixoff", "1d07:5:bd:2b:3:1c:7f:15:4:0:0:0:0:13", 0,
     VKASY_KIND_CU, 0x40, 0x04B0, 0x0907, 0x0004, 9600, 0x00, 0x00, 0x13},
    {"ttymodes_stop_char_0_clears_ixon_ixoff", "1d07:5:bd:2b:3:1c:7f:15:4:0:0:0:11:0", 0,
     VKASY_KIND_CU, 0x40, 0x04B0, 0x0907, 0x0004, 9600, 0x00, 0x11, 0x00},
    {"ttymodes_high_iflag_bit_kept", "8022:5:bd:2b:3:1c:7f:15:4:0:0:0:11:13", 0, VKASY_KIND_CU,
     0x40, 0x04B0, 0x8022, 0x0004, 9600, 0x00, 0x11, 0x13},
    {"ttymodes_no_opost_no_output_modes", "522:3e:bd:2b:3:1c:7f:15:4:0:0:0:11:13", 0, VKASY_KIND_CU,
     0x40, 0x04B0, 0x0522, 0x0000, 9600, 0x00, 0x11, 0x13},
    {"ttymodes_parity_stop_clocal_cbaudext", "522:5:200bfb:2b:3:1c:7f:15:4:0:0:0:11:13", 0,
     VKASY_KIND_CU, 0x40, 0x0FF0, 0x0522, 0x0004, 38400, 0x00, 0x11, 0x13},
    {"ttymodes_cbaudext_115200", "522:5:2004b2:2b:3:1c:7f:15:4:0:0:0:11:13", 0, VKASY_KIND_CU, 0x40,
     0x04B0, 0x0522, 0x0004, 115200, 0x00, 0x11, 0x13},
    {"fast_b110_115200", "522:5:4b3:2b:3:1c:7f:15:4:0:0:0:11:13", OPT_FAST, VKASY_KIND_CU, 0x40,
     0x04B0, 0x0522, 0x0004, 115200, 0x00, 0x11, 0x13},
    {"fast_b134_without_custom_speed", "522:5:4b4:2b:3:1c:7f:15:4:0:0:0:11:13", OPT_FAST,
     VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 131657, 0x00, 0x11, 0x13},
    {"fast_b9600_unchanged", nullptr, OPT_FAST, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600,
     0x00, 0x11, 0x13},
    {"ttymodes_crtscts_alone_is_cts_out", "522:5:800000bd:2b:3:1c:7f:15:4:0:0:0:11:13", 0,
     VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600, 0x10, 0x11, 0x13},
    {"ttymodes_crtsxoff_alone_is_rts_in", "522:5:400000bd:2b:3:1c:7f:15:4:0:0:0:11:13", 0,
     VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600, 0x02, 0x11, 0x13},
    {"ttymodes_too_short_uses_builtin", "1d07:5:bd:2b", 0, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522,
     0x0004, 9600, 0x00, 0x11, 0x13},
    // Regression: the first packet after an open went out without the ALTPIN wiring.
    {"board_altpin_in_first_param", nullptr, 0, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522, 0x0004, 9600,
     0x00, 0x11, 0x13, 1, SDXB_EXTRA_ALTPIN},
    {"option_altpin_in_first_param", nullptr, OPT_ALTPIN, VKASY_KIND_CU, 0x40, 0x04B0, 0x0522,
     0x0004, 9600, 0x00, 0x11, 0x13, 0, SDXB_EXTRA_ALTPIN},
};

class VkasyParam : public Vkasy, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(VkasyParam, FirstOpenLineParameters)
{
  const ParamCase &c = GetParam();
  // The property and the board's wiring are set before the driver loads. The option flags have to
  // wait until after it, since the port record exists only then, but must precede the open whose
  // first packet they shape.
  if (c.ttymodes != nullptr)
    vkk::set_root_property("ttymodes", c.ttymodes);
  add_board({.device_id = c.device});
  board_->altpin = c.altpin;
  ASSERT_EQ(load_vkasy(), 0);
  port(1)->opts.flags = c.opts;
  vkk::StreamFile *sf = nullptr;
  // O_NONBLOCK keeps the tty rows from waiting for carrier, which this test never raises.
  ASSERT_EQ(open(c.kind, 1, O_NONBLOCK, &sf), 0);
  ASSERT_TRUE(stub_.wait_command(SDXB_PARAM, 1));
  Bytes p = of(stub_.packets(), SDXB_PARAM)[0];
  // The checks below read at fixed offsets, so a shorter packet has to end the test here.
  ASSERT_EQ(p.size(), 40u);
  EXPECT_EQ(p[1], 0x02);
  EXPECT_EQ(get16(p, SDXB_PARAM_CFLAG), c.cflag);
  EXPECT_EQ(get16(p, SDXB_PARAM_IFLAG), c.iflag);
  EXPECT_EQ(get16(p, SDXB_PARAM_OFLAG), c.oflag);
  EXPECT_EQ(get32(p, SDXB_PARAM_SPEED), c.speed);
  EXPECT_EQ(p[SDXB_PARAM_FLOW], c.flow);
  EXPECT_EQ(p[SDXB_PARAM_STARTC], c.startc);
  EXPECT_EQ(p[SDXB_PARAM_STOPC], c.stopc);
  // The same for each row, because the ttymodes record has no field for this character.
  EXPECT_EQ(p[SDXB_PARAM_LNEXTC], 0x16);
  EXPECT_EQ(get16(p, SDXB_PARAM_EXTRA), c.extra);
  vkk::sh_close(sf);
}

INSTANTIATE_TEST_SUITE_P(Settings, VkasyParam, ::testing::ValuesIn(kParamCases),
                         [](const auto &tc) { return std::string(tc.param.id); });

} // namespace
} // namespace vkasytest
