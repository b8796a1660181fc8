/*
 * shim's settings: what the command line gathers for one run (the command
 * value, the address, the device and every settings field of the requests),
 * with their initial values, and the command-line parser that fills them.
 * Single-threaded; one set per run.
 */
#pragma once

#include <string>

#include "mgmt_constants.h"
#include "mgmt_types.h"

inline constexpr const char SHIM_DEFAULT_DEVICE[] = "/dev/VELKras/mgmt0";
inline constexpr size_t SHIM_DEVICE_MAX = 1023; /* characters taken from -d */

struct shim_settings {
  dxb_uint32 command = 0; /* -k, kept modulo 65536 */
  dxb_uint32 port = 1;
  dxb_uint32 channel = 0;
  dxb_uint32 board = 0;
  std::string device = SHIM_DEFAULT_DEVICE;
  bool device_given = false;

  /* SET_DS1_CONFIG */
  dxb_uint32 coding = 1;
  dxb_uint32 framing = 1;
  dxb_uint32 if_type = 2;
  dxb_uint32 long_haul_lbo = 1;
  dxb_uint32 short_haul_len = 1;
  dxb_uint32 signalling = 33;
  dxb_uint32 wink_digits = 7;
  dxb_uint32 clocking = 1;
  dxb_uint32 eq_gain_limit = 1;
  dxb_uint32 nfas_master_port = MGMT_META_VALUE;
  dxb_uint32 nfas_interface_id = MGMT_META_VALUE;
  dxb_uint32 leased_mask = 0;
  dxb_uint32 switch_type = 0;

  /* SET_DS1_EXT_CONFIG */
  dxb_uint32 tx_special = 0;
  dxb_uint32 auto_config = 0;
  dxb_uint32 loopback = 0;

  /* SET_DCHAN_EXT_CONFIG */
  dxb_uint32 dchan_mode = 1;
  dxb_uint32 address_type = 0;
  dxb_uint32 numbering_plan = 0;
  dxb_uint32 subaddress_type = 0;

  /* modem */
  dxb_uint32 busy_out = 1;
  dxb_uint32 reset = 0;
  dxb_uint32 country_code = 0;

  /* SET_BRI_CONFIG */
  dxb_uint32 autoalert = 0;
  bool spids_given = false;
  std::string spid_sequence;
  bool addrs_given = false;
  std::string addr_sequence;
  bool sub_addrs_given = false;
  std::string sub_addr_sequence;
  dxb_uint32 dir_count = 0;
};

/* What the command line asks for. */
enum class shim_parse_result {
  run,     /* settings complete */
  version, /* -v: the revision text was printed */
  usage,   /* the usage text is due */
};

/*
 * Parses argv with the system getopt into *s (options in order, so of -k and
 * -r the later decides the command), then derives the device path from the
 * board digit unless -d was given.  Prints the revision text for -v.
 */
shim_parse_result shim_parse(int argc, char **argv, shim_settings *s);

/* The usage text, with the program name, on standard error. */
void shim_usage(const char *program);
