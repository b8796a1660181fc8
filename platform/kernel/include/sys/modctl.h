/*
 * Module linkage: the tables a loadable driver passes from its _init, _fini and _info
 * to mod_install, mod_remove and mod_info.
 *
 * mod_install, called from the module's _init, registers each struct modldrv's dev_ops
 * under the module's name and gives the driver a major number; mod_remove, from _fini,
 * unregisters it and fails with EBUSY while instances are attached.
 */
#ifndef VKK_SYS_MODCTL_H
#define VKK_SYS_MODCTL_H

#include <sys/conf.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODREV_1 1
#define MODMAXLINK 4

struct mod_ops;                      /* kind of a linkage entry; opaque */
extern struct mod_ops mod_driverops; /* device drivers */

struct modldrv {
  struct mod_ops* drv_modops; /* &mod_driverops */
  const char* drv_linkinfo;   /* one-line description */
  struct dev_ops* drv_dev_ops;
};

struct modlinkage {
  int ml_rev;                   /* MODREV_1 */
  void* ml_linkage[MODMAXLINK]; /* struct modldrv pointers, NULL-terminated */
};

/* What mod_info reports about an installed module. */
struct modinfo {
  char mi_name[64];      /* module name */
  char mi_linkinfo[128]; /* drv_linkinfo of its first driver */
  major_t mi_major;      /* major number of its first driver */
};

/*
 * The entry points every module defines, called by the module loader: _init installs
 * (0 or an errno value), _fini removes (0, or an errno value such as EBUSY to stay
 * loaded), _info reports. They are the module's exports beside its own explicit ones.
 */
#define VKK_MODULE_EXPORT __attribute__((visibility("default")))
VKK_MODULE_EXPORT int _init(void);
VKK_MODULE_EXPORT int _fini(void);
VKK_MODULE_EXPORT int _info(struct modinfo* modinfop);

/* 0, or an errno value (EINVAL bad linkage, EEXIST already installed). */
int mod_install(struct modlinkage* modlp);
/* 0, EBUSY while an instance is attached, EINVAL when not installed. */
int mod_remove(struct modlinkage* modlp);
/* Non-zero on success (fills *modinfop), 0 when the linkage is not installed. */
int mod_info(struct modlinkage* modlp, struct modinfo* modinfop);

#ifdef __cplusplus
}
#endif

#endif
