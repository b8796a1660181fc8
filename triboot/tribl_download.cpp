/*
 * Image download (steps TRIBL_DL_BOOT, TRIBL_DL_POST, TRIBL_DL_FEP): one chunk per call into
 * adapter RAM at the load address, the 28-byte header kept aside, and at the end of the image
 * the size and CRC checks and the start of the image.
 *
 * Booting thread. The host sets chunk, data and length from the download daemon's answer.
 */
#include <cstring>

#include "triboot/tribl_impl.h"

static uint16_t hdr16(const tribl_board_t *b, const uint8_t *h, int off)
{
  uint16_t v;
  memcpy(&v, h + off, 2);
  return swap16(b, v);
}

static uint32_t hdr32(const tribl_board_t *b, const uint8_t *h, int off)
{
  uint32_t v;
  memcpy(&v, h + off, 4);
  return swap32(b, v);
}

/* First chunk of an image: capture POST once, then skip an absent image or reset. */
static bool first_chunk(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  if (b->ops->postmap != nullptr && !(di->flags & TRIBL_F_POST_CAPTURED) && b->ops->postmap(b))
    di->flags |= TRIBL_F_POST_CAPTURED;
  if (ctx->length == 0) { /* no such file, or an empty one: skip the image */
    wait_for_signature(ctx, di);
    return false;
  }
  di->load_off = TRIBL_RAM_LOAD;
  di->hdr_bytes = 0;
  if (b->ops->reset != nullptr) {
    b->ops->reset(b, 0);
    host_wait(b, TRIBL_RESET_TICKS);
  }
  return true;
}

/* Stores one chunk; 0 or an error code. */
static uint32_t store_chunk(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  const uint8_t *chunk = static_cast<const uint8_t *>(ctx->data);
  if (di->load_off < TRIBL_RAM_LOAD + TRIBL_IMAGE_HEADER) {
    uint32_t n = TRIBL_IMAGE_HEADER - di->hdr_bytes;
    if (n > ctx->length)
      n = ctx->length;
    memcpy(di->header + di->hdr_bytes, chunk, n);
    di->hdr_bytes += n;
  } else if (di->hdr_bytes < TRIBL_IMAGE_HEADER) {
    return TRIBL_ERR_HEADER;
  }
  if (b->ram.vaddr == nullptr)
    return TRIBL_ERR_NO_VADDR;
  if (di->load_off > b->ram.size || b->ram.size - di->load_off < ctx->length)
    return TRIBL_ERR_TOO_BIG; /* the file is longer than the RAM window */
  memcpy(b->ram.vaddr + di->load_off, chunk, ctx->length);
  di->load_off += ctx->length;
  di->last_chunk = ctx->chunk;
  ctx->error = 0;
  return 0;
}

/* End of the image: checks it as it lies in RAM and starts it; 0 or an error code. */
static uint32_t finish_image(tribl_ctx_t *ctx, tribl_drv_info_t *di, tribl_board_t *b)
{
  if (di->hdr_bytes < TRIBL_IMAGE_HEADER)
    return TRIBL_ERR_HEADER;
  uint32_t start = hdr16(b, di->header, TRIBL_IMG_START_PAGE);
  uint32_t pages = hdr16(b, di->header, TRIBL_IMG_PAGE_COUNT);
  uint32_t entry = hdr16(b, di->header, TRIBL_IMG_ENTRY);
  uint32_t crc = hdr32(b, di->header, TRIBL_IMG_CRC);

  /* An image of no pages still has its header checked in RAM. */
  uint64_t end = (uint64_t{start} + (pages != 0 ? pages : 1)) * TRIBL_PAGE;
  if (end > b->ram.size)
    return TRIBL_ERR_TOO_BIG;

  int mapped;
  uint8_t *ram = win_acquire(b, &b->ram, &mapped);
  if (ram == nullptr)
    return TRIBL_ERR_NO_VADDR;
  io_put32(ram, b->ram.size, TRIBL_RAM_1008, 0);
  io_put32(ram, b->ram.size, TRIBL_RAM_GHD_BUS, swap_le32(b->ghd_bus));
  uint32_t computed = tribl_image_crc(ram + start * TRIBL_PAGE, pages);
  win_release(b, ram, mapped);
  if (computed != crc)
    return TRIBL_ERR_CRC;

  b->ops->start(b, start * TRIBL_PAGE + entry);
  wait_for_signature(ctx, di);
  return 0;
}

void tb_download(tribl_ctx_t *ctx, int i)
{
  tribl_drv_info_t *di = &drv_info[i];
  tribl_board_t *b = &Board[i];

  if (ctx->chunk <= di->last_chunk) {
    return_error(ctx, TRIBL_ERR_ORDER);
    return;
  }
  di->dl_step = ctx->step;
  if (ctx->chunk == 1 && !first_chunk(ctx, di, b))
    return;

  uint32_t err = ctx->length > 0 ? store_chunk(ctx, di, b) : finish_image(ctx, di, b);
  if (err != 0)
    return_error(ctx, err);
}
