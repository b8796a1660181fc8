/*
 * The lmaa and lmbd driver stand-ins: one pseudo instance each (the source is built twice,
 * with LM_NAME "lmaa" or "lmbd"), whose download node ("lmaadl", "lmbddl") answers
 * VELK_GETDD, VELK_GETBD and VELK_KME from the boards of the fixture named by the root
 * property "legacy-fixture" (read at attach). Each ioctl comes in the transparent form
 * (copy-in of the record, the answer, copy-out) or with its record in the message.
 * Open and close in user context; the put procedure in the caller's context.
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/modctl.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "legacy_boards.h"
#include "stvelk.h"

namespace {

std::unique_ptr<vklegacy::LegacyBoards> lm_boards;

int lm_open(queue_t* q, dev_t* devp, int oflag, int sflag, cred_t* credp);
int lm_close(queue_t* q, int oflag, cred_t* credp);
int lm_wput(queue_t* q, mblk_t* mp);
int lm_rput(queue_t* q, mblk_t* mp);
int lm_attach(dev_info_t* dip, ddi_attach_cmd_t cmd);
int lm_detach(dev_info_t* dip, ddi_detach_cmd_t cmd);

module_info lm_minfo = {0x6c6d, const_cast<char*>(LM_NAME), 0, INFPSZ, 1024, 256};
qinit lm_rinit = {lm_rput, nullptr, lm_open, lm_close, nullptr, &lm_minfo, nullptr};
qinit lm_winit = {lm_wput, nullptr, nullptr, nullptr, nullptr, &lm_minfo, nullptr};
streamtab lm_info = {&lm_rinit, &lm_winit, nullptr, nullptr};
cb_ops lm_cb_ops = {nullptr, nullptr,  nullptr,      nullptr, nullptr, nullptr,
                    nullptr, nullptr,  nullptr,      nullptr, nullptr, nullptr,
                    nullptr, &lm_info, D_NEW | D_MP, CB_REV,  nullptr, nullptr};
dev_ops lm_ops = {DEVO_REV,  0,     nodev,      nulldev, nulldev, lm_attach,
                  lm_detach, nodev, &lm_cb_ops, nullptr, nodev};
modldrv lm_modldrv = {&mod_driverops, const_cast<char*>(LM_NAME " board driver"), &lm_ops};
modlinkage lm_modlinkage = {MODREV_1, {&lm_modldrv, nullptr}};

int lm_attach(dev_info_t* dip, ddi_attach_cmd_t cmd)
{
  if (cmd != DDI_ATTACH)
    return DDI_FAILURE;
  char path[1024];
  int len = sizeof path - 1;
  if (ddi_getlongprop_buf(DDI_DEV_T_ANY, ddi_root_node(), 0, const_cast<char*>("legacy-fixture"),
                          path, &len) != DDI_PROP_SUCCESS)
    return DDI_FAILURE;
  path[len] = '\0';
  auto boards = std::make_unique<vklegacy::LegacyBoards>();
  std::string error;
  if (!boards->load(path, &error)) {
    cmn_err(CE_WARN, LM_NAME ": %s: %s", path, error.c_str());
    return DDI_FAILURE;
  }
  if (ddi_create_minor_node(dip, const_cast<char*>(LM_NAME "dl"), S_IFCHR, 0,
                            const_cast<char*>("ddi_pseudo"), 0) != DDI_SUCCESS)
    return DDI_FAILURE;
  lm_boards = std::move(boards);
  return DDI_SUCCESS;
}

int lm_detach(dev_info_t* dip, ddi_detach_cmd_t cmd)
{
  if (cmd != DDI_DETACH)
    return DDI_FAILURE;
  ddi_remove_minor_node(dip, nullptr);
  lm_boards.reset();
  return DDI_SUCCESS;
}

int lm_open(queue_t* q, dev_t*, int, int sflag, cred_t*)
{
  if (sflag == MODOPEN)
    return EINVAL;
  qprocson(q);
  return 0;
}

int lm_close(queue_t* q, int, cred_t*)
{
  qprocsoff(q);
  return 0;
}

void lm_answer(queue_t* wq, mblk_t* mp, unsigned char type, int error, size_t count)
{
  DB_TYPE(mp) = type;
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  ioc->ioc_error = error;
  ioc->ioc_rval = error == 0 ? 0 : -1;
  ioc->ioc_count = count;
  if (type == M_IOCNAK) {
    freemsg(unlinkb(mp));
    ioc->ioc_count = 0;
  }
  qreply(wq, mp);
}

/* Turns `mp` into a copy request at the caller's address kept in `state`. */
void lm_copy(queue_t* wq, mblk_t* mp, unsigned char type, mblk_t* state, size_t size, mblk_t* data)
{
  auto* cq = reinterpret_cast<copyreq*>(mp->b_rptr);
  DB_TYPE(mp) = type;
  std::memcpy(&cq->cq_addr, state->b_rptr, sizeof cq->cq_addr);
  cq->cq_size = size;
  cq->cq_flag = 0;
  cq->cq_private = state;
  mp->b_wptr = mp->b_rptr + sizeof(copyreq);
  freemsg(unlinkb(mp));
  mp->b_cont = data;
  qreply(wq, mp);
}

size_t lm_record_size(int cmd)
{
  switch (cmd) {
    case VELK_GETDD:
      return sizeof(Ddinfo_t);
    case VELK_GETBD:
      return sizeof(Bdinfo_t);
    case VELK_KME:
      return sizeof(Rwreq_t);
    default:
      return 0;
  }
}

/* Answers the record at `rec` (its full size) in place: 0 or an errno. */
int lm_serve(int cmd, uint8_t* rec)
{
  switch (cmd) {
    case VELK_GETDD: {
      auto* dd = reinterpret_cast<Ddinfo_t*>(rec);
      dd->numbrd = lm_boards->count(LM_NAME);
      std::memset(dd->version, 0, sizeof dd->version);
      dd->version[0] = 'L';
      return 0;
    }
    case VELK_GETBD:
      return lm_boards->describe(LM_NAME, reinterpret_cast<Bdinfo_t*>(rec)) ? 0 : ENXIO;
    default:
      return lm_boards->kme(LM_NAME, reinterpret_cast<Rwreq_t*>(rec));
  }
}

void lm_ioctl(queue_t* wq, mblk_t* mp)
{
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  size_t size = lm_record_size(ioc->ioc_cmd);
  if (size == 0 || mp->b_cont == nullptr) {
    lm_answer(wq, mp, M_IOCNAK, EINVAL, 0);
    return;
  }
  if (ioc->ioc_count == TRANSPARENT) {
    mblk_t* state = allocb(sizeof(caddr_t), BPRI_MED);
    if (state == nullptr || MBLKL(mp->b_cont) < sizeof(caddr_t)) {
      freemsg(state);
      lm_answer(wq, mp, M_IOCNAK, state == nullptr ? EAGAIN : EINVAL, 0);
      return;
    }
    std::memcpy(state->b_wptr, mp->b_cont->b_rptr, sizeof(caddr_t));
    state->b_wptr += sizeof(caddr_t);
    lm_copy(wq, mp, M_COPYIN, state, size, nullptr);
    return;
  }
  if (ioc->ioc_count < size || pullupmsg(mp->b_cont, -1) == 0) {
    lm_answer(wq, mp, M_IOCNAK, EINVAL, 0);
    return;
  }
  int error = lm_serve(ioc->ioc_cmd, mp->b_cont->b_rptr);
  lm_answer(wq, mp, error == 0 ? M_IOCACK : M_IOCNAK, error, size);
}

/* The copy-in of a transparent request has arrived (answer and copy-out), or the
 * copy-out has ended (the acknowledgement). */
void lm_iocdata(queue_t* wq, mblk_t* mp)
{
  auto* cp = reinterpret_cast<copyresp*>(mp->b_rptr);
  size_t size = lm_record_size(cp->cp_cmd);
  mblk_t* state = cp->cp_private;
  cp->cp_private = nullptr;
  if (cp->cp_rval != nullptr || state == nullptr) {
    freemsg(state);
    freemsg(mp);
    return;
  }
  int error = 0;
  if (mp->b_cont == nullptr) {
    freemsg(state);
    lm_answer(wq, mp, M_IOCACK, 0, 0);
    return;
  }
  if (size == 0 || msgdsize(mp->b_cont) < size || pullupmsg(mp->b_cont, -1) == 0)
    error = EINVAL;
  else
    error = lm_serve(cp->cp_cmd, mp->b_cont->b_rptr);
  if (error != 0) {
    freemsg(state);
    lm_answer(wq, mp, M_IOCNAK, error, 0);
    return;
  }
  mblk_t* data = unlinkb(mp);
  lm_copy(wq, mp, M_COPYOUT, state, size, data);
}

int lm_wput(queue_t* q, mblk_t* mp)
{
  switch (DB_TYPE(mp)) {
    case M_IOCTL:
      lm_ioctl(q, mp);
      break;
    case M_IOCDATA:
      lm_iocdata(q, mp);
      break;
    case M_FLUSH:
      if ((*mp->b_rptr & FLUSHR) != 0) {
        *mp->b_rptr &= ~FLUSHW;
        qreply(q, mp);
      } else {
        freemsg(mp);
      }
      break;
    default:
      freemsg(mp);
      break;
  }
  return 0;
}

/* Nothing comes from below a download node; what is put here goes up. */
int lm_rput(queue_t* q, mblk_t* mp)
{
  putnext(q, mp);
  return 0;
}

}  // namespace

extern "C" {

int _init(void)
{
  return mod_install(&lm_modlinkage);
}
int _fini(void)
{
  return mod_remove(&lm_modlinkage);
}
int _info(struct modinfo* modinfop)
{
  return mod_info(&lm_modlinkage, modinfop);
}
}
