/*
 * The firmware's trace events from its board model.
 */
#include "firmware_traffic.h"

#include <cstring>

#include "mgmt_records.h"
#include "vka/mgmt_model_trace.h"

namespace chantrace_test {

std::vector<std::vector<std::uint8_t>> firmware_events(std::uint16_t device,
                                                       std::uint16_t subsystem,
                                                       std::uint16_t object, std::uint32_t index,
                                                       std::uint32_t count)
{
  // The ids must be those of a board that has a model, since the result is dereferenced directly.
  // One model serves all steps, so what it keeps carries over between events.
  vka::MgmtModel model(*vka::mgmt_board_model(device, subsystem));
  vka::MgmtDataTrace trace{object, index, 0, 0, 0};
  std::vector<std::vector<std::uint8_t>> events;
  // The step is the loop counter as well: step 0 gets number 1 and second 1000, and each later
  // step comes one period after the last.
  for (; trace.step < count; trace.step++)
    events.push_back(vka::mgmt_trace_event(model, trace, trace.step + 1,
                                           1000 + trace.step * vka::kMgmtTracePeriod));
  return events;
}

std::vector<std::uint8_t> firmware_data(std::uint16_t device, std::uint16_t subsystem,
                                        std::uint16_t object, std::uint32_t index,
                                        std::uint32_t step, double now)
{
  vka::MgmtModel model(*vka::mgmt_board_model(device, subsystem));
  vka::MgmtDataTrace trace{object, index, 0, 0, step};
  // The event's number is 1 whatever the step, as only its data is returned.
  std::vector<std::uint8_t> e = vka::mgmt_trace_event(model, trace, 1, now);
  constexpr std::size_t fixed = offsetof(TRACE_HEADER_T, payload);
  TRACE_HEADER_T h{};
  std::memcpy(&h, e.data(), fixed);
  // Cutting at the header's length leaves out whatever follows the data in the event.
  return std::vector<std::uint8_t>(e.begin() + fixed, e.begin() + long(fixed + h.length));
}

} // namespace chantrace_test
