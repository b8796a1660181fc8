/*
 * Kernel memory: kmem_alloc, kmem_zalloc, kmem_free. Each block carries a header with
 * its size, so that a free with another size than allocated is caught (console warning,
 * then abort). The fault hook fails KM_NOSLEEP allocations on request. Any context.
 */
#include <sys/cmn_err.h>
#include <sys/kmem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vkk/faults.h"

namespace {

constexpr uint64_t kMagic = 0x6b6d656d626c6b21ull;  // marks a live block

struct alignas(16) Header {
  uint64_t magic;
  uint64_t size;
};

std::atomic<int> fail_count{0};

/* True when the fault hook consumes one forced failure. */
bool forced_failure()
{
  int n = fail_count.load();
  while (n > 0) {
    if (fail_count.compare_exchange_weak(n, n - 1))
      return true;
  }
  return false;
}

void* allocate(size_t size, int flag, bool zero)
{
  if (size == 0)
    return nullptr;
  if ((flag & KM_NOSLEEP) != 0 && forced_failure())
    return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(Header) + size) : std::malloc(sizeof(Header) + size);
  if (raw == nullptr) {
    if ((flag & KM_NOSLEEP) != 0)
      return nullptr;
    cmn_err(CE_PANIC, "kmem_alloc: out of memory for %zu bytes", size);
  }
  auto* h = static_cast<Header*>(raw);
  h->magic = kMagic;
  h->size = size;
  return h + 1;
}

}  // namespace

namespace vkk {

void fail_next_allocations(int count)
{
  fail_count.store(count > 0 ? count : 0);
}

}  // namespace vkk

extern "C" {

void* kmem_alloc(size_t size, int flag)
{
  return allocate(size, flag, false);
}

void* kmem_zalloc(size_t size, int flag)
{
  return allocate(size, flag, true);
}

void kmem_free(void* buf, size_t size)
{
  if (buf == nullptr)
    return;
  Header* h = static_cast<Header*>(buf) - 1;
  if (h->magic != kMagic) {
    cmn_err(CE_WARN, "kmem_free: %p is not an allocated block", buf);
    std::abort();
  }
  if (h->size != size) {
    cmn_err(CE_WARN, "kmem_free: block %p of %llu bytes freed with size %zu", buf,
            static_cast<unsigned long long>(h->size), size);
    std::abort();
  }
  h->magic = 0;
  std::free(h);
}

}  // extern "C"
