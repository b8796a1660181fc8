/*
 * Mutexes, condition variables and the signals of user-context threads.
 */
#include <gtest/gtest.h>
#include <sys/debug.h>
#include <sys/ksynch.h>
#include <sys/sunddi.h>

#include <atomic>
#include <future>
#include <thread>

#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/kthread.h"

namespace {

class Ksynch : public ::testing::Test {
 protected:
  void SetUp() override
  {
    mutex_init(&lock_, "test lock", MUTEX_DRIVER, nullptr);
    cv_init(&cv_, "test cv", CV_DRIVER, nullptr);
  }
  void TearDown() override
  {
    cv_destroy(&cv_);
    mutex_destroy(&lock_);
    vkk::clock_set_timescale(1);
  }

  /* Runs fn on another thread and returns its result. */
  template <typename Fn>
  auto elsewhere(Fn fn)
  {
    return std::async(std::launch::async, fn).get();
  }

  kmutex_t lock_;
  kcondvar_t cv_;
};

TEST_F(Ksynch, MutexOwnedOnlyInTheHoldingThread)
{
  EXPECT_FALSE(mutex_owned(&lock_));
  mutex_enter(&lock_);
  EXPECT_TRUE(mutex_owned(&lock_));
  EXPECT_FALSE(elsewhere([this] { return mutex_owned(&lock_); }));
  EXPECT_EQ(elsewhere([this] { return mutex_tryenter(&lock_); }), 0);
  mutex_exit(&lock_);
  EXPECT_FALSE(mutex_owned(&lock_));

  ASSERT_EQ(mutex_tryenter(&lock_), 1);
  EXPECT_TRUE(mutex_owned(&lock_));
  mutex_exit(&lock_);
}

TEST_F(Ksynch, RecursiveEnterPanics)
{
  EXPECT_DEATH(
      {
        mutex_enter(&lock_);
        mutex_enter(&lock_);
      },
      "panic\\[cpu0\\].*recursive entry");
}

// cv_broadcast wakes every sleeper of the condition variable.
TEST_F(Ksynch, BroadcastWakesEveryWaiter)
{
  constexpr int kWaiters = 4;
  int sleeping = 0;
  int woken = 0;
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      mutex_enter(&lock_);
      ++sleeping;
      cv_broadcast(&cv_);  // tells the test thread
      while (!go)
        cv_wait(&cv_, &lock_);
      ++woken;
      mutex_exit(&lock_);
    });
  }
  mutex_enter(&lock_);
  while (sleeping < kWaiters)
    cv_wait(&cv_, &lock_);
  go = true;
  cv_broadcast(&cv_);
  mutex_exit(&lock_);
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(woken, kWaiters);
}

TEST_F(Ksynch, TimedwaitSigEndsByDeadlineSignalOrWakeup)
{
  vkk::clock_set_timescale(1000);
  vkk::UserContext context;

  // Deadline.
  mutex_enter(&lock_);
  EXPECT_EQ(cv_timedwait_sig(&cv_, &lock_, ddi_get_lbolt() + 100), -1);
  EXPECT_TRUE(mutex_owned(&lock_));
  mutex_exit(&lock_);

  // Signal, posted from another thread once this one sleeps.
  mutex_enter(&lock_);
  std::thread poster([&] {
    mutex_enter(&lock_);
    mutex_exit(&lock_);
    context.post_signal();
  });
  EXPECT_EQ(cv_timedwait_sig(&cv_, &lock_, ddi_get_lbolt() + 360000), 0);
  mutex_exit(&lock_);
  poster.join();

  // The signal stays pending: the next interruptible wait returns at once.
  mutex_enter(&lock_);
  EXPECT_EQ(cv_wait_sig(&cv_, &lock_), 0);
  mutex_exit(&lock_);
  context.clear_signal();
  EXPECT_FALSE(context.signal_pending());

  // Woken: > 0, the ticks left.
  mutex_enter(&lock_);
  std::thread waker([&] {
    mutex_enter(&lock_);
    cv_signal(&cv_);
    mutex_exit(&lock_);
  });
  EXPECT_GT(cv_timedwait_sig(&cv_, &lock_, ddi_get_lbolt() + 360000), 0);
  mutex_exit(&lock_);
  waker.join();
}

TEST_F(Ksynch, TimedwaitWithPastDeadlineReturnsAtOnce)
{
  mutex_enter(&lock_);
  EXPECT_EQ(cv_timedwait(&cv_, &lock_, ddi_get_lbolt() - 10), -1);
  EXPECT_EQ(cv_timedwait(&cv_, &lock_, -1), -1);
  mutex_exit(&lock_);
}

// A signal wait on a thread that is not a user context is a plain wait: only a wakeup
// ends it, and the plain waits ignore a pending signal.
TEST_F(Ksynch, SigWaitsOutsideAUserContextIgnoreSignals)
{
  EXPECT_EQ(vkk::UserContext::current(), nullptr);
  mutex_enter(&lock_);
  std::thread waker([&] {
    mutex_enter(&lock_);
    cv_signal(&cv_);
    mutex_exit(&lock_);
  });
  EXPECT_EQ(cv_wait_sig(&cv_, &lock_), 1);
  mutex_exit(&lock_);
  waker.join();

  vkk::clock_set_timescale(1000);
  vkk::UserContext context;
  EXPECT_EQ(vkk::UserContext::current(), &context);
  context.post_signal();
  mutex_enter(&lock_);
  EXPECT_EQ(cv_timedwait(&cv_, &lock_, ddi_get_lbolt() + 50), -1);
  mutex_exit(&lock_);
}

TEST(Assert, FailurePrintsAWarningAndGoesOn)
{
  vkk::console_clear();
  int line = __LINE__ + 1;
  ASSERT(1 + 1 == 3);
  ASSERT(2 + 2 == 4);
  auto lines = vkk::console_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: assertion failed: 1 + 1 == 3, file: " + std::string(__FILE__) +
                          ", line: " + std::to_string(line));
}

}  // namespace
