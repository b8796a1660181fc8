/*
 * Named constants of the management records: value sets, array sizes, modify
 * and update bits, protocol values.  Defined once from mgmt_values.def, which
 * also gives the order in which the Tcl extension publishes them.
 */
#pragma once

#include "mgmt_types.h"

#define MGMT_INT(name, value) inline constexpr dxb_uint32 name = value;
#define MGMT_LINK(name)
#include "mgmt_values.def"
#undef MGMT_LINK
#undef MGMT_INT

/* Modes of serial_channel_test_t (SET_SERIAL_CHANNEL_MODE, GET_SERIAL_CHANNEL_MODE). */
inline constexpr dxb_uint32 TEST_MODE = 0x01;
inline constexpr dxb_uint32 EXT_LOOP_AUTO = 0x02;
inline constexpr dxb_uint32 EXT_LOOP_MANAUL = 0x04;
inline constexpr dxb_uint32 EXHO_TEST = 0x08;
inline constexpr dxb_uint32 REPORT_RESULTS = 0x10;
inline constexpr dxb_uint32 STOP_TEST = 0x20;
inline constexpr dxb_uint32 TEST_EXIT = 0x40;
