/*
 * The host services of the DXB library for tests: they serve the live TestHost (one per
 * process at a time) from any thread.
 */
#include "testhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dxb/dxb_host.h"
#include "vkk/bus.h"

namespace dxbtest {

namespace {
// Guards only the pointer below; a host's pages, blocks and log have their own lock.
std::mutex current_lock;
TestHost *current = nullptr;

// The lock is released on return, so the host must outlive every thread that may still call the
// library.
TestHost *live()
{
  std::lock_guard guard(current_lock);
  return current;
}
} // namespace

// Lays out one zeroed area: 2 * npages ring pages, then the descriptor pages, then the Dxb_t
// object. Sizes are rounded up to whole pages, so 300 bytes take two pages of 256. Zero npages
// picks the count that makes DXB_RING_BYTES per ring.
TestHost::TestHost(int page_size, int npages)
    : page_size_(page_size), npages_(npages != 0 ? npages : DXB_RING_BYTES / page_size)
{
  int object_pages = int((sizeof(Dxb_t) + size_t(page_size_) - 1) / size_t(page_size_));
  ghd_pages_ = int((32 + sizeof(Dxbphys_t) + size_t(page_size_) - 1) / size_t(page_size_));
  total_pages_ = 2 * npages_ + ghd_pages_ + object_pages;
  size_t align = size_t(page_size_) < alignof(Dxb_t) ? alignof(Dxb_t) : size_t(page_size_);
  area_ = static_cast<unsigned char *>(
      std::aligned_alloc(align, size_t(total_pages_) * size_t(page_size_)));
  if (area_ == nullptr)
    throw std::runtime_error("no memory for the DMA area");
  std::memset(area_, 0, size_t(total_pages_) * size_t(page_size_));
  area_bus_ =
      vkk::BusSpace::instance().map(area_, size_t(total_pages_) * size_t(page_size_), align);
  dxb_ = reinterpret_cast<Dxb_t *>(page(2 * npages_ + ghd_pages_));
  in_use_.assign(size_t(total_pages_), false);
  std::lock_guard guard(current_lock);
  if (current != nullptr)
    throw std::logic_error("one TestHost at a time");
  current = this;
}

TestHost::~TestHost()
{
  // Must come while current is still set, because dxb_uninit frees its memory through the services
  // below, which look up the live host.
  if (set_up_)
    dxb_uninit(dxb_);
  {
    std::lock_guard guard(current_lock);
    current = nullptr;
  }
  vkk::BusSpace::instance().unmap(area_bus_);
  std::free(area_);
}

int TestHost::setup(int openside)
{
  int rc = dxb_init(dxb_, npages_, page_size_, openside);
  // Set before rc is looked at, so the destructor calls dxb_uninit after a failed dxb_init too.
  set_up_ = true;
  if (rc != 0)
    return rc;
  // Claims the pages behind the rings. As alloc_page hands out the lowest free page, the address
  // matches only if dxb_init took exactly 2 * npages_ pages.
  for (int i = 0; i < ghd_pages_; i++) {
    if (dxb_alloc_page() != page(2 * npages_ + i))
      return -1;
  }
  if (dxb_alloc_page() != static_cast<void *>(dxb_))
    return -1;
  dxb_set_phys(dxb_, desc());
  return 0;
}

uint32_t TestHost::bus(const void *p) const
{
  return vkk::BusSpace::instance().bus_address(p);
}

std::vector<std::string> TestHost::log() const
{
  std::lock_guard guard(lock_);
  return log_;
}

void TestHost::clear_log()
{
  std::lock_guard guard(lock_);
  log_.clear();
}

int TestHost::pages_in_use() const
{
  std::lock_guard guard(lock_);
  int n = 0;
  for (bool used : in_use_)
    n += used;
  return n;
}

int TestHost::blocks_in_use() const
{
  std::lock_guard guard(lock_);
  return blocks_;
}

// Lets n more page allocations succeed, then the rest fail. Zero fails them at once; a negative n
// sets no limit, as only a positive one is counted down.
void TestHost::limit_pages(int n)
{
  std::lock_guard guard(lock_);
  page_limit_ = n;
}

void TestHost::fail_malloc(bool fail)
{
  std::lock_guard guard(lock_);
  fail_malloc_ = fail;
}

void *TestHost::alloc_page()
{
  std::lock_guard guard(lock_);
  if (page_limit_ == 0)
    return nullptr;
  // Lowest free page first; setup relies on this order.
  for (int i = 0; i < total_pages_; i++) {
    if (!in_use_[size_t(i)]) {
      in_use_[size_t(i)] = true;
      if (page_limit_ > 0)
        page_limit_--;
      return page(i);
    }
  }
  return nullptr;
}

void TestHost::free_page(void *p)
{
  std::lock_guard guard(lock_);
  auto at = static_cast<unsigned char *>(p);
  size_t offset = size_t(at - area_);
  // A pointer below the area makes the offset wrap, so the first test is needed. A pointer outside
  // the area or not at a page start is ignored.
  if (at >= area_ && offset % size_t(page_size_) == 0 &&
      offset / size_t(page_size_) < size_t(total_pages_))
    in_use_[offset / size_t(page_size_)] = false;
}

void *TestHost::malloc_block(size_t size)
{
  std::lock_guard guard(lock_);
  if (fail_malloc_)
    return nullptr;
  void *p = std::malloc(size);
  // Adds 1 only for a block really handed out, so a count back at 0 means that all were freed.
  blocks_ += p != nullptr;
  return p;
}

void TestHost::free_block(void *p)
{
  std::lock_guard guard(lock_);
  blocks_--;
  std::free(p);
}

void TestHost::print(const char *text)
{
  std::lock_guard guard(lock_);
  // One entry per call with the text unchanged, so a trailing newline is part of what tests
  // compare.
  log_.emplace_back(text);
}

} // namespace dxbtest

using dxbtest::live;

extern "C" {

void *dxb_malloc(size_t size)
{
  return live()->malloc_block(size);
}

void dxb_free(void *p)
{
  live()->free_block(p);
}

int dxb_phys_page_size(void)
{
  return live()->page_size();
}

void *dxb_alloc_page(void)
{
  return live()->alloc_page();
}

void dxb_free_page(void *page)
{
  live()->free_page(page);
}

uint32_t dxb_virt2bus(const void *addr)
{
  return vkk::BusSpace::instance().bus_address(addr);
}

void dxb_printf(const char *fmt, ...)
{
  // Longer messages are cut to 255 characters.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  live()->print(text);
}

} // extern "C"
