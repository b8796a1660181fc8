/*
 * Memory barriers for data shared with a bus master: membar_producer orders earlier
 * stores before later stores, membar_consumer earlier loads before later loads.
 */
#ifndef VKK_SYS_DDI_MEMBAR_H
#define VKK_SYS_DDI_MEMBAR_H

#ifdef __cplusplus
extern "C" {
#endif

static inline void membar_producer(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }
static inline void membar_consumer(void) { __atomic_thread_fence(__ATOMIC_ACQUIRE); }

#ifdef __cplusplus
}
#endif

#endif
