/*
 * Fault injection for tests of code that runs on the kernel stand-in.
 */
#pragma once

#include <cstddef>

namespace vkk {

/* The next `count` KM_NOSLEEP allocations (kmem_alloc, kmem_zalloc) return NULL.
 * KM_SLEEP allocations are never failed. 0 cancels. */
void fail_next_allocations(int count);

/* The next ddi_dma_mem_alloc reports a real length `shortfall` bytes below the length
 * asked for (0 cancels). */
void shorten_next_dma_mem_alloc(size_t shortfall);

}  // namespace vkk
