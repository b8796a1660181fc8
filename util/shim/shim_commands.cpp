/*
 * shim's command table and request building.  The reads carry only their
 * address words; the writes store fixed fields by their path in the envelope
 * and settings fields through the envelope record; the trace switches name,
 * by path, the fields of their envelope that go out as 1.
 */
#include "shim_commands.h"

#include <cstdio>
#include <cstring>

#include "adapter_types.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_field_path.h"
#include "shim_formats.h"
#include "vk_table.h"

namespace {

using A = shim_address;
using E = shim_echo;

// Writes the whole envelope over the start of the payload, including members the caller never set.
// T must be trivially copyable, and the payload must have room for sizeof env bytes.
template <class T>
void store(unsigned char *payload, const T &env)
{
  std::memcpy(payload, &env, sizeof env);
}

// Takes a copy of what shim_build_request has already put in the payload: zeros, the address words
// and any named fields. Copying by bytes avoids any demand on the payload's alignment.
template <class T>
T load(const unsigned char *payload)
{
  T env;
  std::memcpy(&env, payload, sizeof env);
  return env;
}

/* ---- the writes' settings fields ---- */

void fill_ds1_ext_config(const shim_settings &s, unsigned char *p)
{
  // The fill functions that start with load do so because store replaces the envelope as a whole;
  // starting from an empty one would wipe the port or channel already written.
  auto env = load<getset_ds1_ext_config_t>(p);
  env.config.tx_special = s.tx_special;
  env.config.auto_config = s.auto_config;
  env.config.loopback = s.loopback;
  store(p, env);
}

void fill_modem_config(const shim_settings &s, unsigned char *p)
{
  auto env = load<getset_modem_config_t>(p);
  // Only reset comes from the settings; the other config fields keep the zeros of the cleared
  // payload.
  env.config.reset = s.reset;
  store(p, env);
}

void fill_modem_ext_config(const shim_settings &s, unsigned char *p)
{
  // This row also has named fields, stored before the fill runs. Loading keeps the 1 in
  // leased_line, audio_level_tx and audio_level_rx while busy_out is added.
  auto env = load<getset_modem_ext_config_t>(p);
  env.config.busy_out = s.busy_out;
  store(p, env);
}

void fill_modem_nationality(const shim_settings &s, unsigned char *p)
{
  // Starts from an empty envelope instead of loading, because this command has no address word and
  // no named fields to keep.
  getset_modem_nationality_t env{};
  env.nation.country_code = s.country_code;
  store(p, env);
}

void fill_ds1_config(const shim_settings &s, unsigned char *p)
{
  auto env = load<getset_ds1_config_t>(p);
  ds1_config_t &c = env.config;
  c.coding = s.coding;
  c.framing = s.framing;
  c.if_type = s.if_type;
  c.long_haul_lbo = s.long_haul_lbo;
  c.short_haul_len = s.short_haul_len;
  c.signalling = s.signalling;
  c.wink_digits = s.wink_digits;
  c.clocking = s.clocking;
  // Fixed here, with no setting behind it; ds1_jitter in util/mgmt_texts.cpp words 3 as "auto".
  c.jitter_atten = 3;
  c.eq_gain_limit = s.eq_gain_limit;
  c.nfas_master_port = s.nfas_master_port;
  c.nfas_interface_id = s.nfas_interface_id;
  if (s.if_type == 3) {
    /* Odd/even loopback: the mask always goes out, -s does not count. */
    c.leased_mask = s.leased_mask | DS1_LEASED_UPDATE;
  } else {
    // A switch type replaces the signalling set above, since both travel in the one field:
    // signalling 1 with switch type 33 goes out as 33. Zero means no switch type was chosen and
    // leaves signalling alone.
    if (s.switch_type != 0)
      c.signalling = s.switch_type;
    // With other interface types an empty mask goes out as plain 0, without the update flag. Under
    // if_type 3 the same empty mask still goes out as DS1_LEASED_UPDATE.
    c.leased_mask = s.leased_mask != 0 ? s.leased_mask | DS1_LEASED_UPDATE : 0;
  }
  store(p, env);
}

/* One column of the BRI directory from a comma list: item i to entry i, at
 * most MSN_MAX items, each cut so that its field stays NUL-terminated; an
 * empty last item is not copied. */
void fill_directory(bri_config_t &c, const std::string &list, size_t column)
{
  // Offset of the current item in the list. For "12,345" it is 0, then 3, then 7, which is past
  // the size of 6 and ends the loop.
  size_t start = 0;
  // Testing start against the size is what drops an empty last item: after "a," start is 2, equal
  // to the size. An empty item in the middle still uses up its entry, so "a,,b" fills entries 0
  // and 2.
  for (dxb_uint32 i = 0; i < MSN_MAX && start < list.size(); i++) {
    size_t comma = list.find(',', start);
    // The last item has no comma after it and runs to the end of the list.
    size_t end = comma == std::string::npos ? list.size() : comma;
    // The column is the byte offset of a field within bri_directory_t, which lets one loop serve
    // the spid, number and sub_address fields.
    auto *field = reinterpret_cast<char *>(&c.directory[i]) + column;
    // The copy adds no terminator. It relies on the field being zero beforehand and on leaving its
    // last byte untouched, hence at most DN_MAX - 1 characters.
    size_t n = end - start < DN_MAX - 1 ? end - start : DN_MAX - 1;
    std::memcpy(field, list.data() + start, n);
    start = end + 1;
  }
}

// Builds on the cleared payload: auto_spid, dir_count and the unused directory entries stay zero
// unless a setting fills them.
void fill_bri_config(const shim_settings &s, unsigned char *p)
{
  auto env = load<getset_bri_config_t>(p);
  bri_config_t &c = env.config;
  if (s.spids_given)
    c.auto_spid = 1;
  // Unlike the DS1 mask, this one carries its update flag even when the mask is 0.
  c.leased_mask = s.leased_mask | BRI_LEASED_UPDATE;
  c.msn = 0;
  c.autoalert = s.autoalert;
  // The three lists are read separately but share the index, so item i of each lands in the same
  // directory entry. A skipped item needs its comma, or the later ones move up one entry.
  fill_directory(c, s.spid_sequence, offsetof(bri_directory_t, spid));
  fill_directory(c, s.addr_sequence, offsetof(bri_directory_t, number));
  fill_directory(c, s.sub_addr_sequence, offsetof(bri_directory_t, sub_address));
  // A switch type of 0 counts as not given and is replaced by 17.
  c.switch_type = s.switch_type != 0 ? s.switch_type : 17;
  // The count comes from the settings, not from the number of items copied above. Zero stays plain
  // 0, without the update flag.
  if (s.dir_count != 0)
    c.dir_count = s.dir_count | BRI_DIR_UPDATE;
  store(p, env);
}

/* Modes 2 (TE) and 3 (NT) are kept; anything else is the normal mode. */
dxb_uint32 dchan_mode(const shim_settings &s)
{
  // Both the request and the echo take the mode from here, so the mode printed is the mode sent. A
  // setting of 0 or 7, for example, becomes 1 in both.
  return s.dchan_mode == 2 || s.dchan_mode == 3 ? s.dchan_mode : 1;
}

void fill_dchan_ext_config(const shim_settings &s, unsigned char *p)
{
  auto env = load<getset_dchan_ext_config_t>(p);
  env.config.mode = dchan_mode(s);
  env.config.address_type = s.address_type;
  env.config.numbering_plan = s.numbering_plan;
  env.config.subaddress_type = s.subaddress_type;
  store(p, env);
}

/* ---- the table ---- */

constexpr const char DS1_CONFIG_TRACED[] =
    "config.coding,config.framing,config.long_haul_lbo,config.short_haul_len,"
    "config.signalling,config.wink_digits,config.clocking,config.jitter_atten,"
    "config.eq_gain_limit,config.leased_mask,config.nfas_master_port,config.nfas_interface_id";
// The directory entries are not named, so they go out as zeros although the request carries the
// full envelope.
constexpr const char BRI_CONFIG_TRACED[] =
    "config.switch_type,config.auto_spid,config.leased_mask,config.dir_count,config.msn,"
    "config.autoalert";
constexpr const char BRI_STATUS_TRACED[] =
    "status.power,status.activation_state,status.rx_info_state,status.tx_info_state,"
    "status.loss_of_sync,status.collisions";
// The [0] on the last two paths picks the first element of the array. Only that element is set to
// 1; the rest of it stays zero.
constexpr const char MODEM_STATUS_TRACED[] =
    "status.mode,status.dte_tx_rate,status.dte_rx_rate,status.port,status.index,"
    "status.connect_time,status.initial_rx_rate,status.current_tx_rate,status.current_rx_rate,"
    "status.modulation,status.compression,status.error_correction,status.page_number,"
    "status.last_disconnect,status.local_dn[0],status.remote_dn[0]";
// status.lapd is a nested record, so this one path makes mgmt_field_store set the scalars inside
// it, going down through further nested records.
constexpr const char DCHAN_EXT_STATUS_TRACED[] = "status.tei_count,status.lapd,status.hdlc";
constexpr const char BCHAN_STATUS_TRACED[] =
    "status.mode,status.dte_tx_rate,status.dte_rx_rate,status.port,status.index,"
    "status.connect_time,status.channel_rate,status.compression,status.last_disconnect,"
    "status.local_dn[0],status.remote_dn[0]";
constexpr const char SERIAL_STATUS_TRACED[] =
    "status.port_state,status.frame_mode,status.out_flow_type[0],status.in_flow_state[0],"
    "status.out_flow_state[0],status.mdm_sig_state[0],status.in_speed,status.out_speed,"
    "status.autobaud,status.data_bits,status.stop_bits,status.parity";

// Address of the descriptor for T. Being a constant expression, it lets the rows be constexpr and
// named_fields_valid follow the paths during compilation.
template <class T>
constexpr const mgmt_record_desc *rec = &mgmt_record<T>::desc;

/* value, code sent, request, response, address, envelope, named fields, fill, echo */
constexpr shim_command COMMANDS[] = {
    /* adapter-level and driver-level reads */
    {GET_ADAPTER_INFO, GET_ADAPTER_INFO, 0, 120, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_ADAPTER_STATE, GET_ADAPTER_STATE, 0, 24, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MODEM_NATIONALITY, GET_MODEM_NATIONALITY, 0, 4, A::none, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_MGMT_PROTOCOL_VERSION, GET_MGMT_PROTOCOL_VERSION, 0, 4, A::none, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_MGMT_BOARD_NO, GET_MGMT_BOARD_NO, 0, 4, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MGMT_BOARD_INFO, GET_MGMT_BOARD_INFO, 0, 20, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MGMT_SHIM_VER, GET_MGMT_SHIM_VER, 0, 4, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MGMT_DRV_VERS, GET_MGMT_DRV_VERS, 0, 548, A::none, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    /* addressed reads */
    {GET_DS1_CONFIG, GET_DS1_CONFIG, 4, 52, A::port, nullptr, nullptr, nullptr, E::none, nullptr,
     nullptr},
    {GET_DS1_EXT_CONFIG, GET_DS1_EXT_CONFIG, 4, 12, A::port, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_DS1_STATUS, GET_DS1_STATUS, 4, 12, A::port, nullptr, nullptr, nullptr, E::none, nullptr,
     nullptr},
    {GET_DS1_EXT_STATUS, GET_DS1_EXT_STATUS, 4, 44, A::port, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_DS1_CT1_SIG_STATUS, GET_DS1_CT1_SIG_STATUS, 8, 4, A::port_channel1, nullptr, nullptr,
     nullptr, E::none, nullptr, nullptr},
    {GET_DS1_ALL_CT1_SIG_STATUS, GET_DS1_ALL_CT1_SIG_STATUS, 4, 96, A::port, nullptr, nullptr,
     nullptr, E::code, " command = GET_DS1_ALL_CT1_SIG_STATUS = 0x%x\n", nullptr},
    {GET_BRI_CONFIG, GET_BRI_CONFIG, 4, 600, A::port, nullptr, nullptr, nullptr, E::none, nullptr,
     nullptr},
    {GET_BRI_STATUS, GET_BRI_STATUS, 4, 36, A::port, nullptr, nullptr, nullptr, E::none, nullptr,
     nullptr},
    {GET_CALL_STATUS, GET_CALL_STATUS, 8, 16, A::port_channel1, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_ALL_CALL_STATUS, GET_ALL_CALL_STATUS, 4, 484, A::port, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MODEM_CONFIG, GET_MODEM_CONFIG, 4, 24, A::channel, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MODEM_STATUS, GET_MODEM_STATUS, 4, 172, A::channel, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_MODEM_EXT_CONFIG, GET_MODEM_EXT_CONFIG, 4, 16, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_MODEM_EXT_STATUS, GET_MODEM_EXT_STATUS, 4, 112, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_DCHAN_EXT_CONFIG, GET_DCHAN_EXT_CONFIG, 4, 16, A::port, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_DCHAN_EXT_STATUS, GET_DCHAN_EXT_STATUS, 4, 260, A::port, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_BCHAN_STATUS, GET_BCHAN_STATUS, 4, 84, A::channel, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_BCHAN_EXT_CONFIG, GET_BCHAN_EXT_CONFIG, 4, 8, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_BCHAN_EXT_STATUS, GET_BCHAN_EXT_STATUS, 4, 48, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_SERIAL_STATUS, GET_SERIAL_STATUS, 4, 56, A::channel, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    {GET_SERIAL_EXT_CONFIG, GET_SERIAL_EXT_CONFIG, 4, 12, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_SERIAL_EXT_STATUS, GET_SERIAL_EXT_STATUS, 4, 76, A::channel, nullptr, nullptr, nullptr,
     E::none, nullptr, nullptr},
    {GET_SERIAL_CONFIG, GET_SERIAL_CONFIG, 4, 12, A::channel, nullptr, nullptr, nullptr, E::none,
     nullptr, nullptr},
    /* writes */
    {SET_DS1_EXT_CONFIG, SET_DS1_EXT_CONFIG, 16, 0, A::port, nullptr, nullptr, fill_ds1_ext_config,
     E::none, nullptr, nullptr},
    {SET_MODEM_CONFIG, SET_MODEM_CONFIG, 28, 0, A::channel, nullptr, nullptr, fill_modem_config,
     E::none, nullptr, nullptr},
    {SET_MODEM_EXT_CONFIG, SET_MODEM_EXT_CONFIG, 20, 0, A::channel, rec<getset_modem_ext_config_t>,
     "config.leased_line=1,config.audio_level_tx=1,config.audio_level_rx=1", fill_modem_ext_config,
     E::none, nullptr, nullptr},
    {SET_BCHAN_EXT_CONFIG, SET_BCHAN_EXT_CONFIG, 12, 8, A::channel, rec<getset_bchan_ext_config_t>,
     "config.hangup=1,config.cause_code=1", nullptr, E::code,
     " command = SET_BCHAN_EXT_CONFIG = 0x%x\n", nullptr},
    {SET_SERIAL_EXT_CONFIG, SET_SERIAL_EXT_CONFIG, 16, 0, A::channel,
     rec<getset_serial_ext_config_t>, "config.unpause_rx=2,config.unpause_tx=1", nullptr, E::code,
     " command = SET_SERIAL_EXT_CONFIG = 0x%x\n", nullptr},
    {SET_MODEM_NATIONALITY, SET_MODEM_NATIONALITY, 4, 0, A::none, nullptr, nullptr,
     fill_modem_nationality, E::none, nullptr, nullptr},
    {SET_DS1_CONFIG, SET_DS1_CONFIG, 56, 0, A::port, nullptr, nullptr, fill_ds1_config, E::code,
     " command = SET_DS1_CONFIG = 0x%x\n", nullptr},
    {SET_BRI_CONFIG, SET_BRI_CONFIG, 604, 0, A::port, nullptr, nullptr, fill_bri_config, E::code,
     " command = SET_BRI_CONFIG = 0x%x\n", nullptr},
    {SET_DCHAN_EXT_CONFIG, SET_DCHAN_EXT_CONFIG, 20, 0, A::port, nullptr, nullptr,
     fill_dchan_ext_config, E::dchan_mode, nullptr, nullptr},
    {SET_SERIAL_CONFIG, SET_SERIAL_CONFIG, 16, 0, A::channel, rec<getset_serial_config_t>,
     "config.port_type=2,config.clock_source=1,config.alt_pin=1", nullptr, E::code,
     " command = SET_SERIAL_CONFIG = 0x%x\n", nullptr},
    /* trace switches and trace reads */
    {GET_DS1_EXT_STATUS_TRC, GET_DS1_EXT_STATUS_TRC, 48, 0, A::port, rec<get_ds1_ext_status_t>,
     "status", nullptr, E::none, nullptr, nullptr},
    {GET_DCHAN_EXT_CONFIG_TRC, GET_DCHAN_EXT_CONFIG_TRC, 0, 0, A::none, nullptr, nullptr, nullptr,
     E::hint, " Use instead  SET_DCHAN_EXT_CONFIG_TRC.\n", nullptr},
    {GET_DCHAN_EXT_STATUS_TRC, SET_DCHAN_EXT_STATUS_TRC, 264, 0, A::port,
     rec<get_dchan_ext_status_t>, DCHAN_EXT_STATUS_TRACED, nullptr, E::none, nullptr, nullptr},
    {GET_SERIAL_RX_DATA_TRC, SET_SERIAL_RX_DATA_TRC, 8, 0, A::channel,
     rec<getset_channel_data_trc_t>, "trace_on", nullptr, E::none, nullptr, nullptr},
    {GET_SERIAL_CONFIG_TRC, SET_SERIAL_CONFIG_TRC, 16, 0, A::channel, rec<getset_serial_config_t>,
     "config", nullptr, E::code, " command = SET_SERIAL_CONFIG_TRC = 0x%x\n", nullptr},
    {SET_DS1_CONFIG_TRC, SET_DS1_CONFIG_TRC, 56, 0, A::port, rec<getset_ds1_config_t>,
     DS1_CONFIG_TRACED, nullptr, E::code, " command = SET_DS1_CONFIG_TRC = 0x%x\n", nullptr},
    {SET_DS1_EXT_CONFIG_TRC, SET_DS1_EXT_CONFIG_TRC, 16, 0, A::port, rec<getset_ds1_ext_config_t>,
     "config", nullptr, E::none, nullptr, nullptr},
    {SET_DS1_STATUS_TRC, SET_DS1_STATUS_TRC, 16, 0, A::port, rec<get_ds1_status_t>, "status",
     nullptr, E::code, " command = SET_DS1_STATUS_TRC=%x", nullptr},
    {SET_DS1_EXT_STATUS_TRC, SET_DS1_EXT_STATUS_TRC, 48, 0, A::port, rec<get_ds1_ext_status_t>,
     "status", nullptr, E::code, " command = SET_DS1_EXT_STATUS_TRC=%x", nullptr},
    {SET_BRI_CONFIG_TRC, SET_BRI_CONFIG_TRC, 604, 0, A::port, rec<getset_bri_config_t>,
     BRI_CONFIG_TRACED, nullptr, E::code, " command = SET_BRI_CONFIG_TRC = 0x%x\n", nullptr},
    {SET_BRI_STATUS_TRC, SET_BRI_STATUS_TRC, 40, 0, A::port, rec<get_bri_status_t>,
     BRI_STATUS_TRACED, nullptr, E::code, " command = SET_BRI_STATUS_TRC = 0x%x\n", nullptr},
    {SET_CALL_STATUS_TRC, SET_CALL_STATUS_TRC, 24, 0, A::port_channel1, rec<get_call_status_t>,
     "status.call_state,status.call_type,status.index", nullptr, E::code,
     " SET_CALL_STATUS_TRC = %d\n", nullptr},
    {SET_MODEM_CONFIG_TRC, SET_MODEM_CONFIG_TRC, 28, 0, A::channel, rec<getset_modem_config_t>,
     "config", nullptr, E::none, nullptr, nullptr},
    {SET_MODEM_STATUS_TRC, SET_MODEM_STATUS_TRC, 176, 0, A::channel, rec<get_modem_status_t>,
     MODEM_STATUS_TRACED, nullptr, E::none, nullptr, nullptr},
    {SET_MODEM_EXT_CONFIG_TRC, SET_MODEM_EXT_CONFIG_TRC, 20, 0, A::channel,
     rec<getset_modem_ext_config_t>, "config", nullptr, E::none, nullptr, nullptr},
    {SET_MODEM_EXT_STATUS_TRC, SET_MODEM_EXT_STATUS_TRC, 116, 0, A::channel,
     rec<get_modem_ext_status_t>, "status", nullptr, E::none, nullptr, nullptr},
    {SET_DCHAN_EXT_CONFIG_TRC, SET_DCHAN_EXT_CONFIG_TRC, 20, 0, A::port,
     rec<getset_dchan_ext_config_t>, "config", nullptr, E::plain,
     " TOTO: command  = SET_DCHAN_EXT_CONFIG_TRC\n", nullptr},
    {SET_DCHAN_EXT_STATUS_TRC, SET_DCHAN_EXT_STATUS_TRC, 264, 0, A::port,
     rec<get_dchan_ext_status_t>, DCHAN_EXT_STATUS_TRACED, nullptr, E::none, nullptr, nullptr},
    {SET_DCHAN_TX_DATA_TRC, SET_DCHAN_TX_DATA_TRC, 8, 0, A::port, rec<getset_port_data_trc_t>,
     "trace_on", nullptr, E::port, " PORT=%d, command  = SET_DCHAN_TX_DATA_TRC", nullptr},
    {SET_DCHAN_RX_DATA_TRC, SET_DCHAN_RX_DATA_TRC, 8, 0, A::port, rec<getset_port_data_trc_t>,
     "trace_on", nullptr, E::plain, " command  = SET_DCHAN_RX_DATA_TRC", nullptr},
    {SET_DCHAN_DATA_TRC, SET_DCHAN_DATA_TRC, 8, 0, A::port, rec<getset_port_data_trc_t>, "trace_on",
     nullptr, E::code, " command = SET_DCHAN_DATA_TRC = 0x%x\n", nullptr},
    {SET_BCHAN_STATUS_TRC, SET_BCHAN_STATUS_TRC, 88, 0, A::channel, rec<get_bchan_status_t>,
     BCHAN_STATUS_TRACED, nullptr, E::code, " command = SET_BCHAN_STATUS_TRC = 0x%x\n", nullptr},
    {SET_BCHAN_EXT_CONFIG_TRC, SET_BCHAN_EXT_CONFIG_TRC, 12, 0, A::channel,
     rec<getset_bchan_ext_config_t>, "config.hangup", nullptr, E::code,
     " command = SET_BCHAN_EXT_CONFIG_TRC = 0x%x\n",
     " sizeof(trc_bchan_ext_config_request_t) =%d\n"},
    {SET_BCHAN_EXT_STATUS_TRC, SET_BCHAN_EXT_STATUS_TRC, 52, 0, A::channel,
     rec<get_bchan_ext_status_t>, "status", nullptr, E::code,
     " command = SET_BCHAN_EXT_STATUS_TRC = 0x%x\n", nullptr},
    {SET_BCHAN_TX_DATA_TRC, SET_BCHAN_TX_DATA_TRC, 8, 0, A::channel, rec<getset_channel_data_trc_t>,
     "trace_on", nullptr, E::code, " command = SET_BCHAN_TX_DATA_TRC = 0x%x\n", nullptr},
    {SET_BCHAN_RX_DATA_TRC, SET_BCHAN_RX_DATA_TRC, 8, 0, A::channel, rec<getset_channel_data_trc_t>,
     "trace_on", nullptr, E::code, " command = SET_BCHAN_RX_DATA_TRC = 0x%x\n", nullptr},
    {SET_SERIAL_STATUS_TRC, SET_SERIAL_STATUS_TRC, 60, 0, A::channel, rec<get_serial_status_t>,
     SERIAL_STATUS_TRACED, nullptr, E::code, " command = SET_SERIAL_STATUS_TRC=%x", nullptr},
    {SET_SERIAL_EXT_CONFIG_TRC, SET_SERIAL_EXT_CONFIG_TRC, 16, 0, A::channel,
     rec<getset_serial_ext_config_t>, "config.unpause_rx,config.unpause_tx", nullptr, E::code,
     " command = SET_SERIAL_EXT_CONFIG_TRC = 0x%x\n", nullptr},
    {SET_SERIAL_EXT_STATUS_TRC, SET_SERIAL_EXT_STATUS_TRC, 80, 0, A::channel,
     rec<get_serial_ext_status_t>, "status", nullptr, E::code,
     " command = SET_SERIAL_EXT_STATUS_TRC=%x", " sizeof(trc_serial_ext_status_request_t)=%d\n"},
    {SET_SERIAL_TX_DATA_TRC, SET_SERIAL_TX_DATA_TRC, 8, 0, A::channel,
     rec<getset_channel_data_trc_t>, "trace_on", nullptr, E::code,
     " command = SET_SERIAL_TX_DATA_TRC = 0x%x\n", nullptr},
    {SET_SERIAL_RX_DATA_TRC, SET_SERIAL_RX_DATA_TRC, 8, 0, A::channel,
     rec<getset_channel_data_trc_t>, "trace_on", nullptr, E::none, nullptr, nullptr},
    {SET_SERIAL_CONFIG_TRC, SET_SERIAL_CONFIG_TRC, 16, 0, A::channel, rec<getset_serial_config_t>,
     "config", nullptr, E::code, " command = SET_SERIAL_CONFIG_TRC = 0x%x\n", nullptr},
};

// Adding or removing a row means changing this number too, which catches a row lost or doubled by
// accident.
static_assert(vk_rows(COMMANDS) == 73);

/* Calls fn(path, value) for each item of a field list ("path" or
 * "path=value", comma-separated; without a value 1); false when fn is. */
template <class Fn>
constexpr bool each_field(const char *list, Fn fn)
{
  // Each pass reads one item and steps over its comma. "config.unpause_rx=2,config.unpause_tx=1"
  // leads to two calls, with 2 and then 1; "status" leads to one call with MGMT_TRC_ON.
  while (*list != '\0') {
    // A new zeroed buffer for each item keeps the path terminated, because the copy below stops
    // after 63 characters.
    char path[64] = {};
    size_t n = 0;
    // A path longer than 63 characters would be cut here, and its rest read as a further item;
    // keep the paths in the table shorter.
    while (*list != '\0' && *list != ',' && *list != '=' && n + 1 < sizeof path)
      path[n++] = *list++;
    dxb_uint32 value = MGMT_TRC_ON;
    if (*list == '=') {
      // The default has to be cleared before digits are added; otherwise "=2" would start from 1
      // and give 12.
      value = 0;
      for (++list; *list >= '0' && *list <= '9'; ++list)
        value = value * 10 + static_cast<dxb_uint32>(*list - '0');
    }
    if (*list == ',')
      ++list;
    // The first refusal ends the walk, so the items after it are not visited.
    if (!fn(static_cast<const char *>(path), value))
      return false;
  }
  return true;
}

/* Every named field exists, and a request with named fields is its whole envelope. */
constexpr bool named_fields_valid()
{
  for (const shim_command &c : COMMANDS) {
    // Rows without named fields may have a null envelope, so they must be skipped before the
    // envelope is read.
    if (c.fields == nullptr)
      continue;
    // Field offsets count from the start of the envelope. Requiring its size to equal req_len
    // ensures that a named field lies within the bytes sent. The values play no part in the check.
    if (c.envelope->size != c.req_len || !each_field(c.fields, [&](const char *p, dxb_uint32) {
          return mgmt_field_exists(*c.envelope, p);
        }))
      return false;
  }
  return true;
}
// shim_build_request relies on this check: it resolves the same paths at run time without looking
// at the result.
static_assert(named_fields_valid());

/* Whether a row's echo texts carry the conversions its echo prints them with. */
constexpr bool echo_valid(const shim_command &c)
{
  // The size text is optional and independent of the echo kind, so it is checked before the
  // switch.
  if (c.echo_size_text != nullptr && !converts(c.echo_size_text, "d"))
    return false;
  switch (c.echo) {
  case E::code:
  case E::port:
    // The texts print one number, some with %x and some with %d; both pass as "d" here.
    return converts(c.echo_text, "d");
  case E::plain:
  case E::hint:
    // The null test comes first, because plain is given the text to examine.
    return c.echo_text != nullptr && plain(c.echo_text);
  case E::none:
  case E::dchan_mode:
    // These kinds print nothing from the row, so a text given here would never appear; the check
    // refuses it.
    return c.echo_text == nullptr;
  }
  // Reached only by an echo value that no case names; returning false then stops the build.
  return false;
}

constexpr bool echoes_valid()
{
  for (const shim_command &c : COMMANDS)
    if (!echo_valid(c))
      return false;
  return true;
}
// This is what justifies switching off the format warning around shim_echo_command: printf there
// takes its formats from the table, where the compiler's own check does not reach.
static_assert(echoes_valid());

// Copies the word in the machine's own byte order; memcpy makes it work at any offset in the byte
// buffer.
void store_word(unsigned char *payload, size_t offset, dxb_uint32 value)
{
  std::memcpy(payload + offset, &value, sizeof value);
}

} // namespace

// Looks a row up by the command's value, which can differ from the code sent: the row for
// GET_SERIAL_CONFIG_TRC sends SET_SERIAL_CONFIG_TRC. The result is null when no row has the value.
const shim_command *shim_command_find(dxb_uint32 value)
{
  return vk_find(COMMANDS, [value](const shim_command &c) { return c.value == value; });
}

// With shim_commands_end this gives a half-open range for walking the rows in table order.
const shim_command *shim_commands_begin()
{
  return COMMANDS;
}

// Points one past the last row, so it may be compared with but not read.
const shim_command *shim_commands_end()
{
  return COMMANDS + vk_rows(COMMANDS);
}

// Builds the request in a fixed order: clear, address, named fields, fill. The fill comes last
// because it loads what the earlier steps wrote and stores it back with its own settings.
void shim_build_request(const shim_command &cmd, const shim_settings &s, unsigned char *payload)
{
  // Clears SHIM_MAX_REQUEST bytes whatever the command's own length, so the caller's buffer must
  // be at least that large. Fields that no later step sets go out as zero.
  std::memset(payload, 0, SHIM_MAX_REQUEST);
  switch (cmd.address) {
  case A::none:
    break;
  case A::port:
    store_word(payload, 0, s.port);
    break;
  case A::channel:
    store_word(payload, 0, s.channel);
    break;
  case A::port_channel1:
    store_word(payload, 0, s.port);
    // This address form sends the channel one higher than the setting: port 1 with channel 0 gives
    // the words 1 and 1. The plain channel form above sends it unchanged.
    store_word(payload, 4, s.channel + 1);
    break;
  }
  if (cmd.fields != nullptr)
    each_field(cmd.fields, [&](const char *path, dxb_uint32 value) {
      mgmt_field_ref ref;
      // Fills ref with the field and its offset in the envelope, which is also its offset in the
      // payload, as the envelope starts at byte 0.
      mgmt_field_resolve(*cmd.envelope, path, &ref);
      mgmt_field_store(payload, ref, value);
      // Returning true keeps each_field going to the next item.
      return true;
    });
  // A command may have both named fields and a fill, as SET_MODEM_EXT_CONFIG does; the fill then
  // has the last word on a field that both set.
  if (cmd.fill != nullptr)
    cmd.fill(s, payload);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral" /* the table's, checked by echoes_valid() */
// Prints the row's echo and tells the caller whether to go on. The result is false only for a
// hint, whose text names another command to use instead.
bool shim_echo_command(const shim_command &cmd, const shim_settings &s)
{
  switch (cmd.echo) {
  case E::none:
    break;
  case E::code:
    // Prints the code sent, not the value the row was found by.
    std::printf(cmd.echo_text, cmd.code);
    break;
  case E::plain:
  case E::hint:
    // Written as it stands, with no newline added; a text without one leaves later output on the
    // same line.
    std::fputs(cmd.echo_text, stdout);
    break;
  case E::port:
    std::printf(cmd.echo_text, s.port);
    break;
  case E::dchan_mode:
    std::fputs(dchan_mode(s) == 2   ? "TE mode\n"
               : dchan_mode(s) == 3 ? "NT mode\n"
                                    : "Normal mode\n",
               stdout);
    break;
  }
  // Follows whatever the echo printed, and gives the request length: 12 for
  // SET_BCHAN_EXT_CONFIG_TRC, 80 for SET_SERIAL_EXT_STATUS_TRC.
  if (cmd.echo_size_text != nullptr)
    std::printf(cmd.echo_size_text, cmd.req_len);
  return cmd.echo != E::hint;
}
#pragma GCC diagnostic pop

/* ---- board types ---- */

namespace {

// Ties a test for adapter types to the commands those types refuse. A code outside the listed
// ranges is allowed, so a new command is open to a group until a range covers it.
struct board_group {
  bool (*member)(dxb_uint32 board_type);
  const dxb_uint16 (*refused)[2]; /* code ranges, both ends included */
  // Number of ranges, kept beside the pointer because the refusal tables differ in length and the
  // pointer does not carry it.
  size_t ranges;
};

/* The T1/E1 adapters, with the two older types 1 and 2. */
bool t1e1_board(dxb_uint32 t)
{
  return t == 1 || t == 2 || adapter_is_t1(t) || adapter_is_e1(t) || t == ADAPTER_VOR2 ||
         t == ADAPTER_DAUGHTER;
}

/* The modem and BRI adapters, with the three older types 3 to 5. */
bool modem_bri_board(dxb_uint32 t)
{
  return t == 3 || t == 4 || t == 5 || adapter_is_modem(t) || adapter_is_bri(t);
}

/* The BRI commands. */
constexpr dxb_uint16 T1E1_REFUSED[][2] = {
    {GET_BRI_CONFIG, GET_BRI_STATUS},
    {SET_BRI_CONFIG, SET_BRI_CONFIG},
    {SET_BRI_CONFIG_TRC, SET_BRI_STATUS_TRC},
};

/* The T1/E1 line, D-channel and B-channel commands. */
constexpr dxb_uint16 MODEM_BRI_REFUSED[][2] = {
    {GET_DS1_CONFIG, GET_DS1_ALL_CT1_SIG_STATUS},
    {GET_DCHAN_EXT_CONFIG, GET_DCHAN_EXT_STATUS},
    {GET_BCHAN_STATUS, GET_BCHAN_EXT_STATUS},
    {SET_DS1_EXT_CONFIG, SET_DS1_EXT_CONFIG},
    {SET_BCHAN_EXT_CONFIG, SET_BCHAN_EXT_CONFIG},
    {GET_DS1_STATUS_TRC, GET_DS1_STATUS_TRC},
    {GET_DCHAN_EXT_CONFIG_TRC, GET_DCHAN_EXT_STATUS_TRC},
    {SET_DS1_CONFIG, SET_DS1_CONFIG},
    {SET_DCHAN_EXT_CONFIG, SET_DCHAN_EXT_CONFIG},
    {SET_DS1_EXT_CONFIG_TRC, SET_DS1_EXT_STATUS_TRC},
    {SET_DCHAN_EXT_CONFIG_TRC, SET_DCHAN_DATA_TRC},
    {SET_BCHAN_STATUS_TRC, SET_BCHAN_RX_DATA_TRC},
};

// Searched from the top, so a type that satisfied both tests would get the T1/E1 refusals only.
constexpr board_group BOARD_GROUPS[] = {
    {t1e1_board, T1E1_REFUSED, vk_rows(T1E1_REFUSED)},
    {modem_bri_board, MODEM_BRI_REFUSED, vk_rows(MODEM_BRI_REFUSED)},
};

} // namespace

// Two lookups decide: first the group that the adapter type belongs to, then whether one of that
// group's refused ranges holds the code.
bool shim_board_allows(dxb_uint32 board_type, dxb_uint32 code)
{
  const board_group *g =
      vk_find(BOARD_GROUPS, [board_type](const board_group &r) { return r.member(board_type); });
  if (g == nullptr)
    return false; /* every other adapter type takes no command */
  // Finding no range means the command is allowed. Both ends count, so GET_BRI_CONFIG itself is
  // refused on a T1/E1 adapter. The ranges go by number: a new code placed between two ends is
  // refused along with its neighbours.
  return vk_find(g->refused, g->refused + g->ranges, [code](const dxb_uint16(&r)[2]) {
           return code >= r[0] && code <= r[1];
         }) == nullptr;
}
