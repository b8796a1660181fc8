/*
 * The test driver module ddi_testdrv: a leaf driver whose identify, attach and detach
 * call the test's hooks, exported by the module as `ddi_testdrv_hooks`.
 */
#pragma once

#include <sys/ddi_types.h>

struct ddi_testdrv_hooks {
  int (*identify)(dev_info_t* dip);  // nullptr: DDI_IDENTIFIED
  int (*attach)(dev_info_t* dip);    // nullptr: DDI_SUCCESS
  int (*detach)(dev_info_t* dip);    // nullptr: DDI_SUCCESS
};
