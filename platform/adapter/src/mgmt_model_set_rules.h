/*
 * How a SET changes a record of the management model, where it does more than replace it:
 * the fields under their modify bit (NFAS fields, leased masks, the BRI directory) change
 * only when the bit is set; the DS1 extended configuration's loopback is the one the line
 * status reports; a nationality must be one the board lists; a modem or B-channel hang-up
 * ends the channel's call; a serial channel's mode drives its loopback test. Each returns
 * MGMT_OK or the adapter's error. Runs with the MGMT service's lock held.
 */
#pragma once

#include <cstdint>
#include <span>

#include "vka/mgmt_model.h"

namespace vka {

int set_ds1_config(MgmtModel& m, uint32_t port, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double now);
int set_ds1_ext_config(MgmtModel& m, uint32_t port, std::span<const uint8_t> in,
                       std::span<uint8_t> rec, double now);
int set_bri_config(MgmtModel& m, uint32_t port, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double now);
int set_nationality(MgmtModel& m, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                    double now);
int set_modem_config(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                     std::span<uint8_t> rec, double now);
int set_bchan_ext_config(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                         std::span<uint8_t> rec, double now);
int set_channel_mode(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                     std::span<uint8_t> rec, double now);

/* Compose hook of SERIAL_CHANNEL_MODE: brings the counts of a running test up to `now`. */
void count_loop_rounds(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec);

}  // namespace vka
