/*
 * The adapter table that every screen of pmon uses, the board counts of the drivers and
 * the selection; and the driver requests of adapter discovery (VELK_GETDD, VELK_GETBD).
 * Rebuilt by every pass of the identify screen. Single-threaded.
 */
#pragma once

#include <cstdint>

#include "stvelk.h"

inline constexpr int MAX_ADAPTERS = 16;

struct adapt_info_t {
  char print_type[25]; // type text shown in the list
  char bd_state[10];   // state text
  char modtype[4][5];  // expansion-bus module texts
  uint16_t nmodules;
  uint32_t ioport;
  uint32_t physaddr;
  uint32_t physsize;
  uint16_t bd_kind;
  uint16_t sig_layout; // modem-signal layout, 1 or 2
  char display_config[100];
  int32_t line1conc;
  int32_t line2conc;
  uint16_t nports;
  uint8_t nports_conc[16][4];
  uint16_t conc_start[16];
  uint16_t has_vq;
  uint8_t vqm_conc[16];
  bool listed; // described by the driver in the latest pass
};

extern adapt_info_t adapt_info[MAX_ADAPTERS];
extern int num_boards1, num_boards2, num_boards3, num_boards4, num_boards5, total_boards;
extern int slot;     // selected table index
extern int afd;      // handle of the driver serving the adapter being opened
extern int vq_modem; // 1 when any adapter carries vq modem modules

/* Whether row `i` holds an adapter the drivers described in the latest pass (a row left
 * from adapters that have gone is not one). */
bool adapter_present(int i);

/* The driver handle and the number within that driver of table index `i`. */
void adapter_driver(int i, int *fd, int *number);
/* The adapter's number within vkdxb (table index less the older drivers' counts). */
int dxb_board_number(int i);

/* Board count of the driver on `fd` (VELK_GETDD); 0 when the request fails. */
int board_count(int fd);
/* VELK_GETBD for `number` on `fd` into `di`; true on success. */
bool describe_board(int fd, int number, Bdinfo_t *di);
