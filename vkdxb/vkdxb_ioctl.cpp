/*
 * The ioctl paths of vkdxb's streams: M_IOCTL and the stream head's M_IOCDATA replies,
 * in the transparent form (copy-in of the caller's record or envelope, the answer,
 * copy-out) and in the form with the data in the message. Management streams relay
 * their commands to the adapter (vkdxb_relay.cpp) and answer four information ioctls;
 * the "info" nodes answer the six information ioctls (vkdxb_info.cpp) and relay nothing.
 * Runs in the write service (management streams) or the put procedure ("info" nodes);
 * no lock held.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "mgmt_command_table.h"
#include "vkdxb.h"

/* Private state of a transparent ioctl, a block kept in cq_private and cp_private. */
struct Vkdxb_iocstate {
  int phase;    /* VKDXB_PHASE_* */
  caddr_t addr; /* the caller's address */
};

#define VKDXB_PHASE_COPYIN 1  /* copy-in pending */
#define VKDXB_PHASE_COPYOUT 2 /* copy-out pending */

static_assert(offsetof(copyreq, cq_private) == offsetof(copyresp, cp_private));

static mblk_t **vkdxb_private(mblk_t *mp)
{
  return &reinterpret_cast<copyreq *>(mp->b_rptr)->cq_private;
}

static Vkdxb_iocstate *vkdxb_state(mblk_t *state)
{
  return reinterpret_cast<Vkdxb_iocstate *>(state->b_rptr);
}

void vkdxb_ioctl_drop_state(mblk_t *mp)
{
  mblk_t **priv = vkdxb_private(mp);
  if (*priv != nullptr)
    freeb(*priv);
  *priv = nullptr;
}

/* Rewrites the ioctl message as an M_IOCACK or M_IOCNAK. */
static void vkdxb_ioctl_answer(mblk_t *mp, unsigned char type, size_t count, int error)
{
  DB_TYPE(mp) = type;
  auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
  ioc->ioc_count = count;
  ioc->ioc_error = error;
  ioc->ioc_rval = 0;
  mp->b_wptr = mp->b_rptr + sizeof(iocblk);
}

void vkdxb_ioctl_to_nak(mblk_t *mp, int error)
{
  if (DB_TYPE(mp) != M_IOCTL)
    vkdxb_ioctl_drop_state(mp);
  freemsg(unlinkb(mp));
  vkdxb_ioctl_answer(mp, M_IOCNAK, 0, error);
}

void vkdxb_ioctl_to_ack(mblk_t *mp, size_t count)
{
  vkdxb_ioctl_answer(mp, M_IOCACK, count, 0);
}

static void vkdxb_refuse(queue_t *q, mblk_t *mp, int error)
{
  vkdxb_ioctl_to_nak(mp, error);
  qreply(q, mp);
}

/* Rewrites the message as a copy request of `size` bytes at the state's address. */
static void vkdxb_copy_request(mblk_t *mp, unsigned char type, mblk_t *state, size_t size)
{
  DB_TYPE(mp) = type;
  auto *cq = reinterpret_cast<copyreq *>(mp->b_rptr);
  cq->cq_addr = vkdxb_state(state)->addr;
  cq->cq_size = size;
  cq->cq_flag = 0;
  cq->cq_private = state;
  mp->b_wptr = mp->b_rptr + sizeof(copyreq);
}

/*
 * The bytes a transparent ioctl copies in and out: the command's envelope, which holds
 * the request and the response at its offset (for the data-trace reads the response lies
 * over the request, so their sum would reach past the caller's envelope).
 */
static size_t vkdxb_envelope_size(const vkdxb_ioctl_entry *row)
{
  return std::max(row->req_len, row->rsp_off + row->rsp_len);
}

/* Relays the command of `row` with the envelope at `env` in the held message `mp`. */
static int vkdxb_relay_envelope(queue_t *q, mblk_t *mp, const vkdxb_ioctl_entry *row, uint8_t *env,
                                int kind)
{
  auto *slot = static_cast<Mgmt_t *>(q->q_ptr);
  return vkdxb_send_mgmt_ioctl(slot, int(row->code), row->rsp_len, env + row->rsp_off, row->req_len,
                               env, kind, mp);
}

/* The management command row of `cmd`, never on an "info" node. */
static const vkdxb_ioctl_entry *vkdxb_row(int cmd, bool info_node)
{
  return info_node ? nullptr : vkdxb_ioctl_find(dxb_uint32(cmd));
}

/* Transparent M_IOCTL: asks for the copy-in, or sends a command that has no request. */
static void vkdxb_transparent(queue_t *q, mblk_t *mp, size_t info, const vkdxb_ioctl_entry *row)
{
  if (info == 0 && row == nullptr) {
    vkdxb_refuse(q, mp, EINVAL);
    return;
  }
  if (mp->b_cont == nullptr || MBLKL(mp->b_cont) < sizeof(caddr_t)) {
    vkdxb_refuse(q, mp, EIO);
    return;
  }
  mblk_t *state = allocb(sizeof(Vkdxb_iocstate), BPRI_MED);
  if (state == nullptr) {
    vkdxb_refuse(q, mp, EAGAIN);
    return;
  }
  Vkdxb_iocstate *st = vkdxb_state(state);
  std::memcpy(&st->addr, mp->b_cont->b_rptr, sizeof st->addr);
  state->b_wptr += sizeof *st;
  size_t size = info != 0 ? info : vkdxb_envelope_size(row);
  freemsg(unlinkb(mp));
  if (info != 0 || row->req_len != 0) {
    st->phase = VKDXB_PHASE_COPYIN;
    vkdxb_copy_request(mp, M_COPYIN, state, size);
    qreply(q, mp);
    return;
  }
  st->phase = VKDXB_PHASE_COPYOUT;
  vkdxb_copy_request(mp, M_COPYOUT, state, size);
  mblk_t *data = allocb(size, BPRI_MED);
  if (data == nullptr) {
    vkdxb_refuse(q, mp, EAGAIN);
    return;
  }
  std::memset(data->b_wptr, 0, size);
  data->b_wptr += size;
  linkb(mp, data);
  int rc = vkdxb_relay_envelope(q, mp, row, data->b_rptr, VKDXB_KIND_TRANSPARENT);
  if (rc != 0)
    vkdxb_refuse(q, mp, rc);
}

void vkdxb_handle_MIOCTL_ioctl(queue_t *q, mblk_t *mp, bool info_node)
{
  auto *ioc = reinterpret_cast<iocblk *>(mp->b_rptr);
  int cmd = ioc->ioc_cmd;
  size_t info = vkdxb_info_size(cmd, info_node);
  const vkdxb_ioctl_entry *row = info != 0 ? nullptr : vkdxb_row(cmd, info_node);
  if (ioc->ioc_count == TRANSPARENT) {
    vkdxb_transparent(q, mp, info, row);
    return;
  }
  if (info != 0) {
    int error = vkdxb_info_handle(cmd, mp);
    if (error != 0) {
      vkdxb_refuse(q, mp, error);
    } else {
      /* A record shorter than its full size (VELK_GETSTAT's tail is optional) is answered
       * with the bytes it holds: the stream head refuses a count beyond the data. */
      vkdxb_ioctl_to_ack(mp, std::min(info, size_t(MBLKL(mp->b_cont))));
      qreply(q, mp);
    }
    return;
  }
  if (row == nullptr || mp->b_cont == nullptr ||
      size_t(mp->b_cont->b_datap->db_lim - mp->b_cont->b_rptr) < row->req_len + row->rsp_len) {
    vkdxb_refuse(q, mp, EINVAL);
    return;
  }
  mp->b_cont->b_wptr = mp->b_cont->b_rptr + row->req_len + row->rsp_len;
  int rc = vkdxb_relay_envelope(q, mp, row, mp->b_cont->b_rptr, VKDXB_KIND_IOCTL);
  if (rc != 0)
    vkdxb_refuse(q, mp, rc);
}

void vkdxb_handle_IOCDATA_ioctl(queue_t *q, mblk_t *mp, bool info_node)
{
  auto *cp = reinterpret_cast<copyresp *>(mp->b_rptr);
  if (cp->cp_rval != nullptr) {
    vkdxb_ioctl_drop_state(mp);
    freemsg(mp);
    return;
  }
  mblk_t *state = cp->cp_private;
  if (state == nullptr) {
    vkdxb_refuse(q, mp, EFAULT);
    return;
  }
  Vkdxb_iocstate *st = vkdxb_state(state);
  if (st->phase == VKDXB_PHASE_COPYOUT) {
    vkdxb_ioctl_drop_state(mp);
    freemsg(unlinkb(mp));
    vkdxb_ioctl_to_ack(mp, 0);
    qreply(q, mp);
    return;
  }
  if (st->phase != VKDXB_PHASE_COPYIN) {
    vkdxb_refuse(q, mp, EIO);
    return;
  }
  if (mp->b_cont == nullptr) {
    vkdxb_refuse(q, mp, EAGAIN);
    return;
  }
  st->phase = VKDXB_PHASE_COPYOUT;
  int cmd = cp->cp_cmd;
  size_t info = vkdxb_info_size(cmd, info_node);
  if (info != 0) {
    int error = vkdxb_info_handle(cmd, mp);
    if (error != 0) {
      vkdxb_refuse(q, mp, error);
      return;
    }
    vkdxb_copy_request(mp, M_COPYOUT, state, info);
    qreply(q, mp);
    return;
  }
  const vkdxb_ioctl_entry *row = vkdxb_row(cmd, info_node);
  if (row == nullptr || MBLKL(mp->b_cont) < vkdxb_envelope_size(row)) {
    vkdxb_refuse(q, mp, EINVAL);
    return;
  }
  vkdxb_copy_request(mp, M_COPYOUT, state, vkdxb_envelope_size(row));
  int rc = vkdxb_relay_envelope(q, mp, row, mp->b_cont->b_rptr, VKDXB_KIND_TRANSPARENT);
  if (rc != 0)
    vkdxb_refuse(q, mp, rc);
}
