/*
 * Adapter type codes (board_type of adapter_info_t), PCI identification
 * constants and the model and family names, defined once from
 * adapter_ids.def; and the family sets on which the drivers, the tools and
 * the port monitor switch.
 */
#pragma once

#include "mgmt_types.h"

#define MGMT_INT(name, value) inline constexpr dxb_uint32 name = value;
#define MGMT_STR(name, text) inline constexpr const char name[] = text;
#include "adapter_ids.def"
#undef MGMT_STR
#undef MGMT_INT

/* PRI adapters with T1 lines. */
constexpr bool adapter_is_t1(dxb_uint32 type)
{
  return type == ADAPTER_VOR24 || type == ADAPTER_VOR48 || type == ADAPTER_VOR24cpci ||
         type == ADAPTER_VOR48cpci;
}

/* PRI adapters with E1 lines. */
constexpr bool adapter_is_e1(dxb_uint32 type)
{
  return type == ADAPTER_VOR30 || type == ADAPTER_VOR60 || type == ADAPTER_VOR30cpci ||
         type == ADAPTER_VOR60cpci;
}

/* ISDN basic-rate adapters (U or S/T interfaces). */
constexpr bool adapter_is_bri(dxb_uint32 type)
{
  return type == ADAPTER_QBY_U || type == ADAPTER_QBY_ST;
}

/* Modem adapters of every variant, 4 or 8 modems. */
constexpr bool adapter_is_modem(dxb_uint32 type)
{
  return type >= ADAPTER_TISKAR80 && type <= ADAPTER_TISKAR45;
}

/* Multiport serial adapters. */
constexpr bool adapter_is_serial(dxb_uint32 type)
{
  return type >= ADAPTER_ZX2K2 && type <= ADAPTER_ZX2K16;
}

/* An adapter type's family: its code without the low four bits. */
constexpr dxb_uint32 adapter_family(dxb_uint32 type)
{
  return type & 0xFFF0;
}

/* The ISDN families (PRI, cPCI PRI and BRI), on which the tools allow D- and B-channel traces. */
constexpr bool adapter_family_is_isdn(dxb_uint32 type)
{
  dxb_uint32 family = adapter_family(type);
  return family == ADAPTER_VORXX || family == ADAPTER_VORXXcpci || family == ADAPTER_QBYXX;
}

/* The families that keep a modem nationality: the ISDN families and the modem boards. */
constexpr bool adapter_family_has_nationality(dxb_uint32 type)
{
  return adapter_family_is_isdn(type) || adapter_family(type) == ADAPTER_TISKAR8X;
}
