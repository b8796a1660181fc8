/*
 * Management command codes and object codes.  A command code is 16 bits: the
 * low byte names the object (its record), the top four bits the form: the
 * object code itself reads the record, +0x1000 writes it (+0x9000 for the
 * seven configuration objects), +0x2000 and +0xA000 read and set its trace
 * selection, and codes with bit 0x4000 are answered by the driver or the
 * client library, never by the adapter.  Every relay compares whole codes.
 * The named codes are defined once from mgmt_objects.def and
 * mgmt_commands.def; the driver-local codes are not published to Tcl.
 */
#pragma once

#include "mgmt_types.h"

#define MGMT_INT(name, value) inline constexpr dxb_uint32 name = value;
#include "mgmt_objects.def"
#include "mgmt_commands.def"
#undef MGMT_INT

/* Form bits of a command code. */
inline constexpr dxb_uint32 MGMT_FORM_SET = 0x1000;
inline constexpr dxb_uint32 MGMT_FORM_SET_CONFIG = 0x9000;
inline constexpr dxb_uint32 MGMT_FORM_GET_TRC = 0x2000;
inline constexpr dxb_uint32 MGMT_FORM_SET_TRC = 0xA000;
inline constexpr dxb_uint32 MGMT_DRIVER_LOCAL = 0x4000;

/* Driver-local commands. */
inline constexpr dxb_uint32 GET_MGMT_BOARD_NO = 0x4001;
inline constexpr dxb_uint32 GET_MGMT_BOARD_INFO = 0x4002;
inline constexpr dxb_uint32 GET_MGMT_SHIM_VER = 0x4003;
inline constexpr dxb_uint32 GET_MGMT_DRV_VERS = 0x4005;

/* The answer of GET_MGMT_SHIM_VER. */
inline constexpr dxb_uint32 MGMT_SHIM_VERSION = 2;

/* The object code of a command code. */
constexpr dxb_uint32 mgmt_object(dxb_uint32 code)
{
  return code & 0xFF;
}

/* Whether the driver (or the client library) answers the code itself. */
constexpr bool mgmt_is_driver_local(dxb_uint32 code)
{
  return (code & MGMT_DRIVER_LOCAL) != 0;
}

/* Whether the code reads or sets a trace selection (top four bits 2 or 0xA). */
constexpr bool mgmt_is_trace(dxb_uint32 code)
{
  dxb_uint32 form = code & 0xF000;
  return form == MGMT_FORM_GET_TRC || form == MGMT_FORM_SET_TRC;
}
