/*
 * km_admin's printers and value texts: one printer per record the tool
 * shows, each writing fixed labels and value texts to the stream it is
 * given.  Text fields print up to their first NUL and never beyond their
 * width.  The T1/E1 value texts that shim shares come from mgmt_texts.h;
 * km_admin's own signalling text is km::ds1_signalling_string.
 */
#pragma once

#include <cstdio>

#include "mgmt_records.h"

namespace km {

/* Which line views a printer shows: set from the line's switch type. */
struct km_line_view {
  bool msa_switch;
  bool e1r2_switch;
};

const char *strboard(dxb_uint32 board_type);
const char *ds1_signalling_string(dxb_uint32 value);
const char *ds1_eq_gain_limit(dxb_uint32 value);
const char *bri_switch_type_string(dxb_uint32 value);
const char *num_to_method(dxb_uint32 value);
const char *tei_readable(dxb_uint32 state);
/* "%s-%d" with the prefix and the low four bits of the value, in a buffer of 8 bytes. */
const char *sig_string(const char *prefix, dxb_uint32 value, char (&buffer)[8]);

void print_adapter_info(std::FILE *out, const adapter_info_t &r);
void print_adapter_state(std::FILE *out, const adapter_state_t &r);
void print_modem_nationality(std::FILE *out, const modem_nationality_t &r);
void print_ds1_config(std::FILE *out, const ds1_config_t &r, dxb_uint32 board_type,
                      km_line_view view);
void print_ds1_status(std::FILE *out, const ds1_status_t &r, km_line_view view);
void print_ds1_ext_config(std::FILE *out, const ds1_ext_config_t &r);
void print_ds1_ext_status(std::FILE *out, const ds1_ext_status_t &r);
void print_ds1_e1r2_config(std::FILE *out, const ds1_e1r2_config_t &r);
/* The E1 R2 settings as options that give them back when pasted into km_admin. */
void print_ds1_e1r2_config_string(std::FILE *out, const ds1_e1r2_config_t &r);
void print_bri_config(std::FILE *out, const bri_config_t &r);
void print_bri_status(std::FILE *out, const bri_status_t &r);
void print_dchan_ext_config(std::FILE *out, const dchan_ext_config_t &r, km_line_view view);
void print_dchan_ext_status(std::FILE *out, const dchan_ext_status_t &r);
void print_hdlc_status(std::FILE *out, const hdlc_status_t &r);
void print_bchan_ext_status(std::FILE *out, const bchan_ext_status_t &r);
void print_bchan_status(std::FILE *out, const bchan_status_t &r);
void print_modem_ext_config(std::FILE *out, const modem_ext_config_t &r);
void print_serial_config(std::FILE *out, const serial_config_t &r);
void print_serial_ext_config(std::FILE *out, const serial_ext_config_t &r);
void print_serial_ext_status(std::FILE *out, const serial_ext_status_t &r);
void print_serial_status(std::FILE *out, const serial_status_t &r);

} // namespace km
