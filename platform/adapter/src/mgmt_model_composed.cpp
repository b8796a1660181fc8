/*
 * Composed records of the management model (see mgmt_model_composed.h).
 */
#include "mgmt_model_composed.h"

#include <cstring>

#include "mgmt_model_bytes.h"

namespace vka {

void compose_adapter_state(MgmtModel& m, uint32_t, double now, std::span<uint8_t> out)
{
  adapter_state_t r{};
  r.memory_usage = 41;
  r.cpu_usage = 7;
  r.dxb_h2a_count = m.h2a_count();
  r.dxb_a2h_count = m.a2h_count();
  r.uptime.seconds = uint32_t(now);
  // The fraction of a second in whole milliseconds, cut and not rounded: now = 12.5 gives 12
  // seconds and 500.
  r.uptime.mseconds = uint32_t((now - double(r.uptime.seconds)) * 1000);
  store(out, r);
}

void compose_all_ct1(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out)
{
  uint32_t cpp = m.board().channels_per_port;
  // Slot n holds channel n + 1 of the line; with 24 channels per line, port 2 starts at flat index
  // 24.
  for (uint32_t n = 0; n < CT1_SIG_MAX; n++)
    std::memcpy(out.data() + n * sizeof(ds1_ct1_sig_status_t),
                m.record(DS1_CT1_SIG_STATUS, (port - 1) * cpp + n).data(),
                sizeof(ds1_ct1_sig_status_t));
}

void compose_all_calls(MgmtModel& m, uint32_t port, double, std::span<uint8_t> out)
{
  // Zeroed first, so the slots past count go out as zeros.
  all_call_status_t r{};
  uint32_t cpp = m.board().channels_per_port;
  // The second condition ends the list at MGMT_CALLS_MAX entries; later calls are left out.
  for (uint32_t c = (port - 1) * cpp; c < port * cpp && r.count < MGMT_CALLS_MAX; c++) {
    auto call = load<call_status_t>(m.record(CALL_STATUS, c));
    if (call.call_state != CALL_NEUTRAL)
      r.status[r.count++] = call;
  }
  store(out, r);
}

}  // namespace vka
