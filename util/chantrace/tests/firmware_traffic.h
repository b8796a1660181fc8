/*
 * The trace events the simulated firmware sends, made in process from its model of a
 * board (no host, no DXB): for the decoder tests and the decoder benchmark.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace chantrace_test {

/* Events of steps 0 to count - 1 of the data trace of `object` at `index` (line or flat
 * channel) on the board of these PCI ids, numbered from 1, one trace period apart. */
std::vector<std::vector<std::uint8_t>> firmware_events(std::uint16_t device,
                                                       std::uint16_t subsystem,
                                                       std::uint16_t object, std::uint32_t index,
                                                       std::uint32_t count);

/* The traced bytes of step `step` of that trace at host-clock second `now`. */
std::vector<std::uint8_t> firmware_data(std::uint16_t device, std::uint16_t subsystem,
                                        std::uint16_t object, std::uint32_t index,
                                        std::uint32_t step, double now);

} // namespace chantrace_test
