/*
 * ddi_testmod_importer: a module that binds to ddi_testmod_exporter's exported service by
 * name and keeps its own internal function of the same name as the exporter's.
 */
#include <sys/modctl.h>

extern "C" {
int ddi_testmod_shared(void);  // from ddi_testmod_exporter
int ddi_testmod_private(void);
VKK_MODULE_EXPORT int ddi_testmod_importer_check(void);
}

int ddi_testmod_private(void)
{
  return 2;
}

/* 422 when bound to the exporter's service and to its own internal function. */
int ddi_testmod_importer_check(void)
{
  return ddi_testmod_shared() * 10 + ddi_testmod_private();
}

int _init(void)
{
  return 0;
}

int _fini(void)
{
  return 0;
}

int _info(struct modinfo*)
{
  return 1;
}
