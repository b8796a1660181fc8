/*
 * ddi_testmod_exporter: a driver module written in C that exports a service by name,
 * and has an internal function of the same name as one of ddi_testmod_importer's.
 */
#include <sys/conf.h>
#include <sys/modctl.h>
#include <sys/sunddi.h>

int ddi_testmod_private(void);
VKK_MODULE_EXPORT int ddi_testmod_shared(void);

int ddi_testmod_private(void)
{
  return 1;
}

int ddi_testmod_shared(void)
{
  return 40 + ddi_testmod_private() * 2;
}

static struct cb_ops exporter_cb_ops = {
    nulldev,     /* cb_open */
    nulldev,     /* cb_close */
    nodev,       /* cb_strategy */
    nodev,       /* cb_print */
    nodev,       /* cb_dump */
    nodev,       /* cb_read */
    nodev,       /* cb_write */
    nodev,       /* cb_ioctl */
    nodev,       /* cb_devmap */
    nodev,       /* cb_mmap */
    nodev,       /* cb_segmap */
    nochpoll,    /* cb_chpoll */
    ddi_prop_op, /* cb_prop_op */
    0,           /* cb_str */
    D_MP,        /* cb_flag */
    CB_REV,      /* cb_rev */
    nodev,       /* cb_aread */
    nodev,       /* cb_awrite */
};

static struct dev_ops exporter_ops = {
    DEVO_REV, 0, nodev, nulldev, nulldev, nulldev, nulldev, nodev, &exporter_cb_ops, 0, nodev,
};

static struct modldrv exporter_modldrv = {&mod_driverops, "exporting test module", &exporter_ops};
static struct modlinkage exporter_modlinkage = {MODREV_1, {&exporter_modldrv, 0}};

int _init(void)
{
  return mod_install(&exporter_modlinkage);
}

int _fini(void)
{
  return mod_remove(&exporter_modlinkage);
}

int _info(struct modinfo* modinfop)
{
  return mod_info(&exporter_modlinkage, modinfop);
}
