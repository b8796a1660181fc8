/*
 * Basic types of the kernel stand-in's driver interface: device numbers, clock ticks,
 * timeout identifiers, lock storage, the opaque handles of the device tree, register
 * access, DMA and interrupts, and the commands passed to the device operations.
 * Included by every other driver-facing header; usable from C and C++.
 */
#ifndef VKK_SYS_DDI_TYPES_H
#define VKK_SYS_DDI_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char uchar_t;
typedef unsigned short ushort_t;
typedef unsigned int uint_t;
typedef unsigned long ulong_t;
typedef char* caddr_t;
typedef long long offset_t;

typedef uint_t major_t;
typedef uint_t minor_t;

typedef void* timeout_id_t; /* never 0 for an armed timeout */

typedef struct cred cred_t; /* credentials of the caller; opaque */
struct buf;
struct uio;
struct pollhead;
struct aio_req;
struct streamtab; /* defined by <sys/stream.h> */

typedef struct dev_info dev_info_t;
typedef struct ddi_acc_impl* ddi_acc_handle_t;
typedef struct ddi_dma_impl* ddi_dma_handle_t;
typedef struct ddi_iblock_impl* ddi_iblock_cookie_t;

/* Lock storage: initialised by mutex_init / cv_init, never touched by drivers. */
typedef struct kmutex {
  uint64_t _opaque[8];
} kmutex_t;
typedef struct kcondvar {
  uint64_t _opaque[8];
} kcondvar_t;

typedef enum { DDI_INFO_DEVT2DEVINFO = 0, DDI_INFO_DEVT2INSTANCE = 1 } ddi_info_cmd_t;
typedef enum { DDI_ATTACH = 0, DDI_RESUME = 1, DDI_PM_RESUME = 2 } ddi_attach_cmd_t;
typedef enum { DDI_DETACH = 0, DDI_SUSPEND = 1, DDI_PM_SUSPEND = 2 } ddi_detach_cmd_t;
typedef enum { DDI_RESET_FORCE = 0 } ddi_reset_cmd_t;
typedef enum {
  PROP_LEN = 0,              /* length only */
  PROP_LEN_AND_VAL_BUF = 1,  /* value into the caller's buffer of *lengthp bytes */
  PROP_LEN_AND_VAL_ALLOC = 2 /* value into kmem_alloc'ed memory the caller frees */
} ddi_prop_op_t;

#ifdef __cplusplus
}
#endif

#endif
