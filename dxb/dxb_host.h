/*
 * Host services the DXB library calls: memory, DMA pages of the adapter being set up, bus
 * address translation and debug output. The kernel module that carries the adapter
 * provides them with default visibility; every copy of the library binds to that one set.
 *
 * dxb_alloc_page and dxb_free_page serve only during dxb_init and dxb_uninit, which the
 * owner of the page pool runs under its own lock.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define DXB_HOST_SERVICE __attribute__((visibility("default")))

extern "C" {

/* Memory that never sleeps to get; NULL when there is none. dxb_free knows the size. */
DXB_HOST_SERVICE void *dxb_malloc(size_t size);
DXB_HOST_SERVICE void dxb_free(void *p);
/* The host page size: the size of every page dxb_alloc_page hands out. */
DXB_HOST_SERVICE int dxb_phys_page_size(void);
/* The next free page of the adapter's DMA area (marked in use), NULL when none. */
DXB_HOST_SERVICE void *dxb_alloc_page(void);
DXB_HOST_SERVICE void dxb_free_page(void *page);
/* Bus address of a host address inside a DMA area; 0 when there is none. */
DXB_HOST_SERVICE uint32_t dxb_virt2bus(const void *addr);
/* Debug text; the host decides whether it goes anywhere. */
DXB_HOST_SERVICE void dxb_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} /* extern "C" */
