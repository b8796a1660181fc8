/*
 * The management model's serial channels following the serial firmware's ports: the status
 * a GET reports (open or closed, speed, the signals the line drives, flow control held),
 * the byte counters of the extended status, and the external-loop test counting good
 * rounds only where the line brings the frames back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "adapter_types.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "serial_link.h"
#include "vka/mgmt_model.h"

namespace vka::test {
namespace {

/* A four-port serial board: port 0 loopback plug, port 1 nothing, port 2 a modem. */
struct SerialBoard {
  SerialLink l;
  MgmtModel model{*mgmt_board_model(VELK_ZX2K_DID, VELK_ZX2K4_SSID)};

  SerialBoard()
  {
    l.fw.plug_loopback(0);
    l.fw.plug_modem(2, 0);
    model.set_serial_ports(&l.fw);
  }

  /* Opens the port's terminal channel with DTR and RTS up. */
  int open_raised(uint32_t port)
  {
    int chan = l.open("SERIAL", port);
    l.send(chan, sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR | SDXB_M_RTS}));
    l.take_packets(chan);
    return chan;
  }

  template <class T>
  T get(uint16_t code, uint32_t channel, double now)
  {
    MgmtBytes req(4), rsp;
    std::memcpy(req.data(), &channel, 4);
    EXPECT_EQ(model.execute(code, req, 1, now, &rsp), MGMT_OK);
    T r{};
    EXPECT_EQ(rsp.size(), sizeof r);
    std::memcpy(&r, rsp.data(), sizeof r);
    return r;
  }

  int set_mode(uint32_t channel, uint32_t mode, double now)
  {
    getset_serial_channel_test_t env{channel, {mode, 0, 0}};
    MgmtBytes req(sizeof env), rsp;
    std::memcpy(req.data(), &env, sizeof env);
    return model.execute(SET_SERIAL_CHANNEL_MODE, req, 1, now, &rsp);
  }
};

TEST(SerialMgmtStatus, FollowsThePortAndItsLine)
{
  SerialBoard b;
  auto closed = b.get<serial_status_t>(GET_SERIAL_STATUS, 0, 1);
  EXPECT_EQ(closed.port_state, SERIAL_CLOSED);
  EXPECT_EQ(closed.mdm_sig_state[SERIAL_SIGNAL_DCD], SERIAL_SIGNAL_DEASSERTED);
  EXPECT_EQ(closed.out_flow_state[SERIAL_OUT_FLOW_CTS_INDEX], SERIAL_FLOW_DEASSERTED);

  b.open_raised(0);
  auto open = b.get<serial_status_t>(GET_SERIAL_STATUS, 0, 1);
  EXPECT_EQ(open.port_state, SERIAL_ACTIVE);
  EXPECT_EQ(open.out_speed, SerialFirmware::speed_in_effect(SerialFirmware::kFirstSpeed));
  for (uint32_t s : {SERIAL_SIGNAL_RTS, SERIAL_SIGNAL_CTS, SERIAL_SIGNAL_DTR, SERIAL_SIGNAL_DSR,
                     SERIAL_SIGNAL_DCD})
    EXPECT_EQ(open.mdm_sig_state[s], SERIAL_SIGNAL_ASSERTED) << s;
  EXPECT_EQ(open.mdm_sig_state[SERIAL_SIGNAL_RI], SERIAL_SIGNAL_DEASSERTED);
  EXPECT_EQ(open.out_flow_state[SERIAL_OUT_FLOW_CTS_INDEX], SERIAL_FLOW_DEASSERTED);

  // Nothing plugged into port 1: open, CTS never comes, so its output is held.
  b.open_raised(1);
  auto bare = b.get<serial_status_t>(GET_SERIAL_STATUS, 1, 1);
  EXPECT_EQ(bare.port_state, SERIAL_ACTIVE);
  EXPECT_EQ(bare.mdm_sig_state[SERIAL_SIGNAL_CTS], SERIAL_SIGNAL_DEASSERTED);
  EXPECT_EQ(bare.out_flow_state[SERIAL_OUT_FLOW_CTS_INDEX], SERIAL_FLOW_ASSERTED);

  // The modem raises CD once DTR is up.
  b.open_raised(2);
  b.l.run(2);
  EXPECT_EQ(b.get<serial_status_t>(GET_SERIAL_STATUS, 2, 2).mdm_sig_state[SERIAL_SIGNAL_DCD],
            SERIAL_SIGNAL_ASSERTED);
}

TEST(SerialMgmtStatus, CountersRiseWhileDataFlows)
{
  SerialBoard b;
  int chan = b.open_raised(0);
  auto before = b.get<serial_ext_status_t>(GET_SERIAL_EXT_STATUS, 0, 1);
  EXPECT_EQ(before.tx_bytes, 0u);
  EXPECT_EQ(before.rx_bytes, 0u);
  ASSERT_EQ(b.l.write(chan, Bytes(100, 'x')), 0);
  b.l.run(2);  // 960 bytes a second: all of it has gone round the plug
  auto after = b.get<serial_ext_status_t>(GET_SERIAL_EXT_STATUS, 0, 2);
  EXPECT_EQ(after.tx_bytes, 100u);
  EXPECT_EQ(after.rx_bytes, 100u);
  EXPECT_EQ(b.get<serial_ext_status_t>(GET_SERIAL_EXT_STATUS, 1, 2).tx_bytes, 0u);
}

TEST(SerialMgmtLoopTest, GoodRoundsOnlyThroughALoopbackPlug)
{
  SerialBoard b;
  for (uint32_t ch : {0u, 1u, 2u}) {
    ASSERT_EQ(b.set_mode(ch, TEST_MODE, 1), MGMT_OK);
    ASSERT_EQ(b.set_mode(ch, EXT_LOOP_AUTO, 1), MGMT_OK);
  }
  auto looped = b.get<serial_channel_test_t>(GET_SERIAL_CHANNEL_MODE, 0, 2);
  EXPECT_EQ(looped.good, 8u);
  EXPECT_EQ(looped.fail, 0u);
  for (uint32_t ch : {1u, 2u}) {
    auto open_line = b.get<serial_channel_test_t>(GET_SERIAL_CHANNEL_MODE, ch, 2);
    EXPECT_EQ(open_line.good, 0u) << ch;
    EXPECT_EQ(open_line.fail, 8u) << ch;
  }
  ASSERT_EQ(b.set_mode(0, STOP_TEST, 2), MGMT_OK);
  EXPECT_EQ(b.get<serial_channel_test_t>(GET_SERIAL_CHANNEL_MODE, 0, 5).good, 8u);
}

}  // namespace
}  // namespace vka::test
