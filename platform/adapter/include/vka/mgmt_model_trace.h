/*
 * The trace events of the management firmware: for a data trace that is switched on, the
 * event of its next step as the adapter sends it unsolicited, a TRACE_HEADER_T followed by
 * the traced bytes. D-channel traces carry the LAPD and Q.931 frames of a simulated
 * incoming call that repeats on the line's B channels in turn (and moves the call record of
 * that channel with it); B-channel and serial traces carry data blocks.
 *
 * Called by the MGMT service with its lock held.
 */
#pragma once

#include <cstdint>

#include "vka/mgmt_model_state.h"

namespace vka {

/* Host-clock seconds between two events of one trace. */
constexpr double kMgmtTracePeriod = 0.125;

/*
 * The event of step `trace.step` of `trace`, numbered `sequence`, stamped with `now`: the
 * 32 header bytes of TRACE_HEADER_T, then `length` bytes of data (the first four of them in
 * its payload field); never shorter than the whole TRACE_HEADER_T.
 */
MgmtBytes mgmt_trace_event(MgmtModel& model, const MgmtDataTrace& trace, uint32_t sequence,
                           double now);

}  // namespace vka
