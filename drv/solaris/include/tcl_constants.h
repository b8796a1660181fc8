/*
 * The constants the Tcl extension links as read-only global variables, in
 * linking order: the record value sets, the object codes, the PCI and adapter
 * identification with the model names, and the named command codes.  Each row
 * takes its value from the one definition of the constant; the error codes,
 * the driver-local codes and the driver-version types are not published.
 */
#pragma once

#include "adapter_types.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_errors.h"
#include "vk_table.h"

enum class tcl_constant_kind : dxb_uint8 {
  integer, /* read-only int variable holding value */
  string,  /* read-only string variable holding text */
};

struct tcl_constant {
  const char *name;
  tcl_constant_kind kind;
  dxb_uint32 value;
  const char *text;
};

inline constexpr tcl_constant tcl_constants[] = {
#define MGMT_INT(name, value) {#name, tcl_constant_kind::integer, name, nullptr},
#define MGMT_LINK(name) {#name, tcl_constant_kind::integer, static_cast<dxb_uint32>(name), nullptr},
#define MGMT_STR(name, text) {#name, tcl_constant_kind::string, 0, name},
#include "mgmt_values.def"
#include "mgmt_objects.def"
#include "adapter_ids.def"
#include "mgmt_commands.def"
#undef MGMT_STR
#undef MGMT_LINK
#undef MGMT_INT
};

constexpr std::size_t tcl_constant_count(tcl_constant_kind kind)
{
  std::size_t n = 0;
  for (const tcl_constant &c : tcl_constants)
    n += c.kind == kind;
  return n;
}

static_assert(vk_rows(tcl_constants) == 767);
static_assert(tcl_constant_count(tcl_constant_kind::string) == 31);
static_assert(tcl_constant_count(tcl_constant_kind::integer) == 736);
