/*
 * Module linkage of the adapter driver vkdxb: its STREAMS and device-operation tables,
 * the driver-wide tables and locks, and the module entry points _init, _fini and _info,
 * called by the module loader in user context; getinfo, called by the framework.
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/modctl.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include "vkdxb.h"

/* ---- Driver-wide state ------------------------------------------------------------------ */

kmutex_t vkdxb_dr_lock;
void *vkdxb_soft_state;
int32_t vkdxb_board_number_to_instance_table[VKDXB_MAX_INSTANCES];
int32_t vkdxb_board_count;
int32_t vkdxb_current_board_count;
int32_t vkdxb_downld_attempts[VKDXB_MAX_INSTANCES];
Mgmt_t vkdxb_mgmt_table[VKDXB_NSLOTS];

Dxbbrd_t *vkdxb_board_attached[VKDXB_MAX_INSTANCES];
Dxbbrd_t *vkdxb_board_polling[VKDXB_MAX_INSTANCES];
Xlate_t vkdxb_translation_table[VKDXB_MAX_INSTANCES];
const char *const vkasy_module_id[VKDXB_MAX_INSTANCES] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
    "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "B", "C", "D", "E", "F",
};

/* ---- STREAMS and device-operation tables ------------------------------------------------ */

static struct module_info vkdxb_rminfo = {
    0,       /* mi_idnum */
    "dxb R", /* mi_idname */
    0,       /* mi_minpsz */
    INFPSZ,  /* mi_maxpsz */
    2040,    /* mi_hiwat */
    512,     /* mi_lowat */
};

static struct module_info vkdxb_wminfo = {
    0,       /* mi_idnum */
    "dxb W", /* mi_idname */
    0,       /* mi_minpsz */
    INFPSZ,  /* mi_maxpsz */
    2040,    /* mi_hiwat */
    512,     /* mi_lowat */
};

static struct qinit vkdxb_rinit = {
    nullptr,       /* qi_putp */
    vkdxb_rsrv,    /* qi_srvp */
    vkdxb_open,    /* qi_qopen */
    vkdxb_close,   /* qi_qclose */
    nullptr,       /* qi_qadmin */
    &vkdxb_rminfo, /* qi_minfo */
    nullptr,       /* qi_mstat */
};

static struct qinit vkdxb_winit = {
    vkdxb_wput,    /* qi_putp */
    vkdxb_wsrv,    /* qi_srvp */
    nullptr,       /* qi_qopen */
    nullptr,       /* qi_qclose */
    nullptr,       /* qi_qadmin */
    &vkdxb_wminfo, /* qi_minfo */
    nullptr,       /* qi_mstat */
};

static struct streamtab vkdxb_info = {
    &vkdxb_rinit, /* st_rdinit */
    &vkdxb_winit, /* st_wrinit */
    nullptr,      /* st_muxrinit */
    nullptr,      /* st_muxwinit */
};

static struct cb_ops vkdxb_cb_ops = {
    nulldev,      /* cb_open */
    nulldev,      /* cb_close */
    nodev,        /* cb_strategy */
    nodev,        /* cb_print */
    nodev,        /* cb_dump */
    nodev,        /* cb_read */
    nodev,        /* cb_write */
    nodev,        /* cb_ioctl */
    nodev,        /* cb_devmap */
    nodev,        /* cb_mmap */
    nodev,        /* cb_segmap */
    nochpoll,     /* cb_chpoll */
    ddi_prop_op,  /* cb_prop_op */
    &vkdxb_info,  /* cb_str */
    D_NEW | D_MP, /* cb_flag */
    CB_REV,       /* cb_rev */
    nodev,        /* cb_aread */
    nodev,        /* cb_awrite */
};

static struct dev_ops vkdxb_ops = {
    DEVO_REV,       /* devo_rev */
    0,              /* devo_refcnt */
    vkdxb_getinfo,  /* devo_getinfo */
    vkdxb_identify, /* devo_identify */
    vkdxb_probe,    /* devo_probe */
    vkdxb_attach,   /* devo_attach */
    vkdxb_detach,   /* devo_detach */
    nodev,          /* devo_reset */
    &vkdxb_cb_ops,  /* devo_cb_ops */
    nullptr,        /* devo_bus_ops */
    nodev,          /* devo_power */
};

static struct modldrv vkdxb_modldrv = {
    &mod_driverops,             /* drv_modops */
    "Velk VKDXB driver (v. C)", /* drv_linkinfo */
    &vkdxb_ops,                 /* drv_dev_ops */
};

static struct modlinkage vkdxb_modlinkage = {MODREV_1, {&vkdxb_modldrv, nullptr}};

/* ---- Module entry points ----------------------------------------------------------------- */

static void vkdxb_locks_init(void)
{
  mutex_init(&vkdxb_dr_lock, "vkdxb_dr_lock", MUTEX_DRIVER, nullptr);
  vkdxb_timers_init();
  for (Mgmt_t &slot : vkdxb_mgmt_table) {
    mutex_init(&slot.ch_lock, "ch_lock", MUTEX_DRIVER, nullptr);
    cv_init(&slot.ch_openclose_cv, "ch_openclose_cv", CV_DRIVER, nullptr);
  }
  vkdxb_download_init();
}

static void vkdxb_locks_destroy(void)
{
  vkdxb_download_fini();
  for (Mgmt_t &slot : vkdxb_mgmt_table) {
    cv_destroy(&slot.ch_openclose_cv);
    mutex_destroy(&slot.ch_lock);
  }
  vkdxb_timers_fini();
  mutex_destroy(&vkdxb_dr_lock);
}

int _init(void)
{
  int rc = ddi_soft_state_init(&vkdxb_soft_state, sizeof(Dxbbrd_t), VKDXB_MAX_INSTANCES);
  if (rc != 0) {
    cmn_err(CE_WARN, "ddi_soft_state_init failed\n");
    return rc;
  }
  vkdxb_locks_init();
  for (int i = 0; i < VKDXB_MAX_INSTANCES; i++) {
    vkdxb_set_running_board(i, nullptr);
    vkdxb_board_attached[i] = nullptr;
    vkdxb_downld_attempts[i] = 0;
    vkdxb_board_number_to_instance_table[i] = -1;
  }
  vkdxb_board_count = 0;
  vkdxb_current_board_count = 0;

  rc = mod_install(&vkdxb_modlinkage);
  if (rc != 0) {
    vkdxb_locks_destroy();
    ddi_soft_state_fini(&vkdxb_soft_state);
    cmn_err(CE_WARN, "_init mod_install failed\n");
    return rc;
  }
  cmn_err(CE_CONT, "Velk Torvane DV/Zentrix MJ VKDXB driver (v. %s, %s) loaded.\n", "C", "32-bit");
  return 0;
}

int _fini(void)
{
  int rc = mod_remove(&vkdxb_modlinkage);
  if (rc != 0)
    return rc;
  vkdxb_stop_poller();
  vkdxb_stop_dog();
  ddi_soft_state_fini(&vkdxb_soft_state);
  vkdxb_locks_destroy();
  return 0;
}

int _info(struct modinfo *modinfop)
{
  return mod_info(&vkdxb_modlinkage, modinfop);
}

/*
 * getinfo: the information node or the instance of a device number (bits 8-15 of its
 * minor). DDI_FAILURE for an instance without a record and for other commands.
 */
int vkdxb_getinfo(dev_info_t *, ddi_info_cmd_t cmd, void *arg, void **result)
{
  int instance = int(VKDXB_MINOR_INSTANCE(getminor(dev_t(uintptr_t(arg)))));
  switch (cmd) {
  case DDI_INFO_DEVT2DEVINFO: {
    auto *board = static_cast<Dxbbrd_t *>(ddi_get_soft_state(vkdxb_soft_state, instance));
    if (board == nullptr)
      return DDI_FAILURE;
    *result = board->dip;
    return DDI_SUCCESS;
  }
  case DDI_INFO_DEVT2INSTANCE:
    *result = reinterpret_cast<void *>(uintptr_t(instance));
    return DDI_SUCCESS;
  }
  return DDI_FAILURE;
}

Mgmt_t *vkdxb_slot(int instance, int cls, int index)
{
  return &vkdxb_mgmt_table[instance * VKDXB_SLOTS_PER_INSTANCE + cls * 10 + index];
}
