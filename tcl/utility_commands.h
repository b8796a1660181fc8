/*
 * The hand-written commands of the extension: openfd, ioctl and closefd on the
 * management nodes (through the device layer), any2str, the element accessors of arrays
 * inside records, and the country commands cc2name and get_cc_id; and the plain routines
 * behind them, which the library exports.  Commands run on the calling interpreter's
 * thread; the routines take no lock and trust their arguments.
 */
#pragma once

#include <tcl.h>

#include "mgmt_records.h"

#define TCLVKKM_EXPORT extern "C" __attribute__((visibility("default")))

TCLVKKM_EXPORT char *any2str(void *address);
/* open(filename, mode); a file that mode creates gets 0666 less the umask. */
TCLVKKM_EXPORT int openfd(char *filename, int mode);
TCLVKKM_EXPORT void closefd(int fd);
TCLVKKM_EXPORT char *cc2name(unsigned cc);
TCLVKKM_EXPORT unsigned get_cc_id(int adapter_type, int index);
TCLVKKM_EXPORT call_status_t *all_call_status_t_status_var_get(all_call_status_t *record, int idx);
/* 0 after the change; 1 (index above 7) or 2 (data longer than DN_LIMIT): nothing changed. */
TCLVKKM_EXPORT int bri_config_t_directory_var_set(bri_config_t *record, char *field, int index,
                                                  char *data);
TCLVKKM_EXPORT char *bri_config_t_directory_var_get(bri_config_t *record, char *field, int index);
TCLVKKM_EXPORT unsigned adapter_state_t_uptime_var_get(adapter_state_t *record, char *field);
TCLVKKM_EXPORT int serial_status_t_mdm_sig_state_var_get(serial_status_t *record, int n);
TCLVKKM_EXPORT unsigned dchan_ext_status_t_tei_state_var_get(dchan_ext_status_t *record, int idx);
TCLVKKM_EXPORT unsigned bri_status_t_spid_state_var_get(bri_status_t *record, int idx);

namespace tclvkkm {

/* Registers the 13 commands in their order. */
void register_utility_commands(Tcl_Interp *interp);

} // namespace tclvkkm
