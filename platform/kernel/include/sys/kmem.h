/*
 * Kernel memory allocation. A block is freed with the size it was allocated with; a free
 * with another size, or of a pointer that is not a live block, is caught (console
 * warning, then abort) in every build.
 * KM_NOSLEEP allocations may fail (return NULL); KM_SLEEP allocations never do.
 * Tests force KM_NOSLEEP failures through vkk::fail_next_allocations (<vkk/faults.h>).
 */
#ifndef VKK_SYS_KMEM_H
#define VKK_SYS_KMEM_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KM_SLEEP 0x0000
#define KM_NOSLEEP 0x0001

void* kmem_alloc(size_t size, int flag);
void* kmem_zalloc(size_t size, int flag);
void kmem_free(void* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
