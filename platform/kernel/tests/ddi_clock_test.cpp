/*
 * The clock: tick conversions, the timescale factor and what waits see of it.
 */
#include <gtest/gtest.h>
#include <sys/ddi.h>
#include <sys/ksynch.h>
#include <sys/sunddi.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "vkk/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(Clock, ConvertsBetweenMicrosecondsAndTicks)
{
  struct Case {
    clock_t usec;
    clock_t ticks;
  };
  constexpr Case kCases[] = {
      {0, 0}, {1, 1}, {10000, 1}, {10001, 2}, {1000000, 100}, {40000000, 4000}, {-5, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(drv_usectohz(c.usec), c.ticks) << c.usec << " us";
  EXPECT_EQ(drv_hztousec(4000), 40000000);
  EXPECT_EQ(hz, 100);
}

TEST(Clock, DrvGetparmReadsTheSameClock)
{
  clock_t before = ddi_get_lbolt();
  clock_t lbolt_value = 0;
  ASSERT_EQ(drv_getparm(LBOLT, &lbolt_value), 0);
  EXPECT_GE(lbolt_value, before);
  EXPECT_LE(lbolt_value, ddi_get_lbolt());

  time_t now = 0;
  ASSERT_EQ(drv_getparm(TIME, &now), 0);
  EXPECT_LE(std::abs(now - time(nullptr)), 2);
  EXPECT_EQ(drv_getparm(12345, &now), -1);
}

TEST(Clock, FactorChangesNeverMoveTicksBack)
{
  ASSERT_TRUE(vkk::clock_set_timescale(100000));
  int64_t fast = vkk::clock_ticks();
  ASSERT_TRUE(vkk::clock_set_timescale(0.001));
  int64_t slow = vkk::clock_ticks();
  EXPECT_GE(slow, fast);
  ASSERT_TRUE(vkk::clock_set_timescale(1));
  EXPECT_GE(vkk::clock_ticks(), slow);

  EXPECT_FALSE(vkk::clock_set_timescale(0));
  EXPECT_FALSE(vkk::clock_set_timescale(-2));
  EXPECT_EQ(vkk::clock_timescale(), 1);
}

class ClockWait : public ::testing::Test {
 protected:
  void SetUp() override
  {
    mutex_init(&lock_, "clock test", MUTEX_DRIVER, nullptr);
    cv_init(&cv_, "clock test", CV_DRIVER, nullptr);
  }
  void TearDown() override
  {
    cv_destroy(&cv_);
    mutex_destroy(&lock_);
    vkk::clock_set_timescale(1);
  }
  kmutex_t lock_;
  kcondvar_t cv_;
};

// A 40-second timed wait at a high factor ends in far less real time, and the waiter
// still sees its 4000 ticks pass.
TEST_F(ClockWait, FactorShortensAFortySecondWait)
{
  ASSERT_TRUE(vkk::clock_set_timescale(10000));
  auto real_start = std::chrono::steady_clock::now();
  mutex_enter(&lock_);
  clock_t start = ddi_get_lbolt();
  clock_t rc = cv_timedwait(&cv_, &lock_, start + 4000);
  clock_t end = ddi_get_lbolt();
  mutex_exit(&lock_);
  EXPECT_EQ(rc, -1);
  EXPECT_GE(end - start, 4000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 10s);
}

// A factor raised while a thread sleeps towards a distant deadline takes effect for it.
TEST_F(ClockWait, FactorRaisedDuringAWaitEndsItSooner)
{
  mutex_enter(&lock_);
  clock_t deadline = ddi_get_lbolt() + 4000;
  std::thread speeder([this] {
    mutex_enter(&lock_);  // free only once the waiter sleeps
    mutex_exit(&lock_);
    vkk::clock_set_timescale(10000);
  });
  auto real_start = std::chrono::steady_clock::now();
  clock_t rc = cv_timedwait(&cv_, &lock_, deadline);
  EXPECT_GE(ddi_get_lbolt(), deadline);
  mutex_exit(&lock_);
  speeder.join();
  EXPECT_EQ(rc, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 10s);
}

TEST_F(ClockWait, DelayWaitsItsTicks)
{
  ASSERT_TRUE(vkk::clock_set_timescale(1000));
  clock_t start = ddi_get_lbolt();
  delay(drv_usectohz(2000000));
  EXPECT_GE(ddi_get_lbolt() - start, 200);
}

/* A paced thread that lags holds the clock at its lead, and with it a sleeper whose
 * deadline lies beyond; the sleeper's wait ends once the pace moves on, or ends. */
TEST_F(ClockWait, APaceThatLagsHoldsTheClockAndItsSleepers)
{
  ASSERT_TRUE(vkk::clock_set_timescale(1000));
  for (bool pace_ends : {false, true}) {
    SCOPED_TRACE(pace_ends);
    auto pace = std::make_unique<vkk::ClockPace>();
    double start = pace->keep_up();
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
      delay(drv_usectohz(1000000));
      slept = true;
    });
    // Real time for ten clock seconds at this factor.
    std::this_thread::sleep_for(10ms);
    // The held reading is the look plus the lead, which the subtraction gives back to
    // within rounding.
    EXPECT_LE(vkk::clock_seconds() - start, vkk::kClockLead + 1e-9);
    EXPECT_FALSE(slept.load());

    auto end = std::chrono::steady_clock::now() + 20s;
    if (pace_ends)
      pace.reset();
    while (!slept.load() && std::chrono::steady_clock::now() < end) {
      if (pace != nullptr)
        pace->keep_up();
      std::this_thread::yield();
    }
    EXPECT_TRUE(slept.load());
    sleeper.join();
    EXPECT_GE(vkk::clock_seconds() - start, 1);
  }
}

}  // namespace
