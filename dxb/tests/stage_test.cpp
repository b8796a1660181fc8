/*
 * Staging rings: size checks, copy-in from the receive ring inside a callback, wrap,
 * consumption, the callbacks of staged messages, and release when the channel ends.
 */
#include <gtest/gtest.h>

#include "ring_peer.h"

namespace dxbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A size of 1000 is refused with nothing left behind: no channel bit is set and no message goes
// out on h2a. The accepted size of 1024 then gets channel 0, which shows that the failed opens
// kept no number. With a null area the library allocates the ring itself and marks it owned.
TEST(Staging, SizeMustBeAPowerOfTwo)
{
  Rig rig;
  EXPECT_EQ(dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1000), DXB_ERR_LENGTH);
  EXPECT_EQ(dxb_dxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1000), DXB_ERR_LENGTH);
  EXPECT_EQ(rig.dxb->openmap[0], 0u) << "no channel left open";
  EXPECT_TRUE(rig.peer.take_h2a().empty());
  EXPECT_EQ(dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1024), 0);
  EXPECT_EQ(rig.dxb->chan[0].rxbuf->r.size, 1024u);
  EXPECT_EQ(rig.dxb->chan[0].rxbuf->r.owned, 1);
}

TEST(Staging, NoMemoryLeavesNoChannel)
{
  Rig rig;
  rig.host.fail_malloc(true);
  EXPECT_EQ(dxb_dxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1024), DXB_ERR_NOMEM);
  EXPECT_EQ(dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1024), DXB_ERR_NOMEM);
  EXPECT_EQ(rig.dxb->openmap[0], 0u);
  EXPECT_TRUE(rig.peer.take_h2a().empty());
  rig.host.fail_malloc(false);

  // Here the allocation works and the OPEN fails, since it does not fit in 8 free bytes. The ring
  // is allocated by then, so the failed open must free it or blocks_in_use stays above 0.
  rig.leave_free(8);
  EXPECT_EQ(dxb_dxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 1024), DXB_ERR_NOSPACE);
  EXPECT_EQ(rig.host.blocks_in_use(), 0) << "the ring goes with the failed open";
}

// The ring's capacity is granted by the first poll, not by the open: h2a holds just the OPEN until
// then. For 1024 bytes the grant is 1024 - 4 = 1020. The low byte of the OPEN's argument carries
// the caller's fixed cost of 2 plus the library's own cost per staged message.
TEST(Staging, MessageRingGrantsItsSizeLessOneWord)
{
  Rig rig;
  int chan = dxb_dxbuf_open(rig.dxb, "LIQUOR", 2, nullptr, 0, nullptr, 1024);
  ASSERT_EQ(chan, 0);
  auto open = rig.peer.take_h2a();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].arg & 0xFF, 2 + DXB_DXBUF_MSG_COST);
  dxb_poll(rig.dxb);
  auto credit = rig.peer.take_h2a();
  ASSERT_EQ(credit.size(), 1u);
  EXPECT_EQ(credit[0].type, DXB_CREDIT);
  EXPECT_EQ(credit[0].arg, 1020);
}

/* Copies len bytes of every DATA into the channel's receive staging ring. */
int stage_bytes(Dxb_t *dxb, int chan, int len, void *result)
{
  *static_cast<int *>(result) = dxb_rxbuf_copyin(dxb, chan, len);
  // The callback returns 0 even when the copy was refused; the caller learns of that through
  // result, which holds the outcome of the latest DATA.
  return 0;
}

TEST(Staging, ReceiveRingWrapsAndIsConsumed)
{
  Rig rig(64, 8);
  uint8_t area[64];
  int chan = dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, area, 64);
  ASSERT_EQ(chan, 0);
  // The area is the caller's array on the stack, so the ring must be marked as not owned, or the
  // library would free memory it did not allocate.
  EXPECT_EQ(rig.dxb->chan[chan].rxbuf->r.owned, 0);
  // Starts at a value that is not success, so that a callback that never ran cannot pass for a
  // good copy.
  int result = 1;
  dxb_set_data_cb(rig.dxb, chan, stage_bytes, &result);

  Bytes first = pattern(50, 1);
  rig.peer.put_a2h(wire_data(chan, first));
  dxb_poll(rig.dxb);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dxb_rxbuf_count(rig.dxb, chan), 50);
  Bytes got(40);
  EXPECT_EQ(dxb_rxbuf_read(rig.dxb, chan, got.data(), 40), 40);
  EXPECT_EQ(got, Bytes(first.begin(), first.begin() + 40));

  Bytes second = pattern(30, 77); /* wraps the 64-byte ring */
  rig.peer.put_a2h(wire_data(chan, second));
  dxb_poll(rig.dxb);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dxb_rxbuf_count(rig.dxb, chan), 40);
  EXPECT_EQ(dxb_rxbuf_getchar(rig.dxb, chan), first[40]);
  Bytes rest(100);
  // After 50 bytes in and 40 out, the 30 new ones run from 50 to 80, which is 16 in the 64-byte
  // ring. Of the 40 bytes held, getchar took one; asking for 100 returns the 39 left, 9 of the
  // first message and 30 of the second.
  EXPECT_EQ(dxb_rxbuf_read(rig.dxb, chan, rest.data(), 100), 39);
  rest.resize(39);
  Bytes expected(first.begin() + 41, first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(dxb_rxbuf_getchar(rig.dxb, chan), -1);

  // The ring is empty here and still refuses 64 bytes, as one byte stays unused. The refused DATA
  // leaves the count at 0 and does not block the receive ring: the 63 bytes sent next are staged.
  rig.peer.put_a2h(wire_data(chan, pattern(64, 0)));
  dxb_poll(rig.dxb);
  EXPECT_EQ(result, DXB_ERR_NOSPACE) << "63 bytes free";
  EXPECT_EQ(dxb_rxbuf_count(rig.dxb, chan), 0);
  rig.peer.put_a2h(wire_data(chan, pattern(63, 0)));
  dxb_poll(rig.dxb);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dxb_rxbuf_flush(rig.dxb, chan), 63);
  EXPECT_EQ(dxb_rxbuf_count(rig.dxb, chan), 0);
  EXPECT_EQ(dxb_rxbuf_copyin_with_header(rig.dxb, chan, 1), DXB_ERR_LENGTH);
}

// What a copyout callback was asked to copy: the size of each piece, and the bytes joined in
// order.
struct Pieces {
  std::vector<int> sizes;
  Bytes bytes;
};

TEST(Staging, ReceiveRingReadsThroughCopyoutInTwoPiecesAtTheWrap)
{
  Rig rig;
  int chan = dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 16);
  int result;
  dxb_set_data_cb(rig.dxb, chan, stage_bytes, &result);
  Pieces seen;
  EXPECT_EQ(dxb_rxbuf_set_copyout(
                rig.dxb, chan,
                [](void *dst, const void *src, int n, void *arg) {
                  auto p = static_cast<Pieces *>(arg);
                  p->sizes.push_back(n);
                  std::memcpy(dst, src, size_t(n));
                  // Taken from dst after the copy, so the later comparison covers what reached the
                  // reader's buffer, not only the source.
                  p->bytes.insert(p->bytes.end(), static_cast<uint8_t *>(dst),
                                  static_cast<uint8_t *>(dst) + n);
                },
                &seen),
            0);
  rig.peer.put_a2h(wire_data(chan, pattern(12, 0)));
  dxb_poll(rig.dxb);
  Bytes sink(16);
  dxb_rxbuf_read(rig.dxb, chan, sink.data(), 12);
  rig.peer.put_a2h(wire_data(chan, pattern(10, 50)));
  dxb_poll(rig.dxb);
  // The read of 12 above went through the copyout callback too, so its record is cleared. It left
  // the ring at position 12: the 10 new bytes fill 12 to 15 and go on at 0, hence the pieces of 4
  // and 6.
  seen = {};
  EXPECT_EQ(dxb_rxbuf_read(rig.dxb, chan, sink.data(), 16), 10);
  EXPECT_EQ(seen.sizes, (std::vector<int>{4, 6}));
  EXPECT_EQ(seen.bytes, pattern(10, 50));
  EXPECT_EQ(dxb_rxbuf_set_copyout(rig.dxb, chan + 1, nullptr, nullptr), DXB_ERR_LENGTH);
}

/* A channel on a message staging ring: every DATA and CDATA is staged whole. */
struct Stager {
  std::vector<int> copyin;
  // A DATA adds a row of two numbers and a CDATA a row of four, so the row's length tells which
  // callback ran.
  std::vector<std::vector<int>> staged; /* chan, len or flag/ctrl/data */
  int consume = 1;                      /* consume what the callback sees */
  Bytes ctrl, data;
};

int stage_data(Dxb_t *dxb, int chan, int, void *arg)
{
  // The copy-in gets no length: it works on the message whose callback is running. A refusal is
  // recorded here, while the callback still returns 0.
  static_cast<Stager *>(arg)->copyin.push_back(dxb_dxbuf_copyin(dxb, chan));
  return 0;
}

int stage_cdata(Dxb_t *dxb, int chan, int, int, int, void *arg)
{
  return stage_data(dxb, chan, 0, arg);
}

// Joins the one or two pieces of a staged block, so tests can compare its content without caring
// where the ring wraps. It reads in place and consumes nothing.
Bytes area_bytes(Dxb_t *dxb, int chan, bool ctrl)
{
  int count;
  Dxbpiece_t pieces[2];
  (ctrl ? dxb_dxbuf_ctrl_locations : dxb_dxbuf_data_locations)(dxb, chan, &count, pieces);
  Bytes out;
  for (int i = 0; i < count; i++)
    out.insert(out.end(), static_cast<uint8_t *>(pieces[i].ptr),
               static_cast<uint8_t *>(pieces[i].ptr) + pieces[i].len);
  return out;
}

int staged_data(Dxb_t *dxb, int chan, int len, void *arg)
{
  auto s = static_cast<Stager *>(arg);
  // The channel number arrives with DXB_STAGED added, which tells a staged message from one on the
  // receive ring. It is passed on in that form to the calls below.
  s->staged.push_back({chan, len});
  s->data = area_bytes(dxb, chan, false);
  if (s->consume)
    dxb_dxbuf_advance(dxb, chan, nullptr, nullptr);
  return 0;
}

int staged_cdata(Dxb_t *dxb, int chan, int flag, int ctrl_len, int data_len, void *arg)
{
  auto s = static_cast<Stager *>(arg);
  s->staged.push_back({chan, flag, ctrl_len, data_len});
  s->ctrl = area_bytes(dxb, chan, true);
  s->data = area_bytes(dxb, chan, false);
  if (s->consume)
    dxb_dxbuf_int_advance(dxb, chan, -1, -1);
  return 0;
}

/* A message staging channel whose DATA and CDATA callbacks stage what arrives. */
int open_staging(Rig &rig, Stager &st, int size)
{
  int chan = dxb_dxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, size);
  dxb_set_data_cb(rig.dxb, chan, stage_data, &st);
  dxb_set_cdata_cb(rig.dxb, chan, stage_cdata, &st);
  return chan;
}

/* From now on the callbacks see the staged messages. */
void hand_back(Rig &rig, int chan, Stager &st)
{
  // Receive ring and staging ring share these callback slots. A test must therefore run dxb_poll
  // before this switch; a DATA polled afterwards would reach staged_data and not be staged.
  dxb_set_data_cb(rig.dxb, chan, staged_data, &st);
  dxb_set_cdata_cb(rig.dxb, chan, staged_cdata, &st);
}

TEST(Staging, MessageRingStagesWholeMessagesAndHandsThemBack)
{
  Rig rig;
  Stager st;
  int chan = open_staging(rig, st, 64);
  rig.peer.put_a2h(wire_data(chan, {1, 2, 3, 4, 5}));
  dxb_poll(rig.dxb);
  Dxbdxbuf_t *db = rig.dxb->chan[chan].dxbuf;
  EXPECT_EQ(st.copyin, std::vector<int>{0});
  // The first word is staged along with the data: 4 + 5 bytes padded to 8 = 12.
  EXPECT_EQ(db->r.in, 12u) << "a DATA of 5 occupies 12 bytes";
  EXPECT_EQ(dxb_dxbuf_empty(rig.dxb, chan), 0);

  hand_back(rig, chan, st);
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 1);
  EXPECT_EQ(st.staged, (std::vector<std::vector<int>>{{chan + DXB_STAGED, 5}}));
  EXPECT_EQ(st.data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(db->r.out, 12u) << "consuming moves out by 12";
  EXPECT_EQ(dxb_dxbuf_empty(rig.dxb, chan), 1);
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 0);
}

TEST(Staging, MessageRingWrapsAndConsumesInSteps)
{
  Rig rig;
  Stager st;
  int chan = open_staging(rig, st, 64);
  rig.peer.put_a2h(wire_data(chan, pattern(40, 0)));
  dxb_poll(rig.dxb);
  hand_back(rig, chan, st);
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 1);

  /* 44 bytes in and out: this CDATA of 8 + 8 + 20 bytes wraps the 64-byte ring. */
  dxb_set_cdata_cb(rig.dxb, chan, stage_cdata, &st);
  Bytes ctrl = bytes_of("control");
  Bytes data = pattern(20, 5);
  rig.peer.put_a2h(wire2(DXB_CDATA, chan, 0, ctrl, data));
  dxb_poll(rig.dxb);
  EXPECT_EQ(st.copyin, (std::vector<int>{0, 0}));

  st.consume = 0;
  hand_back(rig, chan, st);
  // The callback ran, but the message stays at the head with its lengths parsed, so the calls
  // below can read it and consume it from outside the callback.
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 0) << "not consumed";
  EXPECT_EQ(st.ctrl, ctrl);
  EXPECT_EQ(st.data, data);
  int count;
  Dxbpiece_t pieces[2];
  dxb_dxbuf_data_locations(rig.dxb, chan, &count, pieces);
  // The header starts at 44, the control block at 52 and the data at 60, so 4 data bytes lie
  // before the ring end and 16 after it.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(pieces[0].len + pieces[1].len, 20);

  Bytes first(3);
  // Reading moves nothing: all 7 control bytes can still be consumed below.
  EXPECT_EQ(dxb_dxbuf_read_ctrl_block(rig.dxb, chan, first.data(), 3, 3), 0);
  EXPECT_EQ(first, bytes_of("con"));
  Bytes all(30);
  // Asking for more than the block holds is reported as an error, yet the 20 bytes present are
  // copied.
  EXPECT_EQ(dxb_dxbuf_read_data_block(rig.dxb, chan, all.data(), 30, 30), DXB_ERR_LENGTH);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 20), data);

  Dxbdxbuf_t *db = rig.dxb->chan[chan].dxbuf;
  EXPECT_EQ(dxb_dxbuf_int_advance(rig.dxb, chan, 5, 0), 0);
  EXPECT_EQ(db->r.out, (44u + 8 + 4) & 63) << "out follows the consumed control, rounded down";
  EXPECT_EQ(dxb_dxbuf_int_advance(rig.dxb, chan, 3, 0), DXB_ERR_LENGTH) << "2 left";
  // The 2 bytes finish the control block, so its padding counts as well and out passes all 8. The
  // 9 data bytes round down to 8, giving 44 + 16 + 8 = 68, which is 4 in the ring.
  EXPECT_EQ(dxb_dxbuf_int_advance(rig.dxb, chan, 2, 9), 0);
  EXPECT_EQ(db->r.out, (44u + 16 + 8) & 63);
  EXPECT_EQ(db->parsed, 1);
  // Null pointers take whatever is left, here 11 data bytes, and end the message: parsed is
  // cleared and out meets in at 80, which is 16.
  EXPECT_EQ(dxb_dxbuf_advance(rig.dxb, chan, nullptr, nullptr), 0);
  EXPECT_EQ(db->parsed, 0);
  EXPECT_EQ(db->data.pos, nullptr);
  EXPECT_EQ(db->r.out, db->r.in);
  EXPECT_EQ(db->r.out, (44u + 36) & 63);
}

TEST(Staging, WhatCannotBeStaged)
{
  Rig rig;
  Stager st;
  int chan = open_staging(rig, st, 32);
  rig.peer.put_a2h(wire2(DXB_CDATA, chan, 1, {1}, {}));
  rig.peer.put_a2h(wire_data(chan, pattern(28, 0)));
  rig.peer.put_a2h(wire_data(chan, pattern(20, 0)));
  dxb_poll(rig.dxb);
  // The two refusals use up no room, or the last message, 24 bytes with its first word, would not
  // fit in the 31.
  EXPECT_EQ(st.copyin, (std::vector<int>{DXB_ERR_LENGTH, DXB_ERR_NOSPACE, 0}))
      << "flagged CDATA; 32 bytes into 31 free";
  auto log = rig.host.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Error: dxblib user has botched credits\n");

  dxb_set_data_cb(rig.dxb, chan, nullptr, nullptr);
  // The 20-byte DATA is still staged, so the poll has a message to deliver and no callback for it.
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), DXB_ERR_NOCB);
  EXPECT_EQ(rig.host.log().back(), "dxb_dxbuf_poll_one: no DATA_CB!");
  EXPECT_EQ(dxb_dxbuf_copyin(rig.dxb, chan + 1), DXB_ERR_LENGTH) << "no ring";
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan + 1), DXB_ERR_LENGTH);
}

/* An IOCTL acknowledgement can be staged but no callback takes it: it is dropped (it was
 * not charged, so no credits go back) and what is staged behind it comes out. */
TEST(Staging, StagedIoctlAckIsDroppedNotLeftAtTheHead)
{
  Rig rig;
  Stager st;
  int chan = open_staging(rig, st, 128);
  dxb_set_ioctlack_cb(rig.dxb, chan, stage_cdata, &st);
  // Sends the grant made at the open, so that pending, checked below, shows only what dropping the
  // acknowledgement might add.
  dxb_poll(rig.dxb);
  rig.peer.take_h2a();
  rig.peer.put_a2h(wire2(DXB_IOCTL, chan, 0x21, status_block(0, 0), pattern(9, 1)));
  rig.peer.put_a2h(wire_data(chan, {7, 8}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(st.copyin, (std::vector<int>{0, 0}));

  hand_back(rig, chan, st);
  // Dropping counts as progress: the poll returns 1 as for a delivered message, and a loop that
  // runs until 0 goes on to the DATA behind it.
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 1);
  EXPECT_EQ(rig.host.log().back(), "dxb_dxbuf_poll_one: staged message 0x4 dropped");
  EXPECT_TRUE(st.staged.empty());
  EXPECT_EQ(rig.dxb->chan[chan].pending, 0) << "an uncharged message owes nothing";
  EXPECT_EQ(dxb_dxbuf_poll_one(rig.dxb, chan), 1);
  EXPECT_EQ(st.staged, (std::vector<std::vector<int>>{{chan + DXB_STAGED, 2}}));
  EXPECT_EQ(st.data, (Bytes{7, 8}));
  EXPECT_EQ(dxb_dxbuf_empty(rig.dxb, chan), 1);
}

TEST(Staging, ChannelEndReleasesTheRings)
{
  Rig rig;
  int a = dxb_dxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 256);
  int b = dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 256);
  int c = dxb_rxbuf_open(rig.dxb, "LIQUOR", 0, nullptr, 0, nullptr, 256);
  // Each of the three open channels holds two blocks.
  EXPECT_EQ(rig.host.blocks_in_use(), 6);
  rig.peer.put_a2h(wire1(DXB_CLOSE, a, 0));
  // The OPEN reply carries a failure status, so b ends by a refused open and a by the adapter's
  // CLOSE; both paths must release the ring.
  rig.peer.put_a2h(wire2(DXB_OPEN, b, 0, status_block(0xFFFF, 2), {}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rig.dxb->chan[a].dxbuf, nullptr);
  EXPECT_EQ(rig.dxb->chan[b].rxbuf, nullptr);
  EXPECT_EQ(rig.host.blocks_in_use(), 2);
  dxb_uninit(rig.dxb); /* channel c is still open: its ring goes too */
  EXPECT_EQ(rig.host.blocks_in_use(), 0);
  // The object lies in the TestHost's own area, so it can still be read after dxb_uninit.
  EXPECT_EQ(rig.dxb->chan[c].rxbuf, nullptr);
  dxb_init(rig.dxb, 8, 256, 1); /* for the host's own dxb_uninit */
}

} // namespace
} // namespace dxbtest
