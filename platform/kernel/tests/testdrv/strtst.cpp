/*
 * strtst: a STREAMS test driver for the framework's tests, loaded as a kernel module.
 * Its commands are described in strtst.h.
 *
 * Contexts: open and close in user context; the write put procedure in the caller's
 * context (stream head calls); service procedures on the STREAMS scheduler; the delayed
 * answer in the callout thread; the bufcall callback on the scheduler. One mutex guards
 * the per-minor table and each minor's counters.
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/kmem.h>
#include <sys/ksynch.h>
#include <sys/modctl.h>
#include <sys/stream.h>
#include <sys/sunddi.h>
#include <vkk/faults.h>

#include <errno.h>
#include <string.h>

#include "strtst.h"

namespace {

// One slot per minor. The first open resets it and close clears it; between them q_ptr of both
// queues points to it.
struct strtst_minor {
  bool open;
  queue_t* rq;
  bool stopped;      /* the write service procedure takes nothing */
  // STRTST_GENERATE adds to this and strtst_rsrv counts it down.
  uint32_t gen_left; /* messages still to generate */
  uint32_t gen_size;
  uint32_t generated;
  uint32_t flushes;
  uint32_t last_flush;
  /* transparent STRTST_XFORM */
  int xf_phase; /* 1 length asked, 2 bytes asked, 3 result copied out */
  // User address of the argument: a uint32_t length, followed directly by that many bytes.
  caddr_t xf_addr;
  uint32_t xf_len;
  /* STRTST_DELAYED and STRTST_BUFCALL */
  mblk_t* held; /* the ioctl to acknowledge */
  timeout_id_t tid;
  bufcall_id_t bid;
};

// Released before any qreply or putnext, since those can run the neighbouring queue's code, which
// may call back into this driver.
kmutex_t strtst_lock;
kcondvar_t strtst_block_cv; /* never signalled: STRTST_BLOCK waits for a signal */
// Indexed by minor number; slot 0 stays unused because strtst_open refuses minor 0.
strtst_minor strtst_minors[STRTST_MINORS];

int strtst_open(queue_t* q, dev_t* devp, int oflag, int sflag, cred_t* credp);
int strtst_close(queue_t* q, int oflag, cred_t* credp);
int strtst_wput(queue_t* q, mblk_t* mp);
int strtst_wsrv(queue_t* q);
int strtst_rsrv(queue_t* q);

// Shared by both sides: no limit on packet size, a high-water mark of 1024 bytes and a low-water
// mark of 256.
module_info strtst_minfo = {0x7e57, "strtst", 0, INFPSZ, 1024, 256};
/* Like a hardware driver, the read side has no put procedure: nothing comes from below. */
qinit strtst_rinit = {nullptr, strtst_rsrv,   strtst_open, strtst_close,
                      nullptr, &strtst_minfo, nullptr};
qinit strtst_winit = {strtst_wput, strtst_wsrv, nullptr, nullptr, nullptr, &strtst_minfo, nullptr};
streamtab strtst_info = {&strtst_rinit, &strtst_winit, nullptr, nullptr};

/* A STREAMS driver: every entry point but cb_str is unused. */
cb_ops strtst_cb_ops = {nullptr, nullptr,      nullptr,      nullptr, nullptr, nullptr,
                        nullptr, nullptr,      nullptr,      nullptr, nullptr, nullptr,
                        nullptr, &strtst_info, D_NEW | D_MP, CB_REV,  nullptr, nullptr};
dev_ops strtst_ops = {DEVO_REV, 0,     nodev,          nulldev, nulldev, nulldev,
                      nulldev,  nodev, &strtst_cb_ops, nullptr, nodev};
modldrv strtst_modldrv = {&mod_driverops, "STREAMS test driver", &strtst_ops};
modlinkage strtst_modlinkage = {MODREV_1, {&strtst_modldrv, nullptr}};

strtst_minor* minor_of(queue_t* q)
{
  return static_cast<strtst_minor*>(q->q_ptr);
}

/* ---- ioctl answers ---- */

void ack(queue_t* wq, mblk_t* mp, int rval, size_t count)
{
  // The request block itself becomes the answer, so ioc_id is kept and the stream head can match
  // it to the waiting ioctl. The message belongs to the stream after qreply.
  DB_TYPE(mp) = M_IOCACK;
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  ioc->ioc_error = 0;
  ioc->ioc_rval = rval;
  ioc->ioc_count = count;
  qreply(wq, mp);
}

void nak(queue_t* wq, mblk_t* mp, int error)
{
  DB_TYPE(mp) = M_IOCNAK;
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  ioc->ioc_error = error;
  ioc->ioc_count = 0;
  freemsg(unlinkb(mp));
  qreply(wq, mp);
}

/* Turns an M_IOCTL or M_IOCDATA into a copy request of `size` bytes at `addr`. */
void copy_request(queue_t* wq, mblk_t* mp, unsigned char type, caddr_t addr, size_t size,
                  mblk_t* data)
{
  // iocblk, copyreq and copyresp begin with the same command, credential and id fields, so
  // rewriting the block in place keeps them.
  auto* cq = reinterpret_cast<copyreq*>(mp->b_rptr);
  DB_TYPE(mp) = type;
  cq->cq_addr = addr;
  cq->cq_size = size;
  cq->cq_flag = 0;
  cq->cq_private = nullptr;
  mp->b_wptr = mp->b_rptr + sizeof(copyreq);
  // Frees whatever is still linked, so a caller that wants to send the old data back must unlink
  // it first, as phase 2 of iocdata does.
  freemsg(unlinkb(mp));
  mp->b_cont = data;
  qreply(wq, mp);
}

/* Sends a one-block message of `type` with `len` bytes up the read side. */
void send_up(queue_t* wq, unsigned char type, const void* buf, size_t len)
{
  // If allocation fails nothing is sent, and the caller is not told.
  mblk_t* mp = allocb(len, BPRI_MED);
  if (mp == nullptr)
    return;
  DB_TYPE(mp) = type;
  if (len > 0)
    memcpy(mp->b_wptr, buf, len);
  mp->b_wptr += len;
  qreply(wq, mp);
}

// Byte values count up from `first`: 16 bytes from 'a' give 'a' to 'p'. Returns null if allocation
// fails.
mblk_t* filled_block(size_t len, unsigned char first)
{
  mblk_t* mp = allocb(len, BPRI_MED);
  if (mp == nullptr)
    return nullptr;
  for (size_t i = 0; i < len; i++)
    *mp->b_wptr++ = static_cast<unsigned char>(first + i);
  return mp;
}

void delayed_ack(void* arg)
{
  auto* m = static_cast<strtst_minor*>(arg);
  mutex_enter(&strtst_lock);
  // Taking the message out of `held` under the lock gives it one owner; the slot is then free for
  // another hold().
  mblk_t* mp = m->held;
  m->held = nullptr;
  m->tid = nullptr;
  mutex_exit(&strtst_lock);
  if (mp != nullptr)
    ack(WR(m->rq), mp, 0, 0);
}

// A bufcall callback only means that memory may be available, so this tries the allocation again
// and rearms itself if it still fails. The return value 1 tells the caller that the answer came
// this way, not at once.
void bufcall_ack(void* arg)
{
  auto* m = static_cast<strtst_minor*>(arg);
  mblk_t* probe = allocb(64, BPRI_MED);
  mutex_enter(&strtst_lock);
  m->bid = 0;
  if (probe == nullptr) {
    m->bid = bufcall(64, BPRI_MED, bufcall_ack, m);
    mutex_exit(&strtst_lock);
    return;
  }
  mblk_t* mp = m->held;
  m->held = nullptr;
  mutex_exit(&strtst_lock);
  freemsg(probe);
  if (mp != nullptr)
    ack(WR(m->rq), mp, 1, 0);
}

/* Keeps the ioctl mp to acknowledge later and lets arm(m, arg) set up what will (with
 * strtst_lock held); refuses it with EBUSY while another is kept. */
void hold(queue_t* wq, mblk_t* mp, void (*arm)(strtst_minor* m, uint32_t arg), uint32_t arg)
{
  strtst_minor* m = minor_of(wq);
  mutex_enter(&strtst_lock);
  bool busy = m->held != nullptr;
  // Arming under the lock makes a callback that fires immediately wait until both `held` and its
  // id are stored.
  if (!busy) {
    m->held = mp;
    arm(m, arg);
  }
  mutex_exit(&strtst_lock);
  if (busy)
    nak(wq, mp, EBUSY);
}

size_t data_len(mblk_t* mp)
{
  return mp->b_cont != nullptr ? msgdsize(mp->b_cont) : 0;
}

/* I_STR commands that send something up after their answer. */
void send_after_ack(queue_t* wq, mblk_t* mp, unsigned char type)
{
  // The data must come off first: the ack takes mp away, and would otherwise carry the data with
  // it.
  mblk_t* data = unlinkb(mp);
  ack(wq, mp, 0, 0);
  // The ioctl has already succeeded here, so missing data only means that nothing follows the
  // answer.
  if (data == nullptr || pullupmsg(data, -1) == 0) {
    freemsg(data);
    return;
  }
  DB_TYPE(data) = type;
  qreply(wq, data);
}

// Each case either answers, or keeps, the message and returns, or breaks out to the shared EINVAL
// refusal at the end.
void ioctl(queue_t* wq, mblk_t* mp)
{
  strtst_minor* m = minor_of(wq);
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  // For a transparent ioctl the linked block holds the caller's argument pointer, not the data
  // itself.
  bool transparent = ioc->ioc_count == TRANSPARENT;
  caddr_t arg = nullptr;
  if (transparent && mp->b_cont != nullptr)
    memcpy(&arg, mp->b_cont->b_rptr, sizeof arg);

  switch (ioc->ioc_cmd) {
    case STRTST_ECHO:
      ack(wq, mp, 0, data_len(mp));
      return;
    case STRTST_XFORM:
      if (!transparent)
        break;
      m->xf_phase = 1;
      m->xf_addr = arg;
      copy_request(wq, mp, M_COPYIN, arg, sizeof(uint32_t), nullptr);
      return;
    case STRTST_COPYOUT_SHORT:
      if (!transparent)
        break;
      // Asks for 64 bytes to be copied out but supplies only 16.
      copy_request(wq, mp, M_COPYOUT, arg, 64, filled_block(16, 'a'));
      return;
    case STRTST_COPYOUT_HUGE:
      if (!transparent)
        break;
      copy_request(wq, mp, M_COPYOUT, arg, 1u << 20, filled_block(16, 'a'));
      return;
    case STRTST_ACK_TWICE: {
      // Copied before the first ack, because mp is no longer the driver's afterwards.
      mblk_t* dup = copymsg(mp);
      ack(wq, mp, 0, 0);
      if (dup != nullptr)
        ack(wq, dup, 0, 0);
      return;
    }
    case STRTST_WRONG_ID:
      ioc->ioc_id += 1000;
      ack(wq, mp, 0, 0);
      return;
    case STRTST_UNKNOWN:
      send_up(wq, 0x77, "?", 1);
      ack(wq, mp, 0, 0);
      return;
    case STRTST_BLOCK:
      mutex_enter(&strtst_lock);
      // cv_wait_sig returns 0 only when a signal interrupts it; other wakeups go back to waiting.
      // The lock is released while it sleeps.
      while (cv_wait_sig(&strtst_block_cv, &strtst_lock) != 0) {
      }
      mutex_exit(&strtst_lock);
      nak(wq, mp, EINTR);
      return;
    case STRTST_HANGUP:
      ack(wq, mp, 0, 0);
      send_up(wq, M_HANGUP, nullptr, 0);
      return;
    case STRTST_ERROR:
      send_after_ack(wq, mp, M_ERROR);
      return;
    case STRTST_FLUSH:
      send_after_ack(wq, mp, M_FLUSH);
      return;
    case STRTST_SETOPTS:
      send_after_ack(wq, mp, M_SETOPTS);
      return;
    case STRTST_STOP:
    case STRTST_START:
      mutex_enter(&strtst_lock);
      m->stopped = ioc->ioc_cmd == STRTST_STOP;
      mutex_exit(&strtst_lock);
      // strtst_wsrv returned with messages still queued, so it has to be scheduled again to take
      // them.
      if (!m->stopped)
        qenable(wq);
      ack(wq, mp, 0, 0);
      return;
    case STRTST_GENERATE: {
      strtst_gen gen;
      // The data may span several blocks; pullupmsg makes it contiguous for the memcpy below.
      if (data_len(mp) < sizeof gen || pullupmsg(mp->b_cont, -1) == 0)
        break;
      memcpy(&gen, mp->b_cont->b_rptr, sizeof gen);
      mutex_enter(&strtst_lock);
      // Counts add up but the size is replaced: 3 messages of 10 bytes, then 2 of 20 before any is
      // sent, leave 5 of 20.
      m->gen_left += gen.count;
      m->gen_size = gen.size;
      mutex_exit(&strtst_lock);
      qenable(RD(wq));
      ack(wq, mp, 0, 0);
      return;
    }
    case STRTST_STATS: {
      strtst_stats st;
      mutex_enter(&strtst_lock);
      st.generated = m->generated;
      st.flushes = m->flushes;
      st.last_flush = m->last_flush;
      mutex_exit(&strtst_lock);
      size_t count = 0;
      strqget(wq, QCOUNT, 0, &count);
      st.wq_bytes = static_cast<uint32_t>(count);
      // Allocated before the request's data is released, so on failure mp is still whole and can
      // be refused.
      mblk_t* data = allocb(sizeof st, BPRI_MED);
      if (data == nullptr) {
        nak(wq, mp, ENOSR);
        return;
      }
      memcpy(data->b_wptr, &st, sizeof st);
      data->b_wptr += sizeof st;
      freemsg(unlinkb(mp));
      mp->b_cont = data;
      ack(wq, mp, 0, sizeof st);
      return;
    }
    case STRTST_DELAYED: {
      uint32_t ticks;
      if (data_len(mp) < sizeof ticks || pullupmsg(mp->b_cont, -1) == 0)
        break;
      memcpy(&ticks, mp->b_cont->b_rptr, sizeof ticks);
      freemsg(unlinkb(mp));
      hold(
          wq, mp,
          [](strtst_minor* mm, uint32_t t) {
            mm->tid = timeout(delayed_ack, mm, static_cast<clock_t>(t));
          },
          ticks);
      return;
    }
    case STRTST_BUFCALL: {
      freemsg(unlinkb(mp));
      // Forces the probe below to fail, which is what leads to the bufcall path.
      vkk::fail_next_allocations(1);
      mblk_t* probe = allocb(64, BPRI_MED);
      if (probe != nullptr) {  // the forced failure did not take: answer at once
        freemsg(probe);
        ack(wq, mp, 0, 0);
        return;
      }
      hold(
          wq, mp,
          [](strtst_minor* mm, uint32_t) { mm->bid = bufcall(64, BPRI_MED, bufcall_ack, mm); }, 0);
      return;
    }
    default:
      break;
  }
  nak(wq, mp, EINVAL);
}

/* M_IOCDATA of STRTST_XFORM. */
void iocdata(queue_t* wq, mblk_t* mp)
{
  strtst_minor* m = minor_of(wq);
  auto* cp = reinterpret_cast<copyresp*>(mp->b_rptr);
  // A non-null cp_rval means the copy failed. The stream head then ends the ioctl itself, so the
  // message is freed without an answer.
  if (cp->cp_rval != nullptr || cp->cp_cmd != STRTST_XFORM || m->xf_phase == 0) {
    m->xf_phase = 0;
    freemsg(mp);
    return;
  }
  switch (m->xf_phase) {
    case 1:
      if (data_len(mp) < sizeof m->xf_len || pullupmsg(mp->b_cont, -1) == 0)
        break;
      memcpy(&m->xf_len, mp->b_cont->b_rptr, sizeof m->xf_len);
      // Checked before the length is used as the size of the next copy.
      if (m->xf_len > STRTST_XFORM_MAX)
        break;
      m->xf_phase = 2;
      copy_request(wq, mp, M_COPYIN, m->xf_addr + sizeof(uint32_t), m->xf_len, nullptr);
      return;
    case 2: {
      if (data_len(mp) < m->xf_len || pullupmsg(mp->b_cont, -1) == 0)
        break;
      // Detached so that copy_request does not free it; it goes back as the payload of the
      // M_COPYOUT.
      mblk_t* data = unlinkb(mp);
      unsigned char* p = data->b_rptr;
      // Reverses in place by swapping from both ends. With length 5, indexes 0 and 4, then 1 and 3
      // are swapped and 2 stays: "abcde" becomes "edcba".
      for (uint32_t i = 0; i < m->xf_len / 2; i++) {
        unsigned char c = p[i];
        p[i] = p[m->xf_len - 1 - i];
        p[m->xf_len - 1 - i] = c;
      }
      m->xf_phase = 3;
      copy_request(wq, mp, M_COPYOUT, m->xf_addr + sizeof(uint32_t), m->xf_len, data);
      return;
    }
    default:
      // Phase 3: the reversed bytes have reached the user, so the ioctl ends with the length as
      // its return value.
      m->xf_phase = 0;
      ack(wq, mp, static_cast<int>(m->xf_len), 0);
      return;
  }
  m->xf_phase = 0;
  nak(wq, mp, EINVAL);
}

int strtst_open(queue_t* q, dev_t* devp, int, int sflag, cred_t*)
{
  minor_t minor = getminor(*devp);
  mutex_enter(&strtst_lock);
  if (sflag == CLONEOPEN) {
    // Takes the lowest free minor from 1. If all are open the loop ends at STRTST_MINORS, which
    // the check below turns into ENXIO.
    for (minor = 1; minor < STRTST_MINORS && strtst_minors[minor].open; minor++) {
    }
  }
  if (minor == 0 || minor >= STRTST_MINORS) {
    mutex_exit(&strtst_lock);
    return ENXIO;
  }
  strtst_minor* m = &strtst_minors[minor];
  // A further open of the same minor keeps the existing state.
  if (!m->open) {
    *m = strtst_minor{};
    m->open = true;
    m->rq = q;
    q->q_ptr = WR(q)->q_ptr = m;
  }
  mutex_exit(&strtst_lock);
  *devp = makedevice(getmajor(*devp), minor);
  // Put and service procedures may run from here on, and they use q_ptr, so it had to be set
  // before.
  qprocson(q);
  return 0;
}

int strtst_close(queue_t* q, int, cred_t*)
{
  strtst_minor* m = minor_of(q);
  // Once this returns no put or service procedure runs, so no new ioctl can be held during the
  // teardown.
  qprocsoff(q);
  mutex_enter(&strtst_lock);
  timeout_id_t tid = m->tid;
  bufcall_id_t bid = m->bid;
  // Dropped before cancelling, because untimeout may wait for a running delayed_ack, which needs
  // this lock.
  mutex_exit(&strtst_lock);
  if (tid != nullptr)
    untimeout(tid);
  if (bid != 0)
    unbufcall(bid);
  mutex_enter(&strtst_lock);
  // An ioctl still held here will get no answer, so its message is released with the slot.
  freemsg(m->held);
  *m = strtst_minor{};
  mutex_exit(&strtst_lock);
  flushq(q, FLUSHALL);
  flushq(WR(q), FLUSHALL);
  return 0;
}

int strtst_wput(queue_t* q, mblk_t* mp)
{
  strtst_minor* m = minor_of(q);
  switch (DB_TYPE(mp)) {
    case M_DATA:
    case M_PROTO:
      putq(q, mp);
      break;
    case M_PCPROTO:
      // Answered directly, bypassing both queues, so STRTST_STOP does not delay it.
      qreply(q, mp);
      break;
    case M_FLUSH:
      mutex_enter(&strtst_lock);
      m->flushes++;
      // Recorded before FLUSHW is cleared below, so STRTST_STATS reports the flags as they
      // arrived.
      m->last_flush = *mp->b_rptr;
      mutex_exit(&strtst_lock);
      if ((*mp->b_rptr & FLUSHW) != 0)
        flushq(q, FLUSHDATA);
      // The driver is the end of the stream, so it turns the read half of the flush around. FLUSHW
      // is cleared because the write side is already done and the stream head would otherwise send
      // the message down again.
      if ((*mp->b_rptr & FLUSHR) != 0) {
        flushq(RD(q), FLUSHDATA);
        *mp->b_rptr &= ~FLUSHW;
        qreply(q, mp);
      } else {
        freemsg(mp);
      }
      break;
    case M_IOCTL:
      ioctl(q, mp);
      break;
    case M_IOCDATA:
      iocdata(q, mp);
      break;
    default:
      freemsg(mp);
      break;
  }
  return 0;
}

/* Loops written data back up through the read side, unless stopped. */
int strtst_wsrv(queue_t* q)
{
  strtst_minor* m = minor_of(q);
  for (;;) {
    mutex_enter(&strtst_lock);
    // Read again for each message, so a stop takes effect between two messages.
    bool stopped = m->stopped;
    mutex_exit(&strtst_lock);
    if (stopped)
      return 0;
    mblk_t* mp = getq(q);
    if (mp == nullptr)
      return 0;
    putq(RD(q), mp);
  }
}

/* Sends queued messages and generated ones up as far as flow control allows. */
int strtst_rsrv(queue_t* q)
{
  strtst_minor* m = minor_of(q);
  mblk_t* mp;
  while ((mp = getq(q)) != nullptr) {
    // Types from QPCTL up are high priority and ignore flow control. For others a failed
    // canputnext also gets this procedure scheduled again once there is room, and putbq keeps the
    // order.
    if (DB_TYPE(mp) < QPCTL && !canputnext(q)) {
      putbq(q, mp);
      return 0;
    }
    putnext(q, mp);
  }
  // Reached only when the queue is empty, so looped data goes ahead of generated messages.
  for (;;) {
    mutex_enter(&strtst_lock);
    uint32_t left = m->gen_left;
    size_t size = m->gen_size;
    mutex_exit(&strtst_lock);
    if (left == 0 || !canputnext(q))
      return 0;
    // On failure gen_left is untouched, so a later run of this procedure can continue.
    mp = allocb(size, BPRI_MED);
    if (mp == nullptr)
      return 0;
    for (size_t i = 0; i < size; i++)
      *mp->b_wptr++ = static_cast<unsigned char>('0' + i % 10);
    mutex_enter(&strtst_lock);
    // Decremented in place, not stored from `left`, since STRTST_GENERATE may have added to it
    // meanwhile.
    m->gen_left--;
    mutex_exit(&strtst_lock);
    putnext(q, mp);
    mutex_enter(&strtst_lock);
    m->generated++;
    mutex_exit(&strtst_lock);
  }
}

}  // namespace

extern "C" {

int _init(void)
{
  // Must be ready before mod_install, since an open can arrive as soon as the driver is installed.
  mutex_init(&strtst_lock, "strtst", MUTEX_DRIVER, nullptr);
  cv_init(&strtst_block_cv, "strtst block", CV_DRIVER, nullptr);
  int rc = mod_install(&strtst_modlinkage);
  if (rc != 0) {
    cv_destroy(&strtst_block_cv);
    mutex_destroy(&strtst_lock);
  }
  return rc;
}

int _fini(void)
{
  int rc = mod_remove(&strtst_modlinkage);
  // If removal is refused the driver stays in use, so its lock and condition variable must remain.
  if (rc == 0) {
    cv_destroy(&strtst_block_cv);
    mutex_destroy(&strtst_lock);
  }
  return rc;
}

int _info(struct modinfo* modinfop)
{
  return mod_info(&strtst_modlinkage, modinfop);
}

}  // extern "C"
