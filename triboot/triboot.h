/*
 * triboot: the firmware boot library of the two adapter families, vqt (T1/E1, BRI and
 * modem boards, PCI devices 0x1D, 0x35, 0x24, 0x23) and mxb (multiport serial boards,
 * PCI device 0x40).
 *
 * The host owns one boot context per board. It writes a step number into the context and
 * calls tri_boot; the library performs that step and writes the next step, or step
 * TRIBL_DONE with an error code, back. Steps that need the host (mapping the windows,
 * fetching image chunks, waiting, setting up the DXB transport) are handed back to the host
 * by returning their number. The library knows nothing else of the host: it reaches the
 * adapter only through the kernel addresses of the windows the host mapped and calls the
 * host only through the context's callback.
 *
 * Caller: vkdxb, in the thread that boots the adapters (user context), one board at a time;
 * tribl_intr from the interrupt handler of a running board. The library takes no locks:
 * the host serialises every call for one board.
 */
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/* ---- Steps ------------------------------------------------------------------------ */

enum {
  TRIBL_DONE = -2,       /* the machine has ended: error 0 (running) or an error code */
  TRIBL_REGISTER = 1,    /* library: register the board and its window table (data) */
  TRIBL_MAP_ADDRS = 2,   /* host: map every window of the table, then TRIBL_MADDRS_DONE */
  TRIBL_MADDRS_DONE = 4, /* library: take the kernel addresses, reset, RAM test */
  TRIBL_DL_BOOT = 5,     /* library: one chunk (data, length) of the BOOT image */
  TRIBL_DL_POST = 6,     /* library: one chunk of the POST image */
  TRIBL_DL_FEP = 7,      /* library: one chunk of the FEP image */
  TRIBL_SHUTDOWN = 8,    /* library: shut the board down; data becomes the window table */
  TRIBL_RAM_10C0 = 9,    /* library: data becomes the kernel address of RAM offset 0x10C0 */
  TRIBL_DELAY = 10,      /* host: wait `delay` milliseconds, then TRIBL_WAIT_SIG */
  TRIBL_WAIT_SIG = 11,   /* library: look for the signature of the current stage */
  TRIBL_DXB_SETUP = 12,  /* host: set up the DXB transport, data = bus address of the host
                              descriptor page, call again with the same step */
  TRIBL_GET_BOARD = 13,  /* library: data (null on entry) becomes the board's tribl_board_t */
  TRIBL_GET_POST = 14,   /* library: data becomes the captured POST area, or null */
  TRIBL_UNREGISTER = 15, /* library: release the board's entry */
};

/* Stages of a board. */
enum {
  TRIBL_STAGE_BOOT = 0,
  TRIBL_STAGE_POST = 1,
  TRIBL_STAGE_FEP = 2,
  TRIBL_STAGE_RUNNING = 3,
};

/* ---- Error codes: the class in the low byte, the number within it in the high byte ---- */

enum {
  TRIBL_ERROR = 0x0001,          /* general */
  TRIBL_CODE_ERROR = 0x0002,     /* image */
  TRIBL_EARLY_ERROR = 0x0003,    /* early hardware */
  TRIBL_PROTO_ERROR = 0x0004,    /* protocol */
  TRIBL_UNSUPPORTED_HW = 0x0005, /* unsupported hardware */
  TRIBL_ERR_DXB_INIT = 15,
  TRIBL_ERR_BOOT = 16, /* BOOT signature never came */
  TRIBL_ERR_POST = 17, /* POST signature never came, or a bad POST area */
  TRIBL_ERR_FEP = 18,  /* FEP signature never came */
  TRIBL_ERR_VERSION = 0x0102,
  TRIBL_ERR_MEMORY = 0x0103, /* RAM test failed */
  TRIBL_ERR_NO_BAR = 0x0104, /* a window the family needs is missing */
  TRIBL_ERR_VENDOR = 0x0105,
  TRIBL_ERR_CRC = 0x0202,
  TRIBL_ERR_PORT = 0x0203,
  TRIBL_ERR_NO_DEVICES = 0x0204, /* all TRIBL_MAX_BOARDS entries in use */
  TRIBL_ERR_DEVICE = 0x0205,
  TRIBL_ERR_TOO_BIG = 0x0302, /* image beyond the RAM window */
  TRIBL_ERR_MEM_SIZE = 0x0303,
  TRIBL_ERR_UNREGISTERED = 0x0304,
  TRIBL_ERR_HEADER = 0x0402, /* image data beyond the header before all of it came */
  TRIBL_ERR_DUP_ID = 0x0404,
  TRIBL_ERR_NO_VADDR = 0x0504, /* no kernel address of the RAM window */
  TRIBL_ERR_ORDER = 0x0604,    /* chunk counter not above the last accepted */
};

/* Room for every text tribl_error_text writes, its NUL included. */
#define TRIBL_ERRTEXT_MAX 80

/*
 * Writes the console text of `code` (ending in a newline, e.g. "CRC check failed.\n";
 * "Other error (%d).\n" for a code without a text of its own) into buf. Any context.
 */
void tribl_error_text(uint32_t code, char buf[TRIBL_ERRTEXT_MAX]);

/* ---- Window table: the host's `bars`, passed in data at TRIBL_REGISTER -------------- */

#define TRIBL_NBARS 6

enum {
  TRIBL_BAR_NONE = 0,
  TRIBL_BAR_RAM = 1,
  TRIBL_BAR_REGS = 2,  /* the register window */
  TRIBL_BAR_THIRD = 3, /* the third window (vqt) */
  TRIBL_BAR_FOURTH = 4,
};

/*
 * One entry: base holds the base register's bus address until the host maps the window
 * (TRIBL_MAP_ADDRS), then the window's kernel address. Registration writes the family's
 * default size into an entry whose size is 0 and rewrites the types.
 */
typedef struct tribl_bar {
  uintptr_t base;
  uint32_t size;
  uint32_t type;
} tribl_bar_t;

/* ---- Host callback ------------------------------------------------------------------ */

enum {
  TRIBL_CB_WAIT = 0,  /* arg: int32_t clock ticks to wait */
  TRIBL_CB_MAP = 1,   /* arg: uintptr_t bus base of a window in, kernel address (or 0) out;
                          size: its size */
  TRIBL_CB_UNMAP = 2, /* arg: uintptr_t kernel address mapped by TRIBL_CB_MAP */
};

typedef void (*tribl_callback_t)(int op, void *arg, uint32_t *size);

/* ---- Boot context: the board record's boot_ctx, zeroed by the host before each boot --- */

#define TRIBL_NAME_LEN 24

typedef struct tribl_ctx {
  uint32_t id;               /* board identifier, never 0 (the host uses instance + 1) */
  int32_t step;              /* the step to perform; TRIBL_DONE when the machine ended */
  uint16_t vendor;           /* PCI vendor id */
  uint16_t device;           /* PCI device id */
  uint32_t chunk;            /* chunks delivered for the current image (1 for the first) */
  uint32_t delay;            /* milliseconds the host waits in TRIBL_DELAY */
  char name[TRIBL_NAME_LEN]; /* image the library wants next, zero when none */
  uint32_t error;            /* error code, 0 when none */
  uint32_t length;           /* bytes of the chunk at data; 0 ends the image */
  uint32_t instance;         /* host instance number */
  void *data;                /* step-specific (see the steps above) */
  tribl_callback_t callback; /* the host callback */
} tribl_ctx_t;

/*
 * Performs ctx->step and leaves the next step, or TRIBL_DONE with ctx->error set, in the
 * context. A null context does nothing; steps TRIBL_MAP_ADDRS, 3, TRIBL_DELAY and unknown
 * numbers do nothing. Every error leaves step TRIBL_DONE, the code in error, chunk and
 * delay 0. Calls for one board are serialised by the host.
 */
void tri_boot(tribl_ctx_t *ctx);

/*
 * Interrupt handler service: for every running board whose bit (host instance modulo 32)
 * is set in `bits`, clears the board's interrupt; returns the bits of the boards whose
 * interrupt count changed. Interrupt context.
 */
uint32_t tribl_intr(uint32_t bits);

/* ---- The library's record of a board, returned by TRIBL_GET_BOARD ------------------- */

/* Size of the captured POST area: the POST header and up to 128 16-byte entries. */
#define TRIBL_POST_HEADER 288
#define TRIBL_POST_ENTRY 16
#define TRIBL_POST_ENTRIES 128
#define TRIBL_POST_SIZE (TRIBL_POST_HEADER + TRIBL_POST_ENTRIES * TRIBL_POST_ENTRY)

/* Words of the POST header (u32, little-endian), as offsets into the POST area. */
#define TRIBL_POST_MEMSIZE 0xE4 /* memory size of the adapter */
#define TRIBL_POST_E8 0xE8
#define TRIBL_POST_CHANNELS 0xF0 /* number of channels */
#define TRIBL_POST_TABLE 0xF8    /* RAM offset of the POST entry table */

typedef struct tribl_post {
  uint8_t bytes[TRIBL_POST_SIZE];
} tribl_post_t;

/* One window as the library reaches it. */
typedef struct tribl_win {
  uint32_t bus; /* bus base */
  uint32_t size;
  uint8_t *vaddr; /* kernel address, null while unmapped */
} tribl_win_t;

typedef struct tribl_board tribl_board_t;

/* The hardware operations of a family; a null slot is an operation it does not have. */
typedef struct tribl_ops {
  void (*post_int)(tribl_board_t *b);
  int (*clear_int)(tribl_board_t *b);
  void (*unmask_int)(tribl_board_t *b);
  void (*mask_int)(tribl_board_t *b);
  void (*shutdown)(tribl_board_t *b);
  void (*start)(tribl_board_t *b, uint32_t entry); /* entry: RAM offset of the entry point */
  int (*postmap)(tribl_board_t *b);                /* 1 when the POST area was captured */
  void (*reset)(tribl_board_t *b, int force);      /* force 0: spare a board past POST */
  void (*release_reset)(tribl_board_t *b);
} tribl_ops_t;

struct tribl_board {
  uint32_t id;
  uint16_t device;
  tribl_win_t ram;
  tribl_win_t regs;    /* the register window */
  tribl_win_t third;   /* the third window (vqt) */
  uint8_t *fourth;     /* kernel address of a fourth window */
  uint32_t intr_count; /* interrupts cleared by clear_int */
  uint8_t *gc_ptr;     /* the adapter's global area, found when an image starts */
  int big_endian;      /* 1 when the adapter is big-endian (mxb) */
  uint32_t ramtest_len;
  uint32_t wait_limit; /* one-second polls a signature wait makes before it fails */
  uint32_t ghd_bus;    /* bus address of the host descriptor page */
  const tribl_ops_t *ops;
  const char (*names)[TRIBL_NAME_LEN]; /* image names of stages BOOT, POST, FEP */
  int start_stage;
  tribl_callback_t callback;
  tribl_post_t *post; /* the captured POST area */
};

} /* extern "C" */
