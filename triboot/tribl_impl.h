/*
 * Internals of the boot library shared by its step files and family files: the per-board
 * tables, the family descriptions, window access and the adapter-memory layout.
 *
 * Everything here runs in the booting thread with the host's serialisation of one board's
 * calls, except the clear-interrupt path (tribl_intr), which runs in the interrupt handler
 * of a running board and touches only that board's register window and count.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "triboot/triboot.h"
#include "triboot/tribl_image.h"

#define TRIBL_MAX_BOARDS 32
#define TRIBL_VENDOR 0x7E3C

/* Adapter RAM, offsets from the RAM window. */
#define TRIBL_RAM_GC_OFFSET 0x1000 /* u32 LE: offset of the global area */
#define TRIBL_RAM_GHD_BUS 0x1004   /* u32 LE: bus address of the host descriptor page */
#define TRIBL_RAM_1008 0x1008      /* written 0 before an image is started */
#define TRIBL_RAM_LOAD 0x2000      /* every image is written here, header included */

/* Global area words. */
#define TRIBL_GC_SIGNATURE 0
#define TRIBL_GC_VERSION 4
#define TRIBL_GC_VERSION_OK 0x10000u

/* Signatures, u32 read little-endian. */
#define TRIBL_SIG_BOOT 0x746F6F62u
#define TRIBL_SIG_POST 0x74736F70u
#define TRIBL_SIG_FEP 0x6C626C67u

#define TRIBL_WAIT_MS 1000 /* the host's wait between two signature polls */
#define TRIBL_RESET_TICKS 20

/* drv_info flags. */
#define TRIBL_F_DXB_ASKED 0x1
#define TRIBL_F_DXB_DONE 0x2
#define TRIBL_F_POST_CAPTURED 0x4

/* Per-board state of the step machine. Entry free while id is 0. */
typedef struct tribl_drv_info {
  uint32_t id;
  uint16_t vendor;
  uint16_t device;
  uint32_t flags;
  int32_t dl_step;     /* the step of the last download call */
  uint32_t last_chunk; /* number of the last chunk accepted */
  int32_t stage;
  uint32_t hdr_bytes; /* header bytes received, 0..TRIBL_IMAGE_HEADER */
  uint32_t load_off;  /* RAM offset of the next chunk */
  uint32_t wait_count;
  int32_t instance;
  const struct tribl_family *family;
  tribl_bar_t *bars; /* the window table saved at map done */
  uint8_t header[TRIBL_IMAGE_HEADER];
} tribl_drv_info_t;

/* What registration takes from a family. */
typedef struct tribl_family {
  const uint16_t *devices; /* PCI devices, ended by 0 */
  uint32_t nwindows;       /* windows the family needs */
  uint32_t max_type;       /* window types it takes: TRIBL_BAR_RAM .. max_type */
  uint8_t position[3];     /* positional walk: entries of RAM, registers, third */
  uint32_t (*ram_size)(uint16_t device);
  uint32_t regs_size;
  uint32_t third_size;
  int big_endian;
  uint32_t (*ramtest_len)(uint32_t ram_size);
  int ramtest_at_map; /* RAM test at map done (else after the POST signature) */
  uint32_t wait_limit;
  int start_stage;
  const char (*names)[TRIBL_NAME_LEN];
  const tribl_ops_t *ops;
} tribl_family_t;

extern tribl_drv_info_t drv_info[TRIBL_MAX_BOARDS];
extern tribl_board_t Board[TRIBL_MAX_BOARDS];
extern tribl_post_t Post[TRIBL_MAX_BOARDS];
extern int nbrds;

extern const tribl_family_t tribl_vqt;
extern const tribl_family_t tribl_mxb;

/* ---- Step machine (tribl_machine.cpp) ---- */
void return_error(tribl_ctx_t *ctx, uint32_t code);
/* Index of ctx->id in drv_info, or -1 after return_error(TRIBL_ERR_UNREGISTERED). */
int get_d_info_index(tribl_ctx_t *ctx);
void next_state(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b);
/* Hands the host a signature wait: step TRIBL_DELAY of one second, wait counter 1. */
void wait_for_signature(tribl_ctx_t *ctx, tribl_drv_info_t *di);
/* Continues a board by its family's start stage (end of map done and of the DXB set-up). */
void enter_start_stage(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b);
/* Asks the host to wait `ticks` clock ticks. */
void host_wait(tribl_board_t *b, int32_t ticks);

/* ---- Steps, one file each ---- */
void tb_register(tribl_ctx_t *ctx);
void tb_map_done(tribl_ctx_t *ctx, int i);
void tb_dxb_done(tribl_ctx_t *ctx, int i);
void tb_download(tribl_ctx_t *ctx, int i);
void tb_wait_done(tribl_ctx_t *ctx, int i);

/* ---- RAM test (tribl_ramtest.cpp): 1 when every word held its index ---- */
int ramtest(uint8_t *base, uint32_t offset, uint32_t length);
/* The RAM test of `length` bytes from RAM offset `offset`, as far as the RAM window reaches
 * (tribl_mapdone.cpp): 0, or TRIBL_ERR_MEMORY when a word fails. */
uint32_t tribl_ram_test(tribl_board_t *b, uint32_t offset, int64_t length);

/* ---- Windows and the adapter's memory (tribl_io.cpp) ---- */

/*
 * Kernel address of a window: the record's, else the host maps it (TRIBL_CB_MAP) and
 * *mapped is set; null when neither gives one. win_release unmaps what win_acquire mapped.
 */
uint8_t *win_acquire(tribl_board_t *b, const tribl_win_t *w, int *mapped);
void win_release(tribl_board_t *b, uint8_t *vaddr, int mapped);

/* Accesses inside a window of `size` bytes; those beyond it read 0 and write nothing.
 * Ordered for the adapter: stores release, loads acquire. */
uint32_t io_get32(const uint8_t *base, uint32_t size, uint32_t off);
void io_put32(uint8_t *base, uint32_t size, uint32_t off, uint32_t value);
uint16_t io_get16(const uint8_t *base, uint32_t size, uint32_t off);
void io_put16(uint8_t *base, uint32_t size, uint32_t off, uint16_t value);

/* Adapter byte order: swapped only for a big-endian adapter; the _le forms never. */
uint16_t swap16(const tribl_board_t *b, uint16_t v);
uint32_t swap32(const tribl_board_t *b, uint32_t v);
uint16_t swap_le16(uint16_t v);
uint32_t swap_le32(uint32_t v);

/* Global area: RAM + the word at RAM 0x1000 when the POST header fits inside the window
 * at that offset (null otherwise); get_gc_ptr also refuses offset 0. */
uint8_t *global_area(const tribl_board_t *b);
uint8_t *get_gc_ptr(const tribl_board_t *b);
/* 1 when the global area exists and shows `signature`. */
int gc_shows(const tribl_board_t *b, uint32_t signature);

/* Copies the POST header and its entry table into the board's POST area (shared by both
 * families' capture operation and the POST wait). */
void copy_post_area(tribl_board_t *b);
/* The capture operation of both families: 1 when the global area shows POST. */
int tribl_postmap(tribl_board_t *b);
