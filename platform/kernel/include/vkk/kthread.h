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

 private:
  Waiter* waiter_;
  std::atomic<bool> pending_{false};
};

}  // namespace vkk
