/*
 * km_admin's device calls and queries: every management command is one plain
 * ioctl on the open management node whose command number is the code; a
 * failed one ends the program with status 2 (km_ioctl_fail).  The query
 * routines send their GET commands and print the records on standard output.
 * User context, single-threaded.
 */
#pragma once

#include "km_admin_options.h"
#include "mgmt_records.h"

namespace km {

/* Prints the failure of the last ioctl on standard error and exits with 2. */
[[noreturn]] void km_ioctl_fail();

/* Sends `code` with the envelope at `buffer`; returns only when it succeeded. */
void km_ioctl(int fd, dxb_uint32 code, void *buffer);

/* GET_DS1_CONFIG of `port`. */
ds1_config_t read_ds1_config(int fd, std::int32_t port);

void dump_adapter_state(int fd);
void dump_modem_nationality(int fd);
void dump_modem_info(int fd, std::int32_t flat_channel);

/* The adapter view (no port) or the port view of the board type in `info`;
 * the port view sets o->msa_switch and o->e1r2_switch from the line. */
void query_action(int fd, const adapter_info_t &info, km_options *o);

/* The query run: the query options in their fixed order. */
void process_queries(int fd, const adapter_info_t &info, km_options *o);

} // namespace km
