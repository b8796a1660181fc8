/*
 * The step machine of the boot library: tri_boot's dispatch, the library's tables, the
 * stage transitions and the small steps (shutdown, lookups, unregister).
 *
 * Booting thread; the host serialises every call for one board.
 */
#include <cstring>

#include "triboot/tribl_impl.h"

// One index selects the same board in drv_info, Board and Post; an id of 0 marks a free entry.
tribl_drv_info_t drv_info[TRIBL_MAX_BOARDS];
tribl_board_t Board[TRIBL_MAX_BOARDS];
tribl_post_t Post[TRIBL_MAX_BOARDS];
int nbrds;

// Ends the boot sequence with an error. The table entry and ctx->data stay as they are.
void return_error(tribl_ctx_t *ctx, uint32_t code)
{
  ctx->step = TRIBL_DONE;
  ctx->error = code;
  ctx->chunk = 0;
  ctx->delay = 0;
}

// Returns the entry's index, or -1 with the error already written to the context. An id of 0 is
// refused because it would match a free entry.
int get_d_info_index(tribl_ctx_t *ctx)
{
  for (int i = 0; i < TRIBL_MAX_BOARDS; i++)
    if (ctx->id != 0 && drv_info[i].id == ctx->id)
      return i;
  return_error(ctx, TRIBL_ERR_UNREGISTERED);
  return -1;
}

void host_wait(tribl_board_t *b, int32_t ticks)
{
  if (b->callback != nullptr)
    b->callback(TRIBL_CB_WAIT, &ticks, nullptr);
}

/* Copies the image name of `stage` into the context; zero for stages without an image. */
static void set_name(tribl_ctx_t *ctx, const tribl_board_t *b, int32_t stage)
{
  // Clearing first keeps the previous stage's image name from surviving into a stage that has
  // none.
  memset(ctx->name, 0, sizeof ctx->name);
  if (stage >= TRIBL_STAGE_BOOT && stage <= TRIBL_STAGE_FEP)
    memcpy(ctx->name, b->names[stage], sizeof ctx->name);
}

// Moves a board one stage on, boot to POST to FEP to running, and names the image the host must
// supply next. Progress counters restart at 0 for each image.
void next_state(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  switch (di->stage) {
  case TRIBL_STAGE_POST:
    di->stage = TRIBL_STAGE_FEP;
    ctx->step = TRIBL_DL_FEP;
    break;
  case TRIBL_STAGE_BOOT:
    di->stage = TRIBL_STAGE_POST;
    ctx->step = TRIBL_DL_POST;
    break;
  case -1:
    di->stage = TRIBL_STAGE_BOOT;
    ctx->step = TRIBL_DL_BOOT;
    break;
  default:
    // Reached from the FEP stage. From here tribl_intr starts to service the board.
    di->stage = TRIBL_STAGE_RUNNING;
    ctx->step = TRIBL_DONE;
    break;
  }
  set_name(ctx, b, di->stage);
  ctx->chunk = 0;
  ctx->delay = 0;
  ctx->error = 0;
  di->last_chunk = 0;
  di->wait_count = 0;
  di->hdr_bytes = 0;
}

void wait_for_signature(tribl_ctx_t *ctx, tribl_drv_info_t *di)
{
  ctx->step = TRIBL_DELAY;
  ctx->delay = TRIBL_WAIT_MS;
  memset(ctx->name, 0, sizeof ctx->name);
  ctx->data = nullptr;
  // The delay requested here already counts as the first wait.
  di->wait_count = 1;
}

void enter_start_stage(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  switch (b->start_stage) {
  case TRIBL_STAGE_BOOT:
  case TRIBL_STAGE_POST:
  case TRIBL_STAGE_FEP:
    di->stage = b->start_stage;
    // Relies on the download steps being numbered in stage order, with the boot stage at 0.
    ctx->step = TRIBL_DL_BOOT + b->start_stage;
    set_name(ctx, b, di->stage);
    break;
  case 4: /* the board reaches POST by itself: wait for its signature */
    di->stage = TRIBL_STAGE_POST;
    wait_for_signature(ctx, di);
    break;
  default:
    di->stage = TRIBL_STAGE_RUNNING;
    ctx->step = TRIBL_DONE;
    break;
  }
  di->last_chunk = 0;
}

/* Frees the entry of board i. */
static void release_entry(int i)
{
  // Zeroing the id is what frees the entry. Post is left alone, so tb_register clears it before
  // reuse.
  memset(&drv_info[i], 0, sizeof drv_info[i]);
  memset(&Board[i], 0, sizeof Board[i]);
  nbrds--;
}

// Quiets the board and hands the window table from map done back to the host in ctx->data. Without
// a stored table the context is left unchanged.
static void tb_shutdown(tribl_ctx_t *ctx, int i)
{
  if (drv_info[i].bars == nullptr)
    return;
  Board[i].ops->shutdown(&Board[i]);
  ctx->step = TRIBL_DONE;
  // Must come before release_entry, which zeroes the bars pointer.
  ctx->data = drv_info[i].bars;
  release_entry(i);
}

static void tb_ram_10c0(tribl_ctx_t *ctx, int i)
{
  if (Board[i].ram.vaddr == nullptr || Board[i].ram.size < 0x10C0) {
    return_error(ctx, TRIBL_ERR_NO_VADDR);
    return;
  }
  ctx->data = Board[i].ram.vaddr + 0x10C0;
}

// The caller must pass a null ctx->data. The pointer returned refers to the library's own record,
// which is zeroed when the entry is released.
static void tb_get_board(tribl_ctx_t *ctx, int i)
{
  if (ctx->data != nullptr) {
    return_error(ctx, TRIBL_PROTO_ERROR);
    return;
  }
  ctx->data = &Board[i];
}

static void tb_get_post(tribl_ctx_t *ctx, int i)
{
  // Null tells the host that no POST area has been captured; this is not reported as an error.
  ctx->data = (drv_info[i].flags & TRIBL_F_POST_CAPTURED) ? &Post[i] : nullptr;
  ctx->error = 0;
}

void tri_boot(tribl_ctx_t *ctx)
{
  if (ctx == nullptr)
    return;

  // Handlers share one signature so that the id lookup below is done once for all of them.
  // Registration returns earlier because its board has no entry yet.
  void (*step)(tribl_ctx_t *, int) = nullptr;
  switch (ctx->step) {
  case TRIBL_REGISTER:
    tb_register(ctx);
    return;
  case TRIBL_MADDRS_DONE:
    step = tb_map_done;
    break;
  case TRIBL_DL_BOOT:
  case TRIBL_DL_POST:
  case TRIBL_DL_FEP:
    step = tb_download;
    break;
  case TRIBL_SHUTDOWN:
    step = tb_shutdown;
    break;
  case TRIBL_RAM_10C0:
    step = tb_ram_10c0;
    break;
  case TRIBL_WAIT_SIG:
    step = tb_wait_done;
    break;
  case TRIBL_DXB_SETUP:
    step = tb_dxb_done;
    break;
  case TRIBL_GET_BOARD:
    step = tb_get_board;
    break;
  case TRIBL_GET_POST:
    step = tb_get_post;
    break;
  case TRIBL_UNREGISTER:
    step = [](tribl_ctx_t *, int i) { release_entry(i); };
    break;
  default:
    return; /* host steps and unknown numbers */
  }

  // Done after the switch, so a host step or unknown number leaves the context untouched even when
  // the id is not registered.
  int i = get_d_info_index(ctx);
  if (i >= 0)
    step(ctx, i);
}
