/*
 * The records the management model builds at each read from others: the adapter's state,
 * a T1 line's signalling bits of every channel, the calls of a line that are not neutral.
 * Runs with the MGMT service's lock held.
 */
#pragma once

#include <cstdint>
#include <span>

#include "vka/mgmt_model.h"

namespace vka {

void compose_adapter_state(MgmtModel& m, uint32_t, double now, std::span<uint8_t> out);
void compose_all_ct1(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out);
void compose_all_calls(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out);

}  // namespace vka
