/*
 * The channel status screen: one port of the selected adapter, refreshed twice a second
 * (signals, data movement, flow control, the input, output and control modes and the
 * speed); and the channel status record it shows, an image of the older boards' 128-byte
 * channel structure that the adapters of vkdxb fill from management requests.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The channel status record: the fields of the channel structure the screen reads, at
 * their offsets (little-endian on the older boards, host order once copied). */
struct chan_struct_t {
  uint8_t rsvd0[8];
  uint16_t tx_seg;  // 8
  uint16_t tx_head; // 10
  uint16_t tx_tail; // 12
  uint16_t tx_max;  // 14
  uint16_t rx_seg;  // 16
  uint16_t rx_head; // 18
  uint16_t rx_tail; // 20
  uint16_t rx_max;  // 22
  uint8_t rsvd24[16];
  uint16_t iflag; // 40; kPinsSwapped
  uint16_t oflag; // 42
  uint16_t cflag; // 44; the SVR4_ control bits, the speed extended by kFastBaud
  uint8_t rsvd46[29];
  uint8_t tbusy; // 75
  uint8_t rsvd76[4];
  uint16_t hwflags; // 80; kPinInputs
  uint8_t rsvd82;
  uint8_t xval;  // 83
  uint8_t mstat; // 84
  uint8_t rsvd85[10];
  uint8_t hflow; // 95
  uint8_t rsvd96[32];
};
static_assert(sizeof(chan_struct_t) == 128);
static_assert(offsetof(chan_struct_t, tx_head) == 10 && offsetof(chan_struct_t, iflag) == 40);
static_assert(offsetof(chan_struct_t, tbusy) == 75 && offsetof(chan_struct_t, hwflags) == 80);
static_assert(offsetof(chan_struct_t, xval) == 83 && offsetof(chan_struct_t, mstat) == 84);
static_assert(offsetof(chan_struct_t, hflow) == 95);

/* The older boards keep one channel structure per port, in port order from kChannelTable
 * of board memory; the port index wraps at 256. */
inline constexpr uint32_t kChannelTable = 0x1000;

constexpr uint32_t channel_struct_addr(int index)
{
  return kChannelTable + uint32_t(sizeof(chan_struct_t)) * uint32_t(index & 0xFF);
}

inline constexpr uint16_t kPinsSwapped = 0x80; // iflag: DCD and DSR pins swapped
inline constexpr uint16_t kFastBaud = 0x400;   // cflag: the speed from the board kind's row
inline constexpr uint16_t kPinInputs = 0x20;   // hwflags: pins read as IP1, IP2, OP and IP3

/* The selection (with slot and afd of adapters.h). */
extern int a_line;  // line 1 or 2
extern int conc;    // concentrator or module, from 0
extern int channel; // port within it; for vkdxb adapters the adapter's channel
extern chan_struct_t bs;
/* The modem-signal masks of the adapter shown. */
extern uint16_t XDM_RTS, XDM_CTS, XDM_DSR, XDM_CD, XDM_RI, XDM_DTR;

/* Channel and data counters of the previous refresh; 255 makes the next sample new. */
extern int save_channel;

/* Runs the screen for `slot` until Q, q or ESC. */
void print_channel();

/* Fills `rec` for channel `ch` of the vkdxb adapter `slot`: the serial status through
 * the management node, the driver's port state (VELK_GETSTAT) on afd. */
void get_dxb_chan(int ch, chan_struct_t *rec);
