/*
 * The sleep primitive under every blocking call of the DDI side: each thread has one
 * Waiter; a sleeping thread blocks on its own Waiter until it is woken, its user-context
 * signal is posted, or the clock reaches its deadline. Condition variables queue Waiters;
 * the clock pokes timed sleepers when its speed changes or when the paced threads' limit
 * moves past their deadlines.
 *
 * Lock order: a condition variable's queue lock, then a Waiter's lock; the clock's
 * sleeper list, then a Waiter's lock. Nothing is taken while a Waiter's lock is held
 * except the clock's reading lock.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vkk {

class UserContext;

enum class WakeReason { Woken, Signal, Deadline };

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  bool woken = false;              // under lock; consumed by block()
  UserContext* context = nullptr;  // set while the thread holds a UserContext

  Waiter* next = nullptr;  // queue links, under the queue's lock
  Waiter* prev = nullptr;
  bool queued = false;

  static constexpr int64_t kForever = -1;

  /*
   * Sleeps until wake(), a posted signal (when interruptible and the thread is a user
   * context), or ticks >= deadline (kForever: none). A wake() that came before the call
   * ends it at once. Called without any lock of this Waiter.
   */
  WakeReason block(int64_t deadline, bool interruptible);

  /* Any thread: ends the current or the next block() with Woken. */
  void wake();

  /* Any thread: makes a blocked thread re-check its conditions. */
  void poke();
};

/* The calling thread's Waiter. */
Waiter& this_waiter();

}  // namespace vkk
