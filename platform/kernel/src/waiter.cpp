/*
 * The per-thread sleep primitive (see waiter.h).
 */
#include "waiter.h"

#include "clock_internal.h"
#include "vkk/clock.h"
#include "vkk/kthread.h"

namespace vkk {

// Blocks a thread on its own thread-local Waiter until a wake, a signal or a deadline ends the
// sleep, with the conditions tested again after each wakeup.
Waiter& this_waiter()
{
  thread_local Waiter waiter;
  return waiter;
}

WakeReason Waiter::block(int64_t deadline, bool interruptible)
{
  const bool timed = deadline != kForever;
  if (context != nullptr)
    context->notice_sleep();
  // Registered before the lock is taken, because the clock's sleeper list comes first in the lock
  // order.
  if (timed)
    clock_add_sleeper(this, deadline);
  WakeReason reason;
  {
    std::unique_lock guard(lock);
    for (;;) {
      if (woken) {
        reason = WakeReason::Woken;
        break;
      }
      if (interruptible && context != nullptr && context->signal_pending()) {
        reason = WakeReason::Signal;
        break;
      }
      if (!timed) {
        cv.wait(guard);
        continue;
      }
      if (clock_ticks() >= deadline) {
        reason = WakeReason::Deadline;
        break;
      }
      cv.wait_until(guard, clock_real_time_of(deadline));
    }
    // Cleared on every exit, so several wakes before this point end just one block.
    woken = false;
  }
  if (timed)
    clock_remove_sleeper(this, deadline);
  return reason;
}

void Waiter::wake()
{
  std::lock_guard guard(lock);
  woken = true;
  cv.notify_one();
}

void Waiter::poke()
{
  std::lock_guard guard(lock);
  cv.notify_one();
}

}  // namespace vkk
