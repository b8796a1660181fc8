/*
 * Device driver services of the kernel stand-in: the clock (ticks at HZ per second and
 * wall seconds, one source), callouts, delays, device numbers and page sizes.
 *
 * Device numbers are 32-bit: a 14-bit major number above an 18-bit minor number.
 */
#ifndef VKK_SYS_DDI_H
#define VKK_SYS_DDI_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HZ 100
extern const int hz; /* HZ */

#define NBITSMINOR 18
#define MAXMAJ 0x3fff
#define MAXMIN 0x3ffff
#define NODEV ((dev_t)-1)

major_t getmajor(dev_t dev);
minor_t getminor(dev_t dev);
dev_t makedevice(major_t major, minor_t minor);

#define PAGESIZE 4096
#define PAGESHIFT 12
#define ptob(x) ((size_t)(x) << PAGESHIFT)
#define btop(x) ((size_t)(x) >> PAGESHIFT)

/* drv_getparm parameters. */
#define LBOLT 4 /* clock ticks since the clock started, as clock_t */
#define TIME 5  /* wall seconds since the epoch, as time_t */

/* 0, or -1 for an unknown parameter. */
int drv_getparm(unsigned int parm, void* value_p);
/* Microseconds to ticks, rounded up (a non-zero duration gives at least one tick). */
clock_t drv_usectohz(clock_t microsecs);
clock_t drv_hztousec(clock_t ticks);

/*
 * Sleeps for `ticks` clock ticks. User or callout context; never with a mutex that the
 * code to wait for needs.
 */
void delay(clock_t ticks);

/*
 * Runs fn(arg) once in the callout thread after `ticks` ticks (at least one). Returns the
 * callout's identifier, never 0.
 */
timeout_id_t timeout(void (*fn)(void*), void* arg, clock_t ticks);
/*
 * Cancels a callout: returns the ticks it still had to wait, or -1 when it had already run
 * or was not known. When the callout is running, waits for it to finish first, unless
 * called from within that callout.
 */
clock_t untimeout(timeout_id_t id);

#ifdef __cplusplus
}
#endif

#endif
