/*
 * The clock: ticks at HZ and wall seconds from one reading of the real monotonic clock,
 * scaled by the timescale factor. A change of factor rebases the reading so that the
 * clock continues from where it stands, and pokes every timed sleeper so that it
 * recomputes its real deadline. A reading past the paced threads' limit is cut to it
 * and rebased there (the time is lost); a sleeper whose deadline lies beyond the limit
 * waits until the limit moves past it, which pokes it. Also the DDI's clock calls. Any
 * context.
 */
#include "clock_internal.h"

#include <sys/ddi.h>
#include <sys/sunddi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "vkk/clock.h"
#include "waiter.h"

extern "C" const int hz = HZ;

namespace vkk {
namespace {

using RealClock = std::chrono::steady_clock;

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

struct Clock {
  std::mutex lock;  // guards the reading's base and factor, and the paces
  RealClock::time_point base_real = RealClock::now();
  double base_seconds = 0;  // clock seconds at base_real
  double factor = 1;
  time_t wall_at_start = time(nullptr);

  std::map<const ClockPace*, double> looks;  // each paced thread's latest look
  double limit = kNoLimit;                   // the slowest look plus kClockLead

  std::mutex sleepers_lock;                        // guards sleepers; taken before a Waiter's lock
  std::set<std::pair<int64_t, Waiter*>> sleepers;  // by deadline

  /* The reading at `now`, cut at the limit: the clock then goes on from there. */
  double seconds_locked(RealClock::time_point now)
  {
    double s = base_seconds + std::chrono::duration<double>(now - base_real).count() * factor;
    if (s <= limit)
      return s;
    base_seconds = limit;
    base_real = now;
    return limit;
  }

  /* Recomputes the limit after a change of the looks; the limit before. */
  double set_limit_locked()
  {
    double slowest = kNoLimit;
    for (const auto& [pace, seen] : looks)
      slowest = std::min(slowest, seen);
    return std::exchange(limit, slowest + kClockLead);
  }

  /* Makes the timed sleepers whose deadlines lie in (from, to] clock seconds recompute
   * their real deadlines (c.lock not held). */
  void poke_sleepers(double from, double to)
  {
    if (!(to > from))
      return;
    std::lock_guard guard(sleepers_lock);
    auto it = std::isfinite(from) ? sleepers.upper_bound({int64_t(std::floor(from * HZ)), nullptr})
                                  : sleepers.begin();
    for (; it != sleepers.end() && double(it->first) / HZ <= to; ++it) {
      if (double(it->first) / HZ > from)
        it->second->poke();
    }
  }
};

Clock& the_clock()
{
  static Clock* clock = new Clock;  // lives as long as any thread may read it
  return *clock;
}

}  // namespace

double clock_seconds()
{
  Clock& c = the_clock();
  std::lock_guard guard(c.lock);
  return c.seconds_locked(RealClock::now());
}

ClockPace::ClockPace()
{
  Clock& c = the_clock();
  std::lock_guard guard(c.lock);
  c.looks[this] = c.seconds_locked(RealClock::now());
  c.set_limit_locked();
}

ClockPace::~ClockPace()
{
  Clock& c = the_clock();
  double before, after;
  {
    std::lock_guard guard(c.lock);
    c.looks.erase(this);
    before = c.set_limit_locked();
    after = c.limit;
  }
  c.poke_sleepers(before, after);
}

double ClockPace::keep_up()
{
  Clock& c = the_clock();
  double now, before, after;
  {
    std::lock_guard guard(c.lock);
    now = c.seconds_locked(RealClock::now());
    c.looks[this] = now;
    before = c.set_limit_locked();
    after = c.limit;
  }
  c.poke_sleepers(before, after);
  return now;
}

int64_t clock_ticks()
{
  return int64_t(std::floor(clock_seconds() * HZ));
}

time_t clock_wall_seconds()
{
  return the_clock().wall_at_start + time_t(clock_seconds());
}

bool clock_set_timescale(double factor)
{
  if (!(factor > 0))
    return false;
  Clock& c = the_clock();
  {
    std::lock_guard guard(c.lock);
    auto now = RealClock::now();
    c.base_seconds = c.seconds_locked(now);
    c.base_real = now;
    c.factor = factor;
  }
  c.poke_sleepers(-kNoLimit, kNoLimit);
  return true;
}

double clock_timescale()
{
  Clock& c = the_clock();
  std::lock_guard guard(c.lock);
  return c.factor;
}

RealClock::time_point clock_real_time_of(int64_t ticks)
{
  Clock& c = the_clock();
  std::lock_guard guard(c.lock);
  // A sleeper re-checks the clock when it wakes, so a distant deadline is served in
  // steps of at most a day of real time. A deadline beyond the limit comes only once the
  // paced threads move the limit past it, which pokes the sleeper.
  constexpr double kLongestStep = 86400;
  double at = double(ticks) / HZ;
  double ahead =
      at > c.limit ? kLongestStep : std::min((at - c.base_seconds) / c.factor, kLongestStep);
  // Round up by a microsecond so that the sleeper does not wake just short of the tick.
  return c.base_real + std::chrono::duration_cast<RealClock::duration>(
                           std::chrono::duration<double>(ahead + 1e-6));
}

void clock_add_sleeper(Waiter* waiter, int64_t deadline)
{
  Clock& c = the_clock();
  std::lock_guard guard(c.sleepers_lock);
  c.sleepers.emplace(deadline, waiter);
}

void clock_remove_sleeper(Waiter* waiter, int64_t deadline)
{
  Clock& c = the_clock();
  std::lock_guard guard(c.sleepers_lock);
  c.sleepers.erase({deadline, waiter});
}

}  // namespace vkk

extern "C" {

clock_t ddi_get_lbolt(void)
{
  return clock_t(vkk::clock_ticks());
}

int drv_getparm(unsigned int parm, void* value_p)
{
  switch (parm) {
    case LBOLT:
      *static_cast<clock_t*>(value_p) = clock_t(vkk::clock_ticks());
      return 0;
    case TIME:
      *static_cast<time_t*>(value_p) = vkk::clock_wall_seconds();
      return 0;
    default:
      return -1;
  }
}

clock_t drv_usectohz(clock_t microsecs)
{
  if (microsecs <= 0)
    return 0;
  constexpr clock_t kUsecPerTick = 1000000 / HZ;
  return (microsecs + kUsecPerTick - 1) / kUsecPerTick;
}

clock_t drv_hztousec(clock_t ticks)
{
  return ticks * (1000000 / HZ);
}

}  // extern "C"
