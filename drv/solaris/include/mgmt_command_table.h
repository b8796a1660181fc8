/*
 * The two command tables that decide which codes reach the adapter, and the
 * envelope of every object.  vkdxb_ioctl_table is the driver's: the codes it
 * relays, with the request length (always at offset 0), the response length
 * and the offset at which the response lands in the caller's envelope; a zero
 * row ends it and lookups compare the low 16 bits of the command.  mgmtTbl is
 * the client library's: the codes it passes to the driver with their request
 * and response lengths, searched from the top.  Both are constant data read
 * without a lock from any context.
 */
#pragma once

#include "mgmt_codes.h"
#include "mgmt_records.h"
#include "vk_table.h"

/* Address prefix of an envelope: what a read sends. */
enum class mgmt_prefix : dxb_uint8 {
  none,         /* adapter-level objects */
  port,         /* u32 line counted from 1 */
  channel,      /* u32 flat channel counted from 0 */
  port_channel, /* u32 line, then u32 channel within the line, both from 1 */
};

constexpr dxb_uint32 mgmt_prefix_length(mgmt_prefix prefix)
{
  switch (prefix) {
  case mgmt_prefix::none:
    return 0;
  case mgmt_prefix::port:
  case mgmt_prefix::channel:
    return 4;
  case mgmt_prefix::port_channel:
    return 8;
  }
  return 0;
}

/* The envelope of an object: its size and address prefix.  Data-trace objects
 * have the envelope {prefix, u32 trace_on}. */
struct mgmt_envelope {
  dxb_uint32 object;
  dxb_uint32 size;
  mgmt_prefix prefix;
};

inline constexpr mgmt_envelope mgmt_envelopes[] = {
    {ADAPTER_INFO, sizeof(get_adapter_info_t), mgmt_prefix::none},
    {ADAPTER_STATE, sizeof(get_adapter_state_t), mgmt_prefix::none},
    {MODEM_NATIONALITY, sizeof(getset_modem_nationality_t), mgmt_prefix::none},
    {MGMT_PROTOCOL_VERSION, sizeof(get_mgmt_protocol_version_t), mgmt_prefix::none},
    {NVRAM_CONFIG, sizeof(getset_nvram_config_t), mgmt_prefix::none},
    {ADAPTER_EXT_INFO, sizeof(get_adapter_ext_info_t), mgmt_prefix::none},
    {ADAPTER_EXT_STATE, sizeof(get_adapter_ext_state_t), mgmt_prefix::none},
    {DS1_CONFIG, sizeof(getset_ds1_config_t), mgmt_prefix::port},
    {DS1_EXT_CONFIG, sizeof(getset_ds1_ext_config_t), mgmt_prefix::port},
    {DS1_STATUS, sizeof(get_ds1_status_t), mgmt_prefix::port},
    {DS1_EXT_STATUS, sizeof(get_ds1_ext_status_t), mgmt_prefix::port},
    {DS1_CT1_SIG_STATUS, sizeof(get_ds1_ct1_sig_status_t), mgmt_prefix::port_channel},
    {DS1_ALL_CT1_SIG_STATUS, sizeof(get_ds1_all_ct1_sig_status_t), mgmt_prefix::port},
    {DS1_E1R2_CONFIG, sizeof(getset_ds1_e1r2_config_t), mgmt_prefix::port},
    {BRI_AND_DCHAN_EXT_CONFIG, sizeof(getset_bri_and_dchan_ext_config_t), mgmt_prefix::port},
    {BRI_CONFIG, sizeof(getset_bri_config_t), mgmt_prefix::port},
    {BRI_STATUS, sizeof(get_bri_status_t), mgmt_prefix::port},
    {CALL_STATUS, sizeof(get_call_status_t), mgmt_prefix::port_channel},
    {ALL_CALL_STATUS, sizeof(get_all_call_status_t), mgmt_prefix::port},
    {MODEM_CONFIG, sizeof(getset_modem_config_t), mgmt_prefix::channel},
    {MODEM_STATUS, sizeof(get_modem_status_t), mgmt_prefix::channel},
    {MODEM_EXT_CONFIG, sizeof(getset_modem_ext_config_t), mgmt_prefix::channel},
    {MODEM_EXT_STATUS, sizeof(get_modem_ext_status_t), mgmt_prefix::channel},
    {DCHAN_EXT_CONFIG, sizeof(getset_dchan_ext_config_t), mgmt_prefix::port},
    {DCHAN_EXT_STATUS, sizeof(get_dchan_ext_status_t), mgmt_prefix::port},
    {DCHAN_TX_DATA, sizeof(getset_port_data_trc_t), mgmt_prefix::port},
    {DCHAN_RX_DATA, sizeof(getset_port_data_trc_t), mgmt_prefix::port},
    {DCHAN_RXTX_DATA, sizeof(getset_port_data_trc_t), mgmt_prefix::port},
    {DCHAN_CONFIG, sizeof(getset_dchan_config_t), mgmt_prefix::port},
    {BCHAN_STATUS, sizeof(get_bchan_status_t), mgmt_prefix::channel},
    {BCHAN_EXT_CONFIG, sizeof(getset_bchan_ext_config_t), mgmt_prefix::channel},
    {BCHAN_EXT_STATUS, sizeof(get_bchan_ext_status_t), mgmt_prefix::channel},
    {BCHAN_TX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {BCHAN_RX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {BCHAN_RXTX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {SERIAL_STATUS, sizeof(get_serial_status_t), mgmt_prefix::channel},
    {SERIAL_EXT_CONFIG, sizeof(getset_serial_ext_config_t), mgmt_prefix::channel},
    {SERIAL_EXT_STATUS, sizeof(get_serial_ext_status_t), mgmt_prefix::channel},
    {SERIAL_TX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {SERIAL_RX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {SERIAL_CONFIG, sizeof(getset_serial_config_t), mgmt_prefix::channel},
    {SERIAL_RXTX_DATA, sizeof(getset_channel_data_trc_t), mgmt_prefix::channel},
    {BLACKBOX_DATA_TRC, sizeof(set_blackbox_data_trc_t), mgmt_prefix::none},
    {SERIAL_DXB_CONFIG, sizeof(get_serial_dxb_config_t), mgmt_prefix::channel},
    {SERIAL_CHANNEL_MODE, sizeof(getset_serial_channel_test_t), mgmt_prefix::channel},
    {SERIAL_TEST_CONFIG, sizeof(getset_serial_test_config_t), mgmt_prefix::channel},
    {SERIAL_TEST_STATUS, sizeof(getset_serial_test_status_t), mgmt_prefix::channel},
    {SERIAL_CHANNEL_MANUAL_MODE, sizeof(set_serial_channel_manual_loop_t), mgmt_prefix::channel},
};

/* The envelope of an object code, or nullptr for an object without one. */
constexpr const mgmt_envelope *mgmt_envelope_find(dxb_uint32 object)
{
  return vk_find(mgmt_envelopes, [object](const mgmt_envelope &e) { return e.object == object; });
}

/* A row of the driver's command table. */
struct vkdxb_ioctl_entry {
  dxb_uint32 code;
  dxb_uint32 req_len;
  dxb_uint32 req_off;
  dxb_uint32 rsp_len;
  dxb_uint32 rsp_off;
};

inline constexpr vkdxb_ioctl_entry vkdxb_ioctl_table[] = {
    {GET_MGMT_PROTOCOL_VERSION, 0, 0, 4, 0},
    {GET_ADAPTER_INFO, 0, 0, 120, 0},
    {GET_ADAPTER_STATE, 0, 0, 24, 0},
    {GET_MODEM_NATIONALITY, 0, 0, 4, 0},
    {SET_MODEM_NATIONALITY, 4, 0, 0, 0},
    {GET_DS1_CONFIG, 4, 0, 52, 4},
    {SET_DS1_CONFIG, 56, 0, 0, 0},
    {GET_DS1_STATUS, 4, 0, 12, 4},
    {GET_DS1_EXT_CONFIG, 4, 0, 12, 4},
    {SET_DS1_EXT_CONFIG, 16, 0, 0, 0},
    {GET_DS1_EXT_STATUS, 4, 0, 44, 4},
    {GET_DS1_CT1_SIG_STATUS, 8, 0, 4, 8},
    {GET_DS1_ALL_CT1_SIG_STATUS, 4, 0, 96, 4},
    {GET_DS1_CONFIG_TRC, 4, 0, 52, 4},
    {SET_DS1_CONFIG_TRC, 56, 0, 0, 0},
    {GET_DS1_EXT_STATUS_TRC, 4, 0, 48, 4},
    {SET_DS1_EXT_STATUS_TRC, 48, 0, 0, 0},
    {GET_BRI_CONFIG, 4, 0, 600, 4},
    {SET_BRI_CONFIG, 604, 0, 0, 0},
    {GET_BRI_STATUS, 4, 0, 36, 4},
    {GET_CALL_STATUS, 8, 0, 16, 8},
    {GET_CALL_STATUS_TRC, 8, 0, 16, 8},
    {SET_CALL_STATUS_TRC, 24, 0, 0, 0},
    {GET_ALL_CALL_STATUS, 4, 0, 484, 4},
    {GET_DCHAN_EXT_CONFIG, 4, 0, 16, 4},
    {SET_DCHAN_EXT_CONFIG, 20, 0, 0, 0},
    {GET_DCHAN_CONFIG, 4, 0, 4, 4},
    {SET_DCHAN_CONFIG, 8, 0, 0, 0},
    {GET_DCHAN_EXT_STATUS, 4, 0, 260, 4},
    {SET_DCHAN_EXT_STATUS_TRC, 264, 0, 0, 0},
    {GET_SERIAL_CONFIG, 4, 0, 12, 4},
    {SET_SERIAL_CONFIG, 16, 0, 0, 0},
    {GET_SERIAL_STATUS, 4, 0, 56, 4},
    {GET_SERIAL_EXT_CONFIG, 4, 0, 12, 4},
    {SET_SERIAL_EXT_CONFIG, 16, 0, 0, 0},
    {GET_SERIAL_EXT_STATUS, 4, 0, 76, 4},
    {GET_MODEM_CONFIG, 4, 0, 24, 4},
    {SET_MODEM_CONFIG, 28, 0, 0, 0},
    {GET_MODEM_STATUS, 4, 0, 172, 4},
    {GET_MODEM_EXT_CONFIG, 4, 0, 16, 4},
    {SET_MODEM_EXT_CONFIG, 20, 0, 0, 0},
    {GET_MODEM_EXT_STATUS, 4, 0, 112, 4},
    {GET_BCHAN_STATUS, 4, 0, 84, 4},
    {GET_BCHAN_EXT_CONFIG, 4, 0, 8, 4},
    {SET_BCHAN_EXT_CONFIG, 12, 0, 0, 0},
    {GET_BCHAN_EXT_STATUS, 4, 0, 48, 4},
    {GET_DCHAN_DATA_TRC, 8, 0, 8, 0},
    {SET_DCHAN_DATA_TRC, 8, 0, 0, 0},
    {GET_BCHAN_TX_DATA_TRC, 4, 0, 8, 0},
    {SET_BCHAN_TX_DATA_TRC, 8, 0, 0, 0},
    {GET_BCHAN_RX_DATA_TRC, 4, 0, 8, 0},
    {SET_BCHAN_RX_DATA_TRC, 8, 0, 0, 0},
    {SET_BCHAN_RXTX_DATA_TRC, 8, 0, 0, 0},
    {GET_SERIAL_TX_DATA_TRC, 4, 0, 8, 0},
    {SET_SERIAL_TX_DATA_TRC, 8, 0, 0, 0},
    {GET_SERIAL_RX_DATA_TRC, 4, 0, 8, 0},
    {SET_SERIAL_RX_DATA_TRC, 8, 0, 0, 0},
    {SET_SERIAL_RXTX_DATA_TRC, 8, 0, 0, 0},
    {SET_BLACKBOX_DATA_TRC, 24, 0, 0, 0},
    {0x0100, 0, 0, 120, 0}, /* unnamed adapter-level record */
    {0x1100, 120, 0, 0, 0}, /* its write form */
    {GET_ADAPTER_EXT_INFO, 0, 0, 48, 0},
    {GET_ADAPTER_EXT_STATE, 0, 0, 96, 0},
    {GET_SERIAL_DXB_CONFIG, 4, 0, 168, 4},
    {GET_SERIAL_CHANNEL_MODE, 4, 0, 12, 4},
    {SET_SERIAL_CHANNEL_MODE, 16, 0, 0, 0},
    {0, 0, 0, 0, 0},
};

inline constexpr std::size_t VKDXB_IOCTL_ROWS = vk_rows(vkdxb_ioctl_table) - 1;
static_assert(VKDXB_IOCTL_ROWS == 66);

/* The driver's row for a command (low 16 bits compared), or nullptr. */
constexpr const vkdxb_ioctl_entry *vkdxb_ioctl_find(dxb_uint32 cmd)
{
  const dxb_uint32 code = cmd & 0xFFFF;
  if (code == 0)
    return nullptr;
  return vk_find(vkdxb_ioctl_table, [code](const vkdxb_ioctl_entry &e) { return e.code == code; });
}

/* A row of the client library's command table. */
struct mgmt_tbl_entry {
  dxb_uint32 code;
  dxb_uint32 req_len;
  dxb_uint32 rsp_len;
};

inline constexpr mgmt_tbl_entry mgmtTbl[] = {
    {GET_ADAPTER_INFO, 0, 120},
    {GET_ADAPTER_STATE, 0, 24},
    {GET_MODEM_NATIONALITY, 0, 4},
    {SET_MODEM_NATIONALITY, 4, 0},
    {GET_MGMT_PROTOCOL_VERSION, 0, 4},
    {GET_NVRAM_CONFIG, 0, 0},
    {SET_NVRAM_CONFIG, 0, 0},
    {GET_DS1_CONFIG, 4, 52},
    {SET_DS1_CONFIG, 56, 0},
    {GET_DS1_EXT_CONFIG, 4, 12},
    {SET_DS1_EXT_CONFIG, 16, 0},
    {GET_DS1_STATUS, 4, 12},
    {GET_DS1_EXT_STATUS, 4, 44},
    {GET_DS1_CT1_SIG_STATUS, 8, 4},
    {GET_DS1_ALL_CT1_SIG_STATUS, 4, 96},
    {GET_BRI_CONFIG, 4, 600},
    {SET_BRI_CONFIG, 604, 0},
    {GET_BRI_STATUS, 4, 36},
    {GET_SERIAL_CONFIG, 4, 12},
    {SET_SERIAL_CONFIG, 16, 0},
    {GET_SERIAL_STATUS, 4, 56},
    {GET_SERIAL_EXT_CONFIG, 4, 12},
    {SET_SERIAL_EXT_CONFIG, 16, 0},
    {GET_SERIAL_EXT_STATUS, 4, 76},
    {GET_CALL_STATUS, 8, 16},
    {GET_ALL_CALL_STATUS, 4, 484},
    {GET_MODEM_CONFIG, 4, 24},
    {SET_MODEM_CONFIG, 28, 0},
    {GET_MODEM_STATUS, 4, 172},
    {GET_MODEM_EXT_CONFIG, 4, 16},
    {SET_MODEM_EXT_CONFIG, 20, 0},
    {GET_MODEM_EXT_STATUS, 4, 112},
    {GET_DCHAN_CONFIG, 4, 4},
    {SET_DCHAN_CONFIG, 8, 0},
    {GET_DCHAN_EXT_CONFIG, 4, 16},
    {SET_DCHAN_EXT_CONFIG, 20, 0},
    {GET_DCHAN_EXT_STATUS, 4, 260},
    {GET_BCHAN_STATUS, 4, 84},
    {GET_BCHAN_EXT_CONFIG, 4, 8},
    {SET_BCHAN_EXT_CONFIG, 12, 0},
    {GET_BCHAN_EXT_STATUS, 4, 48},
    {GET_SERIAL_CHANNEL_MODE, 4, 12},
    {SET_SERIAL_CHANNEL_MODE, 16, 0},
    {GET_SERIAL_TEST_CONFIG, 4, 12},
    {SET_SERIAL_TEST_CONFIG, 16, 0},
    {GET_SERIAL_TEST_STATUS, 4, 56},
    {SET_SERIAL_TEST_STATUS, 60, 0},
    {GET_ADAPTER_EXT_STATE, 0, 96},
    {GET_ADAPTER_EXT_INFO, 0, 48},
    {GET_SERIAL_DXB_CONFIG, 4, 168},
};

static_assert(vk_rows(mgmtTbl) == 50);

/* The client library's first row for a command, or nullptr. */
constexpr const mgmt_tbl_entry *mgmt_tbl_find(dxb_uint32 code)
{
  return vk_find(mgmtTbl, [code](const mgmt_tbl_entry &e) { return e.code == code; });
}
