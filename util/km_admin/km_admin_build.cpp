/*
 * Builders of km_admin's set records.
 */
#include "km_admin_build.h"

#include "mgmt_constants.h"

namespace km {

namespace {

/* -I's numbers to the D-channel modes: 1 DISABLED, 2 NT, 3 TE. */
dxb_uint32 dchan_mode(dxb_uint32 back2back)
{
  // Gives 0 for an -I that was not given and for a value outside 1 to 3; -I 2 gives
  // DCHAN_LOOPBACK_NT.
  switch (back2back) {
  case 1:
    return DCHAN_NORMAL;
  case 2:
    return DCHAN_LOOPBACK_NT;
  case 3:
    return DCHAN_LOOPBACK_TE;
  }
  return 0;
}

} // namespace

// Relies on o.msa_switch being settled already, which validate_pri_settings does just before the
// call. An option value of 0 means not given, so it passes on MSA and leaves its field 0. After a
// refusal *env is only partly filled and must not be sent.
std::string validate_dchan_config(const km_options &o, getset_dchan_ext_config_t *env)
{
  *env = {};
  env->port = static_cast<dxb_uint32>(o.port);
  if (o.address_type != 0) {
    if (o.msa_switch)
      return "km_admin: addr_type is not valid if switch type is MSA\n";
    env->config.address_type = o.address_type;
  }
  if (o.numbering_plan != 0) {
    if (o.msa_switch)
      return "km_admin: num_plan is not valid if switch type is MSA\n";
    env->config.numbering_plan = o.numbering_plan;
  }
  if (o.subaddress_type != 0) {
    if (o.msa_switch)
      return "km_admin: subaddr_type is not valid if switch type is MSA\n";
    env->config.subaddress_type = o.subaddress_type;
  }
  // Set without an MSA test, so a record asked for only by -I is accepted on such a line.
  env->config.mode = dchan_mode(o.back2back);
  return "";
}

// Needs both switch flags settled first. E1 R2 rules out only the loopback; tx_special is still
// accepted there.
std::string validate_ds1x_config(const km_options &o, getset_ds1_ext_config_t *env)
{
  *env = {};
  env->port = static_cast<dxb_uint32>(o.port);
  if (o.loopback != 0) {
    if (o.msa_switch)
      return "km_admin: loopback is not valid if switch type is MSA\n";
    if (o.e1r2_switch)
      return "km_admin: loopback is not valid if switch type is E1 R2\n";
    env->config.loopback = o.loopback;
  }
  if (o.tx_special != 0) {
    if (o.msa_switch)
      return "km_admin: tx_special is not valid if switch type is MSA\n";
    env->config.tx_special = o.tx_special;
  }
  return "";
}

// Parsing wrote the values straight into o.e1r2, so R2 options that were not given go out as 0.
getset_ds1_e1r2_config_t e1r2_envelope(const km_options &o)
{
  getset_ds1_e1r2_config_t env{};
  env.port = static_cast<dxb_uint32>(o.port);
  env.config = o.e1r2;
  return env;
}

// Clears the whole record first, because modem_actions passes one it has not initialised.
void PrepModemConfig(getset_modem_ext_config_t *env, std::int32_t channel, dxb_uint32 busy_out)
{
  *env = {};
  env->channel = static_cast<dxb_uint32>(channel);
  env->config.busy_out = busy_out;
}

getset_modem_config_t modem_hangup_envelope(std::int32_t channel)
{
  getset_modem_config_t env{};
  env.channel = static_cast<dxb_uint32>(channel);
  env.config.hangup = MODEM_HANGUP;
  return env;
}

// Starts from the hangup record, so the two actions cannot drift apart in channel or hangup value.
getset_modem_config_t modem_reset_envelope(std::int32_t channel)
{
  getset_modem_config_t env = modem_hangup_envelope(channel);
  env.config.reset = MODEM_RESET_COLD;
  return env;
}

getset_modem_nationality_t nationality_envelope(dxb_uint32 code)
{
  getset_modem_nationality_t env{};
  env.nation.country_code = code;
  return env;
}

} // namespace km
