/*
 * The STREAMS scheduler: runs enabled queues' service procedures on a pool of threads,
 * one run at a time per queue, and calls bufcall callbacks.
 *
 * A service procedure may block (some wait on a condition variable), so the pool grows:
 * whenever an enabled queue finds no idle thread, another thread starts (up to a bound).
 * A blocked procedure therefore never holds up other queues.
 *
 * Bufcall callbacks run from a pool thread when a data block is freed, and at least every
 * few milliseconds while any is pending, since memory shortage here is mostly a test's
 * injected failure that no free relieves.
 *
 * Locking: one scheduler mutex guards the run list, the per-queue scheduling state
 * (strqueue's sq_enabled, sq_running; sq_procs_off is written under it) and the bufcall
 * list. It nests inside a stream's lock; no lock is held while a procedure or callback
 * runs.
 */
#include <sys/stream.h>
#include <sys/strsubr.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vkk::streams {

namespace {

constexpr size_t kMaxThreads = 256;
constexpr auto kBufcallRetry = std::chrono::milliseconds(5);

struct Bufcall {
  bufcall_id_t id;
  void (*fn)(void*);
  void* arg;
};

class Scheduler {
 public:
  /* Lives for the whole process: pool threads never stop. */
  static Scheduler& instance()
  {
    static Scheduler* s = new Scheduler;
    return *s;
  }

  void enable(queue_t* q)
  {
    std::lock_guard lock(mu_);
    strqueue* sq = q->q_sched;
    if (sq->sq_procs_off || sq->sq_enabled || q->q_qinfo->qi_srvp == nullptr)
      return;
    sq->sq_enabled = true;
    if (!sq->sq_running)
      push(q);
  }

  void procs(queue_t* q, bool on)
  {
    std::unique_lock lock(mu_);
    strqueue* sq = q->q_sched;
    sq->sq_procs_off = !on;
    if (on)
      return;
    if (sq->sq_enabled && !sq->sq_running)
      std::erase(run_, q);
    sq->sq_enabled = false;
    idle_cv_.wait(lock, [sq] { return !sq->sq_running; });
  }

  bufcall_id_t add_bufcall(void (*fn)(void*), void* arg)
  {
    std::lock_guard lock(mu_);
    bufcall_id_t id = ++last_bufcall_;
    bufcalls_.push_back({id, fn, arg});
    pending_bufcalls_.store(bufcalls_.size(), std::memory_order_relaxed);
    wake_one(1);
    return id;
  }

  void remove_bufcall(bufcall_id_t id)
  {
    std::unique_lock lock(mu_);
    std::erase_if(bufcalls_, [id](const Bufcall& b) { return b.id == id; });
    pending_bufcalls_.store(bufcalls_.size(), std::memory_order_relaxed);
    if (running_bufcall_thread_ == std::this_thread::get_id())
      return;
    idle_cv_.wait(lock, [this, id] { return running_bufcall_ != id; });
  }

  void memory_freed()
  {
    if (pending_bufcalls_.load(std::memory_order_relaxed) == 0)
      return;
    std::lock_guard lock(mu_);
    if (bufcalls_.empty())
      return;
    sweep_due_ = true;
    wake_one(1);
  }

 private:
  Scheduler() = default;

  /* mu_ held. Queues q to run and makes sure a thread will take it. */
  void push(queue_t* q)
  {
    run_.push_back(q);
    wake_one(run_.size());
  }

  /* mu_ held. Wakes an idle thread, first starting one unless `needed` are idle. */
  void wake_one(size_t needed)
  {
    if (idle_ < needed && threads_ < kMaxThreads) {
      threads_++;
      std::thread([this] { worker(); }).detach();
    }
    work_cv_.notify_one();
  }

  void worker()
  {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!run_.empty()) {
        run_queue(lock);
        continue;
      }
      if (sweep_due_ && !bufcalls_.empty()) {
        run_bufcalls(lock);
        continue;
      }
      idle_++;
      if (bufcalls_.empty())
        work_cv_.wait(lock);
      else if (work_cv_.wait_for(lock, kBufcallRetry) == std::cv_status::timeout)
        sweep_due_ = true;
      idle_--;
    }
  }

  /* mu_ held on entry and exit, released while the procedure runs. */
  void run_queue(std::unique_lock<std::mutex>& lock)
  {
    queue_t* q = run_.front();
    run_.pop_front();
    strqueue* sq = q->q_sched;
    sq->sq_enabled = false;
    sq->sq_running = true;
    lock.unlock();
    q->q_qinfo->qi_srvp(q);
    lock.lock();
    sq->sq_running = false;
    if (sq->sq_enabled && !sq->sq_procs_off)
      run_.push_back(q);
    idle_cv_.notify_all();
  }

  /* mu_ held on entry and exit. Calls every bufcall pending at the start once; those
   * the callbacks add wait for the next sweep. */
  void run_bufcalls(std::unique_lock<std::mutex>& lock)
  {
    sweep_due_ = false;
    bufcall_id_t last = bufcalls_.back().id;
    while (!bufcalls_.empty() && bufcalls_.front().id <= last) {
      Bufcall b = bufcalls_.front();
      bufcalls_.pop_front();
      pending_bufcalls_.store(bufcalls_.size(), std::memory_order_relaxed);
      running_bufcall_ = b.id;
      running_bufcall_thread_ = std::this_thread::get_id();
      lock.unlock();
      b.fn(b.arg);
      lock.lock();
      running_bufcall_ = 0;
      running_bufcall_thread_ = {};
      idle_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;  // a procedure or callback has returned
  std::deque<queue_t*> run_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  std::deque<Bufcall> bufcalls_;
  bufcall_id_t last_bufcall_ = 0;
  bufcall_id_t running_bufcall_ = 0;
  std::thread::id running_bufcall_thread_;
  bool sweep_due_ = false;
  std::atomic<size_t> pending_bufcalls_{0};  // bufcalls_.size(), read without mu_
};

}  // namespace

void sched_enable(queue_t* q)
{
  Scheduler::instance().enable(q);
}
void sched_procs(queue_t* q, bool on)
{
  Scheduler::instance().procs(q, on);
}
bool sched_procs_on(queue_t* q)
{
  return !q->q_sched->sq_procs_off;
}
void sched_memory_freed()
{
  Scheduler::instance().memory_freed();
}

}  // namespace vkk::streams

extern "C" {

bufcall_id_t bufcall(size_t, unsigned int, void (*fn)(void* arg), void* arg)
{
  return vkk::streams::Scheduler::instance().add_bufcall(fn, arg);
}

void unbufcall(bufcall_id_t id)
{
  vkk::streams::Scheduler::instance().remove_bufcall(id);
}

}  // extern "C"
