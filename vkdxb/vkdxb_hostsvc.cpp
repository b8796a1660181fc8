/*
 * Host services of the DXB library (both copies: vkdxb's and vkasy's bind to these
 * exports), the trace sink, and the DMA area of a board with its page pool.
 *
 * The page services work on the pool of vkdxb_alloc_instance / vkdxb_freeing_instance,
 * which the booting thread sets under vkdxb_dr_lock around dxb_init and dxb_uninit; they
 * serve nothing outside those calls. dxb_virt2bus reads every pool without a lock: the
 * lists change only at a board's DXB set-up and teardown.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/debug.h>
#include <sys/kmem.h>
#include <sys/sunddi.h>

#include <cstdarg>
#include <cstdio>

#include "vkdxb.h"

int vkdxb_debuglevel;
int32_t vkdxb_alloc_instance = -1;
int32_t vkdxb_freeing_instance = -1;

/* ---- Debug output --------------------------------------------------------------------- */

void velk_tracef(const char *, ...) {}

static void vkdxb_vtrace(int level, const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));

static void vkdxb_vtrace(int level, const char *fmt, va_list ap)
{
  if (vkdxb_debuglevel < level)
    return;
  char buf[256];
  vsnprintf(buf, sizeof buf, fmt, ap);
  velk_tracef("%s", buf);
}

void vkdxb_dbgerror(int level, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vkdxb_vtrace(level, fmt, ap);
  va_end(ap);
}

void dxb_printf(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vkdxb_vtrace(1, fmt, ap);
  va_end(ap);
}

/* ---- Memory ------------------------------------------------------------------------------ */

/* Each block carries its size ahead of the caller's bytes, so that dxb_free can give it back. */
static constexpr size_t vkdxb_malloc_head = 16;

void *dxb_malloc(size_t size)
{
  ASSERT(0 && "dxb_malloc() called");
  auto *block = static_cast<uint8_t *>(kmem_alloc(size + vkdxb_malloc_head, KM_NOSLEEP));
  if (block == nullptr) {
    cmn_err(CE_WARN, "vkdxb: kmem_alloc failed: dxb_malloc");
    return nullptr;
  }
  *reinterpret_cast<size_t *>(block) = size + vkdxb_malloc_head;
  return block + vkdxb_malloc_head;
}

void dxb_free(void *p)
{
  ASSERT(0 && "dxb_free() called");
  if (p == nullptr)
    return;
  uint8_t *block = static_cast<uint8_t *>(p) - vkdxb_malloc_head;
  kmem_free(block, *reinterpret_cast<size_t *>(block));
}

/* ---- Page pool ----------------------------------------------------------------------------- */

int dxb_phys_page_size(void)
{
  return PAGESIZE;
}

static Pgent_t *vkdxb_pool(int32_t instance)
{
  if (instance < 0 || instance >= VKDXB_MAX_INSTANCES)
    return nullptr;
  return vkdxb_translation_table[instance].pages;
}

void *dxb_alloc_page(void)
{
  Pgent_t *pg = vkdxb_pool(vkdxb_alloc_instance);
  if (pg == nullptr)
    return nullptr;
  for (; pg->flags != 0; pg++) {
    if ((pg->flags & (PGENT_VALID | PGENT_INUSE)) == PGENT_VALID) {
      pg->flags |= PGENT_INUSE;
      return reinterpret_cast<void *>(pg->vaddr);
    }
  }
  cmn_err(CE_NOTE, "VELKras alloc page return NULL");
  return nullptr;
}

void dxb_free_page(void *page)
{
  Pgent_t *pg = vkdxb_pool(vkdxb_freeing_instance);
  if (pg == nullptr)
    return;
  for (; pg->flags != 0; pg++)
    if (pg->vaddr == reinterpret_cast<uintptr_t>(page))
      pg->flags &= ~PGENT_INUSE;
}

uint32_t dxb_virt2bus(const void *addr)
{
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uintptr_t page = a & ~uintptr_t(PAGESIZE - 1);
  for (int i = 0; i < VKDXB_MAX_INSTANCES; i++) {
    for (Pgent_t *pg = vkdxb_pool(i); pg != nullptr && pg->flags != 0; pg++)
      if (pg->vaddr == page)
        return pg->bus + uint32_t(a - page);
  }
  cmn_err(CE_WARN, "VELKras returning NULL translation for vaddr = %x\n", unsigned(a));
  return 0;
}

/* ---- DMA area ---------------------------------------------------------------------------------- */

static ddi_device_acc_attr_t vkdxb_dma_acc_attr = {
    DDI_DEVICE_ATTR_V0,  /* devacc_attr_version */
    DDI_NEVERSWAP_ACC,   /* devacc_attr_endian_flags */
    DDI_STRICTORDER_ACC, /* devacc_attr_dataorder */
};

/*
 * Allocates, binds and zeroes `size` bytes of DMA memory for the board. 0, or ENXIO with
 * a console note; what was obtained is recorded in `flags` for vkdxb_deallocate_dma.
 * Booting thread.
 */
int vkdxb_allocate_dma(Dxbbrd_t *board, size_t size)
{
  ddi_dma_attr_t attr = {
      DMA_ATTR_V0, /* dma_attr_version */
      0,           /* dma_attr_addr_lo */
      0xFFFFFFFF,  /* dma_attr_addr_hi */
      0xFFFFFFFF,  /* dma_attr_count_max */
      PAGESIZE,    /* dma_attr_align */
      0x1FF,       /* dma_attr_burstsizes */
      1,           /* dma_attr_minxfer */
      0xFFFFFFFF,  /* dma_attr_maxxfer */
      0x7FFFF,     /* dma_attr_seg */
      100,         /* dma_attr_sgllen */
      1,           /* dma_attr_granular */
      0,           /* dma_attr_flags */
  };
  if (ddi_dma_alloc_handle(board->dip, &attr, DDI_DMA_SLEEP, nullptr, &board->dma_handle) !=
      DDI_SUCCESS) {
    cmn_err(CE_NOTE, "VELKras: ddi_dma_alloc_handle failed\n");
    return ENXIO;
  }
  board->flags |= DXBBRD_F_DMA_HANDLE;

  caddr_t kaddr;
  size_t real_len;
  if (ddi_dma_mem_alloc(board->dma_handle, size, &vkdxb_dma_acc_attr, DDI_DMA_STREAMING,
                        DDI_DMA_SLEEP, nullptr, &kaddr, &real_len,
                        &board->dma_acc) != DDI_SUCCESS) {
    cmn_err(CE_NOTE, "VELKras: ddi_dma_mem_alloc failed\n");
    return ENXIO;
  }
  board->flags |= DXBBRD_F_DMA_MEM;
  board->dma_vaddr = reinterpret_cast<uint8_t *>(kaddr);
  board->dma_len = uint32_t(real_len);
  if (real_len != size) {
    cmn_err(CE_NOTE, "VELKras: ddi_dma_mem_alloc() returned too little DMA space\n");
    return ENXIO;
  }

  int rc = ddi_dma_addr_bind_handle(board->dma_handle, nullptr, kaddr, size,
                                    DDI_DMA_RDWR | DDI_DMA_STREAMING, DDI_DMA_SLEEP, nullptr,
                                    &board->dma_cookie, &board->dma_ncookies);
  if (rc != DDI_DMA_MAPPED) {
    cmn_err(CE_NOTE, "VELKras: ddi_dma_addr_bind_handle failed (%d)\n", rc);
    return ENXIO;
  }
  board->flags |= DXBBRD_F_DMA_BOUND;

  auto *w = reinterpret_cast<uint32_t *>(board->dma_vaddr);
  for (size_t i = 0; i < size / sizeof(uint32_t); i++)
    w[i] = 0;
  return 0;
}

/* Releases what vkdxb_allocate_dma obtained. Booting thread or detach. */
void vkdxb_deallocate_dma(Dxbbrd_t *board)
{
  if (board->flags & DXBBRD_F_DMA_BOUND) {
    ddi_dma_unbind_handle(board->dma_handle);
    board->flags &= ~DXBBRD_F_DMA_BOUND;
  }
  if (board->flags & DXBBRD_F_DMA_MEM) {
    ddi_dma_mem_free(&board->dma_acc);
    board->dma_vaddr = nullptr;
    board->dma_len = 0;
    board->flags &= ~DXBBRD_F_DMA_MEM;
  }
  if (board->flags & DXBBRD_F_DMA_HANDLE) {
    ddi_dma_free_handle(&board->dma_handle);
    board->flags &= ~DXBBRD_F_DMA_HANDLE;
  }
}

static size_t vkdxb_pool_bytes(const Dxbbrd_t *board)
{
  return (board->dma_len / PAGESIZE + 1) * sizeof(Pgent_t);
}

/*
 * Builds the board's translation entry: one valid page per page of the DMA area, with the
 * bus addresses of the binding's cookies. 0, or 1 (no memory, or cookies beyond the area).
 * Booting thread.
 */
int vkdxb_translation_list_init(Dxbbrd_t *board)
{
  uint32_t npages = board->dma_len / PAGESIZE;
  auto *pages = static_cast<Pgent_t *>(kmem_zalloc(vkdxb_pool_bytes(board), KM_NOSLEEP));
  if (pages == nullptr)
    return 1;
  Xlate_t *x = &vkdxb_translation_table[board->instance];
  x->dxb = board->dxb;
  x->dma_handle = board->dma_handle;
  x->pages = pages;
  x->board = board;

  ddi_dma_cookie_t cookie = board->dma_cookie;
  uint32_t index = 0;
  for (uint32_t c = 0; c < board->dma_ncookies; c++) {
    if (c > 0)
      ddi_dma_nextcookie(board->dma_handle, &cookie);
    for (size_t k = 0; k < cookie.dmac_size / PAGESIZE; k++, index++) {
      if (index >= npages) {
        cmn_err(CE_NOTE, "VELKras DMA allocate error!");
        vkdxb_translation_list_destroy(board);
        return 1;
      }
      pages[index].bus = uint32_t(cookie.dmac_address + k * PAGESIZE);
      pages[index].vaddr = reinterpret_cast<uintptr_t>(board->dma_vaddr) + index * PAGESIZE;
      pages[index].flags = PGENT_VALID;
    }
  }
  return 0;
}

void vkdxb_translation_list_destroy(Dxbbrd_t *board)
{
  Xlate_t *x = &vkdxb_translation_table[board->instance];
  if (x->pages != nullptr)
    kmem_free(x->pages, vkdxb_pool_bytes(board));
  *x = Xlate_t{};
}
