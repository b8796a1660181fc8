/*
 * The trace events of the management firmware: for a data trace that is switched on, the
 * event of its next step as the adapter sends it unsolicited, a TRACE_HEADER_T followed by
 * the traced bytes. D-channel traces carry the LAPD and Q.931 frames of a line: the data
 * link coming up (with TEI assignment on basic-rate lines), then simulated incoming calls
 * that repeat on the line's B channels in turn (and move the call record of that channel
 * with them); B-channel and serial traces carry data streams in both directions, a modem's
 * serial trace a fax session. A fault spoils one event: a gap in the sequence numbers, a
 * frame cut short, an element that runs past the frame, or a length field that claims more
 * bytes than the event carries.
 *
 * Called by the MGMT service with its lock held.
 */
#pragma once

#include <cstdint>

#include "vka/mgmt_model.h"

namespace vka {

/* Host-clock seconds between two events of one trace. */
constexpr double kMgmtTracePeriod = 0.125;

enum class MgmtTraceFault { none, gap, truncated, overrun, long_length };

/* Sequence numbers a gap skips, and the bytes a long length field claims beyond the data. */
constexpr uint32_t kMgmtTraceGap = 2;
constexpr uint32_t kMgmtTraceOverclaim = 16;

/* The fault of step `step` of a trace when every `period`-th event carries one (0: none):
 * a gap, a cut frame, an overrunning element and a long length field in turn. */
MgmtTraceFault mgmt_trace_fault(uint32_t period, uint32_t step);

/*
 * The event of step `trace.step` of `trace`, numbered `sequence`, stamped with `now`: the
 * 32 header bytes of TRACE_HEADER_T, then `length` bytes of data (the first four of them in
 * its payload field); never shorter than the whole TRACE_HEADER_T. A cut frame or an
 * overrunning element spoils only D-channel frames; a gap is the caller's numbering.
 */
MgmtBytes mgmt_trace_event(MgmtModel& model, const MgmtDataTrace& trace, uint32_t sequence,
                           double now, MgmtTraceFault fault = MgmtTraceFault::none);

}  // namespace vka
