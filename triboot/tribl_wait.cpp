/*
 * Signature wait (step TRIBL_WAIT_SIG): one look at the adapter's global area per call,
 * with the host waiting a second between calls, until the current stage's signature comes
 * or the family's limit of polls is reached. At POST the vqt RAM test runs and the POST
 * area is captured.
 *
 * Booting thread.
 */
#include "triboot/tribl_impl.h"

struct stage_wait {
  uint32_t signature;
  uint32_t error; /* area outside RAM, or no signature within the limit */
};

static const stage_wait stage_waits[] = {
    /* BOOT */ {TRIBL_SIG_BOOT, TRIBL_ERR_BOOT},
    /* POST */ {TRIBL_SIG_POST, TRIBL_ERR_POST},
    /* FEP */ {TRIBL_SIG_FEP, TRIBL_ERR_FEP},
};

/* The vqt RAM test after POST, over the RAM the firmware leaves free; 0 or an error. */
static uint32_t post_ram_test(tribl_board_t *b)
{
  int64_t len = b->ramtest_len;
  if (len > 0x400000) {
    uint32_t err = tribl_ram_test(b, 0x20000, 0x360000);
    return err != 0 ? err : tribl_ram_test(b, 0x400000, len - 0x400000);
  }
  return tribl_ram_test(b, 0x20000, len - 0xA0000);
}

/* The stage's signature came: 0 or an error code. */
static uint32_t signature_came(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  if (di->stage == TRIBL_STAGE_POST) {
    if (!di->family->ramtest_at_map) {
      uint32_t err = post_ram_test(b);
      if (err != 0)
        return err;
    }
    copy_post_area(b);
    di->flags |= TRIBL_F_POST_CAPTURED;
  }
  next_state(ctx, di, b);
  return 0;
}

void tb_wait_done(tribl_ctx_t *ctx, int i)
{
  tribl_drv_info_t *di = &drv_info[i];
  tribl_board_t *b = &Board[i];

  if (b->ram.vaddr == nullptr) {
    return_error(ctx, TRIBL_ERR_NO_VADDR);
    return;
  }
  if (di->stage < TRIBL_STAGE_BOOT || di->stage > TRIBL_STAGE_FEP)
    return;
  const stage_wait *w = &stage_waits[di->stage];
  const uint8_t *gc = global_area(b);
  if (gc == nullptr) {
    return_error(ctx, w->error);
    return;
  }

  uint32_t sig = swap_le32(io_get32(gc, TRIBL_POST_HEADER, TRIBL_GC_SIGNATURE));
  uint32_t version = swap_le32(io_get32(gc, TRIBL_POST_HEADER, TRIBL_GC_VERSION));
  if (sig == w->signature && version == TRIBL_GC_VERSION_OK) {
    uint32_t err = signature_came(ctx, di, b);
    if (err != 0)
      return_error(ctx, err);
    return;
  }

  if (di->wait_count++ >= b->wait_limit) {
    if (di->stage == TRIBL_STAGE_POST) { /* kept for diagnosis */
      copy_post_area(b);
      di->flags |= TRIBL_F_POST_CAPTURED;
    }
    return_error(ctx, w->error);
    return;
  }
  ctx->step = TRIBL_DELAY;
  ctx->delay = TRIBL_WAIT_MS;
}
