/*
 * The stream head: open and close of streams, the messages a driver sends up (its read
 * put procedure), and the data calls of <vkk/streamhead.h>: putmsg, getmsg, read, write,
 * flush and poll. The ioctls are in stream_head_ioctl.cpp.
 *
 * User calls run in user-context threads; the read put procedure runs in whatever thread
 * the driver sends from; the write service procedure (which wakes writers once flow
 * control is relieved) on the scheduler. A stream is found by its device number in the
 * table of open streams, whose lock is never held across a driver's open or close.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/conf.h>
#include <sys/strsubr_head.h>
#include <sys/sunddi.h>
#include <vkk/devtree.h>
#include <vkk/streamhead.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace vkk {

using namespace streams;

namespace {

int strrput(queue_t* q, mblk_t* mp);
int strwsrv(queue_t* q);

/* The stream head's read queue holds at most STRHIGH bytes before the driver is flow
 * controlled, and lets it go on at STRLOW. */
constexpr size_t kStrHigh = 5120;
constexpr size_t kStrLow = 1024;

/* How long the last close waits for the driver's write queue to move. */
constexpr clock_t kCloseTimeUsec = 15 * 1000000;

module_info head_minfo = {0, "strhead", 0, INFPSZ, kStrHigh, kStrLow};
qinit head_rinit = {strrput, nullptr, nullptr, nullptr, nullptr, &head_minfo, nullptr};
qinit head_winit = {nullptr, strwsrv, nullptr, nullptr, nullptr, &head_minfo, nullptr};

/* The open streams by device number. */
std::mutex table_lock;
std::map<dev_t, stdata*>& table()
{
  static auto* t = new std::map<dev_t, stdata*>;
  return *t;
}

stdata* stream_of(queue_t* q)
{
  return q->q_sched->sq_stream;
}

/* A streamtab the stream head can build a stream from: module information on both sides,
 * a put procedure on the write side, open and close on the read side. A driver's read side
 * needs no put procedure: nothing is put to the lowest read queue from below, and what the
 * driver sends up (putnext, qreply, or putq and its service procedure) goes to the head. */
bool usable(const streamtab* tab)
{
  const qinit* r = tab->st_rdinit;
  const qinit* w = tab->st_wrinit;
  return r != nullptr && w != nullptr && w->qi_putp != nullptr && r->qi_minfo != nullptr &&
         w->qi_minfo != nullptr && r->qi_qopen != nullptr && r->qi_qclose != nullptr;
}

stdata* new_stream(dev_t dev, streamtab* tab)
{
  auto* sd = new stdata{};
  mutex_init(&sd->sd_lock, "stream head", MUTEX_DRIVER, nullptr);
  cv_init(&sd->sd_read_cv, "stream read", CV_DRIVER, nullptr);
  cv_init(&sd->sd_write_cv, "stream write", CV_DRIVER, nullptr);
  cv_init(&sd->sd_ioctl_cv, "stream ioctl", CV_DRIVER, nullptr);
  cv_init(&sd->sd_state_cv, "stream state", CV_DRIVER, nullptr);
  sd->sd_dev = dev;
  sd->sd_refs = 1;
  sd->sd_opclose = true;
  queue_t* q = sd->sd_q;
  queue_init(&q[SD_HEAD_RQ], &sd->sd_sq[SD_HEAD_RQ], sd, &head_rinit, true);
  queue_init(&q[SD_HEAD_WQ], &sd->sd_sq[SD_HEAD_WQ], sd, &head_winit, false);
  queue_init(&q[SD_DRV_RQ], &sd->sd_sq[SD_DRV_RQ], sd, tab->st_rdinit, true);
  queue_init(&q[SD_DRV_WQ], &sd->sd_sq[SD_DRV_WQ], sd, tab->st_wrinit, false);
  q[SD_HEAD_WQ].q_next = &q[SD_DRV_WQ];
  q[SD_DRV_RQ].q_next = &q[SD_HEAD_RQ];
  sd->sd_sq[SD_DRV_WQ].sq_prev = &q[SD_HEAD_WQ];
  sd->sd_sq[SD_HEAD_RQ].sq_prev = &q[SD_DRV_RQ];
  qprocson(&q[SD_HEAD_RQ]);
  return sd;
}

/* Drops a reference (table_lock held); frees a dead stream at the last. */
void unref_locked(stdata* sd)
{
  if (--sd->sd_refs > 0 || !sd->sd_dead)
    return;
  for (queue_t& q : sd->sd_q)
    flushq(&q, FLUSHALL);
  freemsg(sd->sd_ioc_answer);
  cv_destroy(&sd->sd_read_cv);
  cv_destroy(&sd->sd_write_cv);
  cv_destroy(&sd->sd_ioctl_cv);
  cv_destroy(&sd->sd_state_cv);
  mutex_destroy(&sd->sd_lock);
  delete sd;
}

void unref(stdata* sd)
{
  std::lock_guard lock(table_lock);
  unref_locked(sd);
}

/* Takes the stream out of the table for good (its last close, or a failed first open). */
void retire(stdata* sd)
{
  std::lock_guard lock(table_lock);
  auto it = table().find(sd->sd_dev);
  if (it != table().end() && it->second == sd)
    table().erase(it);
  sd->sd_dead = true;
}

/* Ends the stream's open or close phase (sd_lock not held). */
void opclose_done(stdata* sd)
{
  MutexHold hold(&sd->sd_lock);
  sd->sd_opclose = false;
  cv_broadcast(&sd->sd_state_cv);
}

void shut_down(stdata* sd)
{
  qprocsoff(&sd->sd_q[SD_DRV_RQ]);
  qprocsoff(&sd->sd_q[SD_HEAD_RQ]);
  retire(sd);
}

StreamFile* new_file(stdata* sd, int oflag)
{
  auto* sf = new StreamFile{sd, oflag, {}, 0};
  MutexHold hold(&sd->sd_lock);
  sd->sd_opens++;
  sd->sd_files.push_back(sf);
  return sf;
}

/* Waits until the open or close of another stream ends (sd_lock not held; the caller
 * holds a reference). 0 once one ended, EEXIST when the stream is open and neither
 * runs, EINTR on a signal. */
int wait_opclose_end(stdata* other)
{
  {
    MutexHold hold(&other->sd_lock);
    if (other->sd_opclose) {
      int rc = 0;
      while (other->sd_opclose && rc == 0)
        rc = head_wait(other, &other->sd_state_cv, -1);
      return rc;
    }
  }
  // Its last close may have ended between the look-up and now.
  std::lock_guard lock(table_lock);
  return other->sd_dead ? 0 : EEXIST;
}

/*
 * Enters a stream in its open phase in the table under `dev`, the device its driver
 * gave it, leaving the device it was opened as. A driver frees a minor in its close,
 * before the stream leaves the table: a stream of `dev` still in its close (or open)
 * phase is waited for, and the entry tried again. 0; EEXIST when `dev` is open; EINTR.
 */
int enter_stream(stdata* sd, dev_t dev)
{
  for (;;) {
    stdata* other;
    {
      std::lock_guard lock(table_lock);
      auto [it, added] = table().try_emplace(dev, sd);
      if (added || it->second == sd) {
        auto old = table().find(sd->sd_dev);
        if (sd->sd_dev != dev && old != table().end() && old->second == sd)
          table().erase(old);
        sd->sd_dev = dev;
        return 0;
      }
      other = it->second;
      other->sd_refs++;
    }
    int rc = wait_opclose_end(other);
    unref(other);
    if (rc != 0)
      return rc;
  }
}

/* Runs the driver's open on a stream in its open phase. 0 or the driver's error; on
 * success the stream is in the table under *devp. */
int driver_open(stdata* sd, dev_t* devp, int oflag, int sflag)
{
  queue_t* rq = &sd->sd_q[SD_DRV_RQ];
  dev_t asked = *devp;
  int rc = rq->q_qinfo->qi_qopen(rq, devp, oflag, sflag, nullptr);
  if (rc != 0)
    return rc;
  qprocson(rq);
  if (sflag != CLONEOPEN && *devp == asked)
    return 0;

  rc = enter_stream(sd, *devp);
  if (rc == 0)
    return 0;
  if (rc == EEXIST) {
    cmn_err(CE_WARN, "stream head: open of %s gave device 0x%lx, which is open already",
            rq->q_qinfo->qi_minfo->mi_idname, static_cast<unsigned long>(*devp));
    rc = ENXIO;
  }
  rq->q_qinfo->qi_qclose(rq, oflag, nullptr);
  return rc;
}

/* Opens an open stream again. EAGAIN when it died or moved to another device meanwhile
 * (the caller starts over). */
int reopen(stdata* sd, dev_t dev, int oflag, StreamFile** out, dev_t* newdev)
{
  int rc = 0;
  {
    MutexHold hold(&sd->sd_lock);
    while (sd->sd_opclose && rc == 0)
      rc = head_wait(sd, &sd->sd_state_cv, -1);
    // Its last close ran meanwhile, or its open moved it to the device its driver chose.
    if (rc == 0 && (sd->sd_opens == 0 || sd->sd_dev != dev))
      rc = EAGAIN;
    if (rc == 0)
      sd->sd_opclose = true;
  }
  if (rc == 0) {
    dev_t d = dev;
    queue_t* rq = &sd->sd_q[SD_DRV_RQ];
    rc = rq->q_qinfo->qi_qopen(rq, &d, oflag, 0, nullptr);
    opclose_done(sd);
  }
  if (rc != 0) {
    unref(sd);
    return rc;
  }
  *out = new_file(sd, oflag);
  *newdev = sd->sd_dev;
  return 0;
}

}  // namespace

namespace streams {

kmutex_t* queue_lock(queue_t* q)
{
  return &stream_of(q)->sd_lock;
}

bool nonblocking(const StreamFile* sf)
{
  return (sf->oflag & (O_NONBLOCK | O_NDELAY)) != 0;
}

int head_wait(stdata* sd, kcondvar_t* cv, clock_t deadline)
{
  if (deadline < 0)
    return cv_wait_sig(cv, &sd->sd_lock) == 0 ? EINTR : 0;
  clock_t rc = cv_timedwait_sig(cv, &sd->sd_lock, deadline);
  return rc == 0 ? EINTR : rc < 0 ? ETIME : 0;
}

void notify_files(stdata* sd)
{
  std::vector<std::pair<StreamFile*, std::function<void()>>> calls;
  {
    MutexHold hold(&sd->sd_lock);
    for (StreamFile* sf : sd->sd_files) {
      if (!sf->notify)
        continue;
      sf->notify_running++;
      calls.emplace_back(sf, sf->notify);
    }
  }
  if (calls.empty())
    return;
  for (auto& [sf, fn] : calls)
    fn();
  MutexHold hold(&sd->sd_lock);
  for (auto& [sf, fn] : calls)
    sf->notify_running--;
  cv_broadcast(&sd->sd_state_cv);
}

}  // namespace streams

int sh_open(dev_t dev, int oflag, int sflag, StreamFile** out, dev_t* newdev)
{
  std::optional<DriverRef> drv = driver_by_major(getmajor(dev));
  if (!drv || drv->ops == nullptr || drv->ops->devo_cb_ops == nullptr ||
      drv->ops->devo_cb_ops->cb_str == nullptr)
    return ENXIO;
  streamtab* tab = drv->ops->devo_cb_ops->cb_str;
  if (!usable(tab)) {
    cmn_err(CE_WARN, "stream head: driver %s has an incomplete streamtab", drv->name.c_str());
    return ENXIO;
  }

  for (;;) {
    stdata* sd;
    bool created = false;
    {
      std::lock_guard lock(table_lock);
      auto it = sflag == CLONEOPEN ? table().end() : table().find(dev);
      if (it != table().end()) {
        sd = it->second;
        sd->sd_refs++;
      } else {
        sd = new_stream(dev, tab);
        created = true;
        if (sflag != CLONEOPEN)
          table().emplace(dev, sd);
      }
    }
    if (!created) {
      int rc = reopen(sd, dev, oflag, out, newdev);
      if (rc == EAGAIN)
        continue;
      return rc;
    }
    /* A new stream, in its open phase. */
    dev_t d = dev;
    int rc = driver_open(sd, &d, oflag, sflag);
    if (rc != 0) {
      shut_down(sd);
      opclose_done(sd);
      unref(sd);
      return rc;
    }
    *out = new_file(sd, oflag);
    opclose_done(sd);
    *newdev = d;
    return 0;
  }
}

namespace {

/*
 * The last close of a file opened without O_NONBLOCK or O_NDELAY lets the output written
 * before it leave the driver's write queue first, as close(2) does: it waits while the
 * queue holds messages and its byte count goes down within each closetime; a signal, a
 * hang-up or a write error ends the wait. sd_lock not held; the caller owns the close.
 */
void drain_before_close(stdata* sd, const StreamFile* sf)
{
  if (nonblocking(sf))
    return;
  queue_t* dwq = &sd->sd_q[SD_DRV_WQ];
  MutexHold hold(&sd->sd_lock);
  size_t left = dwq->q_count;
  clock_t deadline = ddi_get_lbolt() + drv_usectohz(kCloseTimeUsec);
  while (dwq->q_first != nullptr && !sd->sd_hangup && sd->sd_werror == 0) {
    dwq->q_flag |= QWANTW;  // the queue's drain back-enables the head, which wakes us
    int rc = head_wait(sd, &sd->sd_write_cv, deadline);
    if (rc == EINTR)
      return;
    if (dwq->q_count < left) {
      left = dwq->q_count;
      deadline = ddi_get_lbolt() + drv_usectohz(kCloseTimeUsec);
    } else if (rc == ETIME) {
      return;
    }
  }
}

}  // namespace

int sh_close(StreamFile* sf)
{
  stdata* sd = sf->sd;
  sh_set_notify(sf, {});
  bool last;
  {
    MutexHold hold(&sd->sd_lock);
    while (sd->sd_opclose)
      cv_wait(&sd->sd_state_cv, &sd->sd_lock);
    std::erase(sd->sd_files, sf);
    last = --sd->sd_opens == 0;
    sd->sd_opclose = last;
  }
  int rc = 0;
  if (last) {
    drain_before_close(sd, sf);
    queue_t* rq = &sd->sd_q[SD_DRV_RQ];
    rc = rq->q_qinfo->qi_qclose(rq, sf->oflag, nullptr);
    shut_down(sd);
    opclose_done(sd);
  }
  delete sf;
  unref(sd);
  return rc;
}

void sh_set_notify(StreamFile* sf, std::function<void()> notify)
{
  stdata* sd = sf->sd;
  MutexHold hold(&sd->sd_lock);
  while (sf->notify_running > 0)
    cv_wait(&sd->sd_state_cv, &sd->sd_lock);
  sf->notify = std::move(notify);
}

short sh_poll(StreamFile* sf)
{
  stdata* sd = sf->sd;
  MutexHold hold(&sd->sd_lock);
  short r = 0;
  if (sd->sd_rerror != 0 || sd->sd_werror != 0)
    r |= POLLERR;
  if (sd->sd_hangup)
    r |= POLLHUP;
  mblk_t* mp = sd->sd_q[SD_HEAD_RQ].q_first;
  if (mp != nullptr)
    r |= DB_TYPE(mp) >= QPCTL ? POLLPRI : (POLLIN | POLLRDNORM);
  if (!sd->sd_hangup && canputnext_locked(&sd->sd_q[SD_HEAD_WQ]))
    r |= POLLOUT;
  return r;
}

}  // namespace vkk

/* ---- Messages from the driver ---------------------------------------------------- */

namespace vkk {

namespace {

/* Queues a data or protocol message for getmsg and read. Only one high-priority message
 * is held at a time: a second one is dropped, as readers take one per call. */
void head_queue(stdata* sd, mblk_t* mp)
{
  {
    MutexHold hold(&sd->sd_lock);
    queue_t* rq = &sd->sd_q[SD_HEAD_RQ];
    if (DB_TYPE(mp) >= QPCTL && rq->q_first != nullptr && DB_TYPE(rq->q_first) >= QPCTL) {
      freemsg(mp);
      return;
    }
    putq_locked(rq, mp);
    cv_broadcast(&sd->sd_read_cv);
  }
  notify_files(sd);
}

/* M_FLUSH from below: flushes the read side; FLUSHW goes back down without FLUSHR. */
void head_flush(stdata* sd, mblk_t* mp)
{
  unsigned char flag = MBLKL(mp) > 0 ? *mp->b_rptr : 0;
  if ((flag & FLUSHR) != 0)
    flushq(&sd->sd_q[SD_HEAD_RQ], FLUSHDATA);
  if ((flag & FLUSHW) != 0) {
    *mp->b_rptr = flag & ~FLUSHR;
    qreply(&sd->sd_q[SD_HEAD_RQ], mp);
  } else {
    freemsg(mp);
  }
  notify_files(sd);
}

void head_setopts(stdata* sd, mblk_t* mp)
{
  if (MBLKL(mp) < sizeof(stroptions)) {
    cmn_err(CE_WARN, "stream head: M_SETOPTS of %zu bytes ignored", MBLKL(mp));
    freemsg(mp);
    return;
  }
  stroptions so;
  memcpy(&so, mp->b_rptr, sizeof so);
  freemsg(mp);
  {
    MutexHold hold(&sd->sd_lock);
    queue_t* rq = &sd->sd_q[SD_HEAD_RQ];
    if ((so.so_flags & SO_READOPT) != 0)
      sd->sd_readopt = so.so_readopt & (RMSGD | RMSGN);
    if ((so.so_flags & SO_WROFF) != 0)
      sd->sd_wroff = so.so_wroff;
    if ((so.so_flags & SO_MINPSZ) != 0)
      rq->q_minpsz = so.so_minpsz;
    if ((so.so_flags & SO_MAXPSZ) != 0)
      rq->q_maxpsz = so.so_maxpsz;
    if ((so.so_flags & SO_HIWAT) != 0)
      rq->q_hiwat = so.so_hiwat;
    if ((so.so_flags & SO_LOWAT) != 0)
      rq->q_lowat = so.so_lowat;
    water_check_locked(rq);
  }
  notify_files(sd);
}

/* Hang-up and errors wake every waiting call of the stream. */
void wake_all_locked(stdata* sd)
{
  cv_broadcast(&sd->sd_read_cv);
  cv_broadcast(&sd->sd_write_cv);
  cv_broadcast(&sd->sd_ioctl_cv);
}

void head_hangup(stdata* sd, mblk_t* mp)
{
  freemsg(mp);
  {
    MutexHold hold(&sd->sd_lock);
    sd->sd_hangup = true;
    wake_all_locked(sd);
  }
  notify_files(sd);
}

/* M_ERROR: one byte sets both errors, two bytes the read and the write error; NOERROR
 * leaves one as it is, 0 clears it. The stream is then flushed both ways. */
constexpr unsigned char kNoError = 0xff;

void head_error(stdata* sd, mblk_t* mp)
{
  size_t n = MBLKL(mp);
  if (n == 0) {
    cmn_err(CE_WARN, "stream head: empty M_ERROR ignored");
    freemsg(mp);
    return;
  }
  unsigned char rerr = mp->b_rptr[0];
  unsigned char werr = n >= 2 ? mp->b_rptr[1] : rerr;
  {
    MutexHold hold(&sd->sd_lock);
    if (rerr != kNoError)
      sd->sd_rerror = rerr;
    if (werr != kNoError)
      sd->sd_werror = werr;
    wake_all_locked(sd);
  }
  DB_TYPE(mp) = M_FLUSH;
  *mp->b_rptr = FLUSHRW;
  mp->b_wptr = mp->b_rptr + 1;
  freemsg(unlinkb(mp));
  qreply(&sd->sd_q[SD_HEAD_RQ], mp);
  notify_files(sd);
}

void head_unknown(stdata* sd, mblk_t* mp)
{
  cmn_err(CE_WARN, "stream head: message of unknown type 0x%x from %s discarded", DB_TYPE(mp),
          sd->sd_q[SD_DRV_RQ].q_qinfo->qi_minfo->mi_idname);
  freemsg(mp);
  {
    MutexHold hold(&sd->sd_lock);
    sd->sd_bad_message = true;
    cv_broadcast(&sd->sd_read_cv);
  }
  notify_files(sd);
}

/* Signals, M_CTL and M_BREAK have no receiver here (no process groups, no line discipline
 * or other module above the driver). */
void head_drop(stdata*, mblk_t* mp)
{
  freemsg(mp);
}

struct UpstreamRule {
  unsigned char type;
  void (*handle)(stdata* sd, mblk_t* mp);
};

constexpr UpstreamRule kUpstream[] = {
    {M_DATA, head_queue},     {M_PROTO, head_queue},     {M_PCPROTO, head_queue},
    {M_FLUSH, head_flush},    {M_SETOPTS, head_setopts}, {M_HANGUP, head_hangup},
    {M_ERROR, head_error},    {M_IOCACK, ioctl_answer},  {M_IOCNAK, ioctl_answer},
    {M_COPYIN, ioctl_answer}, {M_COPYOUT, ioctl_answer}, {M_SIG, head_drop},
    {M_PCSIG, head_drop},     {M_CTL, head_drop},        {M_BREAK, head_drop},
};

int strrput(queue_t* q, mblk_t* mp)
{
  stdata* sd = stream_of(q);
  for (const UpstreamRule& rule : kUpstream) {
    if (rule.type == DB_TYPE(mp)) {
      rule.handle(sd, mp);
      return 0;
    }
  }
  head_unknown(sd, mp);
  return 0;
}

/* Back-enabled when the driver's write queue drains: writers may go on. */
int strwsrv(queue_t* q)
{
  stdata* sd = stream_of(q);
  {
    MutexHold hold(&sd->sd_lock);
    cv_broadcast(&sd->sd_write_cv);
  }
  notify_files(sd);
  return 0;
}

/* ---- Data calls ------------------------------------------------------------------ */

/* sd_lock held. Waits until a message can go down the stream. */
int wait_writable(StreamFile* sf)
{
  stdata* sd = sf->sd;
  for (;;) {
    if (sd->sd_hangup)
      return ENXIO;
    if (sd->sd_werror != 0)
      return sd->sd_werror;
    if (canputnext_locked(&sd->sd_q[SD_HEAD_WQ]))
      return 0;
    if (nonblocking(sf))
      return EAGAIN;
    if (int rc = head_wait(sd, &sd->sd_write_cv, -1); rc != 0)
      return rc;
  }
}

/* sd_lock held. Waits for a message at the stream head (a high-priority one when
 * `hipri`). 0 with *mpp the first message, or NULL after a hang-up; or an error. */
int wait_readable(StreamFile* sf, bool hipri, mblk_t** mpp)
{
  stdata* sd = sf->sd;
  for (;;) {
    if (sd->sd_rerror != 0)
      return sd->sd_rerror;
    if (sd->sd_bad_message) {
      sd->sd_bad_message = false;
      return EPROTO;
    }
    mblk_t* mp = sd->sd_q[SD_HEAD_RQ].q_first;
    if (mp != nullptr && (!hipri || DB_TYPE(mp) >= QPCTL)) {
      *mpp = mp;
      return 0;
    }
    if (sd->sd_hangup) {
      *mpp = nullptr;
      return 0;
    }
    if (nonblocking(sf))
      return EAGAIN;
    if (int rc = head_wait(sd, &sd->sd_read_cv, -1); rc != 0)
      return rc;
  }
}

/* A message of `type` with `len` bytes of `buf`, `off` bytes free before them. */
mblk_t* make_block(unsigned char type, const void* buf, size_t len, size_t off)
{
  mblk_t* mp = allocb(off + len, BPRI_MED);
  if (mp == nullptr)
    return nullptr;
  DB_TYPE(mp) = type;
  mp->b_rptr += off;
  if (len > 0)
    memcpy(mp->b_rptr, buf, len);
  mp->b_wptr = mp->b_rptr + len;
  return mp;
}

/* Copies up to `len` bytes from the front of *part into buf and drops what was copied;
 * *part becomes NULL once empty. Returns the bytes copied. */
size_t take_bytes(mblk_t** part, char* buf, size_t len)
{
  size_t done = 0;
  while (*part != nullptr) {
    mblk_t* bp = *part;
    size_t n = std::min(MBLKL(bp), len - done);
    if (n > 0)
      memcpy(buf + done, bp->b_rptr, n);
    bp->b_rptr += n;
    done += n;
    if (MBLKL(bp) > 0)
      break;
    *part = bp->b_cont;
    freeb(bp);
  }
  return done;
}

/* getmsg's handling of one part: fills sb (len -1 without the part) unless the caller
 * does not take it. True when bytes of the part are left. */
bool take_part(mblk_t** part, strbuf* sb)
{
  if (sb == nullptr || sb->maxlen < 0)
    return *part != nullptr;
  if (*part == nullptr) {
    sb->len = -1;
    return false;
  }
  sb->len = static_cast<int>(take_bytes(part, sb->buf, static_cast<size_t>(sb->maxlen)));
  return *part != nullptr && msg_size(*part) > 0;
}

/* The packet sizes of the driver's write queue. */
struct PacketSizes {
  ssize_t min;
  ssize_t max;
};

/* Both read in one hold of the stream's lock, under which the driver sets them (strqset). */
PacketSizes packet_sizes(stdata* sd)
{
  MutexHold hold(&sd->sd_lock);
  const queue_t* dwq = &sd->sd_q[SD_DRV_WQ];
  return {dwq->q_minpsz, dwq->q_maxpsz};
}

}  // namespace

int sh_putmsg(StreamFile* sf, const strbuf* ctl, const strbuf* data, int flags)
{
  if (flags != 0 && flags != RS_HIPRI)
    return EINVAL;
  bool has_ctl = ctl != nullptr && ctl->len >= 0;
  bool has_data = data != nullptr && data->len >= 0;
  if (flags == RS_HIPRI && !has_ctl)
    return EINVAL;
  stdata* sd = sf->sd;
  PacketSizes psz = packet_sizes(sd);
  if (has_data && (data->len < psz.min || (psz.max != INFPSZ && data->len > psz.max)))
    return ERANGE;
  if (!has_ctl && !has_data)
    return 0;

  size_t wroff;
  {
    MutexHold hold(&sd->sd_lock);
    int rc = flags == RS_HIPRI ? (sd->sd_hangup ? ENXIO : sd->sd_werror) : wait_writable(sf);
    if (rc != 0)
      return rc;
    wroff = sd->sd_wroff;
  }
  mblk_t* mp = nullptr;
  if (has_ctl) {
    mp = make_block(flags == RS_HIPRI ? M_PCPROTO : M_PROTO, ctl->buf,
                    static_cast<size_t>(ctl->len), 0);
    if (mp == nullptr)
      return ENOSR;
  }
  if (has_data) {
    mblk_t* dp = make_block(M_DATA, data->buf, static_cast<size_t>(data->len), has_ctl ? 0 : wroff);
    if (dp == nullptr) {
      freemsg(mp);
      return ENOSR;
    }
    if (mp != nullptr)
      linkb(mp, dp);
    else
      mp = dp;
  }
  putnext(&sd->sd_q[SD_HEAD_WQ], mp);
  return 0;
}

int sh_getmsg(StreamFile* sf, strbuf* ctl, strbuf* data, int* flags, int* more)
{
  if (*flags != 0 && *flags != RS_HIPRI)
    return EINVAL;
  stdata* sd = sf->sd;
  {
    MutexHold hold(&sd->sd_lock);
    mblk_t* mp;
    if (int rc = wait_readable(sf, *flags == RS_HIPRI, &mp); rc != 0)
      return rc;
    *more = 0;
    if (mp == nullptr) {
      if (ctl != nullptr)
        ctl->len = 0;
      if (data != nullptr)
        data->len = 0;
      *flags = 0;
      return 0;
    }
    queue_t* rq = &sd->sd_q[SD_HEAD_RQ];
    mp = getq_locked(rq);
    *flags = DB_TYPE(mp) == M_PCPROTO ? RS_HIPRI : 0;

    /* Split into the control blocks and the data blocks. */
    mblk_t* cpart = DB_TYPE(mp) != M_DATA ? mp : nullptr;
    mblk_t* dpart = mp;
    mblk_t* clast = nullptr;
    while (dpart != nullptr && DB_TYPE(dpart) != M_DATA) {
      clast = dpart;
      dpart = dpart->b_cont;
    }
    if (clast != nullptr)
      clast->b_cont = nullptr;

    if (take_part(&cpart, ctl))
      *more |= MORECTL;
    if (take_part(&dpart, data))
      *more |= MOREDATA;

    /* What is left goes back in front for the next getmsg. */
    mblk_t* rest = cpart != nullptr ? cpart : dpart;
    if (cpart != nullptr)
      linkb(cpart, dpart);
    if (rest != nullptr)
      putbq_locked(rq, rest);
  }
  notify_files(sd);
  return 0;
}

int sh_read(StreamFile* sf, void* buf, size_t len, size_t* done)
{
  stdata* sd = sf->sd;
  *done = 0;
  {
    MutexHold hold(&sd->sd_lock);
    mblk_t* mp;
    if (int rc = wait_readable(sf, false, &mp); rc != 0)
      return rc;
    if (mp == nullptr)
      return 0;
    if (DB_TYPE(mp) != M_DATA)
      return EBADMSG;
    queue_t* rq = &sd->sd_q[SD_HEAD_RQ];
    auto* out = static_cast<char*>(buf);
    do {
      mp = getq_locked(rq);
      bool empty = msg_size(mp) == 0;
      *done += take_bytes(&mp, out + *done, len - *done);
      if (mp != nullptr && sd->sd_readopt != RMSGD && msg_size(mp) > 0)
        putbq_locked(rq, mp);
      else
        freemsg(mp);
      if (sd->sd_readopt != RNORM || empty)
        break;
      mp = rq->q_first;
    } while (*done < len && mp != nullptr && DB_TYPE(mp) == M_DATA && msg_size(mp) > 0);
  }
  notify_files(sd);
  return 0;
}

int sh_write(StreamFile* sf, const void* buf, size_t len, size_t* done)
{
  stdata* sd = sf->sd;
  *done = 0;
  PacketSizes psz = packet_sizes(sd);
  if (len < static_cast<size_t>(std::max<ssize_t>(psz.min, 0)))
    return ERANGE;
  // A stream with a minimum packet size takes each write as one message: none is split.
  if (psz.min > 0 && psz.max != INFPSZ && len > static_cast<size_t>(psz.max))
    return ERANGE;
  size_t chunk = psz.max == INFPSZ || psz.max <= 0 ? len : static_cast<size_t>(psz.max);
  const auto* in = static_cast<const char*>(buf);
  while (*done < len) {
    size_t n = std::min(chunk, len - *done);
    size_t wroff;
    {
      MutexHold hold(&sd->sd_lock);
      if (int rc = wait_writable(sf); rc != 0)
        return *done > 0 ? 0 : rc;
      wroff = sd->sd_wroff;
    }
    mblk_t* mp = make_block(M_DATA, in + *done, n, wroff);
    if (mp == nullptr)
      return *done > 0 ? 0 : ENOSR;
    putnext(&sd->sd_q[SD_HEAD_WQ], mp);
    *done += n;
  }
  return 0;
}

int sh_flush(StreamFile* sf, int flag)
{
  if (flag != FLUSHR && flag != FLUSHW && flag != FLUSHRW)
    return EINVAL;
  stdata* sd = sf->sd;
  {
    MutexHold hold(&sd->sd_lock);
    if (sd->sd_hangup)
      return ENXIO;
    if (sd->sd_werror != 0)
      return sd->sd_werror;
  }
  unsigned char f = static_cast<unsigned char>(flag);
  mblk_t* mp = make_block(M_FLUSH, &f, 1, 0);
  if (mp == nullptr)
    return ENOSR;
  if ((flag & FLUSHR) != 0)
    flushq(&sd->sd_q[SD_HEAD_RQ], FLUSHDATA);
  putnext(&sd->sd_q[SD_HEAD_WQ], mp);
  notify_files(sd);
  return 0;
}

}  // namespace vkk
