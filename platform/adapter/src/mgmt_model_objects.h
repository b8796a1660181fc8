/*
 * The table of management objects: for each object (a command code without its form bits)
 * what it is (a stored record, one composed at each read, a trace selection), the address
 * prefix of its requests, the families that have it, its size, how its record starts, how a
 * read brings it up to date and how a SET changes it. Runs with the MGMT service's lock held.
 */
#pragma once

#include <cstdint>
#include <span>

#include "vka/mgmt_model.h"

namespace vka {

using MgmtInit = void (*)(const MgmtBoardModel& b, uint16_t object, uint32_t index,
                          std::span<uint8_t> rec);
/* Composed: builds the record into `out`; stored record: brings `out` (the record) up to
 * date. */
using MgmtCompose = void (*)(MgmtModel& m, uint32_t index, double now, std::span<uint8_t> out);
/* Changes the record `rec` by the SET's body `in`; returns MGMT_OK or the adapter's error. */
using MgmtSetRule = int (*)(MgmtModel& m, uint32_t index, std::span<const uint8_t> in,
                            std::span<uint8_t> rec, double now);

enum class MgmtObjectKind : uint8_t {
  record,      // stored, created by init
  composed,    // built at each read from other records
  selection,   // only a trace selection (the trace buffer)
  data_trace,  // a data trace: its selection is the u32 trace_on
};

struct MgmtObject {
  uint16_t object;  // the command code without its form bits
  MgmtObjectKind kind;
  mgmt_prefix prefix;
  uint8_t families;
  uint32_t size;  // record, or selection, bytes
  MgmtInit init;
  MgmtCompose compose;  // composed: builds the record; record: brings it up to date
  MgmtSetRule set;      // nullptr: a SET replaces the record
};

/* The row of `object`, or nullptr for an object outside the table. */
const MgmtObject* find_mgmt_object(uint16_t object);

/* The record index the request's prefix names: 0, the line, or the flat channel. Returns
 * MGMT_OK or BAD_DEVICE. */
int mgmt_address(const MgmtBoardModel& b, mgmt_prefix prefix, std::span<const uint8_t> req,
                 uint32_t* index);

}  // namespace vka
