/*
 * Serial channel records of the management model from the serial firmware's ports (see
 * mgmt_model_serial.h). Called from MgmtModel::read and the channel test with the MGMT
 * service's lock held; the port source takes its own lock after it.
 */
#include "mgmt_model_serial.h"

#include <cstring>

#include "mgmt_constants.h"
#include "mgmt_records.h"
#include "sdxb.h"

namespace vka {

namespace {

bool port_of(MgmtModel& m, uint32_t channel, double now, SerialPortState* st)
{
  return m.serial_ports() != nullptr && m.serial_ports()->port_state(int(channel), now, st);
}

dxb_uint8 signal(uint8_t status, uint8_t bit)
{
  return dxb_uint8((status & bit) ? SERIAL_SIGNAL_ASSERTED : SERIAL_SIGNAL_DEASSERTED);
}

/* A flow control that is enabled holds its direction while its signal is down. */
dxb_uint8 flow(const dxb_uint8& type, bool open, uint8_t status, uint8_t bit)
{
  bool held = open && type == SERIAL_FLOW_ENABLED && (status & bit) == 0;
  return dxb_uint8(held ? SERIAL_FLOW_ASSERTED : SERIAL_FLOW_DEASSERTED);
}

}  // namespace

void compose_serial_status(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec)
{
  SerialPortState st;
  if (!port_of(m, channel, now, &st))
    return;
  serial_status_t r;
  std::memcpy(&r, rec.data(), sizeof r);
  r.port_state = st.open ? SERIAL_ACTIVE : SERIAL_CLOSED;
  r.in_speed = r.out_speed = st.speed;
  r.mdm_sig_state[SERIAL_SIGNAL_RTS] = signal(st.status, SDXB_M_RTS);
  r.mdm_sig_state[SERIAL_SIGNAL_CTS] = signal(st.status, SDXB_M_CTS);
  r.mdm_sig_state[SERIAL_SIGNAL_DTR] = signal(st.status, SDXB_M_DTR);
  r.mdm_sig_state[SERIAL_SIGNAL_DSR] = signal(st.status, SDXB_M_DSR);
  r.mdm_sig_state[SERIAL_SIGNAL_RI] = signal(st.status, SDXB_M_RI);
  r.mdm_sig_state[SERIAL_SIGNAL_DCD] = signal(st.status, SDXB_M_CD);
  for (uint32_t i : {SERIAL_IN_FLOW_RTS_INDEX, SERIAL_IN_FLOW_DTR_INDEX})
    r.in_flow_state[i] = flow(r.in_flow_type[i], st.open, st.status,
                              i == SERIAL_IN_FLOW_RTS_INDEX ? SDXB_M_RTS : SDXB_M_DTR);
  for (uint32_t i : {SERIAL_OUT_FLOW_CTS_INDEX, SERIAL_OUT_FLOW_DSR_INDEX})
    r.out_flow_state[i] = flow(r.out_flow_type[i], st.open, st.status,
                               i == SERIAL_OUT_FLOW_CTS_INDEX ? SDXB_M_CTS : SDXB_M_DSR);
  r.in_flow_state[SERIAL_IN_FLOW_XONXOFF_INDEX] = SERIAL_FLOW_DEASSERTED;
  r.out_flow_state[SERIAL_OUT_FLOW_XONXOFF_INDEX] = SERIAL_FLOW_DEASSERTED;
  std::memcpy(rec.data(), &r, sizeof r);
}

void compose_serial_counts(MgmtModel& m, uint32_t channel, double now, std::span<uint8_t> rec)
{
  SerialPortState st;
  if (!port_of(m, channel, now, &st))
    return;
  serial_ext_status_t r;
  std::memcpy(&r, rec.data(), sizeof r);
  r.tx_bytes = st.tx_bytes;
  r.rx_bytes = st.rx_bytes;
  std::memcpy(rec.data(), &r, sizeof r);
}

bool serial_loop_returns(MgmtModel& m, uint32_t channel, double now)
{
  SerialPortState st;
  if (!port_of(m, channel, now, &st))
    return true;
  return st.looped_back;
}

}  // namespace vka
