/*
 * STREAMS queues: the message list of a queue in priority order (high-priority messages
 * ahead of ordinary ones), its byte count against the water marks, flow control with
 * back-enabling, and passing messages along a stream (put, putnext, qreply).
 *
 * Called by drivers and the stream head from any context. The list, q_count and q_flag of
 * every queue are guarded by the lock of its stream, taken here; the *_locked forms are
 * for framework code that holds it already.
 *
 * Flow control: a queue is full (QFULL) once q_count reaches q_hiwat. A writer that finds
 * it full (canput) leaves QWANTW; when the count then drops to q_lowat or below, the
 * nearest queue behind it with a service procedure is enabled, so that the writer runs
 * again. High-priority messages are queued whatever the count.
 */
#include <sys/stream.h>
#include <sys/strsubr.h>

#include <cerrno>

namespace vkk::streams {

namespace {

bool high_priority(mblk_t* mp)
{
  return DB_TYPE(mp) >= QPCTL;
}

void link_before(queue_t* q, mblk_t* emp, mblk_t* mp)
{
  mp->b_next = emp;
  mp->b_prev = emp != nullptr ? emp->b_prev : q->q_last;
  if (mp->b_prev != nullptr)
    mp->b_prev->b_next = mp;
  else
    q->q_first = mp;
  if (emp != nullptr)
    emp->b_prev = mp;
  else
    q->q_last = mp;
  q->q_count += msg_size(mp);
  if (q->q_count >= q->q_hiwat)
    q->q_flag |= QFULL;
}

/* The first ordinary message, or NULL: where a high-priority message goes in. */
mblk_t* first_ordinary(queue_t* q)
{
  mblk_t* bp = q->q_first;
  while (bp != nullptr && high_priority(bp))
    bp = bp->b_next;
  return bp;
}

/* Enables the nearest queue behind q that has a service procedure. */
void backenable(queue_t* q)
{
  for (queue_t* bq = q->q_sched->sq_prev; bq != nullptr; bq = bq->q_sched->sq_prev) {
    if (bq->q_qinfo->qi_srvp != nullptr) {
      sched_enable(bq);
      return;
    }
  }
}

void unlink_msg(queue_t* q, mblk_t* mp)
{
  if (mp->b_prev != nullptr)
    mp->b_prev->b_next = mp->b_next;
  else
    q->q_first = mp->b_next;
  if (mp->b_next != nullptr)
    mp->b_next->b_prev = mp->b_prev;
  else
    q->q_last = mp->b_prev;
  mp->b_next = mp->b_prev = nullptr;
  q->q_count -= msg_size(mp);
  water_check_locked(q);
}

/* The queue after q (in its direction) that a canputnext must look at. */
queue_t* flow_target(queue_t* q)
{
  queue_t* nq = q->q_next;
  while (nq->q_qinfo->qi_srvp == nullptr && nq->q_next != nullptr)
    nq = nq->q_next;
  return nq;
}

bool flushable(mblk_t* mp, int flag)
{
  if (flag == FLUSHALL)
    return true;
  switch (DB_TYPE(mp)) {
    case M_DATA:
    case M_PROTO:
    case M_PCPROTO:
    case M_DELAY:
      return true;
    default:
      return false;
  }
}

}  // namespace

void queue_init(queue_t* q, strqueue* sq, stdata* sd, qinit* qi, bool read)
{
  *q = queue_t{};
  q->q_qinfo = qi;
  q->q_sched = sq;
  sq->sq_stream = sd;
  sq->sq_prev = nullptr;
  sq->sq_read = read;
  sq->sq_enabled = false;
  sq->sq_running = false;
  sq->sq_procs_off = true;
  const module_info* mi = qi->qi_minfo;
  q->q_minpsz = mi->mi_minpsz;
  q->q_maxpsz = mi->mi_maxpsz;
  q->q_hiwat = mi->mi_hiwat;
  q->q_lowat = mi->mi_lowat;
  q->q_flag = QWANTR | (read ? QREADR : 0);
}

int putq_locked(queue_t* q, mblk_t* mp)
{
  if (mp == nullptr)
    return 0;
  bool pri = high_priority(mp);
  link_before(q, pri ? first_ordinary(q) : nullptr, mp);
  if (pri || ((q->q_flag & (QWANTR | QNOENB)) == QWANTR)) {
    q->q_flag &= ~QWANTR;
    sched_enable(q);
  }
  return 1;
}

mblk_t* getq_locked(queue_t* q)
{
  mblk_t* mp = q->q_first;
  if (mp == nullptr) {
    q->q_flag |= QWANTR;
    water_check_locked(q);
    return nullptr;
  }
  q->q_flag &= ~QWANTR;
  unlink_msg(q, mp);
  return mp;
}

int putbq_locked(queue_t* q, mblk_t* mp)
{
  if (mp == nullptr)
    return 0;
  link_before(q, high_priority(mp) ? q->q_first : first_ordinary(q), mp);
  return 1;
}

void flushq_locked(queue_t* q, int flag)
{
  for (mblk_t* mp = q->q_first; mp != nullptr;) {
    mblk_t* next = mp->b_next;
    if (flushable(mp, flag)) {
      unlink_msg(q, mp);
      freemsg(mp);
    }
    mp = next;
  }
}

void water_check_locked(queue_t* q)
{
  if (q->q_count >= q->q_hiwat)
    q->q_flag |= QFULL;
  else
    q->q_flag &= ~QFULL;
  if ((q->q_flag & QWANTW) != 0 && q->q_count <= q->q_lowat) {
    q->q_flag &= ~QWANTW;
    backenable(q);
  }
}

int canputnext_locked(queue_t* q)
{
  queue_t* nq = flow_target(q);
  if ((nq->q_flag & QFULL) == 0)
    return 1;
  nq->q_flag |= QWANTW;
  return 0;
}

}  // namespace vkk::streams

using namespace vkk::streams;

extern "C" {

queue_t* RD(queue_t* q)
{
  return q->q_sched->sq_read ? q : q - 1;
}
queue_t* WR(queue_t* q)
{
  return q->q_sched->sq_read ? q + 1 : q;
}
queue_t* OTHERQ(queue_t* q)
{
  return q->q_sched->sq_read ? q + 1 : q - 1;
}

int putq(queue_t* q, mblk_t* mp)
{
  MutexHold lock(queue_lock(q));
  return putq_locked(q, mp);
}

mblk_t* getq(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  return getq_locked(q);
}

int putbq(queue_t* q, mblk_t* mp)
{
  MutexHold lock(queue_lock(q));
  return putbq_locked(q, mp);
}

int insq(queue_t* q, mblk_t* emp, mblk_t* mp)
{
  MutexHold lock(queue_lock(q));
  bool pri = high_priority(mp);
  mblk_t* before = emp != nullptr ? emp->b_prev : q->q_last;
  if ((!pri && emp != nullptr && high_priority(emp)) ||
      (pri && before != nullptr && !high_priority(before)))
    return 0;
  link_before(q, emp, mp);
  return 1;
}

void rmvq(queue_t* q, mblk_t* mp)
{
  MutexHold lock(queue_lock(q));
  unlink_msg(q, mp);
}

void flushq(queue_t* q, int flag)
{
  MutexHold lock(queue_lock(q));
  flushq_locked(q, flag);
}

int qsize(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  int n = 0;
  for (mblk_t* mp = q->q_first; mp != nullptr; mp = mp->b_next)
    n++;
  return n;
}

int strqget(queue_t* q, qfields_t what, unsigned char pri, void* valp)
{
  if (pri != 0)
    return EINVAL;
  MutexHold lock(queue_lock(q));
  switch (what) {
    case QHIWAT:
      *static_cast<size_t*>(valp) = q->q_hiwat;
      return 0;
    case QLOWAT:
      *static_cast<size_t*>(valp) = q->q_lowat;
      return 0;
    case QMAXPSZ:
      *static_cast<ssize_t*>(valp) = q->q_maxpsz;
      return 0;
    case QMINPSZ:
      *static_cast<ssize_t*>(valp) = q->q_minpsz;
      return 0;
    case QCOUNT:
      *static_cast<size_t*>(valp) = q->q_count;
      return 0;
    case QFLAG:
      *static_cast<unsigned int*>(valp) = q->q_flag;
      return 0;
  }
  return EINVAL;
}

int strqset(queue_t* q, qfields_t what, unsigned char pri, intptr_t val)
{
  if (pri != 0)
    return EINVAL;
  MutexHold lock(queue_lock(q));
  switch (what) {
    case QHIWAT:
      q->q_hiwat = size_t(val);
      water_check_locked(q);
      return 0;
    case QLOWAT:
      q->q_lowat = size_t(val);
      water_check_locked(q);
      return 0;
    case QMAXPSZ:
      q->q_maxpsz = ssize_t(val);
      return 0;
    case QMINPSZ:
      q->q_minpsz = ssize_t(val);
      return 0;
    case QCOUNT:
    case QFLAG:
      return EPERM;
  }
  return EINVAL;
}

void qenable(queue_t* q)
{
  sched_enable(q);
}

void noenable(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  q->q_flag |= QNOENB;
}

void enableok(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  q->q_flag &= ~QNOENB;
}

int canput(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  if ((q->q_flag & QFULL) == 0)
    return 1;
  q->q_flag |= QWANTW;
  return 0;
}

int canputnext(queue_t* q)
{
  MutexHold lock(queue_lock(q));
  return canputnext_locked(q);
}

int bcanputnext(queue_t* q, unsigned char)
{
  return canputnext(q);
}

void put(queue_t* q, mblk_t* mp)
{
  if (!sched_procs_on(q)) {
    freemsg(mp);
    return;
  }
  q->q_qinfo->qi_putp(q, mp);
}

void putnext(queue_t* q, mblk_t* mp)
{
  put(q->q_next, mp);
}

void qreply(queue_t* q, mblk_t* mp)
{
  putnext(OTHERQ(q), mp);
}

void qprocson(queue_t* q)
{
  sched_procs(RD(q), true);
  sched_procs(WR(q), true);
}

void qprocsoff(queue_t* q)
{
  sched_procs(RD(q), false);
  sched_procs(WR(q), false);
}

}  // extern "C"
