/*
 * The mxb family (multiport serial boards): its registration constants and hardware
 * operations. The board's MIPS processor is held in reset while the host writes an image;
 * a start plants a jump to the image's entry point at RAM 0 and releases the reset.
 *
 * Booting thread, except mxb_clear_board_int (interrupt handler of a running board).
 */
#include "triboot/tribl_impl.h"

/* Register window. */
#define MXB_INT_ACK 0x0     /* read: takes one interrupt event */
#define MXB_DOORBELL 0x8    /* raw word */
#define MXB_INT_STATUS 0x10 /* bit 0 set: no interrupt event pending */
#define MXB_INT_IDLE 0x1
#define MXB_RESET 0x8158
#define MXB_RESET_HOLD 0x60
#define MXB_MAILBOX0 0x8404
#define MXB_MAILBOX1 0x8408
#define MXB_C008 0xC008 /* raw words, cleared at shutdown */
#define MXB_C010 0xC010
#define MXB_C030 0xC030 /* read before the reset is released */
#define MXB_C038 0xC038

/* The start words at RAM 0: lui k0, hi(a); ori k0, k0, lo(a); jr k0; nop; nop. */
#define MXB_LUI_K0 0x3C1A0000u
#define MXB_ORI_K0 0x375A0000u
#define MXB_JR_K0 0x03400008u
#define MXB_KSEG1 0xA0000000u

static const uint16_t mxb_devices[] = {0x40, 0};

static const char mxb_names[3][TRIBL_NAME_LEN] = {"fennixb.bin", "fennixp.bin", "fennixf.bin"};

static uint32_t mxb_ram_size(uint16_t)
{
  return 0x200000;
}

static uint32_t mxb_ramtest_len(uint32_t)
{
  return 0xFDFFC;
}

/* Writes `value` (in the adapter's byte order) to register `off`. */
static void mxb_put(tribl_board_t *b, uint32_t off, uint32_t value)
{
  int mapped;
  uint8_t *regs = win_acquire(b, &b->regs, &mapped);
  io_put32(regs, b->regs.size, off, value);
  win_release(b, regs, mapped);
}

static uint32_t mxb_get(tribl_board_t *b, uint32_t off)
{
  int mapped;
  uint8_t *regs = win_acquire(b, &b->regs, &mapped);
  uint32_t v = io_get32(regs, b->regs.size, off);
  win_release(b, regs, mapped);
  return v;
}

static void mxb_reset(tribl_board_t *b, int)
{
  mxb_put(b, MXB_RESET, swap32(b, MXB_RESET_HOLD));
}

static void mxb_release_reset(tribl_board_t *b)
{
  mxb_put(b, MXB_RESET, swap32(b, 0));
}

static void mxb_start(tribl_board_t *b, uint32_t entry)
{
  int mapped;
  uint8_t *ram = win_acquire(b, &b->ram, &mapped);
  if (ram == nullptr)
    return;
  uint32_t a = entry + MXB_KSEG1;
  const uint32_t words[5] = {MXB_LUI_K0 | (a >> 16), MXB_ORI_K0 | (a & 0xFFFF), MXB_JR_K0, 0, 0};
  for (uint32_t i = 0; i < 5; i++)
    io_put32(ram, b->ram.size, 4 * i, swap32(b, words[i]));
  win_release(b, ram, mapped);

  mxb_put(b, MXB_MAILBOX1, swap32(b, 0));
  mxb_put(b, MXB_MAILBOX0, swap32(b, 0));
  (void)mxb_get(b, MXB_C030);
  (void)mxb_get(b, MXB_C038);
  b->ops->release_reset(b);
}

static int mxb_clear_board_int(tribl_board_t *b)
{
  int mapped;
  uint8_t *regs = win_acquire(b, &b->regs, &mapped);
  if (regs == nullptr)
    return 1;
  while (!(swap32(b, io_get32(regs, b->regs.size, MXB_INT_STATUS)) & MXB_INT_IDLE)) {
    (void)io_get32(regs, b->regs.size, MXB_INT_ACK);
    b->intr_count++;
  }
  win_release(b, regs, mapped);
  return 1;
}

static void mxb_shutdown_board(tribl_board_t *b)
{
  mxb_reset(b, 1);
  mxb_put(b, MXB_MAILBOX1, swap32(b, 0));
  mxb_put(b, MXB_MAILBOX0, swap32(b, 0));
  mxb_put(b, MXB_C008, 0);
  mxb_put(b, MXB_C010, 0);
}

static void mxb_post_board_int(tribl_board_t *b)
{
  mxb_put(b, MXB_DOORBELL, 0x12345678u);
}

static const tribl_ops_t mxb_ops = {
    /* post_int */ mxb_post_board_int,
    /* clear_int */ mxb_clear_board_int,
    /* unmask_int */ nullptr,
    /* mask_int */ nullptr,
    /* shutdown */ mxb_shutdown_board,
    /* start */ mxb_start,
    /* postmap */ tribl_postmap,
    /* reset */ mxb_reset,
    /* release_reset */ mxb_release_reset,
};

const tribl_family_t tribl_mxb = {
    /* devices */ mxb_devices,
    /* nwindows */ 2,
    /* max_type */ TRIBL_BAR_REGS,
    /* position: RAM, registers, third */ {0, 1, 0xFF},
    /* ram_size */ mxb_ram_size,
    /* regs_size */ 0x10000,
    /* third_size */ 0,
    /* big_endian */ 1,
    /* ramtest_len */ mxb_ramtest_len,
    /* ramtest_at_map */ 1,
    /* wait_limit */ 90,
    /* start_stage */ 1,
    /* names */ mxb_names,
    /* ops */ &mxb_ops,
};
