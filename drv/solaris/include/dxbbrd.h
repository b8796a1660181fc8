/*
 * The board record of the adapter driver vkdxb, its translation entries and host
 * descriptor page, and the exports of vkdxb that the serial driver vkasy binds to by
 * name: the board tables and the trace sink.
 *
 * vkdxb owns every record and table here. vkasy reads the fields marked "vkasy reads",
 * keeps its own per-board record in `asynbrdp`, and holds `board_lock` around every DXB
 * call on `dxb`.
 */
#pragma once

#include <sys/ddi_types.h>
#include <sys/sunddi.h>

#include <cstdint>

#include "dxb/dxb.h"
#include "triboot/triboot.h"

extern "C" {

#define VKDXB_EXPORT __attribute__((visibility("default")))

#define VKDXB_MAX_INSTANCES 32

#define DXBBRD_MAGIC 0x5042
#define DXBBRD_STATE_IDLE 0x00    /* identified, never booted */
#define DXBBRD_STATE_BOOTING 0x01 /* a boot attempt is running or has failed */
#define DXBBRD_STATE_RUNNING 0xff /* the firmware runs (kept after a heartbeat loss) */

/* `flags`: resources the record holds. */
#define DXBBRD_F_ATTACHED 0x0001
#define DXBBRD_F_REGS 0x0002 /* register window mapped */
#define DXBBRD_F_RAM 0x0004  /* RAM window mapped */
#define DXBBRD_F_INTR 0x0008 /* board interrupt added */
#define DXBBRD_F_DMA_HANDLE 0x0100
#define DXBBRD_F_DMA_MEM 0x0200
#define DXBBRD_F_DMA_BOUND 0x0400
#define DXBBRD_F_THIRD 0x2000 /* third window mapped */

/*
 * Host descriptor page: one page of the DMA area that the adapter reads by DMA; its bus
 * address is written to adapter RAM offset 0x1004. Little-endian (host order).
 */
#define GHD_MAGIC 0x74736F68 /* "host" in memory order */

typedef struct Ghd {
  uint32_t magic;
  uint32_t intr_period; /* ms when the board interrupts, 0 when polled; vkasy reads/writes */
  uint8_t zero[24];
  Dxbphys_t phys; /* written by dxb_set_phys */
} Ghd_t;

static_assert(offsetof(Ghd_t, phys) == 32);

/* One page of a board's DMA area. The kernel address is pointer-sized on this host. */
#define PGENT_VALID 0x1
#define PGENT_INUSE 0x2

typedef struct Pgent {
  uintptr_t vaddr; /* kernel address of the page */
  uint32_t bus;    /* bus address of the page */
  uint32_t flags;  /* PGENT_*; 0 ends the list */
} Pgent_t;

struct Dxbbrd;

/* Translation entry of one instance: its DXB object and the pages of its DMA area. */
typedef struct Xlate {
  Dxb_t *dxb;
  ddi_dma_handle_t dma_handle;
  Pgent_t *pages;       /* one entry per page in address order, then flags 0 */
  struct Dxbbrd *board; /* vkasy reads */
} Xlate_t;

struct Asynbrd; /* vkasy's per-board record */

/* The board record: one per attached instance, its soft state. */
typedef struct Dxbbrd {
  uint16_t magic;           /* vkasy reads: DXBBRD_MAGIC from the first boot attempt on */
  uint16_t state;           /* vkasy reads: DXBBRD_STATE_* */
  uint16_t boardno;         /* board number handed out at attach */
  struct Asynbrd *asynbrdp; /* vkasy's, set and cleared by vkasy under board_lock */
  Dxb_t *dxb;               /* vkasy reads under board_lock; null without a DMA area */
  uint32_t physsize;        /* POST header word 0xE4 */
  uint32_t post_e8;         /* POST header word 0xE8 */
  uint32_t TotalChannels;   /* vkasy reads: POST header word 0xF0 */
  uint8_t *ram_vaddr;       /* RAM window */
  Ghd_t *ghd;               /* host descriptor page, in the DMA area */
  uint8_t *gc_ptr;          /* adapter's global area in the RAM window; heartbeat at +12 */
  uint8_t *gal_vaddr;       /* register window */

  /* Set at attach, read-only after. */
  uint32_t instance; /* vkasy reads */
  dev_info_t *dip;
  uint16_t flags; /* DXBBRD_F_*: changed by attach, boot and detach only */

  /* Window and DMA handles: changed by the booting thread and detach only. */
  ddi_acc_handle_t regs_acc;
  ddi_acc_handle_t ram_acc;
  ddi_dma_handle_t dma_handle;
  ddi_acc_handle_t dma_acc;
  ddi_dma_cookie_t dma_cookie; /* first cookie of the binding */
  uint32_t dma_ncookies;
  uint32_t dma_len;
  uint8_t *dma_vaddr;

  kmutex_t board_lock; /* "vkdxb_board_lock": every DXB call, the running-board entry */
  kcondvar_t board_cv; /* "vkdxb_board_cv": broadcast when the board starts running */

  uint8_t *third_vaddr; /* third window (vqt family) */
  ddi_acc_handle_t third_acc;

  /* Set at identify and attach, read-only after. */
  uint16_t vendor_id, device_id, subsys_id; /* vkasy reads device_id */
  int32_t nports;                           /* vkasy reads */
  uint32_t use_interrupts;                  /* 0 when the interrupt cannot be added */
  uint32_t interrupt_period;                /* ms */
  ddi_iblock_cookie_t iblock_cookie;
  ddi_idevice_cookie_t idevice_cookie;
  uint32_t altpin; /* vkasy reads */

  /* The booting thread's. */
  tribl_ctx_t boot_ctx;
  tribl_bar_t bars[TRIBL_NBARS];
  tribl_board_t *bootrec; /* the boot library's record while the board is registered */
} Dxbbrd_t;

/* Board tables, indexed by instance. */
VKDXB_EXPORT extern Dxbbrd_t *vkdxb_board_attached[VKDXB_MAX_INSTANCES];
/* Set (under board_lock, with a broadcast on board_cv) while the firmware runs. */
VKDXB_EXPORT extern Dxbbrd_t *vkdxb_board_polling[VKDXB_MAX_INSTANCES];
VKDXB_EXPORT extern Xlate_t vkdxb_translation_table[VKDXB_MAX_INSTANCES];
/* One-letter board names: "a" to "z" for instances 0-25, "A" to "F" for 26-31. */
VKDXB_EXPORT extern const char *const vkasy_module_id[VKDXB_MAX_INSTANCES];

/*
 * The running-board entries and a board's `state` change while other contexts read them
 * without a lock (the poll timer, the watchdog, opens, vkasy's service procedures): every
 * access goes through these, whole, a store published with release and read with acquire,
 * so that what the writer did before the store is seen by a reader of the new value.
 */
inline Dxbbrd_t *vkdxb_running_board(int inst)
{
  return __atomic_load_n(&vkdxb_board_polling[inst], __ATOMIC_ACQUIRE);
}

inline void vkdxb_set_running_board(int inst, Dxbbrd_t *board)
{
  __atomic_store_n(&vkdxb_board_polling[inst], board, __ATOMIC_RELEASE);
}

inline uint16_t vkdxb_board_state(const Dxbbrd_t *board)
{
  return __atomic_load_n(&board->state, __ATOMIC_ACQUIRE);
}

inline void vkdxb_set_board_state(Dxbbrd_t *board, uint16_t state)
{
  __atomic_store_n(&board->state, state, __ATOMIC_RELEASE);
}

/* The trace sink of both drivers' debug texts: discards them. Any context. */
VKDXB_EXPORT void velk_tracef(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} /* extern "C" */
