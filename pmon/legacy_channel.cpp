/*
 * Channel and counter reads of the older boards (see legacy_channel.h).
 */
#include "legacy_channel.h"

#include <cstddef>
#include <cstring>
#include <map>

#include "adapters.h"
#include "board_memory.h"
#include "board_types.h"
#include "legacy_config.h"
#include "settings.h"

// Fetches blocks of board memory through the shared request rw and decodes the little-endian
// values into the global counters and the caller's chan_struct_t. get_channel aims rw at the
// selected adapter, and get_errors changes only address and size, which is why it depends on an
// earlier get_channel. get_channel also sets the XDM_ masks that output_held and input_held test.
// The counter tables drive both the reading and the zeroing, so a row added there takes part in
// both.
int32_t host_transmit, host_receive, host_trans_old, host_rec_old;
int32_t err_rec, err_rec1, err_rec2, err_rec3, err_rec4, err_rec5, err_relay, err_tbuf, err_uframe,
    err_fifo, err_orun, err_inc, err_crc, err_abstat, err_abrec, err_urun, err_check, err_ritem,
    err_addr, err_mtype, err_msize, err_host, err_conc, err_nack, err_data, err_rid, err_tid;

namespace {

constexpr uint32_t kCounters = 0x0D40;
constexpr uint32_t kLinkCounters = 0x0DE8;

/* The counters of the 0x0D40 block by offset (host_transmit is read by get_channel). */
struct CounterRow {
  uint32_t offset;
  int32_t *counter;
};

const CounterRow kBlock[] = {
    {8, &err_rec},     {12, &err_rec1},   {16, &err_rec2},   {20, &err_rec3},   {24, &err_rec4},
    {28, &err_rec5},   {40, &err_relay},  {44, &err_tbuf},   {60, &err_uframe}, {72, &err_fifo},
    {80, &err_orun},   {84, &err_inc},    {88, &err_crc},    {96, &err_abstat}, {100, &err_abrec},
    {104, &err_urun},  {108, &err_check}, {112, &err_ritem}, {116, &err_addr},  {120, &err_mtype},
    {124, &err_msize},
};

const CounterRow kLinkBlock[] = {{0, &err_host}, {4, &err_conc}, {8, &err_nack}};

// Keyed by the counter's address, so the snapshots belong to the global variables and not to an
// adapter.
std::map<const int32_t *, int32_t> saves;

int32_t le32(uint32_t offset)
{
  return int32_t(GET_LE_INT(rw.rw_data + offset));
}

/* The signals the port waits for while they are down. */
uint16_t waiting(const chan_struct_t &status)
{
  // With hflow 0x30 and mstat 0x10 the result is 0x20: of the two signals wanted, that one is
  // down.
  return status.hflow & uint16_t(~status.mstat);
}

} // namespace

int conc_index()
{
  return a_line == 1 ? conc : adapt_info[slot].line1conc + conc;
}

uint32_t channel_addr(int ch)
{
  int k = conc_index();
  int start = k >= 0 && k < MAX_CONCS ? adapt_info[slot].conc_start[k] : 0;
  return channel_struct_addr(ch + start);
}

bool output_held(const chan_struct_t &status, uint16_t bd_kind)
{
  uint8_t stop = bd_kind == BD_WJ ? 0x01 : 0x04;
  return (waiting(status) & (XDM_CTS | XDM_CD | XDM_DSR | XDM_RI)) || (status.mstat & stop);
}

bool input_held(const chan_struct_t &status, uint16_t bd_kind)
{
  uint8_t stop = bd_kind == BD_WJ ? 0x04 : 0x08;
  return (waiting(status) & (XDM_RTS | XDM_DTR)) || (status.mstat & stop);
}

// All zero until set_signal_masks runs; until then the held tests see just the stop bits.
uint16_t XDM_RTS, XDM_CTS, XDM_DSR, XDM_CD, XDM_RI, XDM_DTR;

void set_signal_masks(uint16_t layout)
{
  if (layout == 1) {
    XDM_RTS = 0x02, XDM_CTS = 0x10, XDM_DSR = 0x20, XDM_CD = 0x80, XDM_RI = 0x40, XDM_DTR = 0x01;
  } else {
    XDM_RTS = 0x02, XDM_CTS = 0x20, XDM_DSR = 0x10, XDM_CD = 0x08, XDM_RI = 0x40, XDM_DTR = 0x80;
  }
}

int32_t &counter_save(const int32_t &counter)
{
  // A counter with no snapshot yet gets one of 0, so its difference is the full count.
  return saves[&counter];
}

void zero_counters()
{
  for (const CounterRow &r : kBlock)
    saves[r.counter] = *r.counter;
  for (const CounterRow &r : kLinkBlock)
    saves[r.counter] = *r.counter;
  // These four have no row in the tables and are saved by name.
  for (int32_t *c : {&host_transmit, &err_data, &err_rid, &err_tid})
    saves[c] = *c;
}

void get_channel(int ch, chan_struct_t *status)
{
  if (afd == dxbfd) {
    get_dxb_chan(ch, status);
    return;
  }
  const adapt_info_t &a = adapt_info[slot];
  rw_target(slot, 0, RW_READ);
  if (a.bd_kind == BD_NQ || a.bd_kind == BD_JNQ) {
    rw.rw_addr = kCounters;
    rw.rw_size = 128;
    if (kme_plain() != 0) {
      host_transmit = host_receive = kReadFailed;
    } else {
      // The last totals are kept before the new ones replace them, so two successive reads can be
      // compared.
      host_trans_old = host_transmit;
      host_transmit = le32(4);
      host_rec_old = host_receive;
      err_rec = le32(8);
      err_rec1 = le32(12), err_rec2 = le32(16), err_rec3 = le32(20), err_rec4 = le32(24);
      err_rec5 = le32(28);
      host_receive = err_rec1 + err_rec2 + err_rec3 + err_rec4 + err_rec5;
    }
  }
  int k = conc_index();
  rw.rw_addr = channel_addr(ch);
  rw.rw_size = sizeof(chan_struct_t);
  std::memset(rw.rw_data, 0, sizeof rw.rw_data);
  if (kme_plain() != 0 && k >= 0 && k < MAX_CONCS) {
    std::memcpy(cons_tbl[k], a_line == 1 ? "vv" : "ww", 3);
    std::memset(rw.rw_data, 0, sizeof rw.rw_data);
  }
  const uint8_t *d = rw.rw_data;
  for (uint16_t *f : {&status->tx_seg, &status->tx_head, &status->tx_tail, &status->tx_max,
                      &status->rx_seg, &status->rx_head, &status->rx_tail, &status->rx_max,
                      &status->iflag, &status->oflag, &status->cflag, &status->hwflags}) {
    // The field's offset in chan_struct_t serves as its offset in the board's data, so the members
    // must keep the order and sizes of the board's structure.
    size_t off = size_t(reinterpret_cast<uint8_t *>(f) - reinterpret_cast<uint8_t *>(status));
    *f = GET_LE_SHORT(d + off);
  }
  status->mstat = d[offsetof(chan_struct_t, mstat)];
  status->hflow = d[offsetof(chan_struct_t, hflow)];
  set_signal_masks(a.sig_layout);
}

void get_errors()
{
  rw.rw_addr = kCounters;
  rw.rw_size = 128;
  if (kme_plain() != 0) {
    err_rec = kReadFailed;
    return;
  }
  for (const CounterRow &r : kBlock)
    *r.counter = le32(r.offset);
  rw.rw_addr = kLinkCounters;
  rw.rw_size = 12;
  if (kme_plain() != 0) {
    // The first block already holds new values here and the link counters still hold old ones; the
    // sentinel in err_rec is the sign of failure.
    err_rec = kReadFailed;
    return;
  }
  for (const CounterRow &r : kLinkBlock)
    *r.counter = le32(r.offset);
}
