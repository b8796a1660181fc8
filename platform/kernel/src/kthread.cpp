/*
 * User-context threads and their pending-signal flag (see vkk/kthread.h).
 */
#include "vkk/kthread.h"

#include <sys/cmn_err.h>

#include "waiter.h"

namespace vkk {

UserContext::UserContext() : waiter_(&this_waiter())
{
  if (waiter_->context != nullptr)
    cmn_err(CE_PANIC, "UserContext: thread already has a user context");
  waiter_->context = this;
}

UserContext::~UserContext()
{
  waiter_->context = nullptr;
}

UserContext* UserContext::current()
{
  return this_waiter().context;
}

void UserContext::post_signal()
{
  /* Under the Waiter's lock, where a sleeper reads the flag: it cannot see the signal, end its
   * wait and its thread (with the Waiter) before the poke is done. */
  std::lock_guard guard(waiter_->lock);
  pending_.store(true);
  waiter_->cv.notify_one();
}

void UserContext::clear_signal()
{
  pending_.store(false);
}

bool UserContext::signal_pending() const
{
  return pending_.load();
}

}  // namespace vkk
