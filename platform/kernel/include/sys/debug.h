/*
 * ASSERT: a failed assertion prints
 * "WARNING: assertion failed: EX, file: F, line: L" on the console and execution goes on.
 */
#ifndef VKK_SYS_DEBUG_H
#define VKK_SYS_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

void assfail(const char* expr, const char* file, int line);

#define ASSERT(EX) ((void)((EX) || (assfail(#EX, __FILE__, __LINE__), 0)))

#ifdef __cplusplus
}
#endif

#endif
