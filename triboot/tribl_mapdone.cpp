/*
 * Map done (step TRIBL_MADDRS_DONE) and the library's half of the DXB set-up (step
 * TRIBL_DXB_SETUP): the windows' kernel addresses, the reset and RAM test before any image,
 * and the hand-over to the family's start stage.
 *
 * Booting thread.
 */
#include "triboot/tribl_impl.h"

/* Takes the kernel addresses of the table's windows, keeping those already known. */
static void take_vaddrs(tribl_board_t *b, const tribl_bar_t *bars)
{
  for (int n = 0; n < TRIBL_NBARS; n++) {
    uint8_t *vaddr = reinterpret_cast<uint8_t *>(bars[n].base);
    uint8_t **slot = nullptr;
    switch (bars[n].type) {
    case TRIBL_BAR_RAM:
      slot = &b->ram.vaddr;
      break;
    case TRIBL_BAR_REGS:
      slot = &b->regs.vaddr;
      break;
    case TRIBL_BAR_THIRD:
      slot = &b->third.vaddr;
      break;
    case TRIBL_BAR_FOURTH:
      slot = &b->fourth;
      break;
    default:
      continue;
    }
    if (*slot == nullptr)
      *slot = vaddr;
  }
}

uint32_t tribl_ram_test(tribl_board_t *b, uint32_t offset, int64_t length)
{
  int64_t room = int64_t{b->ram.size} - offset;
  if (length > room)
    length = room; /* a window smaller than the family's RAM: test what it has */
  if (length <= 0)
    return 0;
  return ramtest(b->ram.vaddr, offset, static_cast<uint32_t>(length)) ? 0 : TRIBL_ERR_MEMORY;
}

/* Clears the context for the next step and continues: the DXB set-up first, once. */
static void continue_boot(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  ctx->step = 0;
  ctx->chunk = 0;
  ctx->delay = 0;
  ctx->error = 0;
  ctx->length = 0;
  if (!(di->flags & (TRIBL_F_DXB_ASKED | TRIBL_F_DXB_DONE))) {
    di->flags |= TRIBL_F_DXB_ASKED;
    ctx->step = TRIBL_DXB_SETUP;
    return;
  }
  enter_start_stage(ctx, di, b);
}

void tb_map_done(tribl_ctx_t *ctx, int i)
{
  tribl_drv_info_t *di = &drv_info[i];
  tribl_board_t *b = &Board[i];

  tribl_bar_t *bars = static_cast<tribl_bar_t *>(ctx->data);
  if (bars != nullptr)
    take_vaddrs(b, bars);
  di->bars = bars;
  ctx->data = nullptr;

  if (b->ops->reset != nullptr) {
    b->ops->reset(b, 0);
    host_wait(b, TRIBL_RESET_TICKS);
  }
  if (b->ops->unmask_int != nullptr)
    b->ops->unmask_int(b);

  if (b->ram.vaddr == nullptr) {
    return_error(ctx, TRIBL_ERR_NO_VADDR);
    return;
  }
  if (di->family->ramtest_at_map) {
    uint32_t err = tribl_ram_test(b, TRIBL_RAM_LOAD, b->ramtest_len);
    if (err != 0) {
      return_error(ctx, err);
      return;
    }
  }
  continue_boot(ctx, di, b);
}

void tb_dxb_done(tribl_ctx_t *ctx, int i)
{
  tribl_drv_info_t *di = &drv_info[i];
  tribl_board_t *b = &Board[i];

  if (b->ram.vaddr == nullptr) {
    return_error(ctx, TRIBL_ERR_NO_VADDR);
    return;
  }
  b->ghd_bus = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx->data));
  io_put32(b->ram.vaddr, b->ram.size, TRIBL_RAM_GHD_BUS, swap_le32(b->ghd_bus));
  di->flags |= TRIBL_F_DXB_DONE;
  continue_boot(ctx, di, b);
}
