/*
 * A test double of the host services the DXB library calls (dxb_malloc, dxb_free,
 * dxb_phys_page_size, dxb_alloc_page, dxb_free_page, dxb_virt2bus, dxb_printf), over one
 * DMA-like area laid out as an adapter's:
 *
 *   [ 2 x npages ring pages | descriptor page (ghd) | the DXB object, whole pages ]
 *
 * With pages smaller than the descriptor, "the descriptor page" is as many pages as ghd + 32
 * and the descriptor need.
 *
 * The area is page-aligned memory mapped on the simulated bus (vkk::BusSpace), so an adapter
 * peer reaches the rings, the descriptor and the object's index words through bus addresses
 * exactly as a bus master would.
 *
 * Use: construct one TestHost per test (one at a time per process; the host services serve
 * the live one), call setup() to run the set-up the adapter driver runs (dxb_init with the
 * opening side, the ghd page, the object's page, dxb_set_phys at ghd + 32), give the peer
 * ghd_bus() or desc_bus(), and call dxb_poll(host.dxb()) and the writers from the host's
 * thread. The destructor runs dxb_uninit when setup() succeeded and unmaps the area.
 *
 * The page size is a parameter: 4096 (the real one) or a small power of two (at least 8)
 * that makes messages straddle page ends and wrap the ring end often. A ring has npages
 * pages, 0x20000 / page size by default (at most 128).
 *
 * Observation: every dxb_printf line is captured (log()); pages_in_use() and
 * blocks_in_use() show what the library holds of the pool and of dxb_malloc; limit_pages()
 * and fail_malloc() make the next allocations fail.
 *
 * The host services may be called from any thread; the object itself is the caller's to
 * lock, as the board lock does in the driver.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dxb/dxb.h"

namespace dxbtest {

class TestHost {
 public:
  explicit TestHost(int page_size = 4096, int npages = 0);
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  /* The driver's set-up: dxb_init's result, or -1 when ghd or the object page is not next. */
  int setup(int openside = 1);

  int page_size() const { return page_size_; }
  int npages() const { return npages_; }
  Dxb_t *dxb() const { return dxb_; }
  unsigned char *ghd() const { return page(2 * npages_); }
  Dxbphys_t *desc() const { return reinterpret_cast<Dxbphys_t *>(ghd() + 32); }
  unsigned char *page(int i) const { return area_ + size_t(i) * size_t(page_size_); }
  uint32_t bus(const void *p) const;
  uint32_t ghd_bus() const { return bus(ghd()); }
  uint32_t desc_bus() const { return bus(desc()); }

  std::vector<std::string> log() const;
  void clear_log();
  int pages_in_use() const;
  int blocks_in_use() const;
  /* dxb_alloc_page hands out n more pages, then NULL; -1 lifts the limit. */
  void limit_pages(int n);
  void fail_malloc(bool fail);

  /* Host service back ends. */
  void *alloc_page();
  void free_page(void *p);
  void *malloc_block(size_t size);
  void free_block(void *p);
  void print(const char *text);

 private:
  int page_size_;
  int npages_;
  int ghd_pages_;
  int total_pages_;
  unsigned char *area_;
  uint32_t area_bus_;
  Dxb_t *dxb_;
  bool set_up_ = false;

  mutable std::mutex lock_;
  std::vector<bool> in_use_;
  int page_limit_ = -1;
  bool fail_malloc_ = false;
  int blocks_ = 0;
  std::vector<std::string> log_;
};

} // namespace dxbtest
