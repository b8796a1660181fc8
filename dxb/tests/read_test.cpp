/*
 * The receive side: each message type the adapter sends reaching its callback with its
 * exact arguments, the readers inside callbacks, channel release on refusal and close,
 * the transmit poll's rotation, and the broken state after a protocol violation.
 */
#include <gtest/gtest.h>

#include "ring_peer.h"

namespace dxbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// One callback as seen by the owner: slot is the DXB_CB_ index it was registered under, args the
// integers between the channel and the cookie. The defaulted comparison lets a test compare whole
// lists, so order and number of calls count as well.
struct Call {
  int slot, chan;
  std::vector<int> args;
  bool operator==(const Call &) const = default;
};

// Lets gtest print a readable call when a comparison fails, for example "args 3 2 6}" at the end
// for a CDATA with flag 3, 2 control bytes and 6 data bytes. It must stay in the namespace of Call
// to be found.
std::ostream &operator<<(std::ostream &os, const Call &c)
{
  os << "{slot " << c.slot << ", chan " << c.chan << ", args";
  for (int a : c.args)
    os << ' ' << a;
  return os << '}';
}

/* Records every callback of the channels it is registered on. */
struct Recorder {
  std::vector<Call> calls;
  // The library hands a callback just one pointer, so the cookie carries both the recorder and the
  // slot. The library keeps the addresses of these cookies, so a Recorder must not be moved or
  // copied while it is attached.
  struct Cookie {
    Recorder *rec;
    int slot;
  } cookies[DXB_NCB];

  // Common end of on0 to on3, which differ only in how many integers their callback type passes.
  // It returns 0, as a callback that reads nothing of the message.
  static int note(void *arg, int chan, std::vector<int> args)
  {
    auto c = static_cast<Cookie *>(arg);
    c->rec->calls.push_back({c->slot, chan, std::move(args)});
    return 0;
  }
  static int on0(Dxb_t *, int chan, void *arg) { return note(arg, chan, {}); }
  static int on1(Dxb_t *, int chan, int a, void *arg) { return note(arg, chan, {a}); }
  static int on2(Dxb_t *, int chan, int a, int b, void *arg) { return note(arg, chan, {a, b}); }
  static int on3(Dxb_t *, int chan, int a, int b, int d, void *arg)
  {
    return note(arg, chan, {a, b, d});
  }

  // May be called for several channels of one Recorder: the cookies hold no channel number, since
  // note takes it from the callback's own argument. Attaching again writes the same cookies.
  void attach(Dxb_t *dxb, int chan)
  {
    for (int s = 0; s < DXB_NCB; s++)
      cookies[s] = {this, s};
    dxb_set_openack_cb(dxb, chan, on1, &cookies[DXB_CB_OPENACK]);
    dxb_set_data_cb(dxb, chan, on1, &cookies[DXB_CB_DATA]);
    dxb_set_cdata_cb(dxb, chan, on3, &cookies[DXB_CB_CDATA]);
    dxb_set_closeack_cb(dxb, chan, on0, &cookies[DXB_CB_CLOSEACK]);
    dxb_set_credit_cb(dxb, chan, on1, &cookies[DXB_CB_CREDIT]);
    dxb_set_pushack_cb(dxb, chan, on1, &cookies[DXB_CB_PUSHACK]);
    dxb_set_popack_cb(dxb, chan, on1, &cookies[DXB_CB_POPACK]);
    dxb_set_linkack_cb(dxb, chan, on2, &cookies[DXB_CB_LINKACK]);
    dxb_set_unlinkack_cb(dxb, chan, on2, &cookies[DXB_CB_UNLINKACK]);
    dxb_set_flushack_cb(dxb, chan, on1, &cookies[DXB_CB_FLUSHACK]);
    dxb_set_ioctlack_cb(dxb, chan, on3, &cookies[DXB_CB_IOCTLACK]);
    dxb_set_cancel_cb(dxb, chan, on1, &cookies[DXB_CB_CANCEL]);
  }
};

/* A channel the adapter has accepted, with every callback recorded. */
int open_recorded(Rig &rig, Recorder &rec)
{
  // No open ack is sent here. Taking the OPEN out of the ring means that a later take_h2a shows
  // only what was sent after this point. On a fresh Rig the number is 0, and the next open gives
  // 1.
  int chan = dxb_open(rig.dxb, "MGMT", 0, nullptr, 0);
  rec.attach(rig.dxb, chan);
  rig.peer.take_h2a();
  return chan;
}

// The message is given as ring bytes, and calls is the complete list expected, so an additional
// callback fails the case just as a missing one does.
struct DispatchCase {
  const char *id;
  Bytes message;
  std::vector<Call> calls;
};

TEST(Receive, EachTypeReachesItsCallback)
{
  constexpr int C = 0;
  // The error word of a status block counts only when the status is 0xFFFF: (0xFFFF, 5) reports 5,
  // while (1, 9) reports 0. The link ack also passes the status as a signed 16-bit number, so
  // 0x8001 becomes 32769 - 65536 = -32767. The unlink ack passes the header's argument instead,
  // here 0x42. An IOCTL ack gives that argument, the data length and the error, and a control
  // block too short for a status counts as success.
  const DispatchCase cases[] = {
      {"DATA", wire_data(C, {1, 2, 3, 4, 5}), {{DXB_CB_DATA, C, {5}}}},
      {"CDATA", wire2(DXB_CDATA, C, 3, {1, 2}, pattern(6, 0)), {{DXB_CB_CDATA, C, {3, 2, 6}}}},
      {"IOCTL ack",
       wire2(DXB_IOCTL, C, 0x77, status_block(0, 0), {1, 2, 3}),
       {{DXB_CB_IOCTLACK, C, {0x77, 3, 0}}}},
      {"IOCTL ack refused",
       wire2(DXB_IOCTL, C, 0x77, status_block(0xFFFF, 5), {}),
       {{DXB_CB_IOCTLACK, C, {0x77, 0, 5}}}},
      {"IOCTL ack, other status is success",
       wire2(DXB_IOCTL, C, 1, status_block(1, 9), {}),
       {{DXB_CB_IOCTLACK, C, {1, 0, 0}}}},
      {"IOCTL ack, short control block",
       wire2(DXB_IOCTL, C, 1, {0xFF}, {7}),
       {{DXB_CB_IOCTLACK, C, {1, 1, 0}}}},
      {"link ack refused",
       wire2(DXB_LINK, C, 0, status_block(0xFFFF, -2), {}),
       {{DXB_CB_LINKACK, C, {-1, -2}}}},
      {"link ack status sign-extended",
       wire2(DXB_LINK, C, 0, status_block(0x8001, 4), {}),
       {{DXB_CB_LINKACK, C, {-32767, 0}}}},
      {"flush ack",
       wire2(DXB_FLUSH, C, 0, status_block(0xFFFF, 4), {}),
       {{DXB_CB_FLUSHACK, C, {4}}}},
      {"unlink ack",
       wire2(DXB_UNLINK, C, 0x42, status_block(0xFFFF, 7), {}),
       {{DXB_CB_UNLINKACK, C, {0x42, 7}}}},
      {"push ack", wire2(DXB_PUSH, C, 0, status_block(0, 0), {}), {{DXB_CB_PUSHACK, C, {0}}}},
      {"pop ack", wire2(DXB_POP, C, 0, status_block(0xFFFF, 1), {}), {{DXB_CB_POPACK, C, {1}}}},
      {"open ack", wire2(DXB_OPEN, C, 6, status_block(0, 0), {9, 9}), {{DXB_CB_OPENACK, C, {0}}}},
      {"cancel", wire1(DXB_CANCEL, C, 9), {{DXB_CB_CANCEL, C, {9}}}},
      {"close ack", wire1(DXB_CLOSE, C, 0), {{DXB_CB_CLOSEACK, C, {}}}},
      {"credit", wire1(DXB_CREDIT, C, 100), {{DXB_CB_CREDIT, C, {100}}}},
  };
  for (const DispatchCase &c : cases) {
    // A new Rig per case keeps the cases apart: the close ack frees the channel, and the credit
    // case expects a count that started at 0.
    Rig rig;
    Recorder rec;
    ASSERT_EQ(open_recorded(rig, rec), C);
    rig.peer.put_a2h(c.message);
    ASSERT_EQ(dxb_poll(rig.dxb), 0) << c.id;
    EXPECT_EQ(rec.calls, c.calls) << c.id;
    EXPECT_EQ(rig.dxb->rxq->out, rig.dxb->rxq->in) << c.id << ": out past the whole message";
    EXPECT_EQ(rig.dxb->broken, 0) << c.id;
  }
}

/* The data of an IOCTL acknowledgement starts after the control block rounded up to a
 * word: legal control blocks of every length up to two words leave it in place. */
TEST(Receive, IoctlAckDataFollowsTheRoundedControlBlock)
{
  struct Reader {
    Bytes got;
    static int on_ack(Dxb_t *dxb, int, int, int data_len, int, void *arg)
    {
      auto r = static_cast<Reader *>(arg);
      r->got.assign(size_t(data_len), 0);
      EXPECT_EQ(dxb_read_data_block(dxb, r->got.data(), data_len, data_len), DXB_OK);
      return 0;
    }
  };
  const Bytes data = pattern(7, 0xA0);
  // Lengths 4 and 8 need no padding, the others do. With 5 control bytes the data starts 8 bytes
  // after the header; a reader going by the bare length would begin 3 bytes early and deliver
  // padding. Cutting or filling the block leaves its status different from 0xFFFF, so the ack
  // stays a success.
  for (int ctrl_len : {1, 2, 3, 4, 5, 6, 7, 8}) {
    Rig rig;
    Recorder rec;
    int chan = open_recorded(rig, rec);
    Reader reader;
    dxb_set_ioctlack_cb(rig.dxb, chan, Reader::on_ack, &reader);
    Bytes ctrl = status_block(0, 0);
    ctrl.resize(size_t(ctrl_len), 0x55);
    rig.peer.put_a2h(wire2(DXB_IOCTL, chan, 1, ctrl, data));
    ASSERT_EQ(dxb_poll(rig.dxb), 0) << "control block of " << ctrl_len;
    EXPECT_EQ(reader.got, data) << "control block of " << ctrl_len;
  }
}

TEST(Receive, OpenAckSetsTheAdapterCost)
{
  Rig rig;
  Recorder rec;
  int chan = open_recorded(rig, rec);
  // The argument is 0x306, and the cost must come out as 6: the bits of 0x300 are not part of it.
  rig.peer.put_a2h(wire2(DXB_OPEN, chan, 6 | 0x300, status_block(0, 0), {}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rig.dxb->chan[chan].adapter_fixed_cost, 6);
}

/* A refused open frees the number (callbacks left as they were); a close ack clears them. */
TEST(Receive, RefusedOpenAndCloseAckFreeTheChannel)
{
  Rig rig;
  Recorder rec;
  int first = open_recorded(rig, rec);
  int second = dxb_open(rig.dxb, "SERIAL", 0, nullptr, 0);
  ASSERT_EQ(second, 1);
  rig.peer.take_h2a();
  // Credits returned before the open is answered wait in pending. The refusal must drop them, or
  // they could be sent to the adapter for a channel it never accepted, or be carried over to the
  // next owner of the number.
  dxb_return_credits(rig.dxb, second, 50);
  rec.attach(rig.dxb, second);
  rig.peer.put_a2h(wire2(DXB_OPEN, second, 0, status_block(0xFFFF, 3), {}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{DXB_CB_OPENACK, second, {3}}}));
  EXPECT_EQ(rig.dxb->chan[second].pending, 0);
  EXPECT_TRUE(rig.peer.take_h2a().empty()) << "no credits for a refused channel";
  EXPECT_NE(rig.dxb->chan[second].cb[DXB_CB_DATA].fn, nullptr);
  // With the second channel gone the upper limit falls back to the first. The open that follows
  // gets the same number again, which shows that the refusal cleared its bit in the map.
  EXPECT_EQ(rig.dxb->chan_hi, first);
  EXPECT_EQ(dxb_open(rig.dxb, "SERIAL", 0, nullptr, 0), second);

  rec.calls.clear();
  rec.attach(rig.dxb, first);
  rig.peer.put_a2h(wire1(DXB_CLOSE, first, 0));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{DXB_CB_CLOSEACK, first, {}}}));
  // Unlike the refusal above, a close ack empties the callback slots, and it does so after the
  // closeack callback has run, since that call was recorded.
  for (const Dxbcb_t &cb : rig.dxb->chan[first].cb)
    EXPECT_EQ(cb.fn, nullptr);
  // Number 0 is free again while 1 is still held by the reopened channel, so the search returns
  // the gap below an open channel.
  EXPECT_EQ(find_openmap_zero(rig.dxb->openmap), first);
}

/* A refusal whose error word is 0 still reaches the owner as a refusal. */
TEST(Receive, RefusalWithoutErrorWordIsStillARefusal)
{
  Rig rig;
  Recorder rec;
  int chan = open_recorded(rig, rec);
  rig.peer.put_a2h(wire2(DXB_OPEN, chan, 0, status_block(0xFFFF, 0), {}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{DXB_CB_OPENACK, chan, {DXB_REFUSED_NOERR}}}));
  // The openack callback has one integer for the outcome, and 0 means accepted. A refusal with
  // error word 0 is therefore reported by this constant, which works only as long as it is not 0
  // itself.
  EXPECT_NE(DXB_REFUSED_NOERR, 0);
  EXPECT_EQ(find_openmap_zero(rig.dxb->openmap), chan) << "the number is free again";
}

// What a callback read, together with the return values of its reader calls in the order they were
// made.
struct Reads {
  Bytes ctrl, data;
  std::vector<int> results;
};

// The ring has 512 bytes, so the two header words fill 504 to 511 and the control block starts at
// 0. Its 5 bytes take 8, and the 130 data bytes run from 8 to 137 across the page ends at 64 and
// 128. The second message then has its header at 140. Both pass through the same callback, which
// gives ten results while the buffers keep the bytes of the later message.
TEST(Receive, ReadersInsideTheCallbackAcrossTheRingEnd)
{
  Rig rig(64, 8);
  rig.place(1, 512 - 8); /* header at the ring's last 8 bytes */
  rig.take({2});
  Reads got;
  dxb_set_cdata_cb(
      rig.dxb, 2,
      [](Dxb_t *d, int, int, int ctrl_len, int data_len, void *arg) {
        auto r = static_cast<Reads *>(arg);
        r->ctrl.resize(size_t(ctrl_len));
        r->data.resize(size_t(data_len));
        r->results.push_back(dxb_read_ctrl_block(d, r->ctrl.data(), 2, 2));
        r->results.push_back(dxb_read_ctrl_block(d, r->ctrl.data() + 2, ctrl_len, ctrl_len - 2));
        // After these 50 bytes 80 are left. The next call asks for 130, so it delivers the 80 and
        // returns DXB_ERR_LENGTH; the data comparison below shows that the short read still filled
        // the buffer.
        r->results.push_back(dxb_read_data_block(d, r->data.data(), 50, 50));
        r->results.push_back(dxb_read_data_block(d, r->data.data() + 50, data_len, data_len));
        r->results.push_back(dxb_read_done(d));
        return 0;
      },
      &got);
  Bytes ctrl = bytes_of("hello");
  Bytes data = pattern(130, 3);
  rig.peer.put_a2h(wire2(DXB_CDATA, 2, 0, ctrl, data));
  rig.peer.put_a2h(wire2(DXB_CDATA, 2, 0, ctrl, data));
  ASSERT_EQ(dxb_poll(rig.dxb), 0);
  EXPECT_EQ(got.ctrl, ctrl);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.results, (std::vector<int>{0, 0, 0, DXB_ERR_LENGTH, 0, 0, 0, 0, DXB_ERR_LENGTH, 0}))
      << "a request beyond the block gives what remains and -22";
}

// The blocks are read in order, control before data. Asking for data first gives up the 5 unread
// control bytes and their 3 bytes of padding: the data arrives whole, but the call returns
// DXB_ERR_LENGTH to report the skip. The control read after it finds nothing left, which is why a
// null buffer will do.
TEST(Receive, DataReadSkipsAnUnreadControlBlock)
{
  Rig rig;
  rig.take({0});
  Reads got;
  dxb_set_cdata_cb(
      rig.dxb, 0,
      [](Dxb_t *d, int, int, int, int data_len, void *arg) {
        auto r = static_cast<Reads *>(arg);
        r->data.resize(size_t(data_len));
        r->results.push_back(dxb_read_data_block(d, r->data.data(), data_len, data_len));
        r->results.push_back(dxb_read_ctrl_block(d, nullptr, 0, 1));
        return 0;
      },
      &got);
  rig.peer.put_a2h(wire2(DXB_CDATA, 0, 0, {1, 2, 3, 4, 5}, {6, 7}));
  dxb_poll(rig.dxb);
  EXPECT_EQ(got.data, (Bytes{6, 7}));
  EXPECT_EQ(got.results, (std::vector<int>{DXB_ERR_LENGTH, DXB_ERR_LENGTH}));
}

// The 100 data bytes occupy 64 to 163. A peek returns a pointer into the ring and so cannot reach
// past a page end: the first piece is 64 to 127, the second 128 to 163, giving lengths 64 and 36.
TEST(Receive, ZeroCopyReadsStopAtPageEnds)
{
  Rig rig(64, 8);
  rig.place(1, 60); /* the data block starts at 64 after a one-word header at 60 */
  rig.take({0});
  Reads got;
  dxb_set_data_cb(
      rig.dxb, 0,
      [](Dxb_t *d, int, int, void *arg) {
        auto r = static_cast<Reads *>(arg);
        int len;
        EXPECT_EQ(dxb_peek_ctrl_read(d, &len), nullptr);
        const uint8_t *p;
        // The peek alone does not consume anything. Confirming the length moves the read position
        // on, so that the next turn gets the following piece and, after the last one, nullptr.
        while ((p = static_cast<const uint8_t *>(dxb_peek_data_read(d, &len))) != nullptr) {
          r->data.insert(r->data.end(), p, p + len);
          r->results.push_back(len);
          EXPECT_EQ(dxb_peek_rconfirm(d, len), 0);
        }
        // With the block used up there is nothing to confirm, so even one byte is refused with
        // DXB_ERR_NOMSG.
        r->results.push_back(dxb_peek_rconfirm(d, 1));
        return 0;
      },
      &got);
  Bytes data = pattern(100, 9);
  rig.peer.put_a2h(wire_data(0, data));
  dxb_poll(rig.dxb);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.results, (std::vector<int>{64, 36, DXB_ERR_NOMSG}));
}

/* Nothing read by the callback, or no callback at all: the next message is still found. */
TEST(Receive, UnreadMessagesAreSkippedWhole)
{
  Rig rig(64, 8);
  Recorder rec;
  rig.take({4, 9});
  rec.attach(rig.dxb, 4);
  // The odd lengths make the padding count: 8 header bytes, 7 control bytes rounded to 8 and 61
  // data bytes rounded to 64 put the next header at 80. A skip by the bare lengths would land at
  // 76. Channel 9 has no callback at all, and its message must be stepped over in the same way.
  rig.peer.put_a2h(wire2(DXB_CDATA, 4, 0, pattern(7, 0), pattern(61, 0)));
  rig.peer.put_a2h(wire_data(9, pattern(33, 0)));
  rig.peer.put_a2h(wire_data(4, {1, 2}));
  ASSERT_EQ(dxb_poll(rig.dxb), 0);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{DXB_CB_CDATA, 4, {0, 7, 61}}, {DXB_CB_DATA, 4, {2}}}));
  EXPECT_EQ(rig.dxb->rxq->out, rig.dxb->rxq->in);
}

/* A callback of a message without blocks finds nothing to read, also when the message
 * before it was left half read. */
TEST(Receive, NothingToReadForAMessageWithoutBlocks)
{
  Rig rig;
  rig.take({0});
  // The starting values of peeked and read differ from the expected ones, so a reader that leaves
  // them untouched fails the test. byte is the opposite: it has to keep its 0.
  struct Seen {
    int peeked = -1;
    int read = 0;
    uint8_t byte = 0;
  } seen;
  dxb_set_data_cb(
      rig.dxb, 0,
      [](Dxb_t *d, int, int, void *) {
        // Reads 2 of the 8 bytes and leaves 6. If the read state outlived the message, the cancel
        // callback would be offered those 6.
        uint8_t two[2];
        return dxb_read_data_block(d, two, 2, 2);
      },
      nullptr);
  dxb_set_cancel_cb(
      rig.dxb, 0,
      [](Dxb_t *d, int, int, void *arg) {
        auto s = static_cast<Seen *>(arg);
        EXPECT_EQ(dxb_peek_data_read(d, &s->peeked), nullptr);
        s->read = dxb_read_data_block(d, &s->byte, 1, 1);
        return 0;
      },
      &seen);
  rig.peer.put_a2h(wire_data(0, pattern(8, 1)));
  rig.peer.put_a2h(wire1(DXB_CANCEL, 0, 3));
  ASSERT_EQ(dxb_poll(rig.dxb), 0);
  EXPECT_EQ(seen.peeked, 0);
  EXPECT_EQ(seen.read, DXB_ERR_LENGTH);
  EXPECT_EQ(seen.byte, 0) << "no byte of the DATA before it";
  EXPECT_EQ(rig.dxb->rxq->out, rig.dxb->rxq->in);
}

/*
 * The poll reads the ring's indices for a batch of messages and again when the batch is
 * done: what the adapter publishes while a callback runs is read in the same poll, and an
 * index or a message it spoils meanwhile is caught, traced and breaks the object before
 * anything of it is read. Messages published before the spoiling are read.
 */
TEST(Receive, WhatTheAdapterDoesDuringACallbackIsMetAtTheNextBatch)
{
  // during runs inside the first DATA callback, rc is what dxb_poll returns, and trace is the
  // beginning of the one log line expected.
  struct Case {
    const char *id;
    void (*during)(Rig &r);
    int rc;
    std::vector<int> lens; /* of the DATA callbacks */
    const char *trace;     /* nullptr: none */
  };
  // Indices in the traces are hexadecimal, message lengths decimal. The two DATA messages sent
  // first take 8 bytes apiece, so reading stops at out=10, which is 16. One more word gives in=14,
  // two more words in=18, and an index of 2048 shows as 800. The second message is delivered in
  // the failing cases too, because it belonged to the batch already begun.
  const Case cases[] = {
      {"a DATA published",
       [](Rig &r) { r.peer.put_a2h(wire_data(0, pattern(3, 0))); },
       0,
       {1, 2, 3},
       nullptr},
      {"in not a multiple of 4",
       [](Rig &r) { r.peer.store(r.peer.desc().a2h_in, 6); },
       DXB_ERR_LENGTH,
       {1, 2},
       "dxb_rxpoll: q->in=6"},
      {"in beyond the ring",
       [](Rig &r) { r.peer.store(r.peer.desc().a2h_in, 2048); },
       DXB_ERR_LENGTH,
       {1, 2},
       "dxb_rxpoll: q->in=800"},
      {"an unknown type published",
       [](Rig &r) { r.peer.put_a2h(wire1(20, 0, 0)); },
       DXB_ERR_LENGTH,
       {1, 2},
       "Unknown DXB message 0x14 in=14 out=10"},
      {"a DATA longer than published",
       [](Rig &r) {
         // The header still announces 40 data bytes, so the message needs 4 + 40 = 44, but only
         // the header and one data word are published.
         Bytes m = wire_data(0, pattern(40, 0));
         m.resize(8);
         r.peer.put_a2h(m);
       },
       DXB_ERR_LENGTH,
       {1, 2},
       "dxb_rxpoll: message 0x2 of 44 bytes beyond in=18 out=10"},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.take({0});
    struct Seen {
      Rig *rig;
      const Case *c;
      std::vector<int> lens;
    } seen{&rig, &c, {}};
    dxb_set_data_cb(
        rig.dxb, 0,
        [](Dxb_t *, int, int len, void *arg) {
          auto s = static_cast<Seen *>(arg);
          s->lens.push_back(len);
          // Acting in the first callback only keeps the test finite: a DATA published from each
          // callback would lead to another callback in the same poll.
          if (s->lens.size() == 1)
            s->c->during(*s->rig);
          return 0;
        },
        &seen);
    rig.peer.put_a2h(wire_data(0, {1}));
    rig.peer.put_a2h(wire_data(0, {1, 2}));
    EXPECT_EQ(dxb_poll(rig.dxb), c.rc) << c.id;
    EXPECT_EQ(seen.lens, c.lens) << c.id;
    EXPECT_EQ(rig.dxb->broken, c.rc != 0) << c.id;
    auto log = rig.host.log();
    ASSERT_EQ(log.size(), c.trace != nullptr ? 1u : 0u) << c.id;
    if (c.trace != nullptr) {
      // rfind with position 0 tests whether the line starts with the trace; what follows in the
      // log line is left open.
      EXPECT_EQ(log[0].rfind(c.trace, 0), 0u) << c.id << ": " << log[0];
    }
  }
}

// The callback gets the new total, 20 + 100 = 120, not the amount granted. credit_arrived is
// cleared once it has run, so the second poll, with nothing new in the ring, does not call it
// again.
TEST(Receive, CreditCallbackRunsInTheSamePollWithRaisedCredits)
{
  Rig rig;
  Recorder rec;
  int chan = open_recorded(rig, rec);
  rig.dxb->chan[chan].credits = 20;
  rig.peer.put_a2h(wire1(DXB_CREDIT, chan, 100));
  dxb_poll(rig.dxb);
  EXPECT_EQ(rec.calls, (std::vector<Call>{{DXB_CB_CREDIT, chan, {120}}}));
  EXPECT_EQ(rig.dxb->chan[chan].credit_arrived, 0);
  dxb_poll(rig.dxb);
  EXPECT_EQ(rec.calls.size(), 1u) << "once per CREDIT";

  // The limit itself is a legal count: adding 7 to the limit less 7 is accepted. One credit beyond
  // it breaks the object, as the last case of ProtocolViolationsBreakTheObject shows.
  rig.dxb->chan[chan].credits = DXB_MAX_CREDITS - 7;
  rig.peer.put_a2h(wire1(DXB_CREDIT, chan, 7));
  EXPECT_EQ(dxb_poll(rig.dxb), 0) << "up to the count's limit";
  EXPECT_EQ(rig.dxb->chan[chan].credits, DXB_MAX_CREDITS);
}

TEST(Receive, EmptyRingRunsOnlyTheTransmitWalk)
{
  Rig rig;
  int chan = dxb_open(rig.dxb, "MGMT", 0, nullptr, 0);
  rig.peer.take_h2a();
  dxb_return_credits(rig.dxb, chan, 12000);
  EXPECT_EQ(dxb_poll(rig.dxb), 0);
  // The OPEN was taken out before, so this one CREDIT is what the poll sent, carrying the full
  // amount returned although no message had arrived.
  auto msgs = rig.peer.take_h2a();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, DXB_CREDIT);
  EXPECT_EQ(msgs[0].arg, 12000);
}

TEST(Receive, TransmitPollRotates)
{
  Rig rig;
  std::vector<int> visits;
  // Channels 0 to 2, 8 and 9 are prepared just like the others, so a walk that leaves the open
  // range would show up in visits. The on-space setting is what makes the credit callback run
  // without a CREDIT from the adapter.
  for (int c = 0; c < 10; c++) {
    rig.dxb->chan[c].credits = 1000;
    dxb_set_credit_cb_on_space(rig.dxb, c, 1);
    dxb_set_credit_cb(
        rig.dxb, c,
        [](Dxb_t *, int chan, int, void *arg) {
          static_cast<std::vector<int> *>(arg)->push_back(chan);
          return 0;
        },
        &visits);
  }
  // The map is set by hand, so the limits must be computed again before polling. Only 3 and 7 are
  // marked, yet 4, 5 and 6 are visited as well: the walk goes by the lowest and highest open
  // number, not by the single bits.
  set_openmap_bit(rig.dxb->openmap, 3);
  set_openmap_bit(rig.dxb->openmap, 7);
  find_openmap_limits(rig.dxb);
  // A walk goes upwards and wraps from 7 to 3, while its starting point moves down by one per
  // poll: 7, 6, 5, 4, 3 and then 7 again. That way no channel is always the first to get the space
  // in the ring.
  const std::vector<int> expected[] = {{7, 3, 4, 5, 6}, {6, 7, 3, 4, 5}, {5, 6, 7, 3, 4},
                                       {4, 5, 6, 7, 3}, {3, 4, 5, 6, 7}, {7, 3, 4, 5, 6}};
  for (const std::vector<int> &walk : expected) {
    visits.clear();
    dxb_poll(rig.dxb);
    EXPECT_EQ(visits, walk);
  }
}

// spoil commits a single violation before the poll, and trace is the beginning of the log line it
// must cause.
struct BreakCase {
  const char *id;
  void (*spoil)(Rig &rig);
  const char *trace;
};

TEST(Receive, ProtocolViolationsBreakTheObject)
{
  // Only channel 0 is open, so 1 and 9 serve as free channels. A CDATA header has two words:
  // published as one word it needs 8 bytes where in is 4, and it has to be refused before the
  // second word is read.
  const BreakCase cases[] = {
      {"unknown type 20", [](Rig &r) { r.peer.put_a2h(wire1(20, 0, 0)); },
       "Unknown DXB message 0x14 in=4 out=0"},
      {"type 1", [](Rig &r) { r.peer.put_a2h(wire1(1, 0, 0)); }, "Unknown DXB message 0x1"},
      {"type 0", [](Rig &r) { r.peer.put_a2h(wire1(0, 0, 0)); }, "Unknown DXB message 0x0"},
      {"in not a multiple of 4", [](Rig &r) { r.peer.store(r.peer.desc().a2h_in, 6); },
       "dxb_rxpoll: q->in=6"},
      {"in beyond the ring", [](Rig &r) { r.peer.store(r.peer.desc().a2h_in, 2048); },
       "dxb_rxpoll: q->in=800"},
      {"out not a multiple of 4", [](Rig &r) { r.dxb->rxq->out = 0x11; }, "dxb_rxpoll: q->out=11"},
      {"DATA longer than published",
       [](Rig &r) {
         // Sixteen of the 44 bytes are published, the header and three data words, so in shows as
         // 10 in hexadecimal.
         Bytes m = wire_data(0, pattern(40, 0));
         m.resize(16);
         r.peer.put_a2h(m);
       },
       "dxb_rxpoll: message 0x2 of 44 bytes beyond in=10 out=0"},
      {"second word not published", [](Rig &r) { r.peer.put_a2h(wire1(DXB_CDATA, 0, 0)); },
       "dxb_rxpoll: message 0x3 of 8 bytes beyond in=4 out=0"},
      {"CREDIT for a free channel", [](Rig &r) { r.peer.put_a2h(wire1(DXB_CREDIT, 1, 5)); },
       "dxb_rxpoll: message 0x6 for free chan 1"},
      {"DATA for a free channel", [](Rig &r) { r.peer.put_a2h(wire_data(9, {1})); },
       "dxb_rxpoll: message 0x2 for free chan 9"},
      {"CDATA for a free channel", [](Rig &r) { r.peer.put_a2h(wire2(DXB_CDATA, 1, 0, {1}, {})); },
       "dxb_rxpoll: message 0x3 for free chan 1"},
      {"credits beyond the count",
       [](Rig &r) {
         // The count stands at 2147483637, 10 below the limit of 2147483647. Adding 11 would pass
         // the range of a 32-bit int, so the sum has to be checked before it is stored.
         r.dxb->chan[0].credits = DXB_MAX_CREDITS - 10;
         r.peer.put_a2h(wire1(DXB_CREDIT, 0, 11));
       },
       "dxb_rxpoll: credit 11 for chan 0 holding 2147483637"},
  };
  for (const BreakCase &c : cases) {
    Rig rig;
    Recorder rec;
    int chan = open_recorded(rig, rec);
    // Gives the transmit side credits to hand back, so that the empty h2a ring further down says
    // something about the walk.
    dxb_return_credits(rig.dxb, chan, 100);
    c.spoil(rig);
    EXPECT_EQ(dxb_poll(rig.dxb), DXB_ERR_LENGTH) << c.id;
    EXPECT_EQ(rig.dxb->broken, 1) << c.id;
    auto log = rig.host.log();
    ASSERT_EQ(log.size(), 1u) << c.id;
    EXPECT_EQ(log[0].rfind(c.trace, 0), 0u) << c.id << ": " << log[0];
    EXPECT_TRUE(rig.peer.take_h2a().empty()) << c.id << ": no transmit walk";

    // Both indices are put back to a legal value and a good DATA is published, so the ring alone
    // gives no more reason to stop. The object must stay broken all the same: nothing is read,
    // sent or logged again. The polls now return 0, so the error code reports the break just once,
    // and afterwards only the broken field tells of it.
    rig.dxb->rxq->in = rig.dxb->rxq->out = 0;
    rig.peer.put_a2h(wire_data(chan, {1}));
    EXPECT_EQ(dxb_poll(rig.dxb), 0) << c.id;
    EXPECT_EQ(dxb_rxpoll_all(rig.dxb), 0) << c.id;
    EXPECT_EQ(dxb_rxpoll_one(rig.dxb), 0) << c.id;
    EXPECT_TRUE(rec.calls.empty()) << c.id;
    EXPECT_TRUE(rig.peer.take_h2a().empty()) << c.id << ": no credits once broken";
    EXPECT_EQ(rig.host.log().size(), 1u) << c.id << ": logged once";
  }
}

// The result is the number of messages taken, 1 or 0 for an empty ring. The count goes from 1 to 1
// + 2 = 3, which shows that the second CREDIT was left in place by the first call.
TEST(Receive, RxpollOneTakesOneMessage)
{
  Rig rig;
  rig.take({0});
  rig.peer.put_a2h(wire1(DXB_CREDIT, 0, 1));
  rig.peer.put_a2h(wire1(DXB_CREDIT, 0, 2));
  EXPECT_EQ(dxb_rxpoll_one(rig.dxb), 1);
  EXPECT_EQ(rig.dxb->chan[0].credits, 1);
  EXPECT_EQ(dxb_rxpoll_one(rig.dxb), 1);
  EXPECT_EQ(dxb_rxpoll_one(rig.dxb), 0);
  EXPECT_EQ(rig.dxb->chan[0].credits, 3);
}

} // namespace
} // namespace dxbtest
