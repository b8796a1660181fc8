/*
 * User-context threads and their signals.
 *
 * A thread that serves a user's call (open, close, ioctl...) holds a UserContext for the
 * duration; a signal posted to it ends its current or next interruptible kernel wait
 * (cv_wait_sig, cv_timedwait_sig) as a signal would. The signal stays pending until
 * cleared: every later interruptible wait returns at once too.
 */
#pragma once

#include <atomic>
#include <functional>

namespace vkk {

struct Waiter;

class UserContext {
 public:
  /* Marks the calling thread as a user-context thread (one UserContext per thread). */
  UserContext();
  ~UserContext();
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;

  /* The calling thread's context, nullptr when it has none. */
  static UserContext* current();

  /* Any thread: makes the signal pending and wakes the thread from an interruptible wait. */
  void post_signal();
  void clear_signal();
  bool signal_pending() const;

  /* Runs `notice` on this thread each time it is about to sleep in a kernel wait, before
   * it waits (no lock of the wait held); the thread's owner watches for signals from
   * then on. Set by the owning thread before its first call. */
  void set_sleep_notice(std::function<void()> notice) { sleep_notice_ = std::move(notice); }
  void notice_sleep() const
  {
    if (sleep_notice_)
      sleep_notice_();
  }

 private:
  Waiter* waiter_;
  std::atomic<bool> pending_{false};
  std::function<void()> sleep_notice_;
};

}  // namespace vkk
