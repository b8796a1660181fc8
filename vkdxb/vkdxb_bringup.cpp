/*
 * Bringing an adapter up: the host side of the boot library's step machine (mapping the
 * windows, fetching image chunks, waiting, setting up the DMA area and the DXB transport),
 * publishing the board as running, the board interrupt, and the teardown at detach.
 *
 * Runs in the booting thread (the opener of "dload_start", or an open that finds its board
 * off line), one board at a time; teardown in detach. The interrupt handler runs on the
 * board's interrupt thread and serves a running board under its board_lock.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/ddi_pci.h>
#include <sys/debug.h>
#include <sys/sunddi.h>

#include <cstring>
#include <initializer_list>

#include "vkdxb.h"

/* Window type of each PCI base register, by family. */
static constexpr uint32_t vkdxb_vqt_bar_types[TRIBL_NBARS] = {
    TRIBL_BAR_RAM, TRIBL_BAR_NONE, TRIBL_BAR_NONE, TRIBL_BAR_THIRD, TRIBL_BAR_REGS, TRIBL_BAR_NONE,
};
static constexpr uint32_t vkdxb_mxb_bar_types[TRIBL_NBARS] = {
    TRIBL_BAR_RAM, TRIBL_BAR_REGS, TRIBL_BAR_NONE, TRIBL_BAR_NONE, TRIBL_BAR_NONE, TRIBL_BAR_NONE,
};

static const uint32_t *vkdxb_bar_types(const Dxbbrd_t *board)
{
  return vkdxb_is_mxb(board->device_id) ? vkdxb_mxb_bar_types : vkdxb_vqt_bar_types;
}

/* Register set of a window type: the set of the base register that holds it, or -1. */
static int vkdxb_register_set(const Dxbbrd_t *board, uint32_t type)
{
  const uint32_t *types = vkdxb_bar_types(board);
  for (int i = 0; i < TRIBL_NBARS; i++)
    if (types[i] == type)
      return i + 1;
  return -1;
}

static ddi_device_acc_attr_t vkdxb_window_attr = {
    DDI_DEVICE_ATTR_V0,  /* devacc_attr_version */
    DDI_NEVERSWAP_ACC,   /* devacc_attr_endian_flags */
    DDI_STRICTORDER_ACC, /* devacc_attr_dataorder */
};

/* Where the record keeps a window of one type. */
struct vkdxb_window {
  uint8_t **vaddr;
  ddi_acc_handle_t *acc;
  uint16_t flag;
};

/* The window of a type the host maps; flag 0 for any other type. */
static vkdxb_window vkdxb_window_of(Dxbbrd_t *board, uint32_t type)
{
  switch (type) {
  case TRIBL_BAR_RAM:
    return {&board->ram_vaddr, &board->ram_acc, DXBBRD_F_RAM};
  case TRIBL_BAR_REGS:
    return {&board->gal_vaddr, &board->regs_acc, DXBBRD_F_REGS};
  case TRIBL_BAR_THIRD:
    return {&board->third_vaddr, &board->third_acc, DXBBRD_F_THIRD};
  }
  return {nullptr, nullptr, 0};
}

static void vkdxb_unmap_window(Dxbbrd_t *board, const vkdxb_window &w)
{
  if (board->flags & w.flag) {
    ddi_regs_map_free(w.acc);
    *w.vaddr = nullptr;
    board->flags &= ~w.flag;
  }
}

/*
 * Maps every window of the table by its type and writes its kernel address into the
 * entry (null for entries of other types). A type mapped before is mapped again and the
 * older mapping released. 0, or -1 when a mapping fails.
 */
static int vkdxb_map_windows(Dxbbrd_t *board)
{
  for (tribl_bar_t &bar : board->bars) {
    vkdxb_window w = vkdxb_window_of(board, bar.type);
    int rnumber = vkdxb_register_set(board, bar.type);
    if (w.flag == 0 || rnumber < 0) {
      bar.base = 0;
      continue;
    }
    caddr_t addr;
    ddi_acc_handle_t acc;
    if (ddi_regs_map_setup(board->dip, uint_t(rnumber), &addr, 0, 0, &vkdxb_window_attr, &acc) !=
        DDI_SUCCESS)
      return -1;
    vkdxb_unmap_window(board, w);
    *w.vaddr = reinterpret_cast<uint8_t *>(addr);
    *w.acc = acc;
    board->flags |= w.flag;
    bar.base = reinterpret_cast<uintptr_t>(addr);
  }
  return 0;
}

/* Fills the window table from the six PCI base registers. 0, or -1 without config access. */
static int vkdxb_read_bars(Dxbbrd_t *board)
{
  ddi_acc_handle_t cfg;
  if (pci_config_setup(board->dip, &cfg) != DDI_SUCCESS)
    return -1;
  const uint32_t *types = vkdxb_bar_types(board);
  for (int i = 0; i < TRIBL_NBARS; i++)
    board->bars[i] = {pci_config_get32(cfg, 0x10 + 4 * i), 0, types[i]};
  pci_config_teardown(&cfg);
  return 0;
}

/* ---- DXB set-up and release ------------------------------------------------------------------ */

/*
 * Releases the board's DXB object and DMA area. The object leaves the record under
 * board_lock first, and the management streams let go of it, so that no DXB call reaches
 * it any more. Booting thread or detach.
 */
static void vkdxb_host_dxb_uninit(Dxbbrd_t *board)
{
  mutex_enter(&board->board_lock);
  Dxb_t *dxb = board->dxb;
  board->dxb = nullptr;
  board->ghd = nullptr;
  mutex_exit(&board->board_lock);
  vkdxb_mgmt_release_board(board);

  mutex_enter(&vkdxb_dr_lock);
  vkdxb_freeing_instance = int32_t(board->instance);
  if (dxb != nullptr)
    dxb_uninit(dxb);
  vkdxb_freeing_instance = -1;
  mutex_exit(&vkdxb_dr_lock);
  vkdxb_translation_list_destroy(board);
  vkdxb_deallocate_dma(board);
}

/*
 * Builds the DMA area (both rings, the host descriptor page, then the DXB object at its
 * end), the page pool and the DXB object. What an earlier boot built is released first.
 * 0, or 1 with what was made left for vkdxb_host_dxb_uninit.
 */
static int vkdxb_host_dxb_init(Dxbbrd_t *board, int npages, int pagesize, int openside)
{
  vkdxb_host_dxb_uninit(board);
  size_t objsize = (sizeof(Dxb_t) + size_t(pagesize) - 1) & ~size_t(pagesize - 1);
  if (vkdxb_allocate_dma(board, size_t(2 * npages + 1) * size_t(pagesize) + objsize) != 0)
    return 1;
  auto *dxb = reinterpret_cast<Dxb_t *>(board->dma_vaddr + board->dma_len - objsize);
  board->dxb = dxb;
  if (vkdxb_translation_list_init(board) != 0)
    return 1;

  int rc = 0;
  mutex_enter(&vkdxb_dr_lock);
  vkdxb_alloc_instance = int32_t(board->instance);
  if (dxb_init(dxb, npages, pagesize, openside) != 0) {
    cmn_err(CE_CONT, "Error allocating memory during dxb_init!\n");
    rc = 1;
  } else if ((board->ghd = static_cast<Ghd_t *>(dxb_alloc_page())) == nullptr) {
    cmn_err(CE_CONT, "Error allocating memory for ghd structure!\n");
    rc = 1;
  } else if (dxb_alloc_page() != dxb) {
    cmn_err(CE_CONT, "Error allocating memory for dxb structure!\n");
    rc = 1;
  } else {
    dxb_set_syncdata(dxb, board);
  }
  vkdxb_alloc_instance = -1;
  mutex_exit(&vkdxb_dr_lock);
  return rc;
}

/* The DXB set-up of a boot, with the host descriptor page published at RAM 0x1004. 0 or 1. */
static int vkdxb_dxblib_init(Dxbbrd_t *board)
{
  int pagesize = dxb_phys_page_size();
  if (vkdxb_host_dxb_init(board, DXB_RING_BYTES / pagesize, pagesize, 1) != 0)
    return 1;
  Ghd_t *ghd = board->ghd;
  ghd->magic = GHD_MAGIC;
  ghd->intr_period = board->use_interrupts != 0 ? board->interrupt_period : 0;
  dxb_set_phys(board->dxb, &ghd->phys);
  ddi_put32(board->ram_acc, reinterpret_cast<uint32_t *>(board->ram_vaddr + 0x1004),
            dxb_virt2bus(ghd));
  return 0;
}

/* ---- Boot ------------------------------------------------------------------------------------------ */

/* The boot library's host callback: waits (op 0); windows are mapped by the host (op 1). */
static void vkdxb_triboot_cb(int op, void *arg, uint32_t *)
{
  if (op == TRIBL_CB_WAIT)
    delay(*static_cast<int32_t *>(arg));
  else if (op == TRIBL_CB_MAP)
    *static_cast<uintptr_t *>(arg) = 0;
}

/* Removes the board from the boot library. */
static void vkdxb_triboot_unregister(Dxbbrd_t *board)
{
  board->boot_ctx.step = TRIBL_UNREGISTER;
  tri_boot(&board->boot_ctx);
  board->bootrec = nullptr;
}

/* Copies the POST header words the driver reports. */
static void vkdxb_CompleteDeviceMap(Dxbbrd_t *board, const tribl_post_t *post)
{
  if (post == nullptr)
    return;
  memcpy(&board->physsize, post->bytes + TRIBL_POST_MEMSIZE, sizeof(uint32_t));
  memcpy(&board->post_e8, post->bytes + TRIBL_POST_E8, sizeof(uint32_t));
  memcpy(&board->TotalChannels, post->bytes + TRIBL_POST_CHANNELS, sizeof(uint32_t));
}

/* Performs the host step the library handed back. 0, or -1 after the step's warning. */
static int vkdxb_host_step(Dxbbrd_t *board)
{
  tribl_ctx_t *ctx = &board->boot_ctx;
  switch (ctx->step) {
  case TRIBL_MAP_ADDRS:
    if (vkdxb_map_windows(board) != 0) {
      cmn_err(CE_WARN, "vkdxb: ddi_regs_map_setup() failed.");
      return -1;
    }
    ctx->step = TRIBL_MADDRS_DONE;
    return 0;
  case TRIBL_DL_POST:
  case TRIBL_DL_FEP:
    return vkdxb_fetch_chunk(board);
  case TRIBL_DELAY:
    delay(drv_usectohz(clock_t(ctx->delay) * 1000));
    ctx->step = TRIBL_WAIT_SIG;
    return 0;
  case TRIBL_DXB_SETUP:
    if (vkdxb_dxblib_init(board) != 0) {
      cmn_err(CE_WARN, "vkdxb: vkdxb_dxblib_init() failed.");
      return -1;
    }
    ctx->data = reinterpret_cast<void *>(uintptr_t(dxb_virt2bus(board->ghd)));
    return 0;
  }
  cmn_err(CE_WARN, "vkdxb: Unexpected triboot state: %d", ctx->step);
  return -1;
}

/* Runs the boot library's step machine to its end. 1 when the firmware runs, else 0. */
static int vkdxb_triboot(Dxbbrd_t *board)
{
  tribl_ctx_t *ctx = &board->boot_ctx;
  *ctx = tribl_ctx_t{};
  ctx->id = board->instance + 1;
  ctx->instance = board->instance;
  ctx->step = TRIBL_REGISTER;
  ctx->vendor = board->vendor_id;
  ctx->device = board->device_id;
  ctx->data = board->bars;
  ctx->callback = vkdxb_triboot_cb;
  if (vkdxb_read_bars(board) != 0) {
    cmn_err(CE_WARN, "vkdxb: Could not map PCI registers on instance %d.", int(board->instance));
    return 0;
  }

  tri_boot(ctx);
  while (ctx->step != TRIBL_DONE && ctx->error == 0) {
    if (vkdxb_host_step(board) != 0) {
      vkdxb_triboot_unregister(board);
      return 0;
    }
    tri_boot(ctx);
  }
  if (ctx->error != 0) {
    char text[TRIBL_ERRTEXT_MAX];
    tribl_error_text(ctx->error, text);
    cmn_err(CE_WARN, "vkdxb: Error during firmware download to instance %d:", int(board->instance));
    cmn_err(CE_CONT, "%s", text);
    vkdxb_triboot_unregister(board);
    return 0;
  }
  ctx->step = TRIBL_GET_BOARD;
  ctx->data = nullptr;
  tri_boot(ctx);
  board->bootrec = static_cast<tribl_board_t *>(ctx->data);
  vkdxb_CompleteDeviceMap(board, board->bootrec != nullptr ? board->bootrec->post : nullptr);
  return 1;
}

/* ---- Board interrupt -------------------------------------------------------------------------------- */

/*
 * The board interrupt. Whether the board runs is checked under board_lock, under which the
 * watchdog takes it off line and a boot or detach lets go of its DXB object: a board that
 * does not run has nothing to clear in the boot library and nothing to poll. Claims every
 * interrupt.
 */
static uint_t vkdxb_int_handler(caddr_t arg)
{
  auto *board = reinterpret_cast<Dxbbrd_t *>(arg);
  uint32_t bits = 1u << (board->instance & 31);
  mutex_enter(&board->board_lock);
  if (vkdxb_running_board(int(board->instance)) == board && board->dxb != nullptr) {
    uint32_t serviced = tribl_intr(bits);
    ASSERT(serviced == bits);
    dxb_poll(board->dxb);
  }
  mutex_exit(&board->board_lock);
  return DDI_INTR_CLAIMED;
}

/* Adds the board interrupt; on failure the board falls back to polling. */
static void vkdxb_add_intr(Dxbbrd_t *board)
{
  int inst = int(board->instance);
  if (ddi_get_iblock_cookie(board->dip, 0, &board->iblock_cookie) != DDI_SUCCESS) {
    cmn_err(CE_WARN, "vkdxb: ddi_get_iblock_cookie() failed on instance %d.", inst);
  } else if (ddi_add_intr(board->dip, 0, &board->iblock_cookie, &board->idevice_cookie,
                          vkdxb_int_handler, reinterpret_cast<caddr_t>(board)) != DDI_SUCCESS) {
    cmn_err(CE_WARN, "vkdxb: ddi_add_intr() failed on instance %d.", inst);
  } else {
    board->flags |= DXBBRD_F_INTR;
    return;
  }
  cmn_err(CE_CONT, "Falling back to polling on this adapter.\n");
  board->use_interrupts = 0;
}

/* Removes the board interrupt when it was added; returns after a running handler. */
static void vkdxb_remove_intr(Dxbbrd_t *board)
{
  if (board->flags & DXBBRD_F_INTR) {
    ddi_remove_intr(board->dip, 0, board->iblock_cookie);
    board->flags &= ~DXBBRD_F_INTR;
  }
}

/* ---- Entry points -------------------------------------------------------------------------------------- */

/* The adapter's global area: RAM + the word at RAM 0x1000 when that lies in 1..0x400000. */
static uint8_t *vkdxb_get_gc_ptr(Dxbbrd_t *board)
{
  if (board->ram_vaddr == nullptr)
    return nullptr;
  uint32_t v = ddi_get32(board->ram_acc, reinterpret_cast<uint32_t *>(board->ram_vaddr + 0x1000));
  return v > 0 && v <= 0x400000 ? board->ram_vaddr + v : nullptr;
}

int vkdxb_adapter_init(Dxbbrd_t *board)
{
  if (board == nullptr || board->dip == nullptr) {
    cmn_err(CE_WARN, "VELKras: could not init null adapter");
    return ENODEV;
  }
  vkdxb_set_board_state(board, DXBBRD_STATE_BOOTING);
  board->magic = DXBBRD_MAGIC;
  vkdxb_remove_intr(board);
  if (board->use_interrupts != 0)
    vkdxb_add_intr(board);
  if (!vkdxb_triboot(board))
    return ENODEV;
  vkdxb_set_board_state(board, DXBBRD_STATE_RUNNING);
  board->gc_ptr = vkdxb_get_gc_ptr(board);
  vkdxb_watch_board(board);

  mutex_enter(&board->board_lock);
  vkdxb_set_running_board(int(board->instance), board);
  cv_broadcast(&board->board_cv);
  mutex_exit(&board->board_lock);
  if (board->use_interrupts == 0)
    vkdxb_start_poller();
  cmn_err(CE_CONT,
          "vkdxb: Firmware downloaded to board %d, instance %d.  Adapter is ready for use.\n",
          board->boardno, int(board->instance));
  return 0;
}

void vkdxb_adapter_destroy(Dxbbrd_t *board)
{
  vkdxb_remove_intr(board);
  if (board->bootrec != nullptr) {
    if (board->bootrec->ops != nullptr && board->bootrec->ops->shutdown != nullptr)
      board->bootrec->ops->shutdown(board->bootrec);
    vkdxb_triboot_unregister(board);
  }
  vkdxb_host_dxb_uninit(board);
  for (uint32_t type : {TRIBL_BAR_RAM, TRIBL_BAR_REGS, TRIBL_BAR_THIRD})
    vkdxb_unmap_window(board, vkdxb_window_of(board, type));
}
