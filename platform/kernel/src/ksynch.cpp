/*
 * Kernel mutexes and condition variables (see sys/ksynch.h).
 *
 * A kmutex_t holds a std::mutex and its owner's thread id. A kcondvar_t holds a queue of
 * sleeping threads' Waiters, woken in arrival order; a wait leaves the queue before it
 * takes the mutex again. A sleeper that was dequeued by cv_signal/cv_broadcast counts as
 * woken even when its signal or deadline came at the same time, so no wake-up is lost.
 */
#include <sys/cmn_err.h>
#include <sys/ksynch.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "vkk/clock.h"
#include "waiter.h"

namespace {

struct Mutex {
  std::mutex lock;
  std::atomic<std::thread::id> owner{};
};

struct CondVar {
  std::mutex queue_lock;  // guards the queue; taken before a Waiter's lock
  vkk::Waiter* head = nullptr;
  vkk::Waiter* tail = nullptr;

  void push_locked(vkk::Waiter* w)
  {
    w->next = nullptr;
    w->prev = tail;
    (tail != nullptr ? tail->next : head) = w;
    tail = w;
    w->queued = true;
  }

  void remove_locked(vkk::Waiter* w)
  {
    (w->prev != nullptr ? w->prev->next : head) = w->next;
    (w->next != nullptr ? w->next->prev : tail) = w->prev;
    w->queued = false;
  }

  /* Dequeues and wakes the first sleeper; false when none. */
  bool wake_one_locked()
  {
    vkk::Waiter* w = head;
    if (w == nullptr)
      return false;
    remove_locked(w);
    w->wake();
    return true;
  }
};

static_assert(sizeof(Mutex) <= sizeof(kmutex_t) && alignof(Mutex) <= alignof(kmutex_t));
static_assert(sizeof(CondVar) <= sizeof(kcondvar_t) && alignof(CondVar) <= alignof(kcondvar_t));

Mutex& mutex_of(kmutex_t* mp)
{
  return *std::launder(reinterpret_cast<Mutex*>(mp));
}

CondVar& condvar_of(kcondvar_t* cvp)
{
  return *std::launder(reinterpret_cast<CondVar*>(cvp));
}

/*
 * The common wait: queue the caller, release mp, sleep, leave the queue, take mp again.
 * Woken exactly when cv_signal or cv_broadcast dequeued the caller.
 */
vkk::WakeReason cv_block(kcondvar_t* cvp, kmutex_t* mp, int64_t deadline, bool interruptible)
{
  CondVar& cv = condvar_of(cvp);
  vkk::Waiter& w = vkk::this_waiter();
  {
    std::lock_guard guard(cv.queue_lock);
    {
      std::lock_guard wguard(w.lock);
      w.woken = false;
    }
    cv.push_locked(&w);
  }
  mutex_exit(mp);
  vkk::WakeReason reason;
  for (;;) {
    reason = w.block(deadline, interruptible);
    std::lock_guard guard(cv.queue_lock);
    if (!w.queued) {
      reason = vkk::WakeReason::Woken;
      break;
    }
    if (reason != vkk::WakeReason::Woken) {
      cv.remove_locked(&w);
      break;
    }
    // Still queued: the wake was meant for the thread's other role (the callout thread
    // is woken when its table changes). Sleep on.
  }
  mutex_enter(mp);
  return reason;
}

/* A deadline in the past (even a negative one) is reached at once. */
int64_t deadline_of(clock_t timeout)
{
  return timeout < 0 ? 0 : int64_t(timeout);
}

/* What a timed wait that was woken returns: the ticks left until its deadline, >= 1. */
clock_t ticks_left(clock_t timeout)
{
  int64_t left = int64_t(timeout) - vkk::clock_ticks();
  return left > 0 ? clock_t(left) : 1;
}

}  // namespace

extern "C" {

void mutex_init(kmutex_t* mp, const char*, kmutex_type_t, void*)
{
  new (mp) Mutex;
}

void mutex_destroy(kmutex_t* mp)
{
  Mutex& m = mutex_of(mp);
  if (m.owner.load() != std::thread::id())
    cmn_err(CE_PANIC, "mutex_destroy: mutex %p is held", static_cast<void*>(mp));
  m.~Mutex();
}

void mutex_enter(kmutex_t* mp)
{
  Mutex& m = mutex_of(mp);
  if (m.owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
    cmn_err(CE_PANIC, "mutex_enter: recursive entry of mutex %p", static_cast<void*>(mp));
  m.lock.lock();
  m.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void mutex_exit(kmutex_t* mp)
{
  Mutex& m = mutex_of(mp);
  if (m.owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    cmn_err(CE_PANIC, "mutex_exit: mutex %p not held by this thread", static_cast<void*>(mp));
  m.owner.store(std::thread::id(), std::memory_order_relaxed);
  m.lock.unlock();
}

int mutex_tryenter(kmutex_t* mp)
{
  Mutex& m = mutex_of(mp);
  if (m.owner.load(std::memory_order_relaxed) == std::this_thread::get_id() || !m.lock.try_lock())
    return 0;
  m.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return 1;
}

int mutex_owned(kmutex_t* mp)
{
  return mutex_of(mp).owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void cv_init(kcondvar_t* cvp, const char*, kcv_type_t, void*)
{
  new (cvp) CondVar;
}

void cv_destroy(kcondvar_t* cvp)
{
  CondVar& cv = condvar_of(cvp);
  {
    std::lock_guard guard(cv.queue_lock);
    if (cv.head != nullptr)
      cmn_err(CE_PANIC, "cv_destroy: condition variable %p has sleepers", static_cast<void*>(cvp));
  }
  cv.~CondVar();
}

void cv_signal(kcondvar_t* cvp)
{
  CondVar& cv = condvar_of(cvp);
  std::lock_guard guard(cv.queue_lock);
  cv.wake_one_locked();
}

void cv_broadcast(kcondvar_t* cvp)
{
  CondVar& cv = condvar_of(cvp);
  std::lock_guard guard(cv.queue_lock);
  while (cv.wake_one_locked()) {
  }
}

void cv_wait(kcondvar_t* cvp, kmutex_t* mp)
{
  cv_block(cvp, mp, vkk::Waiter::kForever, false);
}

int cv_wait_sig(kcondvar_t* cvp, kmutex_t* mp)
{
  return cv_block(cvp, mp, vkk::Waiter::kForever, true) == vkk::WakeReason::Signal ? 0 : 1;
}

clock_t cv_timedwait(kcondvar_t* cvp, kmutex_t* mp, clock_t timeout)
{
  if (cv_block(cvp, mp, deadline_of(timeout), false) == vkk::WakeReason::Deadline)
    return -1;
  return ticks_left(timeout);
}

clock_t cv_timedwait_sig(kcondvar_t* cvp, kmutex_t* mp, clock_t timeout)
{
  switch (cv_block(cvp, mp, deadline_of(timeout), true)) {
    case vkk::WakeReason::Signal:
      return 0;
    case vkk::WakeReason::Deadline:
      return -1;
    case vkk::WakeReason::Woken:
      break;
  }
  return ticks_left(timeout);
}

}  // extern "C"
