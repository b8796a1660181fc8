/*
 * The one clock of the kernel stand-in: clock ticks at HZ (100) per second and wall
 * seconds, both running at real speed times a timescale factor. Every tick count of the
 * DDI (ddi_get_lbolt, drv_getparm, timeout, delay, cv_timedwait) comes from here.
 * Callable from any thread.
 */
#pragma once

#include <cstdint>
#include <ctime>

namespace vkk {

/* Ticks since the clock started; never goes back. */
int64_t clock_ticks();

/* Seconds since the clock started, at the clock's speed; monotonic. */
double clock_seconds();

/* Wall time in seconds since the epoch: the real time at start plus clock_seconds(). */
time_t clock_wall_seconds();

/*
 * Sets the factor (> 0) by which the clock runs faster than real time; 1 at start.
 * Takes effect at once, also for waits and callouts already pending; the clock continues
 * from its current reading, so it never goes back. False (nothing changed) unless
 * factor > 0.
 */
bool clock_set_timescale(double factor);
double clock_timescale();

}  // namespace vkk
