/*
 * Device operation tables: the character/STREAMS entry points (struct cb_ops) and the
 * autoconfiguration entry points (struct dev_ops) a driver hands to mod_install through
 * its struct modldrv, and the placeholder entry points nodev and nulldev.
 */
#ifndef VKK_SYS_CONF_H
#define VKK_SYS_CONF_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define D_NEW 0x00 /* a driver of the current interface */
#define D_MP 0x20  /* safe to run on several threads at once */

#define CB_REV 1
#define DEVO_REV 3

struct cb_ops {
  int (*cb_open)(dev_t* devp, int flag, int otyp, cred_t* credp);
  int (*cb_close)(dev_t dev, int flag, int otyp, cred_t* credp);
  int (*cb_strategy)(struct buf* bp);
  int (*cb_print)(dev_t dev, char* str);
  int (*cb_dump)(dev_t dev, caddr_t addr, daddr_t blkno, int nblk);
  int (*cb_read)(dev_t dev, struct uio* uiop, cred_t* credp);
  int (*cb_write)(dev_t dev, struct uio* uiop, cred_t* credp);
  int (*cb_ioctl)(dev_t dev, int cmd, intptr_t arg, int mode, cred_t* credp, int* rvalp);
  int (*cb_devmap)(dev_t dev, void* dhp, offset_t off, size_t len, size_t* maplen, uint_t model);
  int (*cb_mmap)(dev_t dev, off_t off, int prot);
  int (*cb_segmap)(dev_t dev, off_t off, void* asp, caddr_t* addrp, off_t len, unsigned int prot,
                   unsigned int maxprot, unsigned int flags, cred_t* credp);
  int (*cb_chpoll)(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp);
  int (*cb_prop_op)(dev_t dev, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name,
                    caddr_t valuep, int* lengthp);
  struct streamtab* cb_str; /* non-null for a STREAMS driver */
  int cb_flag;              /* D_NEW | D_MP ... */
  int cb_rev;               /* CB_REV */
  int (*cb_aread)(dev_t dev, struct aio_req* aio, cred_t* credp);
  int (*cb_awrite)(dev_t dev, struct aio_req* aio, cred_t* credp);
};

struct bus_ops;

struct dev_ops {
  int devo_rev;    /* DEVO_REV */
  int devo_refcnt; /* kept by the framework; 0 in the driver's table */
  int (*devo_getinfo)(dev_info_t* dip, ddi_info_cmd_t infocmd, void* arg, void** result);
  int (*devo_identify)(dev_info_t* dip);
  int (*devo_probe)(dev_info_t* dip);
  int (*devo_attach)(dev_info_t* dip, ddi_attach_cmd_t cmd);
  int (*devo_detach)(dev_info_t* dip, ddi_detach_cmd_t cmd);
  int (*devo_reset)(dev_info_t* dip, ddi_reset_cmd_t cmd);
  struct cb_ops* devo_cb_ops;
  struct bus_ops* devo_bus_ops; /* NULL for a leaf driver */
  int (*devo_power)(dev_info_t* dip, int component, int level);
};

#ifdef __cplusplus
}
#endif

/*
 * nodev fails with ENXIO, nulldev succeeds with 0; either fills any entry point of the
 * tables above except cb_chpoll, which takes nochpoll (fails with ENXIO). C callers see
 * one function taking any arguments; C++ callers get one overload per entry-point type,
 * so that the name converts to every slot.
 */
#ifdef __cplusplus
extern "C" {
#endif
int nochpoll(dev_t dev, short events, int anyyet, short* reventsp, struct pollhead** phpp);
#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
int nodev();
int nulldev();
#else
extern "C" int nodev(void);
extern "C" int nulldev(void);

/* The entry-point types, one X(parameters) each. */
#define VKK_PLACEHOLDER_SIGNATURES(X)                                                        \
  X(dev_t*, int, int, cred_t*)                                                               \
  X(dev_t, int, int, cred_t*)                                                                \
  X(struct buf*)                                                                             \
  X(dev_t, char*)                                                                            \
  X(dev_t, caddr_t, daddr_t, int)                                                            \
  X(dev_t, struct uio*, cred_t*)                                                             \
  X(dev_t, int, intptr_t, int, cred_t*, int*)                                                \
  X(dev_t, void*, offset_t, size_t, size_t*, uint_t)                                         \
  X(dev_t, off_t, int)                                                                       \
  X(dev_t, off_t, void*, caddr_t*, off_t, unsigned int, unsigned int, unsigned int, cred_t*) \
  X(dev_t, dev_info_t*, ddi_prop_op_t, int, char*, caddr_t, int*)                            \
  X(dev_t, struct aio_req*, cred_t*)                                                         \
  X(dev_info_t*, ddi_info_cmd_t, void*, void**)                                              \
  X(dev_info_t*)                                                                             \
  X(dev_info_t*, ddi_attach_cmd_t)                                                           \
  X(dev_info_t*, ddi_detach_cmd_t)                                                           \
  X(dev_info_t*, ddi_reset_cmd_t)                                                            \
  X(dev_info_t*, int, int)
#define VKK_DECLARE_PLACEHOLDERS(...) \
  int nodev(__VA_ARGS__);             \
  int nulldev(__VA_ARGS__);
VKK_PLACEHOLDER_SIGNATURES(VKK_DECLARE_PLACEHOLDERS)
#undef VKK_DECLARE_PLACEHOLDERS
#endif

#endif
