/*
 * Callouts: timeout, untimeout and delay. One callout thread runs every callout in
 * deadline order (ties in arming order); a callout runs without any lock of the table,
 * so it may arm and cancel callouts itself. untimeout of the running callout waits until
 * it has returned, except from the callout itself.
 */
#include "vkk/callout.h"

#include <sys/ddi.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "vkk/clock.h"
#include "waiter.h"

namespace vkk {
namespace {

struct Callout {
  void (*fn)(void*);
  void* arg;
};

struct CalloutTable {
  std::mutex lock;                                         // guards everything below
  std::map<std::pair<int64_t, uintptr_t>, Callout> queue;  // by (deadline, id)
  std::unordered_map<uintptr_t, int64_t> deadline_of;      // id -> deadline
  uintptr_t last_id = 0;
  uintptr_t running = 0;             // id of the running callout, 0 none
  std::condition_variable finished;  // the running callout returned
  Waiter* thread_waiter = nullptr;   // the callout thread's, once started
  std::thread::id thread_id;

  void run_thread();
};

CalloutTable& the_table()
{
  static CalloutTable* table = [] {
    auto* t = new CalloutTable;  // serves until the process ends
    std::thread([t] { t->run_thread(); }).detach();
    return t;
  }();
  return *table;
}

void CalloutTable::run_thread()
{
  Waiter& self = this_waiter();
  std::unique_lock guard(lock);
  thread_waiter = &self;
  thread_id = std::this_thread::get_id();
  for (;;) {
    int64_t wake_at = Waiter::kForever;
    if (!queue.empty()) {
      auto first = queue.begin();
      if (first->first.first <= clock_ticks()) {
        uintptr_t id = first->first.second;
        Callout c = first->second;
        queue.erase(first);
        deadline_of.erase(id);
        running = id;
        guard.unlock();
        c.fn(c.arg);
        guard.lock();
        running = 0;
        finished.notify_all();
        continue;
      }
      wake_at = first->first.first;
    }
    guard.unlock();
    self.block(wake_at, false);
    guard.lock();
  }
}

}  // namespace

size_t callout_pending()
{
  CalloutTable& t = the_table();
  std::lock_guard guard(t.lock);
  return t.queue.size();
}

}  // namespace vkk

extern "C" {

timeout_id_t timeout(void (*fn)(void*), void* arg, clock_t ticks)
{
  vkk::CalloutTable& t = vkk::the_table();
  std::lock_guard guard(t.lock);
  int64_t deadline = vkk::clock_ticks() + (ticks > 0 ? ticks : 1);
  uintptr_t id = ++t.last_id;
  bool first = t.queue.empty() || deadline < t.queue.begin()->first.first;
  t.queue.emplace(std::make_pair(deadline, id), vkk::Callout{fn, arg});
  t.deadline_of.emplace(id, deadline);
  if (first && t.thread_waiter != nullptr)
    t.thread_waiter->wake();
  return reinterpret_cast<timeout_id_t>(id);
}

clock_t untimeout(timeout_id_t id)
{
  auto key = reinterpret_cast<uintptr_t>(id);
  vkk::CalloutTable& t = vkk::the_table();
  std::unique_lock guard(t.lock);
  auto it = t.deadline_of.find(key);
  if (it != t.deadline_of.end()) {
    int64_t left = it->second - vkk::clock_ticks();
    t.queue.erase(std::make_pair(it->second, key));
    t.deadline_of.erase(it);
    return left > 0 ? clock_t(left) : 0;
  }
  if (key != 0 && t.running == key && std::this_thread::get_id() != t.thread_id)
    t.finished.wait(guard, [&] { return t.running != key; });
  return -1;
}

void delay(clock_t ticks)
{
  if (ticks <= 0)
    return;
  vkk::Waiter& self = vkk::this_waiter();
  int64_t deadline = vkk::clock_ticks() + ticks;
  while (self.block(deadline, false) != vkk::WakeReason::Deadline) {
  }
}

}  // extern "C"
