/*
 * Console messages. CE_CONT prints the text as it is, CE_NOTE prefixes "NOTICE: ",
 * CE_WARN "WARNING: ", CE_PANIC prints "panic[cpu0]/thread=...: " and the text, then aborts.
 * A text beginning with '!' goes only to the log, one beginning with '^' only to the
 * console (standard error); otherwise to both. Nothing else is added to the text.
 */
#ifndef VKK_SYS_CMN_ERR_H
#define VKK_SYS_CMN_ERR_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CE_CONT 0
#define CE_NOTE 1
#define CE_WARN 2
#define CE_PANIC 3

void cmn_err(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vcmn_err(int level, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

#ifdef __cplusplus
}
#endif

#endif
