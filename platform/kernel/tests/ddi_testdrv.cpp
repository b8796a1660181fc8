/*
 * ddi_testdrv: a loadable leaf driver for the device tree tests; its entry points call
 * the hooks a test puts into `ddi_testdrv_hooks`.
 */
#include <sys/conf.h>
#include <sys/modctl.h>
#include <sys/sunddi.h>

#include "ddi_testdrv.h"

extern "C" VKK_MODULE_EXPORT struct ddi_testdrv_hooks ddi_testdrv_hooks;
struct ddi_testdrv_hooks ddi_testdrv_hooks = {};

static int testdrv_identify(dev_info_t* dip)
{
  return ddi_testdrv_hooks.identify != nullptr ? ddi_testdrv_hooks.identify(dip) : DDI_IDENTIFIED;
}

static int testdrv_attach(dev_info_t* dip, ddi_attach_cmd_t cmd)
{
  if (cmd != DDI_ATTACH)
    return DDI_FAILURE;
  return ddi_testdrv_hooks.attach != nullptr ? ddi_testdrv_hooks.attach(dip) : DDI_SUCCESS;
}

static int testdrv_detach(dev_info_t* dip, ddi_detach_cmd_t cmd)
{
  if (cmd != DDI_DETACH)
    return DDI_FAILURE;
  return ddi_testdrv_hooks.detach != nullptr ? ddi_testdrv_hooks.detach(dip) : DDI_SUCCESS;
}

static struct cb_ops testdrv_cb_ops = {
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
    nullptr,      /* cb_str */
    D_NEW | D_MP, /* cb_flag */
    CB_REV,       /* cb_rev */
    nodev,        /* cb_aread */
    nodev,        /* cb_awrite */
};

static struct dev_ops testdrv_ops = {
    DEVO_REV,         /* devo_rev */
    0,                /* devo_refcnt */
    nodev,            /* devo_getinfo */
    testdrv_identify, /* devo_identify */
    nulldev,          /* devo_probe */
    testdrv_attach,   /* devo_attach */
    testdrv_detach,   /* devo_detach */
    nodev,            /* devo_reset */
    &testdrv_cb_ops,  /* devo_cb_ops */
    nullptr,          /* devo_bus_ops */
    nodev,            /* devo_power */
};

static struct modldrv testdrv_modldrv = {&mod_driverops, "DDI test driver", &testdrv_ops};
static struct modlinkage testdrv_modlinkage = {MODREV_1, {&testdrv_modldrv, nullptr}};

int _init(void)
{
  return mod_install(&testdrv_modlinkage);
}

int _fini(void)
{
  return mod_remove(&testdrv_modlinkage);
}

int _info(struct modinfo* modinfop)
{
  return mod_info(&testdrv_modlinkage, modinfop);
}
