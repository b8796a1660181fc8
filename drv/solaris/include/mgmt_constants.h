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
