/*
 * The vqt family (T1/E1, BRI and modem boards): its registration constants and hardware
 * operations. The boards boot to POST by themselves; only the FEP image is downloaded.
 *
 * Booting thread, except vqt_clear_board_int (interrupt handler of a running board).
 */
#include "triboot/tribl_impl.h"

/* Register window. */
#define VQT_ADDR_RAM0 0x400 /* address decoders of the RAM window, four words */
#define VQT_ADDR_RAM1 0x404
#define VQT_ADDR_RAM2 0x408
#define VQT_ADDR_RAM3 0x40C
#define VQT_ADDR_THIRD0 0x440 /* address decoders of the third window */
#define VQT_ADDR_THIRD1 0x444
#define VQT_ADDR_THIRD2 0x438
#define VQT_ADDR_THIRD3 0x43C
#define VQT_INT_STATUS 0xC18
#define VQT_INT_MASK 0xC24

/* Third window: the reset control word (u16). */
#define VQT_RESET 0x8040A
#define VQT_RESET_ASSERT 0x8000

/* Global area words of an image start. */
#define VQT_GC_COMMAND 32
#define VQT_GC_ENTRY 44
#define VQT_GC_CMD_START 3

/* The interrupt bits of the register window. */
static const uint32_t want_ints = 0x600000u;

static const uint16_t vqt_devices[] = {0x1D, 0x35, 0x24, 0x23, 0};

static const char vqt_names[3][TRIBL_NAME_LEN] = {"vqtb.bin", "vqtp.bin", "vqtf.bin"};

/* Offsets of the RAM decoders above the base, per device: {0x404, 0x408, 0x40C}. */
struct vqt_decoders {
  uint16_t device;
  uint8_t add[3];
};
static const vqt_decoders vqt_decoder_table[] = {
    {0x35, {15, 16, 16}}, {0, {3, 4, 7}}, /* every other device */
};

static const vqt_decoders *vqt_decoders_of(uint16_t device)
{
  const vqt_decoders *d = vqt_decoder_table;
  while (d->device != 0 && d->device != device)
    d++;
  return d;
}

static uint32_t vqt_ram_size(uint16_t device)
{
  switch (device) {
  case 0x35:
    return 0x1000000;
  case 0x1D:
    return 0x800000;
  default:
    return 0x400000;
  }
}

static uint32_t vqt_ramtest_len(uint32_t ram_size)
{
  return ram_size - 0x82004;
}

static void vqt_reset(tribl_board_t *b, int force)
{
  int mapped;
  uint8_t *regs = win_acquire(b, &b->regs, &mapped);
  if (regs != nullptr) {
    uint32_t r = (b->ram.bus >> 20) & 0xFF;
    const vqt_decoders *d = vqt_decoders_of(b->device);
    io_put32(regs, b->regs.size, VQT_ADDR_RAM0, swap32(b, r));
    io_put32(regs, b->regs.size, VQT_ADDR_RAM1, swap32(b, r + d->add[0]));
    io_put32(regs, b->regs.size, VQT_ADDR_RAM2, swap32(b, r + d->add[1]));
    io_put32(regs, b->regs.size, VQT_ADDR_RAM3, swap32(b, r + d->add[2]));
    uint32_t c = (b->third.bus >> 20) & 0xFF;
    io_put32(regs, b->regs.size, VQT_ADDR_THIRD0, swap32(b, c));
    io_put32(regs, b->regs.size, VQT_ADDR_THIRD1, swap32(b, c + 1));
    io_put32(regs, b->regs.size, VQT_ADDR_THIRD2, swap32(b, c + 2));
    io_put32(regs, b->regs.size, VQT_ADDR_THIRD3, swap32(b, c + 3));
    win_release(b, regs, mapped);
  }

  if (!force && gc_shows(b, TRIBL_SIG_POST))
    return; /* a board that finished its POST is not reset */

  uint8_t *third = win_acquire(b, &b->third, &mapped);
  if (third == nullptr)
    return;
  io_put16(third, b->third.size, VQT_RESET, swap_le16(VQT_RESET_ASSERT));
  if (!(swap_le16(io_get16(third, b->third.size, VQT_RESET)) & VQT_RESET_ASSERT))
    io_put16(third, b->third.size, VQT_RESET, swap_le16(VQT_RESET_ASSERT));
  io_put16(third, b->third.size, VQT_RESET, 0);
  win_release(b, third, mapped);
}

static void vqt_shutdown_board(tribl_board_t *b)
{
  vqt_reset(b, 1);
}

static void vqt_start(tribl_board_t *b, uint32_t entry)
{
  if (!gc_shows(b, TRIBL_SIG_POST) && !gc_shows(b, TRIBL_SIG_FEP))
    return;
  b->gc_ptr = get_gc_ptr(b);
  if (b->gc_ptr == nullptr)
    return;
  io_put32(b->gc_ptr, TRIBL_POST_HEADER, VQT_GC_ENTRY, swap32(b, entry | 0x80000000u));
  io_put32(b->gc_ptr, TRIBL_POST_HEADER, VQT_GC_COMMAND, swap32(b, VQT_GC_CMD_START));
}

/* Runs a register-window operation `op` on the mapped window. */
template <typename Op>
static void vqt_with_regs(tribl_board_t *b, Op op)
{
  int mapped;
  uint8_t *regs = win_acquire(b, &b->regs, &mapped);
  if (regs == nullptr)
    return;
  op(regs, b->regs.size);
  win_release(b, regs, mapped);
}

static int vqt_clear_board_int(tribl_board_t *b)
{
  vqt_with_regs(b, [b](uint8_t *regs, uint32_t size) {
    if (swap32(b, io_get32(regs, size, VQT_INT_STATUS)) & want_ints) {
      io_put32(regs, size, VQT_INT_STATUS, swap32(b, ~want_ints));
      b->intr_count++;
    }
  });
  return 1;
}

static void vqt_unmask_board_int(tribl_board_t *b)
{
  vqt_with_regs(b, [b](uint8_t *regs, uint32_t size) {
    uint32_t mask = swap32(b, io_get32(regs, size, VQT_INT_MASK));
    io_put32(regs, size, VQT_INT_MASK, swap32(b, mask | want_ints));
  });
}

static void vqt_mask_board_int(tribl_board_t *b)
{
  vqt_with_regs(b, [b](uint8_t *regs, uint32_t size) {
    uint32_t mask = swap32(b, io_get32(regs, size, VQT_INT_MASK));
    io_put32(regs, size, VQT_INT_MASK, swap32(b, mask & ~want_ints));
    io_put32(regs, size, VQT_INT_STATUS, swap32(b, ~want_ints));
  });
}

static void vqt_post_board_int(tribl_board_t *b)
{
  vqt_with_regs(b, [b](uint8_t *regs, uint32_t size) {
    io_put32(regs, size, VQT_INT_STATUS, swap32(b, 0xFBFFFFFFu));
  });
}

static const tribl_ops_t vqt_ops = {
    /* post_int */ vqt_post_board_int,
    /* clear_int */ vqt_clear_board_int,
    /* unmask_int */ vqt_unmask_board_int,
    /* mask_int */ vqt_mask_board_int,
    /* shutdown */ vqt_shutdown_board,
    /* start */ vqt_start,
    /* postmap */ tribl_postmap,
    /* reset */ vqt_reset,
    /* release_reset */ nullptr,
};

const tribl_family_t tribl_vqt = {
    /* devices */ vqt_devices,
    /* nwindows */ 3,
    /* max_type */ TRIBL_BAR_THIRD,
    /* position: RAM, registers, third */ {0, 4, 3},
    /* ram_size */ vqt_ram_size,
    /* regs_size */ 0x10000,
    /* third_size */ 0x100000,
    /* big_endian */ 0,
    /* ramtest_len */ vqt_ramtest_len,
    /* ramtest_at_map */ 0,
    /* wait_limit */ 30,
    /* start_stage */ 4,
    /* names */ vqt_names,
    /* ops */ &vqt_ops,
};
