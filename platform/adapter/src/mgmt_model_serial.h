/*
 * The serial channels of the management model as the serial firmware's ports make them:
 * the status and extended status a GET reports, brought up to date from the port, and
 * whether a channel's external loop brings test frames back. Without a port source (a
 * model on its own), or for a channel the source has no port for, the stored records
 * stand and every loop returns its frames. Runs with the MGMT service's lock held.
 */
#pragma once

#include <cstdint>
#include <span>

#include "vka/mgmt_model.h"

namespace vka {

/* Compose hooks of SERIAL_STATUS and SERIAL_EXT_STATUS: `rec` is the stored record. */
void compose_serial_status(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec);
void compose_serial_counts(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec);

/* Whether test frames sent on `channel` at `now` come back through its line. */
bool serial_loop_returns(MgmtModel& m, uint32_t channel, double now);

}  // namespace vka
