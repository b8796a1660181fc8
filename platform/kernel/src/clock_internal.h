/*
 * The clock's services to the sleep primitive: the real time at which a tick count will
 * be reached at the current speed, and the list of timed sleepers (by deadline) to poke
 * when the speed changes or the paced threads' limit moves past their deadlines.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace vkk {

struct Waiter;

std::chrono::steady_clock::time_point clock_real_time_of(int64_t ticks);
void clock_add_sleeper(Waiter* waiter, int64_t deadline);
void clock_remove_sleeper(Waiter* waiter, int64_t deadline);

}  // namespace vkk
