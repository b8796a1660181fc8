/*
 * Set-up of a DXB object: the page sets of its two rings, the descriptor the adapter reads
 * and the page markers, and the release of the pages. vkdxb calls these in user context
 * while it holds the lock under which the page pool serves the adapter being set up.
 */
#include <cstring>

#include "dxb_host.h"
#include "dxb_impl.h"

Dxb_t *LibdxbDxb;
Dxbchan_t *LibdxbChan;
size_t LibdxbChanOffset;

static bool dxb_pow2(long x)
{
  return x > 0 && (x & (x - 1)) == 0;
}

void dxb_dxbbuf_parms(Dxbbuf_t *buf)
{
  buf->pagemask = buf->pagesize - 1;
  buf->pageshift = uint32_t(rightmost_one(buf->pagesize));
  buf->size = buf->npages * buf->pagesize;
  buf->sizemask = buf->size - 1;
  buf->alignmask = buf->sizemask & ~3u;
  buf->reserved = 0;
}

int dxb_buf_alloc(Dxbbuf_t *buf, int npages, int pagesize, int host_pagesize)
{
  buf->npages = uint32_t(npages);
  buf->pagesize = uint32_t(pagesize);
  dxb_dxbbuf_parms(buf);
  if (npages == 1) {
    auto raw = static_cast<unsigned char *>(dxb_malloc(size_t(buf->size) + size_t(host_pagesize)));
    if (raw == nullptr)
      return -1;
    uintptr_t mask = uintptr_t(host_pagesize) - 1;
    buf->page[0].virt = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(raw) + mask) & ~mask);
    buf->page[1].virt = raw;
    return 0;
  }
  for (int i = 0; i < npages; i++) {
    buf->page[i].virt = dxb_alloc_page();
    if (buf->page[i].virt == nullptr)
      return -1;
  }
  return 0;
}

void dxb_buf_free(Dxbbuf_t *buf)
{
  if (buf->npages == 1) {
    if (buf->page[1].virt != nullptr)
      dxb_free(buf->page[1].virt);
  } else {
    for (uint32_t i = 0; i < buf->npages; i++) {
      if (buf->page[i].virt != nullptr)
        dxb_free_page(buf->page[i].virt);
    }
  }
  std::memset(buf->page, 0, sizeof buf->page);
  buf->npages = 0;
}

/*
 * Geometry a ring can have: 1..128 pages, a power of two of them (positions wrap with a
 * mask), pages of a power of two of at least 8 bytes (the page marker), and pages taken
 * from the pool no larger than the pool's.
 */
static bool dxb_geometry_ok(int npages, int pagesize, int host_pagesize)
{
  return dxb_pow2(npages) && npages <= DXB_MAXPAGES && dxb_pow2(pagesize) && pagesize >= 8 &&
         (npages == 1 || pagesize <= host_pagesize);
}

int dxb_init(Dxb_t *dxb, int npages, int pagesize, int openside)
{
  int host_pagesize = dxb_phys_page_size();
  if (!dxb_geometry_ok(npages, pagesize, host_pagesize))
    return DXB_ERR_LENGTH;
  std::memset(static_cast<void *>(dxb), 0, sizeof *dxb);
  dxb->openside = openside;
  dxb->chan_lo = 0;
  dxb->chan_hi = 0;
  dxb->txq = &dxb->q[openside ? 0 : 1];
  dxb->rxq = &dxb->q[openside ? 1 : 0];
  dxb->txq->wpos = -1;
  LibdxbDxb = dxb;
  LibdxbChan = dxb->chan;
  LibdxbChanOffset = offsetof(Dxb_t, chan);
  if (dxb_buf_alloc(&dxb->q[0].buf, npages, pagesize, host_pagesize) != 0 ||
      dxb_buf_alloc(&dxb->q[1].buf, npages, pagesize, host_pagesize) != 0)
    return DXB_ERR_NOMEM;
  return DXB_OK;
}

/* One ring's part of the descriptor, and the markers of its pages. */
static void dxb_set_phys_ring(Dxbbuf_t *buf, Dxbphysq_t *d)
{
  std::memset(d, 0, sizeof *d);
  std::memcpy(d, buf, offsetof(Dxbbuf_t, page));
  for (uint32_t i = 0; i < buf->npages; i++) {
    const uint32_t marker[2] = {DXB_PAGE_MARKER, i};
    std::memcpy(buf->page[i].virt, marker, sizeof marker);
    d->page[i].bus = dxb_virt2bus(buf->page[i].virt);
  }
}

void dxb_set_phys(Dxb_t *dxb, Dxbphys_t *desc)
{
  dxb_set_phys_ring(&dxb->q[0].buf, &desc->h2a);
  dxb_set_phys_ring(&dxb->q[1].buf, &desc->a2h);
  desc->h2a_in = dxb_virt2bus(&dxb->q[0].in);
  desc->h2a_out = dxb_virt2bus(&dxb->q[0].out);
  desc->a2h_in = dxb_virt2bus(&dxb->q[1].in);
  desc->a2h_out = dxb_virt2bus(&dxb->q[1].out);
}

/* Also releases the staging rings of channels still open, which would otherwise be lost. */
void dxb_uninit(Dxb_t *dxb)
{
  for (Dxbchan_t &ch : dxb->chan)
    dxb_chan_release_staging(&ch);
  dxb_buf_free(&dxb->q[1].buf);
  dxb_buf_free(&dxb->q[0].buf);
}
