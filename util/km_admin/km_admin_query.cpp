/*
 * km_admin's queries: one routine per query, each sending its GET commands
 * through km_ioctl and printing the payloads, and the query run that calls
 * them in their fixed order.
 */
#include "km_admin_query.h"

#include <vkdev/dev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_types.h"
#include "km_admin_print.h"
#include "km_admin_usage.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"

namespace km {

namespace {

// Copies the two flags as they are now, so query_action must set them from the line's signalling
// before it calls a routine that prints through this view.
km_line_view view_of(const km_options &o)
{
  return {o.msa_switch, o.e1r2_switch};
}

// Builds a zeroed envelope, writes the address over its first four bytes, sends the GET and
// returns the filled result. It fits only envelopes that can be copied bytewise and begin with a
// 32-bit address, which is a port for some commands and a flat channel for others. No result needs
// checking, since km_ioctl ends the program on failure.
template <class Envelope>
Envelope get_addressed(int fd, dxb_uint32 code, std::int32_t address)
{
  Envelope env{};
  std::memcpy(&env, &address, sizeof address);
  km_ioctl(fd, code, &env);
  return env;
}

bool is_pri(dxb_uint32 t)
{
  return adapter_is_t1(t) || adapter_is_e1(t);
}

// Reads the configuration afresh, although query_action has just read it to choose the view.
void dump_vorhal_port_info(int fd, const adapter_info_t &info, const km_options &o)
{
  print_ds1_config(stdout, read_ds1_config(fd, o.port), info.board_type, view_of(o));
}

void dump_vorhal_port_status(int fd, const km_options &o)
{
  auto env = get_addressed<get_ds1_status_t>(fd, GET_DS1_STATUS, o.port);
  print_ds1_status(stdout, env.status, view_of(o));
}

void dump_vorhal_port_ext_config(int fd, std::int32_t port)
{
  print_ds1_ext_config(stdout,
                       get_addressed<getset_ds1_ext_config_t>(fd, GET_DS1_EXT_CONFIG, port).config);
}

void dump_vorhal_port_ext_status(int fd, std::int32_t port)
{
  print_ds1_ext_status(stdout,
                       get_addressed<get_ds1_ext_status_t>(fd, GET_DS1_EXT_STATUS, port).status);
}

void dump_vorhal_port_e1r2_config(int fd, std::int32_t port)
{
  print_ds1_e1r2_config(
      stdout, get_addressed<getset_ds1_e1r2_config_t>(fd, GET_DS1_E1R2_CONFIG, port).config);
}

void dump_vorhal_port_e1r2_config_string(int fd, std::int32_t port)
{
  print_ds1_e1r2_config_string(
      stdout, get_addressed<getset_ds1_e1r2_config_t>(fd, GET_DS1_E1R2_CONFIG, port).config);
}

void dump_quelby_port_bri_config(int fd, std::int32_t port)
{
  print_bri_config(stdout, get_addressed<getset_bri_config_t>(fd, GET_BRI_CONFIG, port).config);
}

void dump_quelby_bri_status(int fd, std::int32_t port)
{
  print_bri_status(stdout, get_addressed<get_bri_status_t>(fd, GET_BRI_STATUS, port).status);
}

void dump_dchan_ext_config(int fd, const km_options &o)
{
  auto env = get_addressed<getset_dchan_ext_config_t>(fd, GET_DCHAN_EXT_CONFIG, o.port);
  print_dchan_ext_config(stdout, env.config, view_of(o));
}

void dump_dchan_info(int fd, std::int32_t port)
{
  print_dchan_ext_status(
      stdout, get_addressed<get_dchan_ext_status_t>(fd, GET_DCHAN_EXT_STATUS, port).status);
}

// Two commands for the same flat channel: the HDLC counters come first, then the rates and connect
// time.
void dump_bchan_info(int fd, std::int32_t flat)
{
  print_bchan_ext_status(
      stdout, get_addressed<get_bchan_ext_status_t>(fd, GET_BCHAN_EXT_STATUS, flat).status);
  print_bchan_status(stdout, get_addressed<get_bchan_status_t>(fd, GET_BCHAN_STATUS, flat).status);
}

void dump_serial_info(int fd, std::int32_t flat)
{
  print_serial_ext_status(
      stdout, get_addressed<get_serial_ext_status_t>(fd, GET_SERIAL_EXT_STATUS, flat).status);
  print_serial_status(stdout,
                      get_addressed<get_serial_status_t>(fd, GET_SERIAL_STATUS, flat).status);
}

getset_serial_config_t get_serial_config(int fd, std::int32_t flat)
{
  return get_addressed<getset_serial_config_t>(fd, GET_SERIAL_CONFIG, flat);
}

void dump_serial_config(int fd, std::int32_t flat)
{
  print_serial_config(stdout, get_serial_config(fd, flat).config);
  print_serial_ext_config(
      stdout, get_addressed<getset_serial_ext_config_t>(fd, GET_SERIAL_EXT_CONFIG, flat).config);
}

/* A query that lacks its -p or -c: the message, the short usage; the run ends (status 0). */
bool lacks(bool missing, const char *message)
{
  if (!missing)
    return false;
  std::fputs(message, stderr);
  usage(stdout);
  return true;
}

} // namespace

// Does not return: it reports the error and ends the process with status 2, so code after a
// km_ioctl call can rely on success.
void km_ioctl_fail()
{
  // errno is saved first because fflush may change it. Flushing stdout then puts the listing so
  // far ahead of the error message when both go to the same place.
  int err = errno;
  std::fflush(stdout);
  if (err != 0)
    std::fprintf(stderr, "\nioctl to adapter failed: %s\n", std::strerror(err));
  else
    std::fprintf(stderr, "\nioctl to adapter failed\n");
  std::exit(2);
}

void km_ioctl(int fd, dxb_uint32 code, void *buffer)
{
  // Clearing errno keeps an older error from being reported as this one's cause. If the call fails
  // without setting it, km_ioctl_fail prints the message without a reason.
  errno = 0;
  if (dev_ioctl(fd, static_cast<int>(code), buffer) != 0)
    km_ioctl_fail();
}

ds1_config_t read_ds1_config(int fd, std::int32_t port)
{
  return get_addressed<getset_ds1_config_t>(fd, GET_DS1_CONFIG, port).config;
}

// Adapter-wide commands have no port or channel to fill in, so the envelope is sent zeroed and
// get_addressed is not used.
void dump_adapter_state(int fd)
{
  get_adapter_state_t env{};
  km_ioctl(fd, GET_ADAPTER_STATE, &env);
  print_adapter_state(stdout, env.state);
}

void dump_modem_nationality(int fd)
{
  getset_modem_nationality_t env{};
  km_ioctl(fd, GET_MODEM_NATIONALITY, &env);
  print_modem_nationality(stdout, env.nation);
}

void dump_modem_info(int fd, std::int32_t flat_channel)
{
  print_modem_ext_config(
      stdout,
      get_addressed<getset_modem_ext_config_t>(fd, GET_MODEM_EXT_CONFIG, flat_channel).config);
}

// Without a port it describes the adapter, with one the line. It may set the view flags in the
// caller's options, and they stay set after the return. A board that is neither PRI nor BRI prints
// nothing when a port is given.
void query_action(int fd, const adapter_info_t &info, km_options *o)
{
  dxb_uint32 t = info.board_type;
  if (o->port == -1) {
    print_adapter_info(stdout, info);
    dump_adapter_state(fd);
    if (adapter_family_has_nationality(t))
      dump_modem_nationality(fd);
    return;
  }
  if (is_pri(t)) {
    // The signalling is read before anything is printed because it decides the view. The flags are
    // only ever switched on here, so one that was already set stays set whatever the line reports.
    ds1_config_t cur = read_ds1_config(fd, o->port);
    if (cur.signalling == E1_R2)
      o->e1r2_switch = true;
    if (cur.signalling == PRI_MSA)
      o->msa_switch = true;
    dump_vorhal_port_info(fd, info, *o);
    // An MSA line skips its status and both extended records, but still goes on to the D-channel
    // settings below.
    if (!o->msa_switch) {
      dump_vorhal_port_status(fd, *o);
      dump_vorhal_port_ext_config(fd, o->port);
      dump_vorhal_port_ext_status(fd, o->port);
    }
    // An E1 R2 line shows its R2 settings in place of the D-channel ones.
    if (!o->e1r2_switch)
      dump_dchan_ext_config(fd, *o);
    else
      dump_vorhal_port_e1r2_config(fd, o->port);
    return;
  }
  if (adapter_is_bri(t)) {
    dump_quelby_port_bri_config(fd, o->port);
    dump_dchan_ext_config(fd, *o);
    dump_quelby_bri_status(fd, o->port);
  }
}

// The queries are independent tests, so several can run in one call, in this order. A missing port
// or channel ends the run at that query: earlier output stands and later queries are skipped. The
// caller must have set flat_channel before this call.
void process_queries(int fd, const adapter_info_t &info, km_options *o)
{
  // Only a warning: the queries still run, and nothing in this routine applies the changes.
  if (o->config_call != 0)
    std::fputs(
        "\n\nkm_admin: Query-type commands (-q, B, D, E, g, G, --print_e1r2)\n"
        "cannot be mixed with configuration change options!\n\n"
        "Change options are being ignored\n\n",
        stderr);
  bool no_port = o->port == -1;
  // Channels count from 1, so 0 or a negative number means none was given. A channel without a
  // port does not count either.
  bool no_channel = no_port || o->channel < 1;
  if (o->query)
    query_action(fd, info, o);
  if (o->dchan) {
    if (lacks(no_port, "km_admin: port (-p) required with -D\n"))
      return;
    dump_dchan_info(fd, o->port);
  }
  if (o->bchan) {
    if (lacks(no_channel, "km_admin: port (-p) and channel (-c) required with -B\n"))
      return;
    dump_bchan_info(fd, o->flat_channel);
  }
  if (o->modem_stat) {
    if (lacks(no_channel, "km_admin: port (-p) and channel (-c) required with -E\n"))
      return;
    dump_modem_info(fd, o->flat_channel);
  }
  if (o->serial) {
    if (lacks(no_channel, "km_admin: port (-p) and channel (-c) required with -G\n"))
      return;
    dump_serial_info(fd, o->flat_channel);
  }
  if (o->serial_config) {
    if (lacks(no_channel, "km_admin: port (-p) and channel (-c) required with -g\n"))
      return;
    dump_serial_config(fd, o->flat_channel);
  }
  if (o->e1r2_print_config) {
    if (lacks(no_port, "km_admin: port (-p) required with --print_e1r2\n"))
      return;
    // The board is checked before the line is read, so a non-E1 adapter gets this message and exit
    // status 1 without a command being sent for this query.
    if (!adapter_is_e1(info.board_type)) {
      std::fputs(
          "km_admin: Attempting to display E1 only information on a non-E1 adapter, invalid\n\n",
          stderr);
      std::exit(1);
    }
    // The R2 settings are requested only once the line reports E1 R2 signalling; any other type
    // ends the program with status 1.
    if (read_ds1_config(fd, o->port).signalling != E1_R2) {
      std::fputs("km_admin: --print_e1r2 valid only if switch type (-s) is E1 R2 (12)\n", stderr);
      std::exit(1);
    }
    dump_vorhal_port_e1r2_config_string(fd, o->port);
  }
}

} // namespace km
