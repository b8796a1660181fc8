/*
 * The one clock of the kernel stand-in: clock ticks at HZ (100) per second and wall
 * seconds, both running at real speed times a timescale factor, held back where the
 * simulated boards' threads lag (ClockPace). Every tick count of the DDI (ddi_get_lbolt,
 * drv_getparm, timeout, delay, cv_timedwait) comes from here. Callable from any thread.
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

/* How far, in clock seconds, the clock may run past the latest look of a paced thread. */
constexpr double kClockLead = 0.25;

/*
 * The clock keeps step with the simulated hardware: a thread that plays a board holds a
 * ClockPace while it runs and calls keep_up() at each of its looks. The clock then never
 * reads more than kClockLead past the latest look of the slowest such thread: on a
 * machine too loaded to run a board's thread the clock waits for it (that time is lost,
 * as if the machine were slower), so that the board's heartbeat and the drivers' timers
 * stay in step at any factor. A pace starts at the reading of its construction.
 */
class ClockPace {
 public:
  ClockPace();
  ~ClockPace();
  ClockPace(const ClockPace&) = delete;
  ClockPace& operator=(const ClockPace&) = delete;

  /* A look of the thread: the clock may run on to kClockLead past this reading, which it
   * returns (clock seconds). */
  double keep_up();
};

}  // namespace vkk
