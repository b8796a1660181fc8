/*
 * Callouts: timeout and untimeout, including untimeout racing a callout that fires.
 */
#include <gtest/gtest.h>
#include <sys/ddi.h>
#include <sys/ksynch.h>
#include <sys/sunddi.h>

#include <thread>
#include <vector>

#include "vkk/callout.h"
#include "vkk/clock.h"

namespace {

/* State the callouts of a test share with it, under `lock`. */
struct Board {
  kmutex_t lock;
  kcondvar_t cv;
  std::vector<int> fired;  // arguments, in firing order
  std::thread::id callout_thread;
  bool in_callout = false;  // the gated callout has started
  bool release = false;     // lets the gated callout return
  bool returned = false;    // the gated callout has returned
  timeout_id_t self_id = nullptr;
  clock_t self_untimeout = 0;

  Board()
  {
    mutex_init(&lock, "callout test", MUTEX_DRIVER, nullptr);
    cv_init(&cv, "callout test", CV_DRIVER, nullptr);
  }
  ~Board()
  {
    cv_destroy(&cv);
    mutex_destroy(&lock);
  }
  void wait_until(const std::function<bool()>& done)
  {
    mutex_enter(&lock);
    while (!done())
      cv_wait(&cv, &lock);
    mutex_exit(&lock);
  }
};

Board* board;

struct Fired {
  Board* b;
  int n;
};

void record(void* arg)
{
  auto* f = static_cast<Fired*>(arg);
  mutex_enter(&f->b->lock);
  f->b->fired.push_back(f->n);
  f->b->callout_thread = std::this_thread::get_id();
  cv_broadcast(&f->b->cv);
  mutex_exit(&f->b->lock);
}

/* Starts, then waits for the test's release before returning. */
void gated(void*)
{
  mutex_enter(&board->lock);
  board->in_callout = true;
  cv_broadcast(&board->cv);
  while (!board->release)
    cv_wait(&board->cv, &board->lock);
  board->returned = true;
  mutex_exit(&board->lock);
}

/* Cancels itself while running. */
void cancels_itself(void*)
{
  mutex_enter(&board->lock);
  board->self_untimeout = untimeout(board->self_id);
  board->returned = true;
  cv_broadcast(&board->cv);
  mutex_exit(&board->lock);
}

class Callout : public ::testing::Test {
 protected:
  void SetUp() override
  {
    vkk::clock_set_timescale(100);
    board = &b_;
  }
  void TearDown() override { vkk::clock_set_timescale(1); }
  Board b_;
};

TEST_F(Callout, FiresInDeadlineOrderOnTheCalloutThread)
{
  Fired late{&b_, 3}, early{&b_, 1}, middle{&b_, 2};
  vkk::clock_set_timescale(0.001);  // all three armed at (nearly) the same tick
  timeout_id_t ids[] = {timeout(record, &late, 30), timeout(record, &early, 10),
                        timeout(record, &middle, 20)};
  vkk::clock_set_timescale(100);
  for (timeout_id_t id : ids)
    EXPECT_NE(id, nullptr);
  EXPECT_NE(ids[0], ids[1]);
  b_.wait_until([&] { return b_.fired.size() == 3; });
  EXPECT_EQ(b_.fired, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(b_.callout_thread, std::this_thread::get_id());
  EXPECT_EQ(vkk::callout_pending(), 0u);
}

TEST_F(Callout, UntimeoutBeforeFiringCancelsAndReportsTicksLeft)
{
  vkk::clock_set_timescale(1);
  Fired never{&b_, 9}, marker{&b_, 1};
  timeout_id_t id = timeout(record, &never, 100000);
  clock_t left = untimeout(id);
  EXPECT_GT(left, 99000);
  EXPECT_LE(left, 100000);
  EXPECT_EQ(untimeout(id), -1);  // gone
  vkk::clock_set_timescale(100);
  timeout(record, &marker, 1);
  b_.wait_until([&] { return !b_.fired.empty(); });
  EXPECT_EQ(b_.fired, std::vector<int>{1});
}

// untimeout of a callout that is running waits until it has returned.
TEST_F(Callout, UntimeoutOfARunningCalloutWaitsForIt)
{
  timeout_id_t id = timeout(gated, nullptr, 1);
  b_.wait_until([&] { return b_.in_callout; });
  std::thread releaser([&] {
    mutex_enter(&b_.lock);
    b_.release = true;
    cv_broadcast(&b_.cv);
    mutex_exit(&b_.lock);
  });
  EXPECT_EQ(untimeout(id), -1);
  mutex_enter(&b_.lock);
  EXPECT_TRUE(b_.returned);
  mutex_exit(&b_.lock);
  releaser.join();
}

// Racing cancels against firing: each callout either runs and untimeout returns -1
// after it has returned, or never runs and untimeout reports its ticks left.
TEST_F(Callout, UntimeoutRacingFiringCalloutsIsExact)
{
  vkk::clock_set_timescale(1000);
  constexpr int kRounds = 200;
  std::vector<Fired> args;
  for (int i = 0; i < kRounds; ++i)
    args.push_back({&b_, i});
  int cancelled = 0;
  for (int i = 0; i < kRounds; ++i) {
    timeout_id_t id = timeout(record, &args[size_t(i)], 1);
    clock_t rc = untimeout(id);
    mutex_enter(&b_.lock);
    bool ran = !b_.fired.empty() && b_.fired.back() == i;
    mutex_exit(&b_.lock);
    EXPECT_EQ(rc == -1, ran) << "round " << i;
    cancelled += rc >= 0;
  }
  EXPECT_EQ(size_t(kRounds - cancelled), b_.fired.size());
  EXPECT_EQ(vkk::callout_pending(), 0u);
}

TEST_F(Callout, UntimeoutFromWithinTheCalloutDoesNotWait)
{
  mutex_enter(&b_.lock); /* the callout reads the id under the lock */
  b_.self_id = timeout(cancels_itself, nullptr, 1);
  mutex_exit(&b_.lock);
  b_.wait_until([&] { return b_.returned; });
  EXPECT_EQ(b_.self_untimeout, -1);
}

TEST_F(Callout, UnknownIdsAreRefused)
{
  EXPECT_EQ(untimeout(nullptr), -1);
  EXPECT_EQ(untimeout(reinterpret_cast<timeout_id_t>(uintptr_t(0x7fffffff))), -1);
}

}  // namespace
