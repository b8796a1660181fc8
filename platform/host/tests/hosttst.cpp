/*
 * hosttst: the host tests' companion to the STREAMS test driver strtst, loaded after it.
 * strtst makes no nodes of its own, so this module's attach publishes nodes on strtst's
 * instance 0 for the host to serve: "strtst" (minor 0, the clone node) and "strtst1" to
 * "strtst15". It also has a node of its own, "hosttst_block", whose open waits
 * interruptibly and never succeeds: it notes "hosttst: open waits" when it starts to wait
 * and "hosttst: open wait interrupted" when a signal ends the wait (EINTR).
 *
 * Contexts: attach and detach in the host's main thread; open and close in user context.
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/ksynch.h>
#include <sys/modctl.h>
#include <sys/stat.h>
#include <sys/stream.h>
#include <sys/sunddi.h>
#include <vkk/devtree.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "stvelk.h"
#include "strtst.h"

namespace {

constexpr minor_t kBlockMinor = 0;
constexpr minor_t kDownloadMinor = 1;

/* The requests the "download" node makes of the daemon, in order. */
struct Ask {
  const char* name; /* copied without its NUL when it has 12 characters */
  uint32_t chunk;
  bool keep_set; /* the SET that answers it is kept unanswered, as by a driver that
                        stopped waiting for it */
};
constexpr Ask kAsks[] = {
    {"fw.bin", 0, false},     {"fw.bin", 1, true},     {"fw.bin", 1, false},
    {"fw.bin", 2, false},     {"fw.bin", 3, false},    {"fw.bin", 9, false},
    {"absent.bin", 0, false}, {"../fw.bin", 0, false}, {"fw.binfw.bin", 0, false},
};
constexpr int kAskCount = sizeof kAsks / sizeof kAsks[0];

kmutex_t hosttst_lock;
kcondvar_t hosttst_cv;      /* never signalled: the open waits for a signal */
dev_info_t* hosttst_strtst; /* strtst's instance 0, whose nodes this module made */
/* Under hosttst_lock: */
int hosttst_asked;        /* requests answered so far */
mblk_t* hosttst_held_get; /* the GET kept once the script has ended */
mblk_t* hosttst_kept_set; /* the SET left unanswered */

int hosttst_open(queue_t* q, dev_t* devp, int oflag, int sflag, cred_t* credp);
int hosttst_close(queue_t* q, int oflag, cred_t* credp);
int hosttst_rput(queue_t* q, mblk_t* mp);
int hosttst_wput(queue_t* q, mblk_t* mp);
int hosttst_attach(dev_info_t* dip, ddi_attach_cmd_t cmd);
int hosttst_detach(dev_info_t* dip, ddi_detach_cmd_t cmd);

module_info hosttst_minfo = {0x7e58, "hosttst", 0, INFPSZ, 1024, 256};
qinit hosttst_rinit = {hosttst_rput, nullptr,        hosttst_open, hosttst_close,
                       nullptr,      &hosttst_minfo, nullptr};
qinit hosttst_winit = {hosttst_wput, nullptr, nullptr, nullptr, nullptr, &hosttst_minfo, nullptr};
streamtab hosttst_info = {&hosttst_rinit, &hosttst_winit, nullptr, nullptr};

cb_ops hosttst_cb_ops = {nodev, nodev,         nodev,        nodev,  nodev, nodev,
                         nodev, nodev,         nodev,        nodev,  nodev, nochpoll,
                         nodev, &hosttst_info, D_NEW | D_MP, CB_REV, nodev, nodev};
dev_ops hosttst_ops = {DEVO_REV,       0,     nodev,           nulldev, nulldev, hosttst_attach,
                       hosttst_detach, nodev, &hosttst_cb_ops, nullptr, nodev};
modldrv hosttst_modldrv = {&mod_driverops, "host test companion", &hosttst_ops};
modlinkage hosttst_modlinkage = {MODREV_1, {&hosttst_modldrv, nullptr}};

/* Creates (or removes) strtst's nodes on its instance 0. */
int strtst_nodes(bool create)
{
  for (minor_t m = 0; m < STRTST_MINORS; m++) {
    char name[16];
    snprintf(name, sizeof name, m == 0 ? "strtst" : "strtst%u", m);
    if (!create)
      ddi_remove_minor_node(hosttst_strtst, name);
    else if (ddi_create_minor_node(hosttst_strtst, name, S_IFCHR, m, DDI_PSEUDO,
                                   m == 0 ? CLONE_DEV : 0) != DDI_SUCCESS)
      return DDI_FAILURE;
  }
  return DDI_SUCCESS;
}

int hosttst_attach(dev_info_t* dip, ddi_attach_cmd_t cmd)
{
  if (cmd != DDI_ATTACH || ddi_get_instance(dip) != 0)
    return DDI_FAILURE;
  hosttst_strtst = vkk::find_instance("strtst", 0);
  if (hosttst_strtst == nullptr || strtst_nodes(true) != DDI_SUCCESS ||
      ddi_create_minor_node(dip, "hosttst_block", S_IFCHR, kBlockMinor, DDI_PSEUDO, 0) !=
          DDI_SUCCESS ||
      ddi_create_minor_node(dip, "download", S_IFCHR, kDownloadMinor, DDI_PSEUDO, 0) !=
          DDI_SUCCESS) {
    if (hosttst_strtst != nullptr)
      strtst_nodes(false);
    ddi_remove_minor_node(dip, nullptr);
    return DDI_FAILURE;
  }
  return DDI_SUCCESS;
}

int hosttst_detach(dev_info_t* dip, ddi_detach_cmd_t cmd)
{
  if (cmd != DDI_DETACH)
    return DDI_FAILURE;
  strtst_nodes(false);
  ddi_remove_minor_node(dip, nullptr);
  return DDI_SUCCESS;
}

int hosttst_open(queue_t* q, dev_t* devp, int, int, cred_t*)
{
  if (getminor(*devp) == kDownloadMinor) {
    mutex_enter(&hosttst_lock);
    hosttst_asked = 0;
    mutex_exit(&hosttst_lock);
    qprocson(q);
    return 0;
  }
  mutex_enter(&hosttst_lock);
  cmn_err(CE_NOTE, "hosttst: open waits");
  while (cv_wait_sig(&hosttst_cv, &hosttst_lock) != 0) {
  }
  mutex_exit(&hosttst_lock);
  cmn_err(CE_NOTE, "hosttst: open wait interrupted");
  return EINTR;
}

int hosttst_close(queue_t* q, int, cred_t*)
{
  qprocsoff(q);
  mutex_enter(&hosttst_lock);
  freemsg(hosttst_held_get);
  hosttst_held_get = nullptr;
  freemsg(hosttst_kept_set);
  hosttst_kept_set = nullptr;
  mutex_exit(&hosttst_lock);
  return 0;
}

void answer(queue_t* wq, mblk_t* mp, unsigned char type, int error, size_t count)
{
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  DB_TYPE(mp) = type;
  ioc->ioc_error = error;
  ioc->ioc_rval = 0;
  ioc->ioc_count = count;
  qreply(wq, mp);
}

/* VELK_DLREQ_GET: the next request of the script into the GET's own data. */
void ask(queue_t* wq, mblk_t* mp)
{
  auto* ioc = reinterpret_cast<iocblk*>(mp->b_rptr);
  if (ioc->ioc_count == TRANSPARENT || mp->b_cont == nullptr || pullupmsg(mp->b_cont, -1) == 0 ||
      MBLKL(mp->b_cont) < sizeof(Dlreq_t)) {
    answer(wq, mp, M_IOCNAK, EINVAL, 0);
    return;
  }
  mutex_enter(&hosttst_lock);
  if (hosttst_asked == kAskCount) {
    freemsg(hosttst_held_get);
    hosttst_held_get = mp;
    mutex_exit(&hosttst_lock);
    return;
  }
  const Ask& a = kAsks[hosttst_asked];
  mutex_exit(&hosttst_lock);
  Dlreq_t req{};
  req.chunk = a.chunk;
  memcpy(req.name, a.name, strnlen(a.name, sizeof req.name));
  memcpy(mp->b_cont->b_rptr, &req, sizeof req);
  answer(wq, mp, M_IOCACK, 0, ioc->ioc_count);
}

/* VELK_DLREQ_SET: noted with the request it answers, and answered unless that request
 * keeps it. */
void take_chunk(queue_t* wq, mblk_t* mp)
{
  int32_t len;
  if (mp->b_cont == nullptr || pullupmsg(mp->b_cont, -1) == 0 || MBLKL(mp->b_cont) < sizeof len) {
    answer(wq, mp, M_IOCNAK, EINVAL, 0);
    return;
  }
  memcpy(&len, mp->b_cont->b_rptr, sizeof len);
  uint32_t sum = 0;
  for (unsigned char* p = mp->b_cont->b_rptr + sizeof len; p < mp->b_cont->b_wptr; p++)
    sum += *p;
  mutex_enter(&hosttst_lock);
  int n = hosttst_asked++;
  bool keep = n < kAskCount && kAsks[n].keep_set;
  if (keep) {
    freemsg(hosttst_kept_set);
    hosttst_kept_set = mp;
  }
  mutex_exit(&hosttst_lock);
  cmn_err(CE_NOTE, "hosttst: answer %d: len %d sum %u%s", n, int(len), unsigned(sum),
          keep ? " (kept)" : "");
  if (keep)
    return;
  freemsg(unlinkb(mp));
  answer(wq, mp, M_IOCACK, 0, 0);
}

int hosttst_wput(queue_t* q, mblk_t* mp)
{
  if (DB_TYPE(mp) != M_IOCTL) {
    freemsg(mp);
    return 0;
  }
  int cmd = reinterpret_cast<iocblk*>(mp->b_rptr)->ioc_cmd;
  if (cmd == VELK_DLREQ_GET)
    ask(q, mp);
  else if (cmd == VELK_DLREQ_SET)
    take_chunk(q, mp);
  else
    answer(q, mp, M_IOCNAK, EINVAL, 0);
  return 0;
}

int hosttst_rput(queue_t* q, mblk_t* mp)
{
  putnext(q, mp);
  return 0;
}

}  // namespace

extern "C" {

int _init(void)
{
  mutex_init(&hosttst_lock, "hosttst", MUTEX_DRIVER, nullptr);
  cv_init(&hosttst_cv, "hosttst open", CV_DRIVER, nullptr);
  int rc = mod_install(&hosttst_modlinkage);
  if (rc != 0) {
    cv_destroy(&hosttst_cv);
    mutex_destroy(&hosttst_lock);
  }
  return rc;
}

int _fini(void)
{
  int rc = mod_remove(&hosttst_modlinkage);
  if (rc == 0) {
    cv_destroy(&hosttst_cv);
    mutex_destroy(&hosttst_lock);
  }
  return rc;
}

int _info(struct modinfo* modinfop)
{
  return mod_info(&hosttst_modlinkage, modinfop);
}

}  // extern "C"
