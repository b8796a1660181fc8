/*
 * DMA over the simulated bus: handles carry the driver's attributes; memory is
 * page-aligned host memory; binding gives it bus addresses on the BusSpace, split into
 * cookies at the attributes' segment boundary and maximum count. User context.
 */
#include <sys/cmn_err.h>
#include <sys/ddi.h>
#include <sys/sunddi.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "ddi_impl.h"
#include "vkk/bus.h"
#include "vkk/faults.h"

// A handle alternates between unbound (bus 0, no cookies) and bound. attr is the handle's own
// copy, so the driver may change or discard its structure after allocation.
struct ddi_dma_impl {
  ddi_dma_attr_t attr;
  uint32_t bus = 0;                       // bus address of the binding, 0 when unbound
  std::vector<ddi_dma_cookie_t> cookies;  // of the binding
  size_t next_cookie = 0;                 // handed out by ddi_dma_nextcookie
};

namespace {

// Bytes to hold back from the next successful memory allocation's reported length; that allocation
// resets it to 0.
std::atomic<size_t> mem_alloc_shortfall{0};

/* The alignment a binding and its memory get: the attribute's, at least a page. */
size_t alignment_of(const ddi_dma_attr_t& attr)
{
  // Doubling from a page keeps the result a power of two times the page size. With 4096-byte
  // pages, an attribute of 10000 gives 16384.
  size_t align = PAGESIZE;
  while (align < attr.dma_attr_align)
    align <<= 1;
  return align;
}

/* Splits [bus, bus + len) into cookies: none crosses a multiple of seg + 1 or holds more
 * than count_max + 1 bytes. */
std::vector<ddi_dma_cookie_t> cookies_of(uint64_t bus, uint64_t len, const ddi_dma_attr_t& attr)
{
  std::vector<ddi_dma_cookie_t> out;
  // Both attributes are inclusive maxima, so adding 1 turns them into sizes, and an all-ones value
  // wraps to 0, meaning no limit.
  const uint64_t boundary = attr.dma_attr_seg + 1;  // 0: no boundary below 2^64
  const uint64_t max_size = attr.dma_attr_count_max + 1;
  while (len > 0) {
    uint64_t size = len;
    // Limits the piece to the distance to the next boundary. With seg 0xffff, bus 0x1f000 and len
    // 0x3000, the first cookie holds 0x1000 bytes up to 0x20000 and the second the remaining
    // 0x2000.
    if (boundary != 0)
      size = std::min(size, boundary - bus % boundary);
    if (max_size != 0)
      size = std::min(size, max_size);
    ddi_dma_cookie_t c{};
    c.dmac_laddress = bus;
    c.dmac_size = size_t(size);
    out.push_back(c);
    bus += size;
    len -= size;
  }
  return out;
}

}  // namespace

namespace vkk {

void shorten_next_dma_mem_alloc(size_t shortfall)
{
  mem_alloc_shortfall.store(shortfall);
}

}  // namespace vkk

extern "C" {

int ddi_dma_alloc_handle(dev_info_t* dip, ddi_dma_attr_t* attr, int (*)(caddr_t), caddr_t,
                         ddi_dma_handle_t* handlep)
{
  if (dip == nullptr || attr == nullptr || handlep == nullptr)
    return DDI_FAILURE;
  // The cookie count must be positive and the address range must span more than one address;
  // anything else is reported as bad attributes, and *handlep stays untouched.
  if (attr->dma_attr_version != DMA_ATTR_V0 || attr->dma_attr_sgllen <= 0 ||
      attr->dma_attr_addr_hi <= attr->dma_attr_addr_lo)
    return DDI_DMA_BADATTR;
  *handlep = new ddi_dma_impl{*attr, 0, {}, 0};
  return DDI_SUCCESS;
}

void ddi_dma_free_handle(ddi_dma_handle_t* handlep)
{
  if (handlep == nullptr || *handlep == nullptr)
    return;
  if ((*handlep)->bus != 0) {
    cmn_err(CE_WARN, "ddi_dma_free_handle: handle %p freed while bound",
            static_cast<void*>(*handlep));
    // Gives the bus range back before the handle, which holds the only record of it here, is
    // deleted.
    ddi_dma_unbind_handle(*handlep);
  }
  delete *handlep;
  *handlep = nullptr;
}

int ddi_dma_mem_alloc(ddi_dma_handle_t handle, size_t length, ddi_device_acc_attr_t*, uint_t,
                      int (*)(caddr_t), caddr_t, caddr_t* kaddrp, size_t* real_length,
                      ddi_acc_handle_t* handlep)
{
  if (handle == nullptr || length == 0 || kaddrp == nullptr || real_length == nullptr ||
      handlep == nullptr)
    return DDI_FAILURE;
  size_t align = alignment_of(handle->attr);
  // aligned_alloc wants a multiple of the alignment: 5000 bytes at alignment 4096 become 8192.
  size_t rounded = (length + align - 1) / align * align;
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(align, rounded));
  if (memory == nullptr)
    return DDI_FAILURE;
  // The exchange makes the shortfall apply once, and the cap at length keeps the reported length
  // from wrapping below 0. Only *real_length shrinks; the access handle still covers the whole
  // rounded block.
  size_t shortfall = std::min(mem_alloc_shortfall.exchange(0), length);
  *kaddrp = reinterpret_cast<caddr_t>(memory);
  *real_length = length - shortfall;
  *handlep = new ddi_acc_impl{ddi_acc_impl::Kind::Memory, nullptr, 0, memory, 0, rounded, nullptr};
  return DDI_SUCCESS;
}

void ddi_dma_mem_free(ddi_acc_handle_t* handlep)
{
  if (handlep == nullptr || *handlep == nullptr)
    return;
  // base is the pointer that aligned_alloc returned, so the block must be freed through it before
  // the handle goes.
  std::free((*handlep)->base);
  delete *handlep;
  *handlep = nullptr;
}

int ddi_dma_addr_bind_handle(ddi_dma_handle_t handle, struct as*, caddr_t addr, size_t len,
                             uint_t flags, int (*)(caddr_t), caddr_t, ddi_dma_cookie_t* cookiep,
                             uint_t* ccountp)
{
  if (handle == nullptr || addr == nullptr || len == 0 || (flags & DDI_DMA_RDWR) == 0)
    return DDI_DMA_NOMAPPING;
  // One binding at a time: a second would overwrite bus and lose the first mapping.
  if (handle->bus != 0)
    return DDI_DMA_INUSE;
  const ddi_dma_attr_t& attr = handle->attr;
  uint32_t bus = vkk::BusSpace::instance().map(addr, len, alignment_of(attr));
  // Checks the first and last byte against the inclusive limits. The sum is done in 64 bits, since
  // a range ending near 4 GiB would wrap in 32.
  if (bus == 0 || bus < attr.dma_attr_addr_lo || uint64_t(bus) + len - 1 > attr.dma_attr_addr_hi) {
    if (bus != 0)
      vkk::BusSpace::instance().unmap(bus);
    return DDI_DMA_NOMAPPING;
  }
  std::vector<ddi_dma_cookie_t> cookies = cookies_of(bus, len, attr);
  // The handle is changed only after this last check, so each failure leaves it unbound with the
  // mapping undone.
  if (cookies.size() > size_t(attr.dma_attr_sgllen)) {
    vkk::BusSpace::instance().unmap(bus);
    return DDI_DMA_TOOBIG;
  }
  handle->bus = bus;
  handle->cookies = std::move(cookies);
  // Cookie 0 is delivered through cookiep, so ddi_dma_nextcookie continues at 1. A caller with
  // *ccountp of 3 calls it twice.
  handle->next_cookie = 1;
  if (cookiep != nullptr)
    *cookiep = handle->cookies.front();
  if (ccountp != nullptr)
    *ccountp = uint_t(handle->cookies.size());
  return DDI_DMA_MAPPED;
}

void ddi_dma_nextcookie(ddi_dma_handle_t handle, ddi_dma_cookie_t* cookiep)
{
  // Past the last cookie, or on an unbound handle, it warns and leaves *cookiep unchanged.
  if (handle == nullptr || cookiep == nullptr || handle->next_cookie >= handle->cookies.size()) {
    cmn_err(CE_WARN, "ddi_dma_nextcookie: no further cookie");
    return;
  }
  *cookiep = handle->cookies[handle->next_cookie++];
}

int ddi_dma_unbind_handle(ddi_dma_handle_t handle)
{
  if (handle == nullptr || handle->bus == 0)
    return DDI_FAILURE;
  vkk::BusSpace::instance().unmap(handle->bus);
  // Zero marks the handle unbound, so it can be bound again and a second unbind fails.
  handle->bus = 0;
  handle->cookies.clear();
  handle->next_cookie = 0;
  return DDI_SUCCESS;
}

int ddi_dma_sync(ddi_dma_handle_t handle, off_t offset, size_t length, uint_t)
{
  if (handle == nullptr || handle->bus == 0 || offset < 0)
    return DDI_FAILURE;
  size_t bound = 0;
  for (const ddi_dma_cookie_t& c : handle->cookies)
    bound += c.dmac_size;
  // Compared by subtraction, because offset + length could overflow. With 8192 bytes bound, offset
  // 4096 allows a length of up to 4096.
  if (size_t(offset) > bound || length > bound - size_t(offset))
    return DDI_FAILURE;
  // The memory is shared host memory, so nothing is copied; the fence orders this thread's
  // accesses before and after the call, whatever the direction argument.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return DDI_SUCCESS;
}

}  // extern "C"
