/*
 * The stream head's ioctls: I_STR (data sent with M_IOCTL, the answer's data returned)
 * and transparent ioctls (the driver's M_COPYIN and M_COPYOUT served from the caller's
 * memory and answered with M_IOCDATA), each ending at M_IOCACK or M_IOCNAK.
 *
 * One ioctl is active per stream; others wait for it. The caller's user-context thread
 * sends the M_IOCTL and waits for answers; the driver's answers arrive through the read
 * put procedure (ioctl_answer), in any thread, and are matched by ioctl id. An answer that
 * is malformed, duplicated, or for another ioctl is warned about on the console and ends
 * the waiting ioctl with EPROTO; answers to an ioctl given up (time-out or signal) are
 * dropped, a copy request among them is refused so that the driver frees its state.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/strsubr_head.h>
#include <sys/sunddi.h>
#include <vkk/streamhead.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vkk {

using namespace streams;

namespace {

/* The default I_STR time-out in seconds, and the largest copy one request may ask. */
constexpr int kDefaultTimeout = 15;
constexpr size_t kMaxCopy = 65536;

std::atomic<unsigned int> last_ioctl_id{0};

const char* driver_name(stdata* sd)
{
  return sd->sd_q[SD_DRV_RQ].q_qinfo->qi_minfo->mi_idname;
}

unsigned int answer_id(mblk_t* mp)
{
  /* iocblk and copyreq start alike: command, credentials, id. */
  return reinterpret_cast<iocblk*>(mp->b_rptr)->ioc_id;
}

size_t answer_min_size(mblk_t* mp)
{
  return DB_TYPE(mp) == M_IOCACK || DB_TYPE(mp) == M_IOCNAK ? sizeof(iocblk) : sizeof(copyreq);
}

/* Turns a copy request into its M_IOCDATA answer and sends it down. `data` is the
 * copied-in data or NULL; failed: the copy failed (the driver then frees, no reply). */
void answer_copy(stdata* sd, mblk_t* mp, mblk_t* data, bool failed)
{
  freemsg(unlinkb(mp));
  DB_TYPE(mp) = M_IOCDATA;
  auto* cp = reinterpret_cast<copyresp*>(mp->b_rptr);
  cp->cp_rval = reinterpret_cast<caddr_t>(static_cast<intptr_t>(failed ? EFAULT : 0));
  mp->b_wptr = mp->b_rptr + sizeof(copyresp);
  mp->b_cont = data;
  putnext(&sd->sd_q[SD_HEAD_WQ], mp);
}

/* Takes the ioctl slot of the stream. 0, EINTR, ETIME, or the stream's state error. */
int begin(stdata* sd, clock_t deadline, unsigned int* id)
{
  MutexHold hold(&sd->sd_lock);
  for (;;) {
    if (sd->sd_hangup)
      return ENXIO;
    if (sd->sd_werror != 0)
      return sd->sd_werror;
    if (!sd->sd_ioc_busy)
      break;
    if (int rc = head_wait(sd, &sd->sd_ioctl_cv, deadline); rc != 0)
      return rc;
  }
  sd->sd_ioc_busy = true;
  sd->sd_ioc_bad = false;
  sd->sd_ioc_id = *id = ++last_ioctl_id;
  return 0;
}

/* Frees the slot; `given_up`: answers still to come are dropped quietly. */
void end(stdata* sd, bool given_up)
{
  MutexHold hold(&sd->sd_lock);
  if (given_up)
    sd->sd_ioc_gone = sd->sd_ioc_id;
  sd->sd_ioc_id = 0;
  sd->sd_ioc_busy = false;
  freemsg(sd->sd_ioc_answer);
  sd->sd_ioc_answer = nullptr;
  cv_broadcast(&sd->sd_ioctl_cv);
}

/* Waits for the next answer. 0 with *mpp; EPROTO after a bad answer; EINTR, ETIME; the
 * stream's hang-up (ENXIO) or error. */
int next_answer(stdata* sd, clock_t deadline, mblk_t** mpp)
{
  MutexHold hold(&sd->sd_lock);
  for (;;) {
    if (sd->sd_ioc_bad)
      return EPROTO;
    if (sd->sd_ioc_answer != nullptr) {
      *mpp = sd->sd_ioc_answer;
      sd->sd_ioc_answer = nullptr;
      return 0;
    }
    if (sd->sd_hangup)
      return ENXIO;
    if (sd->sd_werror != 0)
      return sd->sd_werror;
    if (int rc = head_wait(sd, &sd->sd_ioctl_cv, deadline); rc != 0)
      return rc;
  }
}

/* Sends an M_IOCTL with `data` (may be NULL) as its data. Its block has room for a
 * copyreq or copyresp, so that the driver can turn it into either in place. */
int send_ioctl(stdata* sd, int cmd, unsigned int id, size_t count, mblk_t* data)
{
  mblk_t* mp = allocb(std::max({sizeof(iocblk), sizeof(copyreq), sizeof(copyresp)}), BPRI_MED);
  if (mp == nullptr) {
    freemsg(data);
    return ENOSR;
  }
  DB_TYPE(mp) = M_IOCTL;
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  *ioc = iocblk{};
  ioc->ioc_cmd = cmd;
  ioc->ioc_id = id;
  ioc->ioc_count = count;
  mp->b_wptr += sizeof(iocblk);
  mp->b_cont = data;
  putnext(&sd->sd_q[SD_HEAD_WQ], mp);
  return 0;
}

/* The result of the final answer (M_IOCACK or M_IOCNAK); consumes nothing. */
int final_result(mblk_t* mp, int* rval)
{
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  if (DB_TYPE(mp) == M_IOCNAK)
    return ioc->ioc_error != 0 ? ioc->ioc_error : EINVAL;
  if (ioc->ioc_error != 0)
    return ioc->ioc_error;
  *rval = ioc->ioc_rval;
  return 0;
}

/* A copy request the stream head refuses: warned, refused to the driver, EPROTO. */
int refuse_copy(stdata* sd, mblk_t* mp, const char* why)
{
  auto* cq = reinterpret_cast<copyreq*>(mp->b_rptr);
  cmn_err(CE_WARN, "stream head: %s %s of %zu bytes for ioctl 0x%x refused: %s", driver_name(sd),
          DB_TYPE(mp) == M_COPYIN ? "M_COPYIN" : "M_COPYOUT", cq->cq_size, cq->cq_cmd, why);
  answer_copy(sd, mp, nullptr, true);
  return EPROTO;
}

/* Serves M_COPYIN. 0 when answered with the data, EFAULT when the copy failed. */
int serve_copyin(stdata* sd, mblk_t* mp, UserMemory& mem)
{
  auto* cq = reinterpret_cast<copyreq*>(mp->b_rptr);
  if (cq->cq_size > kMaxCopy)
    return refuse_copy(sd, mp, "larger than a copy may be");
  mblk_t* data = allocb(cq->cq_size, BPRI_MED);
  if (data == nullptr) {
    answer_copy(sd, mp, nullptr, true);
    return ENOSR;
  }
  if (mem.copyin(reinterpret_cast<uintptr_t>(cq->cq_addr), data->b_wptr, cq->cq_size) != 0) {
    freemsg(data);
    answer_copy(sd, mp, nullptr, true);
    return EFAULT;
  }
  data->b_wptr += cq->cq_size;
  answer_copy(sd, mp, data, false);
  return 0;
}

/* Serves M_COPYOUT. 0 when copied, EFAULT when the copy failed. */
int serve_copyout(stdata* sd, mblk_t* mp, UserMemory& mem)
{
  auto* cq = reinterpret_cast<copyreq*>(mp->b_rptr);
  if (cq->cq_size > kMaxCopy)
    return refuse_copy(sd, mp, "larger than a copy may be");
  if (msg_size(mp->b_cont) < cq->cq_size)
    return refuse_copy(sd, mp, "more than the message carries");
  uintptr_t uaddr = reinterpret_cast<uintptr_t>(cq->cq_addr);
  size_t left = cq->cq_size;
  int rc = 0;
  for (mblk_t* bp = mp->b_cont; left > 0 && rc == 0; bp = bp->b_cont) {
    size_t n = std::min(MBLKL(bp), left);
    rc = mem.copyout(bp->b_rptr, uaddr, n);
    uaddr += n;
    left -= n;
  }
  answer_copy(sd, mp, nullptr, rc != 0);
  return rc != 0 ? EFAULT : 0;
}

clock_t deadline_of(int timeout)
{
  if (timeout < 0)
    return -1;
  int secs = timeout == 0 ? kDefaultTimeout : timeout;
  return ddi_get_lbolt() + static_cast<clock_t>(secs) * HZ;
}

/* Ends the ioctl after `rc`: a time-out, a signal or a bad answer gives it up. */
int finish(stdata* sd, int rc)
{
  end(sd, rc == ETIME || rc == EINTR || rc == EPROTO);
  return rc;
}

}  // namespace

namespace streams {

void ioctl_answer(stdata* sd, mblk_t* mp)
{
  if (MBLKL(mp) < answer_min_size(mp)) {
    cmn_err(CE_WARN, "stream head: %s sent an ioctl answer (type 0x%x) of %zu bytes",
            driver_name(sd), DB_TYPE(mp), MBLKL(mp));
    freemsg(mp);
    MutexHold hold(&sd->sd_lock);
    if (sd->sd_ioc_id != 0) {
      sd->sd_ioc_bad = true;
      cv_broadcast(&sd->sd_ioctl_cv);
    }
    return;
  }
  unsigned int id = answer_id(mp);
  bool refuse = false;
  {
    MutexHold hold(&sd->sd_lock);
    if (id != 0 && id == sd->sd_ioc_id) {
      if (sd->sd_ioc_answer == nullptr) {
        sd->sd_ioc_answer = mp;
        cv_broadcast(&sd->sd_ioctl_cv);
        return;
      }
      cmn_err(CE_WARN, "stream head: %s answered ioctl %u twice", driver_name(sd), id);
      sd->sd_ioc_bad = true;
      cv_broadcast(&sd->sd_ioctl_cv);
    } else if (id != 0 && id == sd->sd_ioc_gone) {
      refuse = DB_TYPE(mp) == M_COPYIN || DB_TYPE(mp) == M_COPYOUT;
    } else if (sd->sd_ioc_id != 0) {
      cmn_err(CE_WARN, "stream head: %s answered ioctl %u while ioctl %u waits", driver_name(sd),
              id, sd->sd_ioc_id);
      sd->sd_ioc_bad = true;
      cv_broadcast(&sd->sd_ioctl_cv);
    } else {
      cmn_err(CE_WARN, "stream head: %s answered ioctl %u, which does not wait", driver_name(sd),
              id);
    }
  }
  if (refuse)
    answer_copy(sd, mp, nullptr, true);
  else
    freemsg(mp);
}

}  // namespace streams

int sh_ioctl_str(StreamFile* sf, int cmd, int timeout, char* buf, int len, int maxlen, int* out_len,
                 int* rval)
{
  if (len < 0 || maxlen < 0)
    return EINVAL;
  stdata* sd = sf->sd;
  clock_t deadline = deadline_of(timeout);
  unsigned int id;
  if (int rc = begin(sd, deadline, &id); rc != 0)
    return rc;

  mblk_t* data = nullptr;
  if (len > 0) {
    data = allocb(static_cast<size_t>(len), BPRI_MED);
    if (data == nullptr)
      return finish(sd, ENOSR);
    memcpy(data->b_wptr, buf, static_cast<size_t>(len));
    data->b_wptr += len;
  }
  if (int rc = send_ioctl(sd, cmd, id, static_cast<size_t>(len), data); rc != 0)
    return finish(sd, rc);

  mblk_t* mp;
  if (int rc = next_answer(sd, deadline, &mp); rc != 0)
    return finish(sd, rc);
  if (DB_TYPE(mp) == M_COPYIN || DB_TYPE(mp) == M_COPYOUT)
    return finish(sd, refuse_copy(sd, mp, "copy request for an I_STR ioctl"));

  int rc = final_result(mp, rval);
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  if (rc == 0 && DB_TYPE(mp) == M_IOCACK) {
    size_t count = ioc->ioc_count;
    if (count > static_cast<size_t>(maxlen) || count > msg_size(mp->b_cont)) {
      cmn_err(CE_WARN,
              "stream head: %s acknowledged ioctl 0x%x with %zu bytes (room %d, carried %zu)",
              driver_name(sd), cmd, count, maxlen, msg_size(mp->b_cont));
      rc = EPROTO;
    } else {
      mblk_t* part = mp->b_cont;
      size_t done = 0;
      for (; part != nullptr && done < count; part = part->b_cont) {
        size_t n = std::min(MBLKL(part), count - done);
        memcpy(buf + done, part->b_rptr, n);
        done += n;
      }
      *out_len = static_cast<int>(count);
    }
  }
  freemsg(mp);
  return finish(sd, rc);
}

int sh_ioctl_transparent(StreamFile* sf, int cmd, intptr_t arg, UserMemory& mem, int* rval)
{
  stdata* sd = sf->sd;
  unsigned int id;
  if (int rc = begin(sd, -1, &id); rc != 0)
    return rc;

  mblk_t* data = allocb(sizeof(intptr_t), BPRI_MED);
  if (data == nullptr)
    return finish(sd, ENOSR);
  memcpy(data->b_wptr, &arg, sizeof arg);
  data->b_wptr += sizeof arg;
  if (int rc = send_ioctl(sd, cmd, id, TRANSPARENT, data); rc != 0)
    return finish(sd, rc);

  for (;;) {
    mblk_t* mp;
    if (int rc = next_answer(sd, -1, &mp); rc != 0)
      return finish(sd, rc);
    int rc;
    switch (DB_TYPE(mp)) {
      case M_COPYIN:
        rc = serve_copyin(sd, mp, mem);
        break;
      case M_COPYOUT:
        rc = serve_copyout(sd, mp, mem);
        break;
      default:
        rc = final_result(mp, rval);
        freemsg(mp);
        return finish(sd, rc);
    }
    if (rc != 0)
      return finish(sd, rc);
  }
}

}  // namespace vkk
