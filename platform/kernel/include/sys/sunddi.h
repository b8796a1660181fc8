/*
 * DDI services of the kernel stand-in: device tree nodes, soft state, minor nodes,
 * properties, register mapping and access, DMA handles and memory, interrupts.
 *
 * Contexts: attach/detach and the DMA and mapping calls run in user context; register
 * access, ddi_get_soft_state and property reads from any context.
 */
#ifndef VKK_SYS_SUNDDI_H
#define VKK_SYS_SUNDDI_H

#include <errno.h>
#include <sys/ddi.h>
#include <sys/ddi_types.h>
#include <sys/ksynch.h>
#include <sys/stat.h> /* S_IFCHR, the spec_type of a minor node */

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the DDI calls and of the driver's dev_ops entry points. */
#define DDI_SUCCESS 0
#define DDI_FAILURE (-1)
#define DDI_IDENTIFIED 0
#define DDI_NOT_IDENTIFIED (-1)
#define DDI_PROBE_DONTCARE 0
#define DDI_PROBE_FAILURE ENXIO
#define DDI_PROBE_SUCCESS 2

/* ---- Device tree ------------------------------------------------------------------ */

int ddi_get_instance(dev_info_t* dip);
void* ddi_get_driver_private(dev_info_t* dip);
void ddi_set_driver_private(dev_info_t* dip, void* data);
/* Prints the attached device on the console log. */
void ddi_report_dev(dev_info_t* dip);
dev_info_t* ddi_root_node(void);
/* The ticks since the clock started; the same count as drv_getparm(LBOLT). */
clock_t ddi_get_lbolt(void);

/* ---- Soft state: one zero-filled record per instance number ------------------------- */

/* 0, or EINVAL for a zero size. `n_items` is a hint; the set grows as needed. */
int ddi_soft_state_init(void** state_p, size_t size, size_t n_items);
/* DDI_SUCCESS, or DDI_FAILURE when the item exists already or `item` is negative. */
int ddi_soft_state_zalloc(void* state, int item);
/* The item's record, NULL when it has none. */
void* ddi_get_soft_state(void* state, int item);
void ddi_soft_state_free(void* state, int item);
/* Frees every remaining record and the set; *state_p becomes NULL. */
void ddi_soft_state_fini(void** state_p);

/* ---- Minor nodes ------------------------------------------------------------------ */

#define DDI_PSEUDO "ddi_pseudo"
#define CLONE_DEV 1

/*
 * Publishes node `name` with the device number (driver major, minor_num). spec_type is
 * S_IFCHR. DDI_SUCCESS, or DDI_FAILURE for a bad argument or a name already in use by
 * this instance.
 */
int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num,
                          const char* node_type, int flag);
/* Removes the named node of this instance, or all its nodes when name is NULL. */
void ddi_remove_minor_node(dev_info_t* dip, const char* name);

/* ---- Properties --------------------------------------------------------------------
 * A driver property is set by the host per driver and seen on every node of that
 * driver; root properties on ddi_root_node(), and on every node unless the lookup passes
 * DDI_PROP_DONTPASS or the driver has a property of that name. Values are byte strings;
 * an integer property holds one int. */

#define DDI_DEV_T_NONE ((dev_t)-1)
#define DDI_DEV_T_ANY ((dev_t)-2)

#define DDI_PROP_DONTPASS 0x0001
#define DDI_PROP_CANSLEEP 0x0004
#define DDI_PROP_NOTPROM 0x0008

#define DDI_PROP_SUCCESS 0
#define DDI_PROP_NOT_FOUND 1
#define DDI_PROP_NO_MEMORY 3
#define DDI_PROP_INVAL_ARG 4
#define DDI_PROP_BUF_TOO_SMALL 5
#define DDI_PROP_CANNOT_DECODE 6

/* The property's int value, or `defvalue` when it is missing or not one int. */
int ddi_prop_get_int(dev_t match_dev, dev_info_t* dip, uint_t flags, const char* name,
                     int defvalue);
/*
 * PROP_LEN: *lengthp = the value's length. PROP_LEN_AND_VAL_BUF: copies the value into
 * valuep (room: *lengthp bytes; DDI_PROP_BUF_TOO_SMALL, with *lengthp set to the length
 * needed, when short). PROP_LEN_AND_VAL_ALLOC: *(caddr_t *)valuep = kmem_alloc'ed copy
 * of *lengthp bytes that the caller frees. DDI_PROP_NOT_FOUND when missing.
 */
int ddi_prop_op(dev_t dev, dev_info_t* dip, ddi_prop_op_t prop_op, int mod_flags, char* name,
                caddr_t valuep, int* lengthp);
/* ddi_prop_op with PROP_LEN_AND_VAL_BUF. */
int ddi_getlongprop_buf(dev_t dev, dev_info_t* dip, int flags, char* name, caddr_t valuep,
                        int* lengthp);
/*
 * A string (NUL-terminated value) or byte array property, in memory the caller releases
 * with ddi_prop_free. DDI_PROP_SUCCESS, DDI_PROP_NOT_FOUND, or DDI_PROP_CANNOT_DECODE
 * for a string that is not NUL-terminated.
 */
int ddi_prop_lookup_string(dev_t match_dev, dev_info_t* dip, uint_t flags, const char* name,
                           char** data);
int ddi_prop_lookup_byte_array(dev_t match_dev, dev_info_t* dip, uint_t flags, const char* name,
                               uchar_t** data, uint_t* nelements);
void ddi_prop_free(void* data);

/* ---- Register access ---------------------------------------------------------------- */

typedef struct ddi_device_acc_attr {
  ushort_t devacc_attr_version;
  uchar_t devacc_attr_endian_flags;
  uchar_t devacc_attr_dataorder;
} ddi_device_acc_attr_t;

#define DDI_DEVICE_ATTR_V0 0x0001
#define DDI_NEVERSWAP_ACC 0x00
#define DDI_STRUCTURE_LE_ACC 0x01
#define DDI_STRUCTURE_BE_ACC 0x02
#define DDI_STRICTORDER_ACC 0x00
#define DDI_UNORDERED_OK_ACC 0x01

/*
 * Maps [offset, offset + len) of register set `rnumber` (0 the PCI configuration space,
 * 1 to 6 the base address registers 0 to 5; len 0 = to the end of the set) and returns
 * its kernel address in *addrp and an access handle for ddi_get and ddi_put.
 * DDI_SUCCESS, or DDI_FAILURE (no PCI device, no such set, range outside the set).
 */
int ddi_regs_map_setup(dev_info_t* dip, uint_t rnumber, caddr_t* addrp, offset_t offset,
                       offset_t len, ddi_device_acc_attr_t* accattrp, ddi_acc_handle_t* handlep);
/* Releases the mapping; *handlep becomes NULL. */
void ddi_regs_map_free(ddi_acc_handle_t* handlep);

/*
 * Accesses at `addr` inside the handle's mapping (a register mapping or DMA memory).
 * A register with a device hook calls the hook; other memory is accessed atomically,
 * loads with acquire and stores with release order.
 */
uint8_t ddi_get8(ddi_acc_handle_t handle, uint8_t* addr);
uint16_t ddi_get16(ddi_acc_handle_t handle, uint16_t* addr);
uint32_t ddi_get32(ddi_acc_handle_t handle, uint32_t* addr);
void ddi_put8(ddi_acc_handle_t handle, uint8_t* addr, uint8_t value);
void ddi_put16(ddi_acc_handle_t handle, uint16_t* addr, uint16_t value);
void ddi_put32(ddi_acc_handle_t handle, uint32_t* addr, uint32_t value);

/* ---- DMA ---------------------------------------------------------------------------- */

typedef struct ddi_dma_attr {
  uint_t dma_attr_version;     /* DMA_ATTR_V0 */
  uint64_t dma_attr_addr_lo;   /* lowest bus address */
  uint64_t dma_attr_addr_hi;   /* highest bus address */
  uint64_t dma_attr_count_max; /* largest transfer count minus one */
  uint64_t dma_attr_align;     /* alignment of the memory and of each cookie */
  uint_t dma_attr_burstsizes;
  uint32_t dma_attr_minxfer;
  uint64_t dma_attr_maxxfer;
  uint64_t dma_attr_seg; /* no cookie crosses a multiple of dma_attr_seg + 1 */
  int dma_attr_sgllen;   /* most cookies per binding */
  uint32_t dma_attr_granular;
  uint_t dma_attr_flags;
} ddi_dma_attr_t;

#define DMA_ATTR_V0 0

typedef struct ddi_dma_cookie {
  union {
    uint64_t _dmac_ll;
    uint32_t _dmac_la[2];
  } _dmu;
  size_t dmac_size;
  uint_t dmac_type;
} ddi_dma_cookie_t;
#define dmac_laddress _dmu._dmac_ll
#define dmac_address _dmu._dmac_la[0]

struct as;

/* Waiting policy: DDI_DMA_SLEEP waits for resources, DDI_DMA_DONTWAIT fails at once. */
#define DDI_DMA_DONTWAIT ((int (*)(caddr_t))0)
#define DDI_DMA_SLEEP ((int (*)(caddr_t))1)

#define DDI_DMA_WRITE 0x0001
#define DDI_DMA_READ 0x0002
#define DDI_DMA_RDWR (DDI_DMA_READ | DDI_DMA_WRITE)
#define DDI_DMA_CONSISTENT 0x0010
#define DDI_DMA_STREAMING 0x0040

#define DDI_DMA_MAPPED 0
#define DDI_DMA_INUSE (-2)
#define DDI_DMA_NORESOURCES (-3)
#define DDI_DMA_NOMAPPING (-4)
#define DDI_DMA_TOOBIG (-5)
#define DDI_DMA_BADATTR (-6)

#define DDI_DMA_SYNC_FORDEV 0
#define DDI_DMA_SYNC_FORCPU 1
#define DDI_DMA_SYNC_FORKERNEL 2

/* DDI_SUCCESS, DDI_DMA_BADATTR (bad attributes), DDI_DMA_NORESOURCES. */
int ddi_dma_alloc_handle(dev_info_t* dip, ddi_dma_attr_t* attr, int (*waitfp)(caddr_t), caddr_t arg,
                         ddi_dma_handle_t* handlep);
void ddi_dma_free_handle(ddi_dma_handle_t* handlep);
/*
 * Allocates `length` bytes aligned to the handle's alignment (at least a page); *kaddrp
 * the kernel address, *real_length the length obtained, *handlep an access handle for
 * ddi_get/ddi_put on it. DDI_SUCCESS or DDI_FAILURE.
 */
int ddi_dma_mem_alloc(ddi_dma_handle_t handle, size_t length, ddi_device_acc_attr_t* accattrp,
                      uint_t flags, int (*waitfp)(caddr_t), caddr_t arg, caddr_t* kaddrp,
                      size_t* real_length, ddi_acc_handle_t* handlep);
void ddi_dma_mem_free(ddi_acc_handle_t* handlep);
/*
 * Gives [addr, addr + len) bus addresses, split into cookies by the handle's segment
 * boundary; fills the first cookie and the count. DDI_DMA_MAPPED, DDI_DMA_INUSE (the
 * handle is bound), DDI_DMA_TOOBIG (more cookies than dma_attr_sgllen), DDI_DMA_NOMAPPING
 * (no room on the bus inside the attributes' address range).
 */
int ddi_dma_addr_bind_handle(ddi_dma_handle_t handle, struct as* as, caddr_t addr, size_t len,
                             uint_t flags, int (*waitfp)(caddr_t), caddr_t arg,
                             ddi_dma_cookie_t* cookiep, uint_t* ccountp);
/* The binding's next cookie, after the first one given by the bind. */
void ddi_dma_nextcookie(ddi_dma_handle_t handle, ddi_dma_cookie_t* cookiep);
/* DDI_SUCCESS, or DDI_FAILURE when the handle is not bound. */
int ddi_dma_unbind_handle(ddi_dma_handle_t handle);
/* Makes the bound memory consistent for the device or the CPU. DDI_SUCCESS or DDI_FAILURE. */
int ddi_dma_sync(ddi_dma_handle_t handle, off_t offset, size_t length, uint_t type);

/* ---- Interrupts --------------------------------------------------------------------- */

typedef struct ddi_idevice_cookie {
  ushort_t idev_vector;
  ushort_t idev_priority;
} ddi_idevice_cookie_t;

#define DDI_INTR_UNCLAIMED 0
#define DDI_INTR_CLAIMED 1

/* DDI_SUCCESS, or DDI_FAILURE when the node's device has no such interrupt. */
int ddi_get_iblock_cookie(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep);
/*
 * Calls int_handler(int_handler_arg) on the device's interrupt thread each time the device
 * raises its line. Cookies may be NULL. DDI_SUCCESS, or DDI_FAILURE (no interrupt, or a
 * handler is already added).
 */
int ddi_add_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep,
                 ddi_idevice_cookie_t* idevice_cookiep, uint_t (*int_handler)(caddr_t),
                 caddr_t int_handler_arg);
/* Removes the handler; returns after a running call of it has finished. */
void ddi_remove_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t iblock_cookie);

#ifdef __cplusplus
}
#endif

#endif
