/*
 * Module linkage of the serial driver vkasy: tunables, the STREAMS and device-operation
 * tables, _init, _fini and _info (module loader, user context), getinfo, and attach and
 * detach with the terminal nodes of every board vkdxb attached (user context).
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/kmem.h>
#include <sys/modctl.h>
#include <sys/stream.h>
#include <sys/sunddi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vkasy.h"

/* ---- Tunables and driver-wide state ------------------------------------------------------ */

int32_t vkasy_liquor_chan = 0;
int32_t vkasy_default_dtrlow = 3;
const uint8_t vkasy_init_cc[SVR4_NCCS] = {0x03, 0x1C, 0x7F, 0x15, 0x04, 0,    0, 0, 0x11, 0x13,
                                          0x1A, 0x19, 0x12, 0x0F, 0x17, 0x16, 0, 0, 0};
kmutex_t vkasy_dr_lock;
kmutex_t vkasy_sl_lock;
Ttymodes_t vkasy_ttymodes;

static int vkasy_getinfo(dev_info_t *dip, ddi_info_cmd_t cmd, void *arg, void **result);
static int vkasy_identify(dev_info_t *dip);
static int vkasy_probe(dev_info_t *dip);
static int vkasy_attach(dev_info_t *dip, ddi_attach_cmd_t cmd);
static int vkasy_detach(dev_info_t *dip, ddi_detach_cmd_t cmd);

/* ---- STREAMS and device-operation tables --------------------------------------------------- */

static struct module_info vkasy_minfo = {
    0,        /* mi_idnum */
    "vkasyn", /* mi_idname */
    0,        /* mi_minpsz */
    INFPSZ,   /* mi_maxpsz */
    2048,     /* mi_hiwat */
    256,      /* mi_lowat */
};

static struct qinit vkasy_rinit = {
    putq,         /* qi_putp */
    vkasy_rsrv,   /* qi_srvp */
    vkasy_open,   /* qi_qopen */
    vkasy_close,  /* qi_qclose */
    nullptr,      /* qi_qadmin */
    &vkasy_minfo, /* qi_minfo */
    nullptr,      /* qi_mstat */
};

static struct qinit vkasy_winit = {
    vkasy_wput,   /* qi_putp */
    vkasy_wsrv,   /* qi_srvp */
    nullptr,      /* qi_qopen */
    nullptr,      /* qi_qclose */
    nullptr,      /* qi_qadmin */
    &vkasy_minfo, /* qi_minfo */
    nullptr,      /* qi_mstat */
};

static struct streamtab vkasy_info = {
    &vkasy_rinit, /* st_rdinit */
    &vkasy_winit, /* st_wrinit */
    nullptr,      /* st_muxrinit */
    nullptr,      /* st_muxwinit */
};

static struct cb_ops vkasy_cb_ops = {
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
    &vkasy_info,  /* cb_str */
    D_NEW | D_MP, /* cb_flag */
    CB_REV,       /* cb_rev */
    nodev,        /* cb_aread */
    nodev,        /* cb_awrite */
};

static struct dev_ops vkasy_ops = {
    DEVO_REV,       /* devo_rev */
    0,              /* devo_refcnt */
    vkasy_getinfo,  /* devo_getinfo */
    vkasy_identify, /* devo_identify */
    vkasy_probe,    /* devo_probe */
    vkasy_attach,   /* devo_attach */
    vkasy_detach,   /* devo_detach */
    nodev,          /* devo_reset */
    &vkasy_cb_ops,  /* devo_cb_ops */
    nullptr,        /* devo_bus_ops */
    nodev,          /* devo_power */
};

static struct modldrv vkasy_modldrv = {
    &mod_driverops,             /* drv_modops */
    "Velk VKASY driver (v. C)", /* drv_linkinfo */
    &vkasy_ops,                 /* drv_dev_ops */
};

static struct modlinkage vkasy_modlinkage = {MODREV_1, {&vkasy_modldrv, nullptr}};

/* ---- Module entry points ------------------------------------------------------------------- */

/*
 * Decodes "ttymodes": colon-separated hexadecimal words, iflag:oflag:cflag:lflag and then
 * the control characters in termios order. The modes apply only when the four words and
 * the start and stop characters are all there.
 */
static void vkasy_read_ttymodes(void)
{
  vkasy_ttymodes = {};
  char buf[256];
  int len = sizeof buf - 1;
  if (ddi_getlongprop_buf(DDI_DEV_T_ANY, ddi_root_node(), 0, const_cast<char *>("ttymodes"), buf,
                          &len) != DDI_PROP_SUCCESS)
    return;
  buf[len] = '\0';
  uint32_t word[4 + SVR4_VSTOP + 1];
  const char *p = buf;
  for (uint32_t &w : word) {
    char *end;
    unsigned long v = strtoul(p, &end, 16);
    if (end == p || (*end != ':' && *end != '\0'))
      return;
    w = uint32_t(v);
    p = *end == ':' ? end + 1 : end;
  }
  vkasy_ttymodes = {1,
                    word[0],
                    word[1],
                    word[2],
                    word[3],
                    uint8_t(word[4 + SVR4_VSTART]),
                    uint8_t(word[4 + SVR4_VSTOP])};
}

int _init(void)
{
  mutex_init(&vkasy_dr_lock, "vkasy_dr_lock", MUTEX_DRIVER, nullptr);
  mutex_init(&vkasy_sl_lock, "vkasy_sl_lock", MUTEX_DRIVER, nullptr);
  int rc = vkasy_get_memory();
  if (rc == 0)
    rc = mod_install(&vkasy_modlinkage);
  if (rc != 0) {
    cmn_err(CE_WARN, "_init mod_install failed\n");
    vkasy_free_memory();
    mutex_destroy(&vkasy_sl_lock);
    mutex_destroy(&vkasy_dr_lock);
    return rc;
  }
  cmn_err(CE_CONT, "Velk Torvane DV/Zentrix MJ VKASY driver (v. %s, %s) loaded.\n", "C", "32-bit");
  vkasy_read_ttymodes();
  return 0;
}

int _fini(void)
{
  int rc = mod_remove(&vkasy_modlinkage);
  if (rc == 0) {
    vkasy_free_memory();
    mutex_destroy(&vkasy_sl_lock);
    mutex_destroy(&vkasy_dr_lock);
    vkasy_ttymodes = {};
  }
  return rc;
}

int _info(struct modinfo *modinfop)
{
  return mod_info(&vkasy_modlinkage, modinfop);
}

/* ---- Device operations ------------------------------------------------------------------------ */

static int vkasy_getinfo(dev_info_t *dip, ddi_info_cmd_t cmd, void *arg, void **result)
{
  switch (cmd) {
  case DDI_INFO_DEVT2DEVINFO:
    *result = dip;
    return DDI_SUCCESS;
  case DDI_INFO_DEVT2INSTANCE:
    /* The driver has one instance, 0, whatever board the node serves. */
    (void)arg;
    *result = nullptr;
    return DDI_SUCCESS;
  }
  return DDI_FAILURE;
}

static int vkasy_identify(dev_info_t *)
{
  return 0;
}

static int vkasy_probe(dev_info_t *)
{
  return 0;
}

/* Creates the cu, tty and (multiport serial family) lp nodes of every port of the board. */
static int vkasy_create_nodes(dev_info_t *dip, int inst, const Dxbbrd_t *board)
{
  static constexpr const char *suffix[] = {",cu", ",tty", ",lp"};
  int kinds = board->device_id == VKASY_MXB_DEVICE ? 3 : 2;
  int rc = DDI_SUCCESS;
  for (int p = 0; p < board->nports; p++) {
    for (int kind = 0; kind < kinds; kind++) {
      char name[32];
      snprintf(name, sizeof name, "vkras%s%02d%s", vkasy_module_id[inst], p + 1, suffix[kind]);
      if (ddi_create_minor_node(dip, name, S_IFCHR, minor_t(VKASY_MINOR(kind, inst, p)), DDI_PSEUDO,
                                0) != DDI_SUCCESS) {
        cmn_err(CE_NOTE, "vkasy: Could not build device nodes.");
        rc = DDI_FAILURE;
        break;
      }
    }
  }
  return rc;
}

static int vkasy_attach(dev_info_t *dip, ddi_attach_cmd_t cmd)
{
  if (cmd != DDI_ATTACH) {
    cmn_err(CE_NOTE, "< vkasy_attach > cmd is not DDI_ATTACH, 0x%x", unsigned(cmd));
    return DDI_FAILURE;
  }
  int rc = DDI_SUCCESS;
  for (int inst = 0; inst < VKDXB_MAX_INSTANCES; inst++) {
    Dxbbrd_t *booted = vkdxb_translation_table[inst].board;
    if (booted != nullptr && vkasy_init(booted) != 0) {
      rc = DDI_FAILURE;
      continue;
    }
    Dxbbrd_t *board = vkdxb_board_attached[inst];
    if (board != nullptr && board->nports > 0 &&
        vkasy_create_nodes(dip, inst, board) != DDI_SUCCESS)
      rc = DDI_FAILURE;
  }
  return rc;
}

static int vkasy_detach(dev_info_t *, ddi_detach_cmd_t cmd)
{
  if (cmd != DDI_DETACH)
    return DDI_FAILURE;
  vkasy_watch_cancel();
  for (Xlate_t &x : vkdxb_translation_table)
    if (x.board != nullptr)
      vkasy_fini(x.board);
  return DDI_SUCCESS;
}
