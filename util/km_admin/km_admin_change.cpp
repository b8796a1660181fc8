/*
 * km_admin's change run: validation per board type against the records read
 * back from the adapter, then the set commands in their fixed order.  A rule
 * that refuses ends the run before anything of the board type is sent.
 */
#include "km_admin_change.h"

#include <vkdev/dev.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter_types.h"
#include "km_admin_build.h"
#include "km_admin_print.h"
#include "km_admin_query.h"
#include "km_admin_usage.h"
#include "km_admin_validate.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"

namespace km {

namespace {

/* A refusal of a rule: its message, the short usage, status 1. */
[[noreturn]] void refuse(int fd, const std::string &message)
{
  // The message goes to stderr and the usage to stdout, so redirecting one keeps the other
  // visible.
  std::fputs(message.c_str(), stderr);
  usage(stdout);
  dev_close(fd);
  std::exit(1);
}

// An empty string is how the validators say that the settings are accepted; only then does this
// return.
void refuse_if(int fd, const std::string &message)
{
  if (!message.empty())
    refuse(fd, message);
}

// Does not return, so the branches of change_run that call it need no return or else after it.
[[noreturn]] void finish(int fd, int status)
{
  dev_close(fd);
  std::exit(status);
}

bool is_t1_board(dxb_uint32 t)
{
  return adapter_is_t1(t);
}

/* The records a PRI run sends, filled by validate_pri_settings. */
struct pri_records {
  // ds1 is read back from the adapter and then changed, while ds1x and dchan are built from zero.
  // A record whose option count is 0 stays all zero and must not be sent.
  getset_ds1_config_t ds1{};
  getset_ds1_ext_config_t ds1x{};
  getset_dchan_ext_config_t dchan{};
};

// Runs all the PRI rules before pri_change sends its first set command, so a refusal of the last
// rule still leaves the port as it was. Apart from filling *r it also settles the two switch flags
// in *o.
void validate_pri_settings(int fd, const adapter_info_t &info, km_options *o, pri_records *r)
{
  if (o->config_bri != 0)
    refuse(fd, "km_admin: Attempting to set BRI only parameters on a PRI port, invalid");
  // The read is done even when no DS1 option was given, because the signalling in this record
  // decides which D-channel, DS1 extended and E1 R2 options are allowed.
  r->ds1.port = static_cast<dxb_uint32>(o->port);
  km_ioctl(fd, GET_DS1_CONFIG, &r->ds1);
  // The T1 rules also get a callback that reads the DS1 record of another port, and they may
  // return warnings. Those are printed before the refusal is looked at, so they appear even when
  // the run ends here.
  if (o->config_ds1 != 0 || o->config_line != 0) {
    std::string warnings, refusal;
    if (is_t1_board(info.board_type))
      refusal = validate_t1_settings(
          *o, info.board_type, &r->ds1.config,
          [fd](std::int32_t other) { return read_ds1_config(fd, other); }, &warnings);
    else
      refusal = validate_e1_settings(o, info.board_type, &r->ds1.config);
    std::fputs(warnings.c_str(), stderr);
    refuse_if(fd, refusal);
  }
  // Taken from the record after the rules have worked on it, and before the extended validators
  // that depend on the flags. Without -s it is the signalling the adapter reported.
  if (r->ds1.config.signalling == PRI_MSA)
    o->msa_switch = true;
  if (r->ds1.config.signalling == E1_R2)
    o->e1r2_switch = true;
  if (o->config_dchanx != 0)
    refuse_if(fd, validate_dchan_config(*o, &r->dchan));
  if (o->config_ds1x != 0)
    refuse_if(fd, validate_ds1x_config(*o, &r->ds1x));
  if (o->config_ds1_r2 != 0 && !o->e1r2_switch)
    refuse(
        fd,
        "km_admin: Attempting to set E1 R2 only parameters when switch is not\n set to E1 R2, invalid\n");
}

// The conditions here must match those in validate_pri_settings: a record sent under a wider
// condition would go out unchecked or all zero.
void pri_change(int fd, const adapter_info_t &info, km_options *o)
{
  pri_records r;
  validate_pri_settings(fd, info, o, &r);
  if (o->config_ds1 != 0 || o->config_line != 0)
    km_ioctl(fd, SET_DS1_CONFIG, &r.ds1);
  if (o->config_ds1x != 0)
    km_ioctl(fd, SET_DS1_EXT_CONFIG, &r.ds1x);
  // Follows SET_DS1_CONFIG, so a run that selects E1 R2 and also gives R2 options sends the line
  // setting first.
  if (o->config_ds1_r2 != 0) {
    getset_ds1_e1r2_config_t e1r2 = e1r2_envelope(*o);
    km_ioctl(fd, SET_DS1_E1R2_CONFIG, &e1r2);
  }
  if (o->config_dchanx != 0)
    km_ioctl(fd, SET_DCHAN_EXT_CONFIG, &r.dchan);
}

// Accepts the BRI options, the D-channel options and the shared -s and -M. The D-channel record is
// checked before the BRI record is sent, so a refusal of either leaves both unsent.
void bri_change(int fd, km_options *o)
{
  if (o->config_ds1 != 0 || o->config_ds1x != 0 || o->config_ds1_r2 != 0)
    refuse(fd, "km_admin: Attempting to set PRI only parameters on a BRI port, invalid");
  getset_dchan_ext_config_t dchan{};
  // msa_switch is still false on this path, so the MSA refusals of validate_dchan_config do not
  // apply here.
  if (o->config_dchanx != 0)
    refuse_if(fd, validate_dchan_config(*o, &dchan));
  bool bri = o->config_bri != 0 || o->config_line != 0;
  getset_bri_config_t env{};
  if (bri) {
    env.port = static_cast<dxb_uint32>(o->port);
    km_ioctl(fd, GET_BRI_CONFIG, &env);
    // Drops the update bit from the count read back, so it goes out set only if
    // validate_bri_record sets it again.
    env.config.dir_count &= ~BRI_DIR_UPDATE;
    std::string warnings;
    std::string refusal = validate_bri_record(*o, &env.config, &warnings);
    std::fputs(warnings.c_str(), stderr);
    refuse_if(fd, refusal);
    km_ioctl(fd, SET_BRI_CONFIG, &env);
  }
  if (o->config_dchanx != 0)
    km_ioctl(fd, SET_DCHAN_EXT_CONFIG, &dchan);
}

// Needs a valid flat channel, counted from 0 over the whole adapter: with 24 channels per port,
// port 2 channel 3 is 26. The lock, hangup and reset are sent in that order, then the resulting
// state is shown.
void modem_actions(int fd, const km_options &o)
{
  if (o.modem_lock != 0) {
    getset_modem_ext_config_t env;
    PrepModemConfig(&env, o.flat_channel, o.modem_lock);
    km_ioctl(fd, SET_MODEM_EXT_CONFIG, &env);
  }
  if (o.hangup) {
    std::fputs("Applying modem hangup...\n", stdout);
    getset_modem_config_t env = modem_hangup_envelope(o.flat_channel);
    km_ioctl(fd, SET_MODEM_CONFIG, &env);
  }
  if (o.reset) {
    std::fputs("Applying cold modem reset...\n", stdout);
    getset_modem_config_t env = modem_reset_envelope(o.flat_channel);
    km_ioctl(fd, SET_MODEM_CONFIG, &env);
  }
  dump_modem_info(fd, o.flat_channel);
}

} // namespace

void change_run(int fd, const adapter_info_t &info, km_options *o)
{
  // Refused values were printed and counted during parsing; the run stops here before any set
  // command is sent.
  if (o->config_error > 0) {
    usage(stdout);
    finish(fd, 1);
  }
  // Both counts are needed, since -h and -r raise only config_modem.
  if (o->config_call == 0 && o->config_modem == 0) {
    std::fputs("km_admin: No query options or configuration change options specified, Required\n",
               stderr);
    usage(stdout);
    finish(fd, 1);
  }
  // The nationality belongs to the adapter, so it is handled before a port is required. It is
  // already sent when the port rules run, and a later refusal does not take it back.
  if (o->country_code != 0) {
    refuse_if(fd, validate_adapter_country_code(o->country_code, info.board_type));
    print_modem_nationality(stdout, modem_nationality_t{o->country_code});
    getset_modem_nationality_t env = nationality_envelope(o->country_code);
    km_ioctl(fd, SET_MODEM_NATIONALITY, &env);
    o->country_code = 0;
    // Takes -C out of the count. With -C alone 1 becomes 0 and the run ends with a view without a
    // port; with -C and -f 2 becomes 1 and the port settings follow.
    if (--o->config_call <= 0) {
      o->port = -1;
      query_action(fd, info, o);
      finish(fd, 0);
    }
  }
  if (o->port == -1) {
    std::fputs("km_admin: port (-p) must be specified.\n\n", stderr);
    usage(stdout);
    finish(fd, 1);
  }
  // This branch ends the program, so the board type is looked at only when no modem option was
  // given.
  if (o->config_modem != 0) {
    if (o->channel == -1) {
      std::fputs("km_admin: channel (-c) must be specified with -m, -h, or -r.\n\n", stderr);
      usage(stdout);
      finish(fd, 1);
    }
    modem_actions(fd, *o);
    finish(fd, 0);
  }
  // A serial board matches none of these branches and goes straight on to the view.
  dxb_uint32 t = info.board_type;
  if (adapter_is_t1(t) || adapter_is_e1(t)) {
    pri_change(fd, info, o);
  } else if (adapter_is_bri(t)) {
    bri_change(fd, o);
  } else if (adapter_is_modem(t)) {
    std::fputs("km_admin: Invalid configuration option for this adapter type", stderr);
    finish(fd, 1);
  } else if (!adapter_is_serial(t)) {
    std::fputs("km_admin: Unknown adapter type", stderr);
    finish(fd, 1);
  }
  query_action(fd, info, o);
  finish(fd, 0);
}

} // namespace km
