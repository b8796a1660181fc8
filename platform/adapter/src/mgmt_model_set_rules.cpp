/*
 * SET rules of the management model (see mgmt_model_set_rules.h).
 */
#include "mgmt_model_set_rules.h"

#include <algorithm>
#include <cstring>

#include "country_table.h"
#include "mgmt_errors.h"
#include "mgmt_model_bytes.h"
#include "mgmt_model_serial.h"

namespace vka {

namespace {

/* A field under its modify bit: the new value when the bit is set, else the old one. */
void modify(dxb_uint32& field, dxb_uint32 in)
{
  if (in & MGMT_META_VALUE)
    field = in & NFAS_MODIFY_MASK;
}

/* The call on flat channel `c` ends: its call record returns to neutral. */
void end_call(MgmtModel& m, uint32_t c)
{
  auto rec = m.record(CALL_STATUS, c);
  auto call = load<call_status_t>(rec);
  call.call_state = CALL_NEUTRAL;
  store(rec, call);
}

/* What a hang-up changes, per kind of channel: the configuration that carries it, the
 * status that goes idle, and the disconnect reason the status then reports. */
struct ModemHangup {
  using Config = modem_config_t;
  using Status = modem_status_t;
  static constexpr uint16_t kStatus = MODEM_STATUS;
  static constexpr dxb_uint32 kHangup = MODEM_HANGUP, kIdle = MODEM_IDLE;
  static dxb_uint32 reason(const Config&) { return MODEM_REASON_OMC_NORMAL_LOCAL; }
};

struct BchanHangup {
  using Config = bchan_ext_config_t;
  using Status = bchan_status_t;
  static constexpr uint16_t kStatus = BCHAN_STATUS;
  static constexpr dxb_uint32 kHangup = BCHAN_HANGUP, kIdle = BCHAN_IDLE;
  static dxb_uint32 reason(const Config& c) { return c.cause_code; }
};

/* The SET replaces the configuration; a hang-up in it ends the channel's call. */
template <class H>
int set_with_hangup(MgmtModel& m, uint32_t c, std::span<const uint8_t> in, std::span<uint8_t> rec,
                    double)
{
  auto n = load<typename H::Config>(in);
  store(rec, n);
  if (n.hangup == H::kHangup) {
    auto status = m.record(H::kStatus, c);
    auto st = load<typename H::Status>(status);
    st.mode = H::kIdle;
    st.last_disconnect = H::reason(n);
    store(status, st);
    end_call(m, c);
  }
  return MGMT_OK;
}

}  // namespace

int set_ds1_config(MgmtModel&, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double)
{
  auto n = load<ds1_config_t>(in);
  auto r = load<ds1_config_t>(rec);
  dxb_uint32 leased = r.leased_mask, master = r.nfas_master_port, id = r.nfas_interface_id;
  modify(leased, n.leased_mask);
  modify(master, n.nfas_master_port);
  modify(id, n.nfas_interface_id);
  n.leased_mask = leased;
  n.nfas_master_port = master;
  n.nfas_interface_id = id;
  store(rec, n);
  return MGMT_OK;
}

/* The loopback of the extended configuration is the one the line status reports. */
int set_ds1_ext_config(MgmtModel& m, uint32_t port, std::span<const uint8_t> in,
                       std::span<uint8_t> rec, double)
{
  auto n = load<ds1_ext_config_t>(in);
  store(rec, n);
  auto status = m.record(DS1_STATUS, port);
  auto s = load<ds1_status_t>(status);
  s.loopback = n.loopback;
  store(status, s);
  return MGMT_OK;
}

int set_bri_config(MgmtModel&, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                   double)
{
  auto n = load<bri_config_t>(in);
  auto r = load<bri_config_t>(rec);
  if ((n.dir_count & BRI_DIR_UPDATE) && (n.dir_count & ~BRI_DIR_UPDATE) > MSN_MAX)
    return BAD_PARAMETER;
  dxb_uint32 leased = r.leased_mask;
  modify(leased, n.leased_mask);
  n.leased_mask = leased;
  if (n.dir_count & BRI_DIR_UPDATE) {
    n.dir_count &= ~BRI_DIR_UPDATE;
  } else {
    std::memcpy(n.directory, r.directory, sizeof n.directory);
    n.dir_count = r.dir_count;
  }
  store(rec, n);
  return MGMT_OK;
}

int set_nationality(MgmtModel& m, uint32_t, std::span<const uint8_t> in, std::span<uint8_t> rec,
                    double)
{
  const board_cc_list* list = board_cc_find(m.board().board_type);
  dxb_uint32 code = get32(in, 0);
  if (list == nullptr ||
      std::find(list->codes, list->codes + list->count, code) == list->codes + list->count)
    return NAT_NOT_SUPPORTED;
  std::copy(in.begin(), in.end(), rec.begin());
  return MGMT_OK;
}

int set_modem_config(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                     std::span<uint8_t> rec, double now)
{
  return set_with_hangup<ModemHangup>(m, channel, in, rec, now);
}

int set_bchan_ext_config(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                         std::span<uint8_t> rec, double now)
{
  return set_with_hangup<BchanHangup>(m, channel, in, rec, now);
}

/*
 * The loopback test of a serial channel, driven by the mode a SET carries: TEST_MODE enters
 * test mode with both counts at 0, EXT_LOOP_AUTO starts rounds through the external loop
 * (one every kLoopRound seconds, good when the line brings the frame back, failed when it
 * does not), STOP_TEST stops them, TEST_EXIT leaves test mode. The record's mode holds the
 * state: bit TEST_MODE in test, bit EXT_LOOP_AUTO running.
 */
constexpr double kLoopRound = 0.125;

void count_loop_rounds(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec)
{
  auto it = m.loop_tests().find(channel);
  if (it == m.loop_tests().end())
    return;
  auto r = load<serial_channel_test_t>(rec);
  uint32_t rounds = uint32_t((now - it->second.start) / kLoopRound);
  r.good = it->second.good_at_start + (it->second.returns ? rounds : 0);
  r.fail = it->second.fail_at_start + (it->second.returns ? 0 : rounds);
  store(rec, r);
}

int set_channel_mode(MgmtModel& m, uint32_t channel, std::span<const uint8_t> in,
                     std::span<uint8_t> rec, double now)
{
  count_loop_rounds(m, channel, now, rec);
  auto r = load<serial_channel_test_t>(rec);
  switch (load<serial_channel_test_t>(in).mode) {
    case TEST_MODE:
      r = {TEST_MODE, 0, 0};
      break;
    case EXT_LOOP_AUTO:
      if ((r.mode & TEST_MODE) == 0)
        return BAD_PARAMETER;
      r.mode |= EXT_LOOP_AUTO;
      m.loop_tests().insert_or_assign(
          channel, MgmtLoopTest{now, r.good, r.fail, serial_loop_returns(m, channel, now)});
      break;
    case STOP_TEST:
      r.mode &= ~EXT_LOOP_AUTO;
      m.loop_tests().erase(channel);
      break;
    case TEST_EXIT:
      r.mode = 0;
      m.loop_tests().erase(channel);
      break;
    default:
      return BAD_PARAMETER;
  }
  store(rec, r);
  return MGMT_OK;
}

}  // namespace vka
