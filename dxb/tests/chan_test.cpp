/*
 * Channels: allocation and the open map, the callback setters, the space queries with their
 * exact boundaries, and the credits this side grants the adapter.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "ring_peer.h"

namespace dxbtest {
namespace {

// dxb_open checks room before it searches the open map, so the error for a full map shows up only
// if the transmit ring has room. One OPEN for "MGMT" takes 16 bytes: two header words, then the
// name with its NUL padded from 5 to 8. The peer therefore takes each OPEN before the next is
// written.
TEST(Channels, AllInUseGivesNoChannelAndTheLowestFreeIsReused)
{
  Rig rig(4096, 32);
  for (int i = 0; i < DXB_NCHAN; i++) {
    ASSERT_EQ(dxb_open(rig.dxb, "MGMT", 0, nullptr, 0), i);
    rig.peer.take_h2a();
  }
  EXPECT_EQ(rig.dxb->chan_lo, 0);
  EXPECT_EQ(rig.dxb->chan_hi, 255);
  // The map search comes before the first word is written, so a refused open must leave in where
  // it was.
  uint32_t in = rig.dxb->txq->in;
  EXPECT_EQ(dxb_open(rig.dxb, "MGMT", 0, nullptr, 0), DXB_ERR_NOCHAN);
  EXPECT_EQ(rig.dxb->txq->in, in) << "nothing written";

  // Channel 200 is closed before 17, so reuse in the order 17, 200 shows that the number decides
  // and not the time of release.
  rig.peer.put_a2h(wire1(DXB_CLOSE, 200, 0));
  rig.peer.put_a2h(wire1(DXB_CLOSE, 17, 0));
  ASSERT_EQ(dxb_poll(rig.dxb), 0);
  EXPECT_EQ(dxb_open(rig.dxb, "MGMT", 0, nullptr, 0), 17);
  EXPECT_EQ(dxb_open(rig.dxb, "MGMT", 0, nullptr, 0), 200);
}

TEST(Channels, OpenResetsTheRecordButKeepsCallbackArguments)
{
  Rig rig;
  // In a fresh rig channel 0 is the lowest free one, so this is the record that the open below
  // resets.
  Dxbchan_t &ch = rig.dxb->chan[0];
  int cookie = 0;
  // Set before the open on purpose: dxb_open clears the function of every callback slot but leaves
  // its argument. An owner must therefore install its callbacks after the open, or they are lost.
  dxb_set_data_cb(
      rig.dxb, 0, [](Dxb_t *, int, int, void *) { return 0; }, &cookie);
  ch.credits = 99;
  ch.pending = 5;
  ch.return_level = 7;
  ch.adapter_fixed_cost = 3;
  ASSERT_EQ(dxb_open(rig.dxb, "MGMT", 12, nullptr, 0), 0);
  EXPECT_EQ(ch.credits, 0);
  EXPECT_EQ(ch.pending, 0);
  EXPECT_EQ(ch.return_level, 0);
  EXPECT_EQ(ch.adapter_fixed_cost, 0);
  EXPECT_EQ(ch.host_fixed_cost, 12);
  EXPECT_EQ(ch.cb[DXB_CB_DATA].fn, nullptr);
  EXPECT_EQ(ch.cb[DXB_CB_DATA].arg, &cookie);
}

// An open map has one bit per channel, set while in use: channel n is bit n & 31 of word n >> 5.
struct MapCase {
  const char *id;
  uint32_t map[8];
  // A negative result means no free channel; dxb_open turns it into DXB_ERR_NOCHAN.
  int lowest_free;
};

constexpr uint32_t F = 0xFFFFFFFFu;
// 0xB is binary 1011, so bit 2 is the first clear one. 0x7FFFFFFF in word 7 leaves only bit 31
// clear, which is channel 7 * 32 + 31 = 255.
constexpr MapCase map_cases[] = {
    {"empty", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"first word full", {F, 0, 0, 0, 0, 0, 0, 0}, 32},
    {"hole at 2", {0xB, 0, 0, 0, 0, 0, 0, 0}, 2},
    {"hole at 255", {F, F, F, F, F, F, F, 0x7FFFFFFF}, 255},
    {"all in use", {F, F, F, F, F, F, F, F}, -1},
};

TEST(Channels, FindOpenmapZero)
{
  for (const MapCase &c : map_cases)
    EXPECT_EQ(find_openmap_zero(c.map), c.lowest_free) << c.id;
}

struct LimitCase {
  const char *id;
  std::vector<int> open;
  int txcur_before;
  // Both limits are inclusive; with no channel open they are 0 and 0.
  int lo, hi, txcur_after;
};

// A txcur outside the limits goes to the high limit from either side, not to the nearer one: with
// 3 and 7 open, both 0 and 8 become 7, while 5 stays.
TEST(Channels, LimitsFollowTheOpenMapAndPullTxcurIn)
{
  const LimitCase cases[] = {
      {"none open", {}, 9, 0, 0, 0},
      {"3 and 7, below", {3, 7}, 0, 3, 7, 7},
      {"3 and 7, inside", {3, 7}, 5, 3, 7, 5},
      {"3 and 7, above", {3, 7}, 8, 3, 7, 7},
      {"one high channel", {200}, 0, 200, 200, 200},
      {"both ends", {0, 255}, 128, 0, 255, 128},
  };
  for (const LimitCase &c : cases) {
    Dxb_t dxb{};
    for (int n : c.open)
      set_openmap_bit(dxb.openmap, n);
    dxb.txcur = c.txcur_before;
    find_openmap_limits(&dxb);
    EXPECT_EQ(dxb.chan_lo, c.lo) << c.id;
    EXPECT_EQ(dxb.chan_hi, c.hi) << c.id;
    EXPECT_EQ(dxb.txcur, c.txcur_after) << c.id;
  }
  // Channel 40 is bit 8 of word 1, so setting and clearing it must bring that word back to 0.
  uint32_t map[8] = {};
  set_openmap_bit(map, 40);
  clear_openmap_bit(map, 40);
  EXPECT_EQ(map[1], 0u);
}

// The digit in the name of each shape function counts the ints between the channel and the user
// argument. The setters take differently typed callbacks: data has one such int (the length),
// cdata has three (flag, control length, data length).
int shape0(Dxb_t *, int, void *)
{
  return 0;
}
int shape1(Dxb_t *, int, int, void *)
{
  return 0;
}
int shape2(Dxb_t *, int, int, int, void *)
{
  return 0;
}
int shape3(Dxb_t *, int, int, int, int, void *)
{
  return 0;
}

struct SetterCase {
  const char *id;
  int slot;
  // A captureless lambda hides the callback type of each setter, so that all of them fit one
  // table.
  void (*set)(Dxb_t *dxb, int chan, void *arg);
  Dxbfn_t fn;
};

// Slots hold every callback as the one type Dxbfn_t. Such a pointer may be stored and compared,
// but must be cast back to its real type before a call, as dxb_dxbuf_poll_one does.
template <typename Fn>
Dxbfn_t as_fn(Fn fn)
{
  return reinterpret_cast<Dxbfn_t>(fn);
}

TEST(Channels, EachSetterWritesItsOwnSlot)
{
  // The cancel and cancelack setters share the slot DXB_CB_CANCEL, so on one channel the later of
  // the two calls replaces the earlier one.
  const SetterCase cases[] = {
      {"openack", DXB_CB_OPENACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_openack_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"data", DXB_CB_DATA, [](Dxb_t *d, int c, void *a) { dxb_set_data_cb(d, c, shape1, a); },
       as_fn(shape1)},
      {"cdata", DXB_CB_CDATA, [](Dxb_t *d, int c, void *a) { dxb_set_cdata_cb(d, c, shape3, a); },
       as_fn(shape3)},
      {"close", DXB_CB_CLOSE, [](Dxb_t *d, int c, void *a) { dxb_set_close_cb(d, c, shape0, a); },
       as_fn(shape0)},
      {"closeack", DXB_CB_CLOSEACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_closeack_cb(d, c, shape0, a); }, as_fn(shape0)},
      {"credit", DXB_CB_CREDIT,
       [](Dxb_t *d, int c, void *a) { dxb_set_credit_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"push", DXB_CB_PUSH, [](Dxb_t *d, int c, void *a) { dxb_set_push_cb(d, c, shape0, a); },
       as_fn(shape0)},
      {"pushack", DXB_CB_PUSHACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_pushack_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"pop", DXB_CB_POP, [](Dxb_t *d, int c, void *a) { dxb_set_pop_cb(d, c, shape0, a); },
       as_fn(shape0)},
      {"popack", DXB_CB_POPACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_popack_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"link", DXB_CB_LINK, [](Dxb_t *d, int c, void *a) { dxb_set_link_cb(d, c, shape1, a); },
       as_fn(shape1)},
      {"linkack", DXB_CB_LINKACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_linkack_cb(d, c, shape2, a); }, as_fn(shape2)},
      {"unlink", DXB_CB_UNLINK,
       [](Dxb_t *d, int c, void *a) { dxb_set_unlink_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"unlinkack", DXB_CB_UNLINKACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_unlinkack_cb(d, c, shape2, a); }, as_fn(shape2)},
      {"flush", DXB_CB_FLUSH, [](Dxb_t *d, int c, void *a) { dxb_set_flush_cb(d, c, shape2, a); },
       as_fn(shape2)},
      {"flushack", DXB_CB_FLUSHACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_flushack_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"ioctl", DXB_CB_IOCTL, [](Dxb_t *d, int c, void *a) { dxb_set_ioctl_cb(d, c, shape2, a); },
       as_fn(shape2)},
      {"ioctlack", DXB_CB_IOCTLACK,
       [](Dxb_t *d, int c, void *a) { dxb_set_ioctlack_cb(d, c, shape3, a); }, as_fn(shape3)},
      {"cancel", DXB_CB_CANCEL,
       [](Dxb_t *d, int c, void *a) { dxb_set_cancel_cb(d, c, shape1, a); }, as_fn(shape1)},
      {"cancelack", DXB_CB_CANCEL,
       [](Dxb_t *d, int c, void *a) { dxb_set_cancelack_cb(d, c, shape1, a); }, as_fn(shape1)},
  };
  for (const SetterCase &c : cases) {
    Dxb_t dxb{};
    // Only the address is used, so the value may stay unset.
    int cookie;
    c.set(&dxb, 9, &cookie);
    // All slots are walked, not just the expected one, to catch a setter that also writes
    // elsewhere.
    for (int slot = 0; slot < DXB_NCB; slot++) {
      bool mine = slot == c.slot;
      EXPECT_EQ(dxb.chan[9].cb[slot].fn, mine ? c.fn : nullptr) << c.id << " slot " << slot;
      EXPECT_EQ(dxb.chan[9].cb[slot].arg, mine ? &cookie : nullptr) << c.id << " slot " << slot;
    }
    EXPECT_EQ(dxb.chan[8].cb[c.slot].fn, nullptr) << c.id;
  }
}

TEST(Channels, ObjectWideSetters)
{
  Dxb_t dxb{};
  int a, b, c;
  dxb_set_open_cb(&dxb, shape0, &a);
  dxb_set_userdata(&dxb, &b);
  dxb_set_syncdata(&dxb, &c);
  dxb_set_credit_cb_on_space(&dxb, 4, 300);
  EXPECT_EQ(dxb_set_credit_return_level(&dxb, 4, 900), 0);
  EXPECT_EQ(dxb.open_cb, shape0);
  EXPECT_EQ(dxb.open_arg, &a);
  EXPECT_EQ(dxb.userdata, &b);
  EXPECT_EQ(dxb.syncdata, &c);
  EXPECT_EQ(dxb.chan[4].space_level, 300);
  EXPECT_EQ(dxb.chan[4].return_level, 900);
}

// One query: ctrl and data are the unpadded block lengths, and a nonzero ignore skips the credit
// test but not the room test.
struct SpaceCase {
  const char *id;
  int free, credits, fixed_cost, ctrl, data, ignore;
  int expected;
};

// Room needed is 16 bytes plus both blocks rounded up to 4: for 9 and 11 that is 16 + 12 + 12 =
// 40. Credits needed are the unrounded lengths plus the fixed cost: 5 + 10 + 3 = 18. With 10 bytes
// free and no credits both tests would fail, and the room error is the one reported.
constexpr SpaceCase space_cases[] = {
    {"ctrl 5 fits in 24 free", 24, 100, 0, 5, 0, 0, 0},
    {"ctrl 5 lacks one of 24", 23, 100, 0, 5, 0, 0, DXB_ERR_NOSPACE},
    {"rounded blocks and slack", 40, 100, 0, 9, 11, 0, 0},
    {"rounded blocks one short", 39, 100, 0, 9, 11, 0, DXB_ERR_NOSPACE},
    {"credits exactly enough", 500, 18, 3, 5, 10, 0, 0},
    {"credits one byte short", 500, 17, 3, 5, 10, 0, DXB_ERR_NOCREDIT},
    {"credit test is unrounded", 500, 2, 0, 1, 1, 0, 0},
    {"credits ignored", 500, 0, 3, 5, 10, 1, 0},
    {"room is checked first", 10, 0, 0, 5, 10, 0, DXB_ERR_NOSPACE},
    {"negative credits", 500, -4, 0, 0, 0, 0, DXB_ERR_NOCREDIT},
};

TEST(Channels, SpaceAvailBoundaries)
{
  for (const SpaceCase &c : space_cases) {
    Rig rig;
    rig.leave_free(c.free);
    ASSERT_EQ(dxb_bytes_free(rig.dxb->txq), c.free) << c.id;
    rig.dxb->chan[2].credits = c.credits;
    rig.dxb->chan[2].adapter_fixed_cost = c.fixed_cost;
    EXPECT_EQ(dxb_space_avail(rig.dxb, 2, c.ctrl, c.data, c.ignore), c.expected) << c.id;
  }
}

struct PayloadCase {
  const char *id;
  int free, credits, fixed_cost;
  int data_space, cdata_space_ctrl6, cdata_space_ignored, credits_avail, queue_space;
};

// The credits available are credits less the fixed cost, held at 0: 1000 - 2 = 998, while 5 - 9
// gives 0. The queue space is the free bytes less 16, also held at 0, and does not depend on
// credits.
constexpr PayloadCase payload_cases[] = {
    {"ring bounds it", 100, 1000, 2, 94, 82, 84, 998, 84},
    {"credits bound it", 100, 30, 2, 28, 28, 84, 28, 84},
    {"credits below zero", 100, -50, 2, 0, 0, 84, 0, 84},
    {"full ring", 0, 1000, 2, 0, 0, 0, 998, 0},
    {"cost eats the credits", 1000, 5, 9, 0, 0, 984, 0, 984},
};

TEST(Channels, PayloadSpaceNeverNegative)
{
  for (const PayloadCase &c : payload_cases) {
    Rig rig;
    rig.leave_free(c.free);
    rig.dxb->chan[1].credits = c.credits;
    rig.dxb->chan[1].adapter_fixed_cost = c.fixed_cost;
    EXPECT_EQ(dxb_data_payload_space(rig.dxb, 1), c.data_space) << c.id;
    EXPECT_EQ(dxb_cdata_payload_space(rig.dxb, 1, 6, 0), c.cdata_space_ctrl6) << c.id;
    EXPECT_EQ(dxb_cdata_payload_space(rig.dxb, 1, 6, 1), c.cdata_space_ignored) << c.id;
    EXPECT_EQ(dxb_data_credits_avail(rig.dxb, 1), c.credits_avail) << c.id;
    EXPECT_EQ(dxb_queue_space(rig.dxb), c.queue_space) << c.id;
  }
}

TEST(Channels, RingOccupancy)
{
  Rig rig;
  Dxbq_t *q = rig.dxb->txq;
  EXPECT_EQ(dxb_bytes_free(q), 2048 - 4);
  EXPECT_EQ(dxb_bytes_queued(q), 0);
  // in has wrapped past the end of the 2048-byte ring: (8 - 2040) & 2047 = 16 bytes queued. Four
  // bytes are never counted as free, because a completely filled ring would have in equal to out
  // and look empty.
  q->in = 8;
  q->out = 2040;
  EXPECT_EQ(dxb_bytes_queued(q), 16);
  EXPECT_EQ(dxb_bytes_free(q), 2048 - 16 - 4);
}

// Returns the CREDIT arguments in the order sent. A message of another type or channel fails the
// test but is still added to the result.
std::vector<int> credits_sent(const std::vector<Wire> &msgs, int chan)
{
  std::vector<int> out;
  for (const Wire &w : msgs) {
    EXPECT_EQ(w.type, DXB_CREDIT);
    EXPECT_EQ(w.chan, chan);
    out.push_back(w.arg);
  }
  return out;
}

/* A channel whose OPEN the adapter has already taken. */
int open_drained(Rig &rig)
{
  int chan = dxb_open(rig.dxb, "MGMT", 0, nullptr, 0);
  // Removes the OPEN, so that later takes see nothing but CREDIT messages.
  rig.peer.take_h2a();
  return chan;
}

TEST(Credits, ReturnsBetweenPollsGoOutAsOneSum)
{
  Rig rig;
  int chan = open_drained(rig);
  EXPECT_EQ(dxb_return_credits(rig.dxb, chan, 0), 0);
  dxb_poll(rig.dxb);
  EXPECT_TRUE(rig.peer.take_h2a().empty()) << "a return of 0 sends nothing";
  dxb_return_credits(rig.dxb, chan, 100);
  dxb_return_credits(rig.dxb, chan, 200);
  EXPECT_TRUE(rig.peer.take_h2a().empty()) << "deferred to the poll";
  dxb_poll(rig.dxb);
  EXPECT_EQ(credits_sent(rig.peer.take_h2a(), chan), std::vector<int>{300});
  EXPECT_EQ(rig.dxb->chan[chan].pending, 0);
}

TEST(Credits, ReturnLevelSendsAtOnce)
{
  Rig rig;
  int chan = open_drained(rig);
  // Must follow the open, which resets the level to 0. 300 is below 500 and waits; the second
  // return brings the sum to 600, and the whole sum goes out without a poll.
  dxb_set_credit_return_level(rig.dxb, chan, 500);
  dxb_return_credits(rig.dxb, chan, 300);
  EXPECT_TRUE(rig.peer.take_h2a().empty());
  dxb_return_credits(rig.dxb, chan, 300);
  EXPECT_EQ(credits_sent(rig.peer.take_h2a(), chan), std::vector<int>{600});
}

TEST(Credits, FixedCostReturnsCountTimesCost)
{
  Rig rig;
  // The cost of 10 given here is kept in the channel record, and three messages' worth makes 3 *
  // 10 = 30 pending.
  int chan = dxb_open(rig.dxb, "MGMT", 10, nullptr, 0);
  dxb_return_fixed_cost(rig.dxb, chan, 3);
  EXPECT_EQ(rig.dxb->chan[chan].pending, 30);
}

/* The CREDIT argument is 16 bits: a larger sum goes out in pieces, nothing lost. */
TEST(Credits, SumsAbove65535GoOutInSeveralMessages)
{
  Rig rig;
  int chan = open_drained(rig);
  // dxb_credit_award rounds the number of pieces up: (140000 + 65534) / 65535 = 3, and the last
  // carries 140000 - 2 * 65535 = 8930.
  dxb_return_credits(rig.dxb, chan, 140000);
  dxb_poll(rig.dxb);
  std::vector<int> sent = credits_sent(rig.peer.take_h2a(), chan);
  EXPECT_EQ(sent, (std::vector<int>{65535, 65535, 8930}));
  EXPECT_EQ(std::accumulate(sent.begin(), sent.end(), 0), 140000);
  EXPECT_EQ(rig.dxb->chan[chan].pending, 0);

  // An exact multiple must not add an empty piece: (65535 + 65534) / 65535 is still 1.
  dxb_return_credits(rig.dxb, chan, 65535);
  dxb_poll(rig.dxb);
  EXPECT_EQ(credits_sent(rig.peer.take_h2a(), chan), std::vector<int>{65535});
}

/* Owed credits that would pass the count only come from an adapter far beyond its credits. */
TEST(Credits, OwedBeyondTheCountBreaksTheObject)
{
  Rig rig;
  int chan = open_drained(rig);
  // Five below the limit: a return of 5 lands exactly on it and is accepted, and one more is
  // refused without changing pending.
  rig.dxb->chan[chan].pending = DXB_MAX_CREDITS - 5;
  EXPECT_EQ(dxb_return_credits(rig.dxb, chan, 5), 0);
  EXPECT_EQ(rig.dxb->broken, 0);
  EXPECT_EQ(dxb_return_credits(rig.dxb, chan, 1), DXB_ERR_LENGTH);
  EXPECT_EQ(rig.dxb->chan[chan].pending, DXB_MAX_CREDITS) << "nothing wrapped";
  EXPECT_EQ(rig.dxb->broken, 1);
  ASSERT_EQ(rig.host.log().size(), 1u);
  EXPECT_EQ(rig.host.log()[0], "dxb_return_credits: chan 0 owes 2147483647 + 1 credits");
}

TEST(Credits, WithoutRoomTheyStayPending)
{
  Rig rig;
  dxb_return_credits(rig.dxb, 0, 140000);
  rig.leave_free(11); /* three CREDIT words need 12 */
  // The room for all pieces is checked before the first is written, so a sum is never sent in
  // part, and pending drops only after publication.
  EXPECT_EQ(dxb_credit_award(rig.dxb, 0, 140000), DXB_ERR_NOSPACE);
  uint32_t in = rig.dxb->txq->in;
  dxb_poll(rig.dxb);
  EXPECT_EQ(rig.dxb->txq->in, in);
  EXPECT_EQ(rig.dxb->chan[0].pending, 140000);

  rig.leave_free(12);
  dxb_poll(rig.dxb);
  // Three words move in by 12 bytes, masked because they may cross the ring's end.
  EXPECT_EQ(rig.dxb->txq->in, (in + 12) & 2047);
  EXPECT_EQ(rig.dxb->chan[0].pending, 0);
  // A negative count is refused before any room check or write.
  EXPECT_EQ(dxb_credit_award(rig.dxb, 0, -1), DXB_ERR_LENGTH);
}

} // namespace
} // namespace dxbtest
