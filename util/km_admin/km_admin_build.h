/*
 * The records km_admin sends that it builds from zero: the D-channel and
 * T1/E1 extended records (with their refusals on MSA and E1 R2 lines), the
 * E1 R2 record, the modem busy-out and the two modem actions, and the
 * nationality.  Pure functions of the options; the caller sends.
 */
#pragma once

#include <cstring>
#include <string>

#include "km_admin_options.h"
#include "mgmt_records.h"

namespace km {

/* Copies `text` into a fixed-width text field: at most N - 1 characters, the
 * rest of the field NUL. */
template <std::size_t N>
void copy_text(dxb_uint8 (&field)[N], const char *text)
{
  std::size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, N - n);
}

/* SET_DCHAN_EXT_CONFIG from -I, -Y, -y and -P; empty, or the refusal. */
std::string validate_dchan_config(const km_options &o, getset_dchan_ext_config_t *env);

/* SET_DS1_EXT_CONFIG from -L and -T; empty, or the refusal. */
std::string validate_ds1x_config(const km_options &o, getset_ds1_ext_config_t *env);

/* SET_DS1_E1R2_CONFIG: the record the E1 R2 options filled, for the port of -p. */
getset_ds1_e1r2_config_t e1r2_envelope(const km_options &o);

/* SET_MODEM_EXT_CONFIG: busy_out on flat channel `channel`, the rest 0. */
void PrepModemConfig(getset_modem_ext_config_t *env, std::int32_t channel, dxb_uint32 busy_out);

/* SET_MODEM_CONFIG of a hangup, and of a cold reset (hangup and reset). */
getset_modem_config_t modem_hangup_envelope(std::int32_t channel);
getset_modem_config_t modem_reset_envelope(std::int32_t channel);

/* SET_MODEM_NATIONALITY. */
getset_modem_nationality_t nationality_envelope(dxb_uint32 code);

} // namespace km
