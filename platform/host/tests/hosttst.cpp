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

#include "strtst.h"

namespace {

kmutex_t hosttst_lock;
kcondvar_t hosttst_cv;        /* never signalled: the open waits for a signal */
dev_info_t* hosttst_strtst;   /* strtst's instance 0, whose nodes this module made */

int hosttst_open(queue_t* q, dev_t* devp, int oflag, int sflag, cred_t* credp);
int hosttst_close(queue_t* q, int oflag, cred_t* credp);
int hosttst_put(queue_t* q, mblk_t* mp);
int hosttst_attach(dev_info_t* dip, ddi_attach_cmd_t cmd);
int hosttst_detach(dev_info_t* dip, ddi_detach_cmd_t cmd);

module_info hosttst_minfo = {0x7e58, "hosttst", 0, INFPSZ, 1024, 256};
qinit hosttst_rinit = {hosttst_put, nullptr, hosttst_open, hosttst_close, nullptr, &hosttst_minfo,
                       nullptr};
qinit hosttst_winit = {hosttst_put, nullptr, nullptr, nullptr, nullptr, &hosttst_minfo,
                       nullptr};
streamtab hosttst_info = {&hosttst_rinit, &hosttst_winit, nullptr, nullptr};

cb_ops hosttst_cb_ops = {nodev, nodev, nodev, nodev, nodev, nodev, nodev, nodev, nodev,
                         nodev, nodev, nochpoll, nodev, &hosttst_info, D_NEW | D_MP, CB_REV,
                         nodev, nodev};
dev_ops hosttst_ops = {DEVO_REV, 0, nodev, nulldev, nulldev, hosttst_attach, hosttst_detach,
                       nodev, &hosttst_cb_ops, nullptr, nodev};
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
      ddi_create_minor_node(dip, "hosttst_block", S_IFCHR, 0, DDI_PSEUDO, 0) != DDI_SUCCESS) {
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

int hosttst_open(queue_t*, dev_t*, int, int, cred_t*)
{
  mutex_enter(&hosttst_lock);
  cmn_err(CE_NOTE, "hosttst: open waits");
  while (cv_wait_sig(&hosttst_cv, &hosttst_lock) != 0) {
  }
  mutex_exit(&hosttst_lock);
  cmn_err(CE_NOTE, "hosttst: open wait interrupted");
  return EINTR;
}

int hosttst_close(queue_t*, int, cred_t*)
{
  return 0;
}

int hosttst_put(queue_t*, mblk_t* mp)
{
  freemsg(mp);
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
