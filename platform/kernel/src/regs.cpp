/*
 * Register mapping and access: ddi_regs_map_setup over the configuration space and the
 * windows of a node's PCI device, pci_config_*, and ddi_get/ddi_put on any access handle
 * (also DMA memory). A window register with a hook calls the hook; all other window and
 * memory accesses are atomic, loads acquire and stores release, so that a board thread
 * sees them in order. Any context.
 */
#include <sys/cmn_err.h>
#include <sys/ddi_pci.h>
#include <sys/sunddi.h>

#include <atomic>
#include <cstring>

#include "ddi_impl.h"
#include "vkk/pci.h"

namespace {

// Hands out access handles and routes driver loads and stores through them. A handle records a
// base address, its offset within the register set and its length; get and put turn the driver's
// pointer back into a register offset, then go by the handle's kind to the configuration
// accessors, a register hook or memory. A configuration handle's base is a shadow buffer that only
// supplies addresses: get and put leave its bytes alone. The pci_config calls add their offset to
// that base and take the same path.
ddi_acc_handle_t new_handle(ddi_acc_impl::Kind kind, vkk::PciDevice* pci, unsigned bar,
                            uint8_t* base, size_t offset, size_t len)
{
  return new ddi_acc_impl{kind, pci, bar, base, offset, len, nullptr};
}

/* Offset of [addr, addr + width) in the handle's register set; false outside the mapping. */
bool offset_of(ddi_acc_handle_t h, const void* addr, unsigned width, size_t* offset)
{
  auto p = static_cast<const uint8_t*>(addr);
  // The test against base comes first so that the difference cannot be negative. With a length of
  // 0x20, four bytes at base + 0x1E end at 0x22 and are refused.
  if (h == nullptr || p < h->base || size_t(p - h->base) + width > h->len) {
    cmn_err(CE_WARN, "ddi access of %u bytes at %p outside its mapping", width, addr);
    return false;
  }
  *offset = h->offset + size_t(p - h->base);
  return true;
}

template <typename T>
T memory_load(const void* addr)
{
  auto* p = static_cast<T*>(const_cast<void*>(addr));
  // std::atomic_ref requires an address aligned for T, so others are copied with memcpy, which is
  // not one indivisible access.
  if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0) {
    T value;
    std::atomic_thread_fence(std::memory_order_acquire);
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return std::atomic_ref<T>(*p).load(std::memory_order_acquire);
}

template <typename T>
void memory_store(void* addr, T value)
{
  auto* p = static_cast<T*>(addr);
  if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0) {
    std::memcpy(p, &value, sizeof value);
    std::atomic_thread_fence(std::memory_order_release);
    return;
  }
  std::atomic_ref<T>(*p).store(value, std::memory_order_release);
}

template <typename T>
T get(ddi_acc_handle_t h, T* addr)
{
  size_t offset;
  // All ones, as a PCI read that no device answers. The outer cast is needed because ~ promotes
  // small types to int: for uint8_t it brings -1 back to 0xFF.
  if (!offset_of(h, addr, sizeof(T), &offset))
    return T(~T(0));
  switch (h->kind) {
    case ddi_acc_impl::Kind::Config:
      return T(sizeof(T) == 1   ? h->pci->config_read8(uint32_t(offset))
               : sizeof(T) == 2 ? h->pci->config_read16(uint32_t(offset))
                                : h->pci->config_read32(uint32_t(offset)));
    case ddi_acc_impl::Kind::Window:
      // Hooks match the exact start offset: a byte read at 0x11 misses a hook at 0x10. A hook with
      // no read function falls through to memory.
      if (const auto* hook = h->pci->register_hook(h->bar, uint32_t(offset));
          hook != nullptr && hook->read)
        return T(hook->read(sizeof(T)));
      break;
    case ddi_acc_impl::Kind::Memory:
      break;
  }
  return memory_load<T>(addr);
}

template <typename T>
void put(ddi_acc_handle_t h, T* addr, T value)
{
  size_t offset;
  if (!offset_of(h, addr, sizeof(T), &offset))
    return;
  switch (h->kind) {
    case ddi_acc_impl::Kind::Config:
      if (sizeof(T) == 1)
        h->pci->config_write8(uint32_t(offset), uint8_t(value));
      else if (sizeof(T) == 2)
        h->pci->config_write16(uint32_t(offset), uint16_t(value));
      else
        h->pci->config_write32(uint32_t(offset), uint32_t(value));
      return;
    case ddi_acc_impl::Kind::Window:
      if (const auto* hook = h->pci->register_hook(h->bar, uint32_t(offset));
          hook != nullptr && hook->write) {
        // The hook replaces the store, so the window's memory keeps its old value unless the hook
        // changes it.
        hook->write(sizeof(T), value);
        return;
      }
      break;
    case ddi_acc_impl::Kind::Memory:
      break;
  }
  memory_store<T>(addr, value);
}

/* A configuration handle for [offset, offset + len): its addresses are a private buffer. */
ddi_acc_handle_t config_handle(vkk::PciDevice* pci, size_t offset, size_t len, caddr_t* addrp)
{
  ddi_acc_handle_t h = new_handle(ddi_acc_impl::Kind::Config, pci, 0, nullptr, offset, len);
  // The handle owns the buffer, so addresses given out through addrp end with the handle.
  h->shadow = std::make_unique<uint8_t[]>(len);
  h->base = h->shadow.get();
  if (addrp != nullptr)
    *addrp = reinterpret_cast<caddr_t>(h->base);
  return h;
}

/* Configuration offsets are taken as the address inside a handle over the whole space. */
template <typename T>
T config_get(ddi_acc_handle_t h, off_t offset)
{
  // Negative offsets are refused before the cast: size_t(-1) + 1 wraps to 0 and would pass the
  // length test. The offset counts from the handle's start, so on a handle mapped at 0x40, offset
  // 4 reads configuration byte 0x44. Unlike offset_of, this refusal logs nothing.
  if (h == nullptr || offset < 0 || size_t(offset) + sizeof(T) > h->len)
    return T(~T(0));
  return get(h, reinterpret_cast<T*>(h->base + offset));
}

template <typename T>
void config_put(ddi_acc_handle_t h, off_t offset, T value)
{
  if (h == nullptr || offset < 0 || size_t(offset) + sizeof(T) > h->len)
    return;
  put(h, reinterpret_cast<T*>(h->base + offset), value);
}

}  // namespace

extern "C" {

int ddi_regs_map_setup(dev_info_t* dip, uint_t rnumber, caddr_t* addrp, offset_t offset,
                       offset_t len, ddi_device_acc_attr_t*, ddi_acc_handle_t* handlep)
{
  // Register set 0 is configuration space and set n is BAR n - 1, so rnumber may equal kBars.
  if (dip == nullptr || dip->pci == nullptr || addrp == nullptr || handlep == nullptr ||
      offset < 0 || len < 0 || rnumber > vkk::PciDevice::kBars)
    return DDI_FAILURE;
  size_t set_size = rnumber == 0 ? vkk::PciDevice::kConfigSize : dip->pci->window_size(rnumber - 1);
  size_t start = size_t(offset);
  // A BAR without a window has size 0 and is refused here, before its null base could be used.
  if (set_size == 0 || start >= set_size)
    return DDI_FAILURE;
  // A len of 0 means the rest of the set: size 0x1000 and offset 0xF00 give 0x100. Comparing with
  // what remains avoids overflow in start + length.
  size_t length = len == 0 ? set_size - start : size_t(len);
  if (length > set_size - start)
    return DDI_FAILURE;
  if (rnumber == 0) {
    *handlep = config_handle(dip->pci, start, length, addrp);
    return DDI_SUCCESS;
  }
  unsigned bar = rnumber - 1;
  // The driver's view, which differs from the device's once a register is watched. The address is
  // fixed at this call, so watches must be set before mapping for accesses through it to trap.
  uint8_t* base = dip->pci->mapped_window(bar) + start;
  *handlep = new_handle(ddi_acc_impl::Kind::Window, dip->pci, bar, base, start, length);
  *addrp = reinterpret_cast<caddr_t>(base);
  return DDI_SUCCESS;
}

void ddi_regs_map_free(ddi_acc_handle_t* handlep)
{
  if (handlep == nullptr)
    return;
  // Frees the handle and any shadow buffer; the window itself belongs to the PciDevice and stays
  // mapped. Clearing the caller's pointer turns a repeated free into a delete of null, which does
  // nothing.
  delete *handlep;
  *handlep = nullptr;
}

uint8_t ddi_get8(ddi_acc_handle_t handle, uint8_t* addr)
{
  return get(handle, addr);
}

uint16_t ddi_get16(ddi_acc_handle_t handle, uint16_t* addr)
{
  return get(handle, addr);
}

uint32_t ddi_get32(ddi_acc_handle_t handle, uint32_t* addr)
{
  return get(handle, addr);
}

void ddi_put8(ddi_acc_handle_t handle, uint8_t* addr, uint8_t value)
{
  put(handle, addr, value);
}

void ddi_put16(ddi_acc_handle_t handle, uint16_t* addr, uint16_t value)
{
  put(handle, addr, value);
}

void ddi_put32(ddi_acc_handle_t handle, uint32_t* addr, uint32_t value)
{
  put(handle, addr, value);
}

int pci_config_setup(dev_info_t* dip, ddi_acc_handle_t* handle)
{
  if (dip == nullptr || dip->pci == nullptr || handle == nullptr)
    return DDI_FAILURE;
  *handle = config_handle(dip->pci, 0, vkk::PciDevice::kConfigSize, nullptr);
  return DDI_SUCCESS;
}

void pci_config_teardown(ddi_acc_handle_t* handle)
{
  ddi_regs_map_free(handle);
}

uint8_t pci_config_get8(ddi_acc_handle_t handle, off_t offset)
{
  return config_get<uint8_t>(handle, offset);
}

uint16_t pci_config_get16(ddi_acc_handle_t handle, off_t offset)
{
  return config_get<uint16_t>(handle, offset);
}

uint32_t pci_config_get32(ddi_acc_handle_t handle, off_t offset)
{
  return config_get<uint32_t>(handle, offset);
}

void pci_config_put8(ddi_acc_handle_t handle, off_t offset, uint8_t value)
{
  // The access width follows from the type of value, which config_put deduces, so the parameter
  // type here must match the width in the name.
  config_put(handle, offset, value);
}

void pci_config_put16(ddi_acc_handle_t handle, off_t offset, uint16_t value)
{
  config_put(handle, offset, value);
}

void pci_config_put32(ddi_acc_handle_t handle, off_t offset, uint32_t value)
{
  config_put(handle, offset, value);
}

}  // extern "C"
