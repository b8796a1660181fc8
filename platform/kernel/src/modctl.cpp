/*
 * Module linkage: mod_install, mod_remove and mod_info, called from a module's _init,
 * _fini and _info while the module loader runs them (user context).
 */
#include <sys/cmn_err.h>
#include <sys/modctl.h>

#include <cstring>

#include "ddi_impl.h"
#include "vkk/modload.h"

// Links a module's entry points to driver registration. mod_install takes the module name the
// loader has set for this thread, picks the driver's dev_ops out of the linkage and registers both
// along with the linkage pointer. mod_remove and mod_info pass that same pointer to find the
// driver again. The nodev family supplies stub entry points that fail with ENXIO or succeed doing
// nothing.
struct mod_ops {
  const char* kind;
};

struct mod_ops mod_driverops = {"device driver"};

namespace {

/* The linkage's one driver, nullptr when the linkage is malformed. */
struct modldrv* driver_of(struct modlinkage* modlp)
{
  // Exactly one element is accepted: slot 0 filled, slot 1 the null terminator.
  if (modlp == nullptr || modlp->ml_rev != MODREV_1 || modlp->ml_linkage[0] == nullptr ||
      modlp->ml_linkage[1] != nullptr)
    return nullptr;
  auto* drv = static_cast<struct modldrv*>(modlp->ml_linkage[0]);
  // The element arrives untyped; the address of mod_driverops marks it as a modldrv before its
  // other fields are read.
  if (drv->drv_modops != &mod_driverops || drv->drv_dev_ops == nullptr ||
      drv->drv_dev_ops->devo_rev != DEVO_REV)
    return nullptr;
  return drv;
}

}  // namespace

extern "C" {

int mod_install(struct modlinkage* modlp)
{
  const std::string& module = vkk::module_in_linkage();
  struct modldrv* drv = driver_of(modlp);
  if (module.empty() || drv == nullptr) {
    cmn_err(CE_WARN, "mod_install: %s",
            module.empty() ? "not called from a module's _init" : "malformed module linkage");
    return EINVAL;
  }
  return vkk::register_driver(module, drv->drv_dev_ops, modlp);
}

int mod_remove(struct modlinkage* modlp)
{
  return vkk::unregister_driver(modlp);
}

int mod_info(struct modlinkage* modlp, struct modinfo* modinfop)
{
  auto ref = vkk::driver_by_linkage(modlp);
  // Zero means failure here and 1 success, the reverse of mod_install.
  if (!ref || modinfop == nullptr)
    return 0;
  std::memset(modinfop, 0, sizeof *modinfop);
  std::snprintf(modinfop->mi_name, sizeof modinfop->mi_name, "%s", ref->name.c_str());
  std::snprintf(modinfop->mi_linkinfo, sizeof modinfop->mi_linkinfo, "%s",
                driver_of(modlp)->drv_linkinfo);
  modinfop->mi_major = ref->major;
  return 1;
}

int nodev(void)
{
  return ENXIO;
}

int nulldev(void)
{
  return 0;
}

int nochpoll(dev_t, short, int, short*, struct pollhead**)
{
  return ENXIO;
}

}  // extern "C"

// Expanded outside extern "C", since overloads that differ only in parameters need C++ linkage.
#define VKK_DEFINE_PLACEHOLDERS(...) \
  int nodev(__VA_ARGS__)             \
  {                                  \
    return ENXIO;                    \
  }                                  \
  int nulldev(__VA_ARGS__)           \
  {                                  \
    return 0;                        \
  }
VKK_PLACEHOLDER_SIGNATURES(VKK_DEFINE_PLACEHOLDERS)
