/*
 * Internals of the STREAMS framework shared by its parts (messages, queues, scheduler,
 * stream head); not for drivers.
 *
 * A stream is one allocation holding the stream head's queue pair above the driver's pair.
 * One mutex per stream (sd_lock) guards every queue's list, counts and flags of the stream
 * and the stream head's state. The scheduler's own lock nests inside sd_lock, never the
 * other way round; no framework lock is held while a driver procedure runs.
 */
#ifndef VKK_SYS_STRSUBR_H
#define VKK_SYS_STRSUBR_H

#include <sys/ksynch.h>
#include <sys/stream.h>

#include <atomic>

struct stdata;

/* The framework's per-queue state (queue_t's q_sched). */
struct strqueue {
  struct stdata* sq_stream;
  queue_t* sq_prev; /* the queue whose q_next is this one; NULL at the start */
  bool sq_read;     /* the read queue of its pair; fixed at creation */
  /* scheduler state, written under the scheduler's lock */
  bool sq_enabled;                /* waiting in the run list, or to run again after this run */
  bool sq_running;                /* the service procedure is running */
  std::atomic<bool> sq_procs_off; /* put and service procedures disabled; read by put
                                     without the lock */
};

namespace vkk::streams {

/* Holds a kernel mutex for a scope. */
class MutexHold {
 public:
  explicit MutexHold(kmutex_t* m) : m_(m) { mutex_enter(m_); }
  ~MutexHold() { mutex_exit(m_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  kmutex_t* m_;
};

/* The lock of the stream q belongs to. */
kmutex_t* queue_lock(queue_t* q);

/* Initialises a queue of a stream from its qinit (packet sizes, water marks). */
void queue_init(queue_t* q, struct strqueue* sq, struct stdata* sd, struct qinit* qi, bool read);

/* Queue operations with the stream's lock held by the caller. */
int putq_locked(queue_t* q, mblk_t* mp);
mblk_t* getq_locked(queue_t* q);
int putbq_locked(queue_t* q, mblk_t* mp);
void flushq_locked(queue_t* q, int flag);
int canputnext_locked(queue_t* q);
/* Sets QFULL from q_count and the water marks and back-enables a waiting writer once the
 * count is at or below q_lowat (after a dequeue or new water marks). */
void water_check_locked(queue_t* q);

/* Bytes a message adds to q_count: every block of it. */
size_t msg_size(mblk_t* mp);

/* Scheduler: runs q's service procedure soon (unless procedures are off). Any context;
 * may be called with the stream's lock held. */
void sched_enable(queue_t* q);
/* Turns q's procedures on or off; off waits for a running service procedure to end and
 * drops a pending run. Called without the stream's lock. */
void sched_procs(queue_t* q, bool on);
/* True when q's procedures are on. */
bool sched_procs_on(queue_t* q);
/* A data block was freed: pending bufcalls may now succeed. */
void sched_memory_freed();

}  // namespace vkk::streams

#endif
