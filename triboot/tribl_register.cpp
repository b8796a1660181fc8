/*
 * Registration (step TRIBL_REGISTER): the board's entry in the library's tables, its
 * family, and its windows taken from the host's window table.
 *
 * Booting thread.
 */
#include <cstring>

#include "triboot/tribl_impl.h"

static const tribl_family_t *const families[] = {&tribl_vqt, &tribl_mxb};

// Each device list ends with 0, so a device number of 0 matches no family.
static const tribl_family_t *family_of(uint16_t device)
{
  for (const tribl_family_t *f : families)
    for (const uint16_t *d = f->devices; *d != 0; d++)
      if (*d == device)
        return f;
  return nullptr;
}

/* The board's window of `type` (TRIBL_BAR_RAM .. TRIBL_BAR_THIRD). */
static tribl_win_t *window_of(tribl_board_t *b, uint32_t type)
{
  switch (type) {
  case TRIBL_BAR_RAM:
    return &b->ram;
  case TRIBL_BAR_REGS:
    return &b->regs;
  default:
    return &b->third;
  }
}

// The RAM size can depend on the device, while the other two sizes are fixed for the family.
static uint32_t default_size(const tribl_family_t *f, uint16_t device, uint32_t type)
{
  switch (type) {
  case TRIBL_BAR_RAM:
    return f->ram_size(device);
  case TRIBL_BAR_REGS:
    return f->regs_size;
  default:
    return f->third_size;
  }
}

/* Takes entry e as the window of `type`; a size of 0 gets the family's default. */
static void take(const tribl_family_t *f, tribl_board_t *b, tribl_bar_t *e, uint32_t type)
{
  // The default is written into the host's table as well as the board record, so both hold the
  // same size.
  if (e->size == 0)
    e->size = default_size(f, b->device, type);
  tribl_win_t *w = window_of(b, type);
  w->bus = static_cast<uint32_t>(e->base);
  w->size = e->size;
}

/* Walks the window table; returns the number of windows taken. */
static uint32_t take_windows(const tribl_family_t *f, tribl_board_t *b, tribl_bar_t *bars)
{
  // The host's table comes in two forms: entries that carry a type, or untyped entries identified
  // by position. One typed entry is enough to select the first form.
  uint32_t count = 0;
  bool typed = false;
  for (int n = 0; n < TRIBL_NBARS; n++)
    typed = typed || bars[n].type != TRIBL_BAR_NONE;

  if (typed) {
    for (int n = 0; n < TRIBL_NBARS; n++) {
      // Skips empty entries and types the family does not use, such as a third window on an mxb
      // board.
      if (bars[n].type < TRIBL_BAR_RAM || bars[n].type > f->max_type)
        continue;
      take(f, b, &bars[n], bars[n].type);
      count++;
    }
    for (uint32_t n = 0; n < f->nwindows; n++)
      bars[n].type = TRIBL_BAR_RAM + n;
    return count;
  }

  for (uint32_t t = 0; t < f->nwindows; t++) {
    // For vqt the positions are {0, 4, 3}: RAM from entry 0, registers from entry 4, the third
    // window from entry 3. The mxb position 0xFF is not reached, as that family has two windows.
    tribl_bar_t *e = &bars[f->position[t]];
    if (e->base == 0)
      continue;
    take(f, b, e, TRIBL_BAR_RAM + t);
    count++;
  }
  // Packs the table in type order from the board record. It runs after all windows are taken
  // because it overwrites the source entries: for vqt, entries 3 and 4 are cleared here.
  for (uint32_t n = 0; n < TRIBL_NBARS; n++) {
    tribl_bar_t *e = &bars[n];
    if (n < f->nwindows) {
      const tribl_win_t *w = window_of(b, TRIBL_BAR_RAM + n);
      *e = {w->bus, w->size, TRIBL_BAR_RAM + n};
    } else {
      *e = {0, 0, TRIBL_BAR_NONE};
    }
  }
  return count;
}

static void tb_register_board(tribl_ctx_t *ctx, int i)
{
  tribl_drv_info_t *di = &drv_info[i];
  tribl_board_t *b = &Board[i];

  if (ctx->vendor != TRIBL_VENDOR) {
    return_error(ctx, TRIBL_ERR_VENDOR);
    return;
  }
  const tribl_family_t *f = family_of(ctx->device);
  if (f == nullptr) {
    return_error(ctx, TRIBL_ERR_DEVICE);
    return;
  }
  // Set before take_windows, which needs the device to choose a default RAM size.
  b->device = ctx->device;
  // The number of windows taken must equal the family's count, 3 for vqt and 2 for mxb.
  if (ctx->data == nullptr ||
      take_windows(f, b, static_cast<tribl_bar_t *>(ctx->data)) != f->nwindows) {
    return_error(ctx, TRIBL_ERR_NO_BAR);
    return;
  }

  b->big_endian = f->big_endian;
  // Depends on the RAM size settled by take_windows. A vqt window of 0x400000 bytes gives 0x400000
  // - 0x82004 = 0x37DFFC.
  b->ramtest_len = f->ramtest_len(b->ram.size);
  b->wait_limit = f->wait_limit;
  b->ops = f->ops;
  b->names = f->names;
  b->start_stage = f->start_stage;
  b->callback = ctx->callback;
  b->post = &Post[i];
  di->family = f;
  // Saved before ctx->step changes below, so it holds TRIBL_REGISTER.
  di->dl_step = ctx->step;
  di->vendor = ctx->vendor;
  di->device = ctx->device;
  di->instance = static_cast<int32_t>(ctx->instance);
  di->last_chunk = 0;
  // The host now maps the windows and calls back with TRIBL_MADDRS_DONE.
  ctx->step = TRIBL_MAP_ADDRS;
  ctx->error = 0;
  ctx->delay = 0;
  ctx->chunk = 0;
}

void tb_register(tribl_ctx_t *ctx)
{
  if (ctx->id == 0) { /* 0 marks a free entry */
    return_error(ctx, TRIBL_ERROR);
    return;
  }
  int free_entry = -1;
  // Scans the whole table so that a duplicate id is found wherever it lies. Counting down leaves
  // the lowest free index: with 0 and 2 in use, entry 1 is chosen.
  for (int i = TRIBL_MAX_BOARDS - 1; i >= 0; i--) {
    if (drv_info[i].id == ctx->id) {
      return_error(ctx, TRIBL_ERR_DUP_ID);
      return;
    }
    if (drv_info[i].id == 0)
      free_entry = i;
  }
  if (free_entry < 0) {
    return_error(ctx, TRIBL_ERR_NO_DEVICES);
    return;
  }

  memset(&drv_info[free_entry], 0, sizeof drv_info[free_entry]);
  memset(&Board[free_entry], 0, sizeof Board[free_entry]);
  // Removes the POST copy of an earlier board, which release_entry leaves behind.
  memset(&Post[free_entry], 0, sizeof Post[free_entry]);
  drv_info[free_entry].id = ctx->id;
  Board[free_entry].id = ctx->id;
  nbrds++;
  tb_register_board(ctx, free_entry);
}
