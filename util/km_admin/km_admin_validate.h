/*
 * km_admin's setting checks: the test of each option value as it is read,
 * the two country-code tests, the E1 R2 switch names, and the rules of each
 * board type that merge the new values into the line record read back from
 * the adapter.  Every function here is a function of its arguments: it
 * returns the value, the record or the refusal (its message), and appends
 * warnings to the text it is given; nothing is printed or sent.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "km_admin_options.h"
#include "mgmt_records.h"

namespace km {

/* Options whose value has a range test. */
enum class km_value {
  jitter_atten,
  long_haul_lbo,
  short_haul_len,
  framing,
  eq_gain_limit,
  nfas_master_port,
  nfas_interface_id,
  if_type,
  back2back,
  address_type,
  subaddress_type,
  numbering_plan,
  coding,
  loopback,
  switch_type,
  clocking,
  tx_special,
  modem_lock,
  wink_digits,
  bri_msn_option,
  bri_alert_option,
  cd_bits,
  r2_method,
  min_dnis,
  max_dnis,
  min_ani,
  max_ani,
  send_ani,
  ani_sig,
  answer_sig,
  congest_sig,
  end_dnis_sig,
  busy_sig,
  incoming_allow,
  group2_type,
  sz_ack_delay,
  answer_delay,
  linesig_min,
};

/* The outcome of a value test: the value to store, or a refusal. */
struct km_checked {
  dxb_uint32 stored;
  std::string refusal; /* empty: accepted */
};

/* The range test of one option value; a refusal stores 0 (0xFFFFFFFF for -F and -R). */
km_checked validate_value(km_value which, std::uint32_t value);

/* --e1r2_sw_type: a switch name or 1..33; `text` is changed in place by the name
 * conversion. */
km_checked validate_e1r2_sw_type(char *text);

/* E1 R2 switch name to its number, -1 for none; `text` becomes upper case with
 * every blank an underscore first. */
int switch_to_num(char *text);

/* The name of an E1 R2 switch type: 2..33 their names, anything else "ITU". */
const char *num_to_switch(dxb_uint32 value);

/* --A<n>, --a<n>, --S<n> (n from 1): a refusal when the text is over 20 characters. */
std::string validate_number(const char *text, int n);
std::string validate_sub_address(const char *text, int n);
std::string validate_spid(const char *text, int n);

/* -C as typed: the packed code, or 0 with a refusal. */
km_checked validate_country_code(const char *text);

/* -C against the adapter's list: empty, or the refusal. */
std::string validate_adapter_country_code(dxb_uint32 code, dxb_uint32 board_type);

/*
 * The T1 rules on `rec` (the line's record with the run's changes so far) of
 * port o.port on a board of `board_type`.  `read_other` reads the other
 * port's record on a two-port board; it is called only there, after the
 * line options passed.  Empty, or the refusal; warnings are appended.
 */
std::string validate_t1_settings(const km_options &o, dxb_uint32 board_type, ds1_config_t *rec,
                                 const std::function<ds1_config_t(std::int32_t)> &read_other,
                                 std::string *warnings);

/* The E1 rules; sets o->msa_switch and o->e1r2_switch from the record. */
std::string validate_e1_settings(km_options *o, dxb_uint32 board_type, ds1_config_t *rec);

/*
 * The BRI rules from the read-back on (the record's update bit already
 * cleared): switch type, leased mask, msn, autoalert, -z and the directory.
 * Empty, or the refusal; warnings are appended.
 */
std::string validate_bri_record(const km_options &o, bri_config_t *rec, std::string *warnings);

} // namespace km
