/*
 * Writers: the exact bytes of every message the host sends, as the adapter reads them from
 * the h2a ring; charging; the refusals of the block calls; room checks of the immediate
 * messages; and messages that straddle page ends and the ring end.
 */
#include <gtest/gtest.h>

#include "ring_peer.h"

namespace dxbtest {
namespace {

using Bytes = std::vector<uint8_t>;

/* Dirties the whole h2a ring, so that uncleared pad bytes show. */
void dirty_h2a(Rig &rig)
{
  // Fills ring 0, the h2a ring, from offset 0 for its full size. A pad byte that a writer fails to
  // clear then reads back as 0xAB instead of passing for zero.
  rig.peer.write(0, 0, Bytes(rig.dxb->txq->buf.size, 0xAB));
}

// Each inner brace list becomes a Bytes of exactly those values, so {0, 0} is two zero bytes and
// not a count and a fill. This lets the expected messages be written header, word, block and pad
// in ring order.
Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds the second header word, with the control length in the low half and the data length in
// the high half: 3 | 2 << 16 gives the bytes 3, 0, 2, 0.
Bytes le32(uint32_t v)
{
  return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TEST(Writers, OpenCarriesNameAndExtraData)
{
  Rig rig;
  dirty_h2a(rig);
  // This open takes channel 0, so the one under test has to get channel 1. Its message is drained
  // at once, so that the later take returns a single message.
  dxb_open(rig.dxb, "MGMT", 0, nullptr, 0);
  rig.peer.take_h2a();
  const uint8_t extra[4] = {1, 2, 3, 4};
  int chan = dxb_open(rig.dxb, "SERIAL", 0x1F4, extra, 4);
  ASSERT_EQ(chan, 1);
  auto msgs = rig.peer.take_h2a();
  ASSERT_EQ(msgs.size(), 1u);
  // The name length 7 counts the terminating NUL of "SERIAL". The name is padded to 8 bytes, which
  // with 8 of header and 4 of extra data makes 20. Of 0x1F4 the message carries only the low byte,
  // 0xF4, while the channel record keeps the whole value.
  EXPECT_EQ(
      msgs[0].raw,
      cat({{DXB_OPEN, 1, 0xF4, 0}, le32(7 | 4 << 16), bytes_of("SERIAL"), {0, 0}, {1, 2, 3, 4}}));
  EXPECT_EQ(msgs[0].raw.size(), 20u);
  EXPECT_EQ(rig.dxb->chan[1].host_fixed_cost, 0x1F4);
}

// One block message: start declares the lengths, then ctrl and data are written if they are not
// empty. For an IOCTL ack ctrl stays empty although the message has a 4-byte control block,
// because dxb_ioctlack fills that block itself.
struct BlockCase {
  const char *id;
  int (*start)(Dxb_t *dxb, int chan);
  Bytes ctrl, data;
  Bytes expected;
  bool charged;
};

TEST(Writers, BlockMessagesExactBytesAndCharging)
{
  const BlockCase cases[] = {
      {"DATA of 5: 4 + 8 bytes",
       [](Dxb_t *d, int c) { return dxb_data(d, c, 5); },
       {},
       {9, 8, 7, 6, 5},
       cat({{DXB_DATA, 3, 5, 0}, {9, 8, 7, 6, 5, 0, 0, 0}}),
       true},
      {"DATA of 0",
       [](Dxb_t *d, int c) { return dxb_data(d, c, 0); },
       {},
       {},
       Bytes{DXB_DATA, 3, 0, 0},
       true},
      {"CDATA, flag 0",
       [](Dxb_t *d, int c) { return dxb_cdata(d, c, 0, 3, 2); },
       {1, 2, 3},
       {4, 5},
       cat({{DXB_CDATA, 3, 0, 0}, le32(3 | 2 << 16), {1, 2, 3, 0}, {4, 5, 0, 0}}),
       true},
      {"CDATA, flag 2 not charged",
       [](Dxb_t *d, int c) { return dxb_cdata(d, c, 2, 1, 0); },
       {0x55},
       {},
       cat({{DXB_CDATA, 3, 2, 0}, le32(1), {0x55, 0, 0, 0}}),
       false},
      {"IOCTL not charged",
       [](Dxb_t *d, int c) { return dxb_ioctl(d, c, 0x1234, 6); },
       {},
       {1, 2, 3, 4, 5, 6},
       cat({{DXB_IOCTL, 3, 0x34, 0x12}, le32(6u << 16), {1, 2, 3, 4, 5, 6, 0, 0}}),
       false},
      {"IOCTL ack, err 0",
       [](Dxb_t *d, int c) { return dxb_ioctlack(d, c, 0x77, 1, 0); },
       {},
       {9},
       cat({{DXB_IOCTL, 3, 0x77, 0}, le32(4 | 1 << 16), {0, 0, 0, 0}, {9, 0, 0, 0}}),
       false},
      {"IOCTL ack, err 5",
       [](Dxb_t *d, int c) { return dxb_ioctlack(d, c, 0x77, 0, 5); },
       {},
       {},
       cat({{DXB_IOCTL, 3, 0x77, 0}, le32(4), {0xFF, 0xFF, 5, 0}}),
       false},
  };
  for (const BlockCase &c : cases) {
    Rig rig;
    dirty_h2a(rig);
    // The channel is never opened here; its credits and fixed cost are set by hand, so that the
    // charge can be computed exactly.
    rig.dxb->chan[3].credits = 1000;
    rig.dxb->chan[3].adapter_fixed_cost = 4;
    ASSERT_EQ(c.start(rig.dxb, 3), 0) << c.id;
    EXPECT_TRUE(rig.peer.take_h2a().empty()) << c.id << ": published before done";
    if (!c.ctrl.empty()) {
      EXPECT_EQ(dxb_write_ctrl_block(rig.dxb, c.ctrl.data(), int(c.ctrl.size())), 0) << c.id;
    }
    if (!c.data.empty()) {
      EXPECT_EQ(dxb_write_data_block(rig.dxb, c.data.data(), int(c.data.size())), 0) << c.id;
    }
    ASSERT_EQ(dxb_write_done(rig.dxb), 0) << c.id;
    auto msgs = rig.peer.take_h2a();
    ASSERT_EQ(msgs.size(), 1u) << c.id;
    EXPECT_EQ(msgs[0].raw, c.expected) << c.id;
    // The charge is the unpadded block lengths plus the fixed cost of 4 set above. CDATA with 3
    // and 2 bytes costs 9 and leaves 991, and DATA of 0 still costs 4.
    int cost = int(c.ctrl.size() + c.data.size()) + 4;
    EXPECT_EQ(rig.dxb->chan[3].credits, c.charged ? 1000 - cost : 1000) << c.id;
    // A wpos of -1 means that no message is being written, the state in which the block calls
    // answer DXB_ERR_NOMSG.
    EXPECT_EQ(rig.dxb->txq->wpos, -1) << c.id;
  }
}

TEST(Writers, WriteDoneRefusesWhatIsNotReady)
{
  Rig rig;
  EXPECT_EQ(dxb_write_done(rig.dxb), DXB_ERR_NOMSG);
  EXPECT_EQ(dxb_write_ctrl_block(rig.dxb, "x", 1), DXB_ERR_NOMSG);
  EXPECT_EQ(dxb_write_data_block(rig.dxb, "x", 1), DXB_ERR_NOMSG);

  ASSERT_EQ(dxb_cdata(rig.dxb, 0, 0, 4, 8), 0);
  EXPECT_EQ(dxb_write_data_block(rig.dxb, "12345678", 8), DXB_ERR_LENGTH)
      << "data before the control block is complete";
  EXPECT_EQ(dxb_write_ctrl_block(rig.dxb, "abcd", 4), 0);
  // Only 4 of the 8 declared data bytes are written, so dxb_write_done must refuse and leave the
  // in index where it was.
  EXPECT_EQ(dxb_write_data_block(rig.dxb, "1234", 4), 0);
  EXPECT_EQ(dxb_write_done(rig.dxb), DXB_ERR_LENGTH) << "data block incomplete";
  EXPECT_EQ(rig.dxb->txq->in, 0u) << "not published";
  EXPECT_TRUE(rig.peer.take_h2a().empty());

  /* The next start call begins again at in and discards the unfinished one. */
  ASSERT_EQ(dxb_data(rig.dxb, 0, 2), 0);
  EXPECT_EQ(dxb_write_data_block(rig.dxb, "hi", 2), 0);
  EXPECT_EQ(dxb_write_done(rig.dxb), 0);
  auto msgs = rig.peer.take_h2a();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data, bytes_of("hi"));
}

/* Bytes beyond the declared block would land on ring room that was never checked. */
TEST(Writers, OverlongBlockWritesNothingBeyondTheMessageAndCannotBePublished)
{
  Rig rig;
  dirty_h2a(rig);
  ASSERT_EQ(dxb_data(rig.dxb, 0, 5), 0);
  const Bytes big(64, 0x11);
  // The declared 5 bytes are still copied, to offsets 4..8, before the call reports the error. The
  // message with its pad ends at 12, so offsets 12..63 must keep their 0xAB.
  EXPECT_EQ(dxb_write_data_block(rig.dxb, big.data(), int(big.size())), DXB_ERR_LENGTH);
  EXPECT_EQ(rig.peer.read(0, 4, 5), Bytes(5, 0x11));
  EXPECT_EQ(rig.peer.read(0, 12, 52), Bytes(52, 0xAB)) << "written past the message";
  // All 5 declared bytes are in place, yet the overrun makes the message unpublishable; only a new
  // start call gets past it.
  EXPECT_EQ(dxb_write_done(rig.dxb), DXB_ERR_LENGTH);
  EXPECT_EQ(rig.dxb->txq->in, 0u);

  ASSERT_EQ(dxb_cdata(rig.dxb, 0, 0, 2, 0), 0);
  EXPECT_EQ(dxb_write_ctrl_block(rig.dxb, "abc", 3), DXB_ERR_LENGTH);
  EXPECT_EQ(dxb_write_done(rig.dxb), DXB_ERR_LENGTH);
}

TEST(Writers, LengthsAMessageWordCannotCarry)
{
  // The ring holds 131072 bytes, so the largest message here, 4 + 65536 for 65535 data bytes, has
  // room. The refusals therefore come from the 16-bit length fields and not from a full ring.
  Rig rig(4096, 32);
  EXPECT_EQ(dxb_data(rig.dxb, 0, 65536), DXB_ERR_LENGTH);
  EXPECT_EQ(dxb_cdata(rig.dxb, 0, 0, 70000, 0), DXB_ERR_LENGTH);
  EXPECT_EQ(dxb_ioctl(rig.dxb, 0, 1, -1), DXB_ERR_LENGTH);
  EXPECT_EQ(dxb_data(rig.dxb, 0, 65535), 0);
  Bytes extra(65536);
  EXPECT_EQ(dxb_open(rig.dxb, "MGMT", 0, extra.data(), 65536), DXB_ERR_LENGTH);
  EXPECT_EQ(rig.dxb->openmap[0], 0u) << "no channel taken";
}

// The need field is the free room the writer insists on, which can exceed what it writes. OPEN
// asks for 24 bytes but writes 16, and PUSH asks for 28 but writes 20, since both check for 16
// bytes of name where the padded name takes 8.
struct ImmediateCase {
  const char *id;
  int (*send)(Dxb_t *dxb);
  int need;
  bool opening_side_only;
  Bytes expected;
};

TEST(Writers, ImmediateMessagesBytesRoomAndSide)
{
  const ImmediateCase cases[] = {
      {"CLOSE", [](Dxb_t *d) { return dxb_close(d, 6); }, 4, true, {DXB_CLOSE, 6, 0, 0}},
      {"CANCEL", [](Dxb_t *d) { return dxb_cancel(d, 6, 0x203); }, 4, false, {DXB_CANCEL, 6, 3, 2}},
      {"CREDIT",
       [](Dxb_t *d) { return dxb_credit_award(d, 6, 77); },
       4,
       false,
       {DXB_CREDIT, 6, 77, 0}},
      {"LINK", [](Dxb_t *d) { return dxb_link(d, 6, 0x1234); }, 8, true,
       cat({{DXB_LINK, 6, 0x34, 0x12}, le32(0)})},
      {"UNLINK", [](Dxb_t *d) { return dxb_unlink(d, 6, 9); }, 8, true,
       cat({{DXB_UNLINK, 6, 9, 0}, le32(0)})},
      {"POP", [](Dxb_t *d) { return dxb_pop(d, 6); }, 8, true, cat({{DXB_POP, 6, 0, 0}, le32(0)})},
      {"FLUSH", [](Dxb_t *d) { return dxb_flush(d, 6, 1, 2); }, 8, true,
       cat({{DXB_FLUSH, 6, 1, 2}, le32(0)})},
      {"PUSH", [](Dxb_t *d) { return dxb_push(d, 6, "ldterm", "xy", 2); }, 8 + 4 + 16, true,
       cat({{DXB_PUSH, 6, 0, 0}, le32(7 | 2 << 16), bytes_of("ldterm"), {0, 0}, {'x', 'y', 0, 0}})},
      {"OPEN", [](Dxb_t *d) { return dxb_open(d, "MGMT", 0, nullptr, 0) - 0; }, 8 + 0 + 16, true,
       cat({{DXB_OPEN, 0, 0, 0}, le32(5), bytes_of("MGMT"), {0, 0, 0, 0}})},
  };
  for (const ImmediateCase &c : cases) {
    Rig rig;
    dirty_h2a(rig);
    // One byte too little room must leave both the in index and the ring bytes untouched.
    rig.leave_free(c.need - 1);
    EXPECT_EQ(c.send(rig.dxb), DXB_ERR_NOSPACE) << c.id;
    EXPECT_EQ(rig.dxb->txq->in, 0u) << c.id;
    EXPECT_EQ(rig.peer.read(0, 0, 4), Bytes(4, 0xAB)) << c.id << ": written without room";

    rig.leave_free(c.need);
    // For OPEN the 0 is the channel number returned, not a success code. Its expected message also
    // names channel 0, so the open refused above must not have kept a channel.
    EXPECT_EQ(c.send(rig.dxb), 0) << c.id;
    EXPECT_EQ(rig.dxb->txq->in, uint32_t(c.expected.size())) << c.id;
    EXPECT_EQ(rig.peer.read(0, 0, uint32_t(c.expected.size())), c.expected) << c.id;

    rig.dxb->openside = 0;
    // Ample room is left so that the result depends on the side alone. Only CANCEL and CREDIT may
    // be sent by the side that does not open channels.
    rig.leave_free(1000);
    EXPECT_EQ(c.send(rig.dxb), c.opening_side_only ? DXB_ERR_NOTOPENER : 0) << c.id;
  }
}

// The start field is the ring offset of the message's first byte, and piece is the most data
// handed to one dxb_write_data_block call.
struct StraddleCase {
  const char *id;
  int page_size, npages;
  uint32_t start;
  int ctrl_len, data_len, piece;
};

constexpr StraddleCase straddle_cases[] = {
    {"header across the ring end", 64, 8, 508, 5, 70, 7},
    {"second word at the ring start", 64, 8, 504, 3, 9, 4},
    {"second word on the next page", 64, 8, 124, 6, 200, 13},
    {"blocks across several pages", 64, 8, 32, 90, 300, 64},
    {"block ends at the ring end", 64, 8, 496, 8, 0, 8},
    {"real pages, across the ring end", 4096, 32, 0x20000 - 12, 17, 5000, 1000},
};

TEST(Writers, MessagesStraddlePageEndsAndTheRingEnd)
{
  for (const StraddleCase &c : straddle_cases) {
    Rig rig(c.page_size, c.npages);
    dirty_h2a(rig);
    rig.place(0, c.start);
    Bytes ctrl = pattern(size_t(c.ctrl_len), 1);
    Bytes data = pattern(size_t(c.data_len), 100);
    ASSERT_EQ(dxb_cdata(rig.dxb, 4, 0, c.ctrl_len, c.data_len), 0) << c.id;
    ASSERT_EQ(dxb_write_ctrl_block(rig.dxb, ctrl.data(), c.ctrl_len), 0) << c.id;
    // Pieces such as 7 or 13 bytes make the writer resume in the middle of a word. With a data
    // length of 0 the loop makes no call, and the message must still be publishable.
    for (int at = 0; at < c.data_len; at += c.piece) {
      int n = std::min(c.piece, c.data_len - at);
      ASSERT_EQ(dxb_write_data_block(rig.dxb, data.data() + at, n), 0) << c.id;
    }
    ASSERT_EQ(dxb_write_done(rig.dxb), 0) << c.id;
    auto msgs = rig.peer.take_h2a();
    ASSERT_EQ(msgs.size(), 1u) << c.id;
    EXPECT_EQ(msgs[0].type, DXB_CDATA) << c.id;
    EXPECT_EQ(msgs[0].chan, 4) << c.id;
    EXPECT_EQ(msgs[0].ctrl, ctrl) << c.id;
    EXPECT_EQ(msgs[0].data, data) << c.id;
    // The outer remainder turns a pad of 4 into 0 when the length is already a multiple of 4: 5
    // gives 3, and 8 gives 0.
    size_t ctrl_pad = (4 - c.ctrl_len % 4) % 4;
    EXPECT_EQ(Bytes(msgs[0].raw.begin() + 8 + c.ctrl_len,
                    msgs[0].raw.begin() + 8 + c.ctrl_len + long(ctrl_pad)),
              Bytes(ctrl_pad, 0))
        << c.id << ": control pad";
    uint32_t size = rig.dxb->txq->buf.size;
    // The mask wraps the index because the ring size is a power of two. In the first case the
    // message is 8 + 8 + 72 = 88 bytes, and (508 + 88) & 511 is 84.
    EXPECT_EQ(rig.dxb->txq->in, (c.start + uint32_t(msgs[0].raw.size())) & (size - 1)) << c.id;
  }
}

TEST(Writers, ZeroCopyWritesStopAtPageEnds)
{
  Rig rig(64, 8);
  rig.place(0, 56); /* header at 56..63, the data block starts on the next page */
  ASSERT_EQ(dxb_cdata(rig.dxb, 2, 0, 3, 100), 0);
  int len = -1;
  EXPECT_EQ(dxb_peek_data_write(rig.dxb, &len), nullptr) << "control block first";
  EXPECT_EQ(len, 0);
  auto *p = static_cast<uint8_t *>(dxb_peek_ctrl_write(rig.dxb, &len));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 3);
  std::memcpy(p, "abc", 3);
  EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, 3), 0);
  Bytes data = pattern(100, 7);
  int done = 0;
  std::vector<int> pieces;
  // Each peek offers only the bytes up to the page end or the block end, and the next peek moves
  // on only after the confirm. The data starts at 68, so the first piece is 128 - 68 = 60 bytes
  // and the second the remaining 40.
  while (done < 100) {
    p = static_cast<uint8_t *>(dxb_peek_data_write(rig.dxb, &len));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, data.data() + done, size_t(len));
    pieces.push_back(len);
    EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, len), 0);
    done += len;
  }
  EXPECT_EQ(pieces, (std::vector<int>{60, 40})) << "control block 64..67, page end at 128";
  // A confirm beyond the message is refused without spoiling it, unlike an overlong block write,
  // so dxb_write_done still succeeds afterwards.
  EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, 1), DXB_ERR_NOMSG);
  ASSERT_EQ(dxb_write_done(rig.dxb), 0);
  auto msgs = rig.peer.take_h2a();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].ctrl, bytes_of("abc"));
  EXPECT_EQ(msgs[0].data, data);

  EXPECT_EQ(dxb_peek_ctrl_write(rig.dxb, &len), nullptr);
  // With no message open even a confirm of 0 bytes is refused.
  EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, 0), DXB_ERR_NOMSG);
}

TEST(Writers, ConfirmSpansBothBlocks)
{
  Rig rig;
  ASSERT_EQ(dxb_cdata(rig.dxb, 1, 0, 2, 3), 0);
  int len;
  auto *p = static_cast<uint8_t *>(dxb_peek_ctrl_write(rig.dxb, &len));
  std::memcpy(p, "ab", 2);
  std::memcpy(p + 4, "xyz", 3); /* data block after the control pad */
  // A confirm counts block bytes and not the pad between them: 2 + 3 = 5 completes the message,
  // although the writes through p reach over 7 bytes. The refused 6 confirms nothing, so the 5
  // that follows is accepted in full.
  EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, 6), DXB_ERR_NOMSG);
  EXPECT_EQ(dxb_peek_wconfirm(rig.dxb, 5), 0);
  ASSERT_EQ(dxb_write_done(rig.dxb), 0);
  auto msgs = rig.peer.take_h2a();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].ctrl, bytes_of("ab"));
  EXPECT_EQ(msgs[0].data, bytes_of("xyz"));
}

} // namespace
} // namespace dxbtest
