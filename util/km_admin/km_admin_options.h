/*
 * km_admin's option state and its command-line reader.  One km_options holds
 * everything a run was told: the adapter, port and channel, the counts of
 * query and change options, the accepted setting values (0: not given), the
 * BRI directory texts and the E1 R2 record that its options fill directly.
 * km_read_options runs the value test of each option as it is read and
 * prints refusals at once.  User context, single-threaded.
 */
#pragma once

#include <cstdint>
#include <string>

#include "mgmt_records.h"

namespace km {

/* A directory text of --A<n>, --a<n> or --S<n>: the argument itself. */
struct bri_string {
  dxb_uint32 given;
  const char *text;
};

inline constexpr int BRI_STRINGS = 8;

struct km_options {
  std::int32_t board = 0;
  std::int32_t port = -1;    /* from 1; -1: not given */
  std::int32_t channel = -1; /* within the port, from 1; -1: not given */
  std::int32_t flat_channel = -1;

  int query_call = 0;
  int config_call = 0;
  int config_error = 0;
  int config_line = 0; /* -s and -M, which both line families have */
  int config_bri = 0;
  int config_ds1 = 0;
  int config_ds1x = 0;
  int config_ds1_r2 = 0;
  int config_dchanx = 0;
  int config_modem = 0;

  bool query = false, bchan = false, dchan = false, modem_stat = false;
  bool serial = false, serial_config = false, e1r2_print_config = false;
  bool hangup = false, reset = false, clear_directory = false;
  bool msa_switch = false, e1r2_switch = false; /* only ever set */

  dxb_uint32 framing = 0, if_type = 0, coding = 0, switch_type = 0, clocking = 0;
  dxb_uint32 long_haul_lbo = 0, short_haul_len = 0, eq_gain_limit = 0, wink_digits = 0;
  dxb_uint32 jitter_atten = 0, loopback = 0, leased_mask = 0, tx_special = 0;
  dxb_uint32 back2back = 0, nfas_master_port = 0, nfas_interface_id = 0;
  dxb_uint32 address_type = 0, subaddress_type = 0, numbering_plan = 0;
  dxb_uint32 bri_msn_option = 0, bri_alert_option = 0, modem_lock = 0, country_code = 0;

  bri_string number[BRI_STRINGS] = {};
  bri_string sub_address[BRI_STRINGS] = {};
  bri_string spid[BRI_STRINGS] = {};

  ds1_e1r2_config_t e1r2 = {}; /* payload of SET_DS1_E1R2_CONFIG */
};

/* What reading the command line came to. */
struct km_read_result {
  bool finished; /* a fixed text was printed or an error ended the run */
  int status;    /* exit status when finished */
};

/*
 * Reads argv into *o in command-line order.  --help, -v and -N print their
 * text and finish with 0; an unknown option or a missing argument prints the
 * parser's message and the short usage and finishes with 1; -d, -n and -S
 * finish with 1 silently; a number that does not fit in 32 bits finishes
 * with 1 after its message.  Refused values are counted in config_error.
 */
km_read_result km_read_options(int argc, char **argv, km_options *o);

/*
 * A number as typed, with base 0: its 32-bit pattern in *out (-1 and
 * 0xFFFFFFFF give the same), or false when the text is not a number or does
 * not fit in 32 bits.
 */
bool km_number(const char *text, std::uint32_t *out);

} // namespace km
