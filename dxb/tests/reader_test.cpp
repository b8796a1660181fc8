/*
 * One reader of the receive ring at a time: polls made from inside a data callback, and
 * polls from a second thread while a callback has released the board lock, are turned
 * away; the poll in progress reads on, also what the adapter published meanwhile, so every
 * message is handled once, in order, with its credits returned once.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ring_peer.h"

namespace dxbtest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kHostCost = 3;

/* The owner of one channel, with a mutex standing in for the board lock. */
struct Owner {
  Owner(Rig &r, int c) : rig(r), chan(c) {}

  Rig &rig;
  int chan;
  std::thread::id first = std::this_thread::get_id(); // the poll that holds the reader
  std::mutex board_lock;
  std::vector<Bytes> seen;    // every DATA as its callback read it, in order
  std::vector<int> reads;     // results of the block reads
  std::vector<int> refused;   // results of the polls that met the reader
  std::vector<Bytes> publish; // what the adapter publishes while callbacks run, in order
  int data_calls = 0;
  int credit_calls = 0;

  /* A poll on another thread, made while this one has released the board lock. */
  void poll_from_another_thread()
  {
    std::thread other([this] {
      std::lock_guard guard(board_lock);
      refused.push_back(dxb_poll(rig.dxb));
    });
    other.join();
  }

  void publish_next()
  {
    if (publish.empty())
      return;
    rig.peer.put_a2h(wire_data(chan, publish.front()));
    publish.erase(publish.begin());
  }

  static int on_data(Dxb_t *dxb, int chan, int len, void *arg)
  {
    auto *o = static_cast<Owner *>(arg);
    int n = o->data_calls++;
    bool first = std::this_thread::get_id() == o->first;
    if (n == 0 && first) {
      /* From inside the callback, board lock held. */
      o->refused.push_back(dxb_poll(dxb));
      o->refused.push_back(dxb_rxpoll_all(dxb));
      o->refused.push_back(dxb_rxpoll_one(dxb));
      o->publish_next();
    } else if (n == 1 && first) {
      /* As the management callbacks do: the lock released in the middle. */
      o->board_lock.unlock();
      o->publish_next();
      o->poll_from_another_thread();
      o->board_lock.lock();
    }
    Bytes got(static_cast<size_t>(len));
    o->reads.push_back(dxb_read_data_block(dxb, got.data(), len, len));
    dxb_read_done(dxb);
    o->seen.push_back(got);
    dxb_return_fixed_cost(dxb, chan, 1);
    dxb_return_credits(dxb, chan, len);
    return 0;
  }

  /* In the transmit walk, after the receive ring was found empty. */
  static int on_credit(Dxb_t *, int, int, void *arg)
  {
    auto *o = static_cast<Owner *>(arg);
    if (o->credit_calls++ == 0 && std::this_thread::get_id() == o->first) {
      o->board_lock.unlock();
      o->publish_next();
      o->poll_from_another_thread();
      o->board_lock.lock();
    }
    return 0;
  }
};

TEST(OneReader, PollsThatMeetTheReaderReturnAndItReadsOn)
{
  Rig rig(256, 16);
  int chan = dxb_open(rig.dxb, "T", kHostCost, nullptr, 0);
  ASSERT_EQ(chan, 0);
  rig.peer.take_h2a();
  Owner owner(rig, chan);
  dxb_set_data_cb(rig.dxb, chan, Owner::on_data, &owner);
  dxb_set_credit_cb(rig.dxb, chan, Owner::on_credit, &owner);

  std::vector<Bytes> expected;
  for (int i = 0; i < 4; i++)
    expected.push_back(pattern(size_t(10 + 17 * i), uint8_t(i)));
  for (const Bytes &b : expected)
    rig.peer.put_a2h(wire_data(chan, b));
  rig.peer.put_a2h(wire1(DXB_CREDIT, chan, 100));
  /* Published by the first two data callbacks and by the credit callback, in that order,
   * behind everything above. */
  owner.publish = {pattern(33, 40), pattern(5, 41), pattern(70, 42)};
  std::vector<Bytes> order = expected;
  order.insert(order.end(), owner.publish.begin(), owner.publish.end());

  {
    std::lock_guard guard(owner.board_lock);
    EXPECT_EQ(dxb_poll(rig.dxb), 0);
  }
  EXPECT_EQ(owner.seen, order) << "each message once, in order, the late ones in the same poll";
  EXPECT_EQ(owner.reads, std::vector<int>(order.size(), 0)) << "every block read whole";
  EXPECT_EQ(owner.refused, (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(owner.credit_calls, 1);
  EXPECT_EQ(rig.dxb->rxq->out, rig.dxb->rxq->in);
  EXPECT_EQ(rig.dxb->reading, 0);

  int owed = 0;
  for (const Bytes &b : order)
    owed += int(b.size()) + kHostCost;
  int granted = 0;
  for (const Wire &w : rig.peer.take_h2a()) {
    EXPECT_EQ(w.type, DXB_CREDIT);
    granted += w.arg;
  }
  EXPECT_EQ(granted, owed) << "credits of each message returned once";
  EXPECT_EQ(rig.dxb->chan[chan].pending, 0);
}

} // namespace
} // namespace dxbtest
