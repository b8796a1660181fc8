/*
 * What the Tcl extension registers for the records: the record families in
 * registration order (each type name with the record whose fields its
 * accessors reach; a family's type tag is "_", the name and "_p"), and the
 * pairs of type names that the pointer-string check accepts for each other,
 * each pair registered in both directions.  Constant data, read by the
 * extension's initialisation on the loading thread.
 */
#pragma once

#include "mgmt_records.h"
#include "vk_table.h"

struct tcl_family {
  const char *type;
  const mgmt_record_desc *record;
};

// clang-format off
#define TCL_FAMILY(T) {#T, &T##_desc}
// clang-format on

inline constexpr tcl_family tcl_families[] = {
    /* request envelopes of the adapter, line, call and D-channel commands */
    TCL_FAMILY(get_mgmt_protocol_version_t),
    TCL_FAMILY(get_adapter_info_t),
    TCL_FAMILY(get_adapter_ext_info_t),
    TCL_FAMILY(get_adapter_state_t),
    TCL_FAMILY(get_adapter_ext_state_t),
    TCL_FAMILY(getset_modem_nationality_t),
    TCL_FAMILY(getset_nvram_config_t),
    TCL_FAMILY(getset_ds1_config_t),
    TCL_FAMILY(get_ds1_status_t),
    TCL_FAMILY(getset_ds1_ext_config_t),
    TCL_FAMILY(get_ds1_ext_status_t),
    TCL_FAMILY(get_ds1_all_ct1_sig_status_t),
    TCL_FAMILY(getset_ds1_e1r2_config_t),
    TCL_FAMILY(getset_bri_config_t),
    TCL_FAMILY(get_bri_status_t),
    TCL_FAMILY(all_call_status_t),
    TCL_FAMILY(get_all_call_status_t),
    TCL_FAMILY(getset_dchan_ext_config_t),
    TCL_FAMILY(getset_dchan_config_t),
    TCL_FAMILY(getset_bri_and_dchan_ext_config_t),
    TCL_FAMILY(get_dchan_ext_status_t),
    TCL_FAMILY(getset_port_data_trc_t),
    /* serial channel envelopes */
    TCL_FAMILY(getset_serial_config_t),
    TCL_FAMILY(get_serial_status_t),
    TCL_FAMILY(getset_serial_ext_config_t),
    TCL_FAMILY(get_serial_ext_status_t),
    TCL_FAMILY(get_serial_dxb_config_t),
    TCL_FAMILY(getset_serial_channel_test_t),
    TCL_FAMILY(set_serial_channel_manual_loop_t),
    TCL_FAMILY(getset_serial_test_status_t),
    TCL_FAMILY(getset_serial_test_config_t),
    /* modem, B-channel and channel-trace envelopes */
    TCL_FAMILY(getset_modem_config_t),
    TCL_FAMILY(get_modem_status_t),
    TCL_FAMILY(getset_modem_ext_config_t),
    TCL_FAMILY(get_modem_ext_status_t),
    TCL_FAMILY(get_bchan_status_t),
    TCL_FAMILY(getset_bchan_ext_config_t),
    TCL_FAMILY(get_bchan_ext_status_t),
    TCL_FAMILY(getset_channel_data_trc_t),
    /* blackbox trace, daughter card, CT1 signalling and call status requests */
    TCL_FAMILY(set_blackbox_data_trc_t),
    TCL_FAMILY(getset_daughter_serialid_t),
    TCL_FAMILY(get_ds1_ct1_sig_status_t),
    TCL_FAMILY(get_call_status_t),
    /* trace event header */
    TCL_FAMILY(TRACE_HEADER_T),
    /* payload records */
    TCL_FAMILY(adapter_info_t),
    TCL_FAMILY(adapter_state_t),
    TCL_FAMILY(modem_nationality_t),
    TCL_FAMILY(mgmt_protocol_version_t),
    TCL_FAMILY(ds1_config_t),
    TCL_FAMILY(ds1_status_t),
    TCL_FAMILY(ds1_ext_config_t),
    TCL_FAMILY(ds1_ext_status_t),
    TCL_FAMILY(ds1_ct1_sig_status_t),
    TCL_FAMILY(ds1_all_ct1_sig_status_t),
    TCL_FAMILY(ds1_e1r2_config_t),
    TCL_FAMILY(bri_directory_t),
    TCL_FAMILY(bri_config_t),
    TCL_FAMILY(bri_status_t),
    TCL_FAMILY(serial_config_t),
    TCL_FAMILY(serial_status_t),
    TCL_FAMILY(serial_ext_config_t),
    TCL_FAMILY(serial_ext_status_t),
    TCL_FAMILY(call_status_t),
    TCL_FAMILY(modem_config_t),
    TCL_FAMILY(modem_status_t),
    TCL_FAMILY(modem_ext_config_t),
    TCL_FAMILY(modem_ext_status_t),
    TCL_FAMILY(dchan_ext_config_t),
    TCL_FAMILY(dchan_config_t),
    /* same layout as getset_bri_and_dchan_ext_config_t, a family of its own */
    {"set_bri_and_dchan_ext_config_request_t", &getset_bri_and_dchan_ext_config_t_desc},
    TCL_FAMILY(hdlc_status_t),
    TCL_FAMILY(lapd_status_t),
    TCL_FAMILY(dchan_ext_status_t),
    TCL_FAMILY(bchan_status_t),
    TCL_FAMILY(bchan_ext_config_t),
    TCL_FAMILY(bchan_ext_status_t),
};

#undef TCL_FAMILY

/* Fields over all families; each field has a set and a get command, each
 * family a constructor, a destructor and a class command. */
constexpr dxb_uint32 tcl_family_field_count()
{
  dxb_uint32 n = 0;
  for (const tcl_family &f : tcl_families)
    n += f.record->field_count;
  return n;
}

inline constexpr dxb_uint32 TCL_RECORD_COMMANDS =
    2 * tcl_family_field_count() + 3 * static_cast<dxb_uint32>(vk_rows(tcl_families));

static_assert(vk_rows(tcl_families) == 76);
static_assert(tcl_family_field_count() == 387);
static_assert(TCL_RECORD_COMMANDS == 1002);

/* The family of a type name, or nullptr. */
constexpr const tcl_family *tcl_family_find(const char *type)
{
  return vk_find(tcl_families, [type](const tcl_family &f) { return vk_streq(f.type, type); });
}

/* A pair of type names (with their leading "_") accepted for each other. */
struct tcl_type_pair {
  const char *a;
  const char *b;
};

inline constexpr tcl_type_pair tcl_type_pairs[] = {
    /* scalar types */
    {"_long", "_uint32"},
    {"_long", "_dxb_uint32"},
    {"_long", "_unsigned_long"},
    {"_long", "_nvram_config_t"},
    {"_uint32", "_dxb_uint32"},
    {"_uint32", "_unsigned_long"},
    {"_uint32", "_nvram_config_t"},
    {"_dxb_uint32", "_unsigned_long"},
    {"_dxb_uint32", "_nvram_config_t"},
    {"_unsigned_long", "_nvram_config_t"},
    {"_signed_long", "_long"},
    {"_short", "_unsigned_short"},
    {"_short", "_dxb_uint16"},
    {"_unsigned_short", "_dxb_uint16"},
    {"_signed_short", "_short"},
    {"_int", "_signed_int"},
    {"_int", "_unsigned_int"},
    {"_dxb_uint8", "_unsigned_char"},
    /* the trace event header */
    {"_TRACE_HEADER_T", "_TRACE_HEADER_TYPE"},
    {"_TRACE_HEADER_T", "_struct_TRACE_HEADER_TYPE"},
    {"_TRACE_HEADER_T", "_trace_header_t"},
    {"_TRACE_HEADER_TYPE", "_struct_TRACE_HEADER_TYPE"},
    {"_TRACE_HEADER_TYPE", "_trace_header_t"},
    {"_struct_TRACE_HEADER_TYPE", "_trace_header_t"},
    {"_PTRACE_HEADER_T", "_struct_TRACE_HEADER_TYPE_p"},
    /* records known under more than one name */
    {"_get_dchan_ext_status_t", "_getset_dchan_ext_status_trc_t"},
    {"_get_dchan_ext_status_t", "_set_dchan_ext_status_trc_t"},
    {"_getset_dchan_ext_status_trc_t", "_set_dchan_ext_status_trc_t"},
    {"_get_ds1_ext_status_t", "_getset_ds1_ext_status_trc_t"},
    {"_get_ds1_ext_status_t", "_ds1_ext_status_trc_t"},
    {"_getset_ds1_ext_status_trc_t", "_ds1_ext_status_trc_t"},
    {"_getset_channel_data_trc_t", "_channel_data_trc_t"},
    {"_getset_channel_data_trc_t", "_set_channel_data_trc_t"},
    {"_channel_data_trc_t", "_set_channel_data_trc_t"},
    {"_getset_bri_and_dchan_ext_config_t", "_set_bri_and_dchan_ext_config_t"},
    {"_call_status_t", "_call_status_trc_t"},
    {"_ds1_config_t", "_ds1_config_trc_t"},
    /* envelopes and their trace aliases */
    {"_getset_ds1_config_t", "_getset_ds1_config_trc_t"},
    {"_getset_ds1_ext_config_t", "_getset_ds1_ext_config_trc_t"},
    {"_getset_ds1_e1r2_config_t", "_getset_ds1_e1r2_config_trc_t"},
    {"_getset_bri_config_t", "_getset_bri_config_trc_t"},
    {"_getset_dchan_ext_config_t", "_getset_dchan_ext_config_trc_t"},
    {"_getset_serial_config_t", "_getset_serial_config_trc_t"},
    {"_getset_serial_ext_config_t", "_getset_serial_ext_config_trc_t"},
    {"_getset_modem_config_t", "_getset_modem_config_trc_t"},
    {"_getset_modem_ext_config_t", "_getset_modem_ext_config_trc_t"},
    {"_getset_bchan_ext_config_t", "_getset_bchan_ext_config_trc_t"},
    {"_get_ds1_status_t", "_getset_ds1_status_trc_t"},
    {"_get_bri_status_t", "_getset_bri_status_trc_t"},
    {"_get_call_status_t", "_getset_call_status_trc_t"},
    {"_get_serial_status_t", "_getset_serial_status_trc_t"},
    {"_get_serial_ext_status_t", "_getset_serial_ext_status_trc_t"},
    {"_get_modem_status_t", "_getset_modem_status_trc_t"},
    {"_get_modem_ext_status_t", "_getset_modem_ext_status_trc_t"},
    {"_get_bchan_status_t", "_getset_bchan_status_trc_t"},
    {"_get_bchan_ext_status_t", "_getset_bchan_ext_status_trc_t"},
};

/* Each pair is registered once in each direction. */
inline constexpr std::size_t TCL_TYPE_REGISTRATIONS = 2 * vk_rows(tcl_type_pairs);
static_assert(TCL_TYPE_REGISTRATIONS == 112);
