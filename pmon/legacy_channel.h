/*
 * The channel structure and the host/link counters of the older boards, read from board
 * memory: get_channel for the selected port (handing over to get_dxb_chan on vkdxb
 * adapters) and get_errors for the counter blocks, with the counters' zeroing snapshots
 * of the host status screen. A failed read leaves the sentinel kReadFailed. Single-
 * threaded.
 */
#pragma once

#include <cstdint>

#include "channel.h"

inline constexpr int32_t kReadFailed = -99999999;

extern int32_t host_transmit, host_receive, host_trans_old, host_rec_old;
extern int32_t err_rec, err_rec1, err_rec2, err_rec3, err_rec4, err_rec5, err_relay, err_tbuf,
    err_uframe, err_fifo, err_orun, err_inc, err_crc, err_abstat, err_abrec, err_urun, err_check,
    err_ritem, err_addr, err_mtype, err_msize, err_host, err_conc, err_nack, err_data, err_rid,
    err_tid;

/* The snapshot ("_save") of each counter of the host status screen. */
int32_t &counter_save(const int32_t &counter);
/* Every snapshot takes its counter's value (the Z key). */
void zero_counters();

/* The XDM_ masks of modem-signal layout 1 (the lmbd boards) or 2. */
void set_signal_masks(uint16_t layout);

/* The index of concentrator conc of line a_line in the tables of adapter slot (line 1's
 * concentrators first). */
int conc_index();

/* The board-memory address of the channel structure of port `ch` of concentrator conc on
 * line a_line of adapter slot. */
uint32_t channel_addr(int ch);

/* Whether the port's output (input) is held: a signal its hardware flow control waits for
 * is down, or the board's stop bit of that direction is set in mstat (0x01 and 0x04 on the
 * WJ, 0x04 and 0x08 on the others). After get_channel, which sets the masks. */
bool output_held(const chan_struct_t &status, uint16_t bd_kind);
bool input_held(const chan_struct_t &status, uint16_t bd_kind);

/* Fills `status` for port `ch` of concentrator conc on line a_line of adapter slot. */
void get_channel(int ch, chan_struct_t *status);
/* Reads both counter blocks; after a get_channel of the same adapter. */
void get_errors();
