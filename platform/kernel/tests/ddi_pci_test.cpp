/*
 * PCI devices under a driver: configuration access, register windows and hooks, DMA
 * over the bus address space, interrupts on their own thread.
 */
#include <gtest/gtest.h>
#include <sys/ddi.h>
#include <sys/ddi_pci.h>
#include <sys/ksynch.h>
#include <sys/sunddi.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "vkk/bus.h"
#include "vkk/devtree.h"
#include "vkk/faults.h"
#include "vkk/modload.h"
#include "vkk/pci.h"

namespace {

using vkk::BusSpace;
using vkk::PciDevice;

constexpr uint32_t kDoorbell = 0x10;  // hooked register of BAR 2

/* A board with a RAM window (BAR 0), a register window (BAR 2) and an interrupt line. */
class TestBoard : public PciDevice {
 public:
  // Sets three 16-bit configuration values that the tests read back, then adds the two windows.
  // Without `interrupting` the board has no interrupt line, and requests for its interrupt have to
  // fail.
  explicit TestBoard(bool interrupting)
  {
    config_write16(0x00, 0x7E3C);
    config_write16(0x02, 0x0040);
    config_write16(0x2E, 0x1234);
    EXPECT_TRUE(add_window(0, 8192));
    EXPECT_TRUE(add_window(2, 65536));
    // Accesses to the doorbell go to these two callbacks, which log the width in bytes. The read
    // callback returns 0xC0DE whatever the width, and a narrower access gets the low part: an
    // 8-bit read yields 0xDE.
    set_register_hook(2, kDoorbell,
                      {[this](unsigned width) {
                         reads.push_back(width);
                         return 0xC0DEu;
                       },
                       [this](unsigned width, uint32_t value) {
                         writes.push_back({width, value});
                       }});
    if (interrupting)
      enable_interrupt();
  }
  std::vector<unsigned> reads;
  std::vector<std::pair<unsigned, uint32_t>> writes;
};

// Attaches three instances of the test driver: 0 on a board with an interrupt line, 1 on a board
// without one, and 2 with no PCI device at all. The tests use 1 and 2 for the calls that have to
// fail.
class Pci : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::string error;
    module_ = vkk::Module::load(DDI_TESTDRV_PATH, vkk::Module::Linkage::Private, &error);
    ASSERT_NE(module_, nullptr) << error;
    ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 0, &board_), 0);
    ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 1, &quiet_), 0);
    ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 2, nullptr), 0);
    dip_ = vkk::find_instance("ddi_testdrv", 0);
    mutex_init(&lock_, "pci test", MUTEX_DRIVER, nullptr);
    cv_init(&cv_, "pci test", CV_DRIVER, nullptr);
  }
  void TearDown() override
  {
    // The instances must be gone before module_ is destroyed, because a module with an attached
    // instance refuses to unload.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(vkk::detach_instance("ddi_testdrv", i), 0);
    cv_destroy(&cv_);
    mutex_destroy(&lock_);
  }

  TestBoard board_{true};
  TestBoard quiet_{false};
  std::unique_ptr<vkk::Module> module_;
  dev_info_t* dip_ = nullptr;
  kmutex_t lock_;
  kcondvar_t cv_;
  // Without byte swapping, the values read through a handle can be compared directly with the
  // numbers the board stored.
  ddi_device_acc_attr_t acc_{DDI_DEVICE_ATTR_V0, DDI_NEVERSWAP_ACC, DDI_STRICTORDER_ACC};
};

TEST_F(Pci, ConfigurationSpaceThroughBothForms)
{
  caddr_t cfg = nullptr;
  ddi_acc_handle_t h = nullptr;
  // Register set 0 is the configuration space. Set n + 1 is BAR n, as the window tests use it.
  ASSERT_EQ(ddi_regs_map_setup(dip_, 0, &cfg, 0, 64, &acc_, &h), DDI_SUCCESS);
  EXPECT_EQ(ddi_get16(h, reinterpret_cast<uint16_t*>(cfg + 0)), 0x7E3C);
  EXPECT_EQ(ddi_get16(h, reinterpret_cast<uint16_t*>(cfg + 2)), 0x0040);
  EXPECT_EQ(ddi_get16(h, reinterpret_cast<uint16_t*>(cfg + 0x2E)), 0x1234);
  ddi_regs_map_free(&h);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(pci_config_setup(dip_, &h), DDI_SUCCESS);
  // The BAR registers are four bytes apart from 0x10, so BAR 2 is read at 0x18. BARs without a
  // window are compared too.
  for (unsigned bar = 0; bar < PciDevice::kBars; ++bar)
    EXPECT_EQ(pci_config_get32(h, off_t(0x10 + 4 * bar)), board_.window_bus_address(bar)) << bar;
  EXPECT_NE(board_.window_bus_address(0), 0u);
  // Configuration space is little-endian: the 16-bit 0x7E3C at offset 0 has its high byte at
  // offset 1.
  EXPECT_EQ(pci_config_get8(h, 1), 0x7E);
  pci_config_put8(h, 0x3C, 0x0B);
  EXPECT_EQ(board_.config_read8(0x3C), 0x0B);
  // Four bytes from 254 would reach 257, past the 256 bytes of the space, and such a read gives
  // all ones.
  EXPECT_EQ(pci_config_get32(h, 254), 0xFFFFFFFFu);  // beyond the space
  pci_config_teardown(&h);

  dev_info_t* pseudo = vkk::find_instance("ddi_testdrv", 2);
  // Instance 2 has no PCI device behind it, so neither way to the configuration space opens.
  EXPECT_EQ(pci_config_setup(pseudo, &h), DDI_FAILURE);
  EXPECT_EQ(ddi_regs_map_setup(pseudo, 0, &cfg, 0, 64, &acc_, &h), DDI_FAILURE);
}

TEST_F(Pci, WindowsAreSharedMemoryAndHookedRegisters)
{
  caddr_t ram = nullptr, regs = nullptr;
  ddi_acc_handle_t ram_h = nullptr, regs_h = nullptr;
  // Sets 1 and 3 are BAR 0 and BAR 2. A length of 0 maps the window without naming its size.
  ASSERT_EQ(ddi_regs_map_setup(dip_, 1, &ram, 0, 0, &acc_, &ram_h), DDI_SUCCESS);
  ASSERT_EQ(ddi_regs_map_setup(dip_, 3, &regs, 0, 0, &acc_, &regs_h), DDI_SUCCESS);
  // The driver's mapping of a plain window is the board's own memory, not a copy. A window with a
  // watched register differs, as a later test shows.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(ram), board_.window(0));

  ddi_put32(ram_h, reinterpret_cast<uint32_t*>(ram + 0x1004), 0x12345678);
  uint32_t seen = 0;
  // The same word is reached by its bus address, which is the window's base plus the offset. The
  // next store checks the opposite direction.
  ASSERT_TRUE(BusSpace::instance().load32_acquire(board_.window_bus_address(0) + 0x1004, &seen));
  EXPECT_EQ(seen, 0x12345678u);
  ASSERT_TRUE(BusSpace::instance().store32_release(board_.window_bus_address(0) + 0x100C, 77));
  EXPECT_EQ(ddi_get32(ram_h, reinterpret_cast<uint32_t*>(ram + 0x100C)), 77u);

  ddi_put32(regs_h, reinterpret_cast<uint32_t*>(regs + kDoorbell), 0xFF9FFFFF);
  ddi_put16(regs_h, reinterpret_cast<uint16_t*>(regs + kDoorbell), 0x5);
  EXPECT_EQ(ddi_get8(regs_h, reinterpret_cast<uint8_t*>(regs + kDoorbell)), 0xDE);
  ddi_put32(regs_h, reinterpret_cast<uint32_t*>(regs + 0x14), 9);  // not hooked: memory
  // The log holds the doorbell's two writes in order with their widths, 4 and 2 bytes. The write
  // to 0x14 must not appear in it.
  EXPECT_EQ(board_.writes, (std::vector<std::pair<unsigned, uint32_t>>{{4, 0xFF9FFFFF}, {2, 5}}));
  EXPECT_EQ(board_.reads, std::vector<unsigned>{1});
  EXPECT_EQ(ddi_get32(regs_h, reinterpret_cast<uint32_t*>(board_.window(2) + 0x14)), 9u);
  ddi_regs_map_free(&ram_h);
  ddi_regs_map_free(&regs_h);

  // A mapping at an offset: its hooks keep their register offsets.
  ASSERT_EQ(ddi_regs_map_setup(dip_, 3, &regs, 0x10, 0x10, &acc_, &regs_h), DDI_SUCCESS);
  // The mapping starts at 0x10, so its first word is the doorbell. A hook looked up by the offset
  // within the mapping would search at 0 and miss it.
  ddi_put32(regs_h, reinterpret_cast<uint32_t*>(regs), 1);
  EXPECT_EQ(board_.writes.back(), (std::pair<unsigned, uint32_t>{4, 1}));
  ddi_regs_map_free(&regs_h);

  struct Bad {
    uint_t rnumber;
    offset_t offset, len;
  };
  // In order: BAR 1, which has no window; a number past the six BARs; an offset at the very end of
  // the 8192-byte window; a range ending at 4096 + 8192 = 12288, past that end; and one byte more
  // than the configuration space.
  constexpr Bad kBad[] = {{2, 0, 0}, {7, 0, 0}, {1, 8192, 0}, {1, 4096, 8192}, {0, 0, 257}};
  for (const Bad& b : kBad)
    EXPECT_EQ(ddi_regs_map_setup(dip_, b.rnumber, &regs, b.offset, b.len, &acc_, &regs_h),
              DDI_FAILURE)
        << b.rnumber << " " << b.offset << " " << b.len;
}

/* A board whose register at 0x20 of BAR 0 sees the driver's plain accesses. */
class WatchingBoard : public PciDevice {
 public:
  WatchingBoard()
  {
    EXPECT_TRUE(add_window(0, 16384));
    // The callback learns only whether the access was a store, not its value, and counts the two
    // kinds apart.
    EXPECT_TRUE(watch_register(0, 0x20, [this](bool store) { (store ? stores : loads)++; }));
  }
  std::atomic<int> loads{0}, stores{0};
};

TEST_F(Pci, WatchedRegistersSeeThePlainAccessesOfTheDriversMapping)
{
  WatchingBoard watching;
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 3, &watching), 0);
  caddr_t regs = nullptr;
  ddi_acc_handle_t h = nullptr;
  ASSERT_EQ(ddi_regs_map_setup(vkk::find_instance("ddi_testdrv", 3), 1, &regs, 0, 0, &acc_, &h),
            DDI_SUCCESS);
  // Gives a 32-bit access straight through a pointer, without any ddi_get or ddi_put call, the way
  // a driver would dereference its mapping.
  auto word = [](void* p) { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(p)); };
  uint8_t* device = watching.window(0);
  EXPECT_NE(reinterpret_cast<uint8_t*>(regs), device);  // the driver's own view

  // Both views show the same memory, yet this store through the device's view is not counted:
  // `stores` is still 1 after the driver's own store below.
  word(device + 0x20).store(0xAB);
  EXPECT_EQ(word(regs + 0x20).load(std::memory_order_relaxed), 0xABu);  // a plain load, seen
  EXPECT_EQ(watching.loads, 1);
  word(regs + 0x20).store(0xCD, std::memory_order_relaxed);  // a plain store, seen
  EXPECT_EQ(watching.stores, 1);
  EXPECT_EQ(word(device + 0x20).load(), 0xCDu);
  // Through the DDI too (an acquire load, which the thread sanitizer makes twice).
  EXPECT_EQ(ddi_get32(h, reinterpret_cast<uint32_t*>(regs + 0x20)), 0xCDu);
  // The number of loads made by ddi_get32 may vary, so the later check compares with this snapshot
  // instead of a fixed number.
  int loads = watching.loads;
  EXPECT_GE(loads, 2);

  // Other registers of the page and of other pages, and the device's own view, are memory.
  word(regs + 0x24).store(5, std::memory_order_relaxed);
  // 0x1020 has the same offset within its page as the watched 0x20, so a watch that looked at the
  // page offset alone would count it.
  word(regs + 0x1020).store(6, std::memory_order_relaxed);
  EXPECT_EQ(word(device + 0x24).load() + word(regs + 0x1020).load() + word(device + 0x20).load(),
            5u + 6u + 0xCDu);
  EXPECT_EQ(watching.loads, loads);
  EXPECT_EQ(watching.stores, 1);
  ddi_regs_map_free(&h);
  // TearDown detaches instances 0 to 2 only, and `watching` dies at the end of this test, so
  // instance 3 has to be detached here.
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 3), 0);
}

class Dma : public Pci {
 protected:
  /* A DMA handle with `len` bytes of memory allocated for it. */
  struct Area {
    ddi_dma_handle_t dh = nullptr;
    ddi_acc_handle_t ah = nullptr;
    caddr_t kaddr = nullptr;
    // The length actually allocated, which can be less than the length asked for.
    size_t real = 0;
  };
  // Takes the attributes by value, so a test can pass a changed copy and leave attr_ alone. The
  // caller hands the area back to release() after unbinding it.
  Area allocate(ddi_dma_attr_t attr, size_t len)
  {
    Area a;
    EXPECT_EQ(ddi_dma_alloc_handle(dip_, &attr, DDI_DMA_SLEEP, nullptr, &a.dh), DDI_SUCCESS);
    EXPECT_EQ(ddi_dma_mem_alloc(a.dh, len, &acc_, DDI_DMA_STREAMING, DDI_DMA_SLEEP, nullptr,
                                &a.kaddr, &a.real, &a.ah),
              DDI_SUCCESS);
    return a;
  }
  void release(Area& a)
  {
    // The memory goes before the handle it was allocated for.
    ddi_dma_mem_free(&a.ah);
    ddi_dma_free_handle(&a.dh);
    EXPECT_EQ(a.dh, nullptr);
  }

  // The limits that matter to the tests: 32-bit bus addresses, page alignment, a segment mask of
  // 0x7FFFF, meaning no cookie may cross a 512 KB boundary, and at most 100 cookies.
  ddi_dma_attr_t attr_{
      DMA_ATTR_V0, 0, 0xFFFFFFFFull, 0xFFFFFFFFull, PAGESIZE, 0x1FF, 1, 0xFFFFFFFFull, 0x7FFFF, 100,
      1,           0,
  };
};

// A bound area gets bus addresses the bus translates back to it, in cookies that never
// cross the segment boundary.
TEST_F(Dma, BindingGivesBusAddressesOfTheMemory)
{
  // Mappings may exist before the binding, so the end of the test compares with this count and not
  // with zero.
  const size_t baseline = BusSpace::instance().mappings();
  const size_t len = 1024 * 1024 + 8192;
  Area area = allocate(attr_, len);
  ddi_dma_handle_t dh = area.dh;
  caddr_t kaddr = area.kaddr;
  EXPECT_EQ(area.real, len);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kaddr) % PAGESIZE, 0u);

  ddi_dma_cookie_t cookie;
  uint_t count = 0;
  ASSERT_EQ(ddi_dma_addr_bind_handle(dh, nullptr, kaddr, len, DDI_DMA_RDWR | DDI_DMA_STREAMING,
                                     DDI_DMA_SLEEP, nullptr, &cookie, &count),
            DDI_DMA_MAPPED);
  // The length is 1048576 + 8192 bytes and a cookie covers at most 524288, so two cookies can't
  // hold it.
  EXPECT_GE(count, 3u);
  size_t offset = 0;
  for (uint_t i = 0; i < count; ++i) {
    // The bind call already delivered the first cookie; asking for the next one at i = 0 would
    // skip it.
    if (i > 0)
      ddi_dma_nextcookie(dh, &cookie);
    // Compares the segment of the first byte with that of the last. The - 1 matters: a cookie that
    // ends exactly on a boundary is allowed.
    EXPECT_EQ(cookie.dmac_address / 0x80000, (cookie.dmac_address + cookie.dmac_size - 1) / 0x80000)
        << "cookie " << i << " crosses the segment boundary";
    // Checking against the running offset shows that the cookies follow each other through the
    // area without gap or overlap. Their sum must then equal len.
    EXPECT_EQ(BusSpace::instance().translate(cookie.dmac_address, cookie.dmac_size),
              kaddr + offset);
    offset += cookie.dmac_size;
  }
  EXPECT_EQ(offset, len);

  // The board writes through the bus; the driver reads it after a sync.
  ddi_dma_cookie_t first;
  uint32_t word = 0xA5A55A5A;
  uint32_t bus = BusSpace::instance().bus_address(kaddr);
  ASSERT_TRUE(BusSpace::instance().write(bus + 4096, &word, sizeof word));
  EXPECT_EQ(ddi_dma_sync(dh, 0, 0, DDI_DMA_SYNC_FORKERNEL), DDI_SUCCESS);
  EXPECT_EQ(ddi_get32(area.ah, reinterpret_cast<uint32_t*>(kaddr + 4096)), word);

  // Binding a bound handle is refused and leaves the first binding in place, as the successful
  // unbind shows. After that, a second unbind and a sync both fail for lack of a binding.
  EXPECT_EQ(ddi_dma_addr_bind_handle(dh, nullptr, kaddr, len, DDI_DMA_RDWR, DDI_DMA_SLEEP, nullptr,
                                     &first, &count),
            DDI_DMA_INUSE);
  EXPECT_EQ(ddi_dma_unbind_handle(dh), DDI_SUCCESS);
  EXPECT_EQ(ddi_dma_unbind_handle(dh), DDI_FAILURE);
  EXPECT_EQ(ddi_dma_sync(dh, 0, 0, DDI_DMA_SYNC_FORDEV), DDI_FAILURE);
  EXPECT_EQ(BusSpace::instance().mappings(), baseline);
  release(area);
}

TEST_F(Dma, AttributesTheBindingCannotMeetAreRefused)
{
  struct Case {
    const char* what;
    int sgllen;
    uint64_t addr_hi;
    int result;
  };
  constexpr Case kCases[] = {
      {"more cookies than the list holds", 1, 0xFFFFFFFFull, DDI_DMA_TOOBIG},
      {"bus below the window of the device", 100, 0x0FFFFFFFull, DDI_DMA_NOMAPPING},
  };
  // 1 MB with 512 KB segments needs at least two cookies, so a list of one is too short. In the
  // second case the device reaches only the lowest 256 MB of the bus, and the area's bus address
  // lies above that.
  const size_t len = 1024 * 1024;
  for (const Case& c : kCases) {
    ddi_dma_attr_t attr = attr_;
    attr.dma_attr_sgllen = c.sgllen;
    attr.dma_attr_addr_hi = c.addr_hi;
    Area area = allocate(attr, len);
    ddi_dma_cookie_t cookie;
    uint_t count = 0;
    EXPECT_EQ(ddi_dma_addr_bind_handle(area.dh, nullptr, area.kaddr, len, DDI_DMA_RDWR,
                                       DDI_DMA_SLEEP, nullptr, &cookie, &count),
              c.result)
        << c.what;
    // The bind failed, so there is nothing to unbind before the release.
    release(area);
  }
  ddi_dma_attr_t bad = attr_;
  // An empty cookie list is refused when the handle is allocated, before any bind.
  bad.dma_attr_sgllen = 0;
  ddi_dma_handle_t dh = nullptr;
  EXPECT_EQ(ddi_dma_alloc_handle(dip_, &bad, DDI_DMA_SLEEP, nullptr, &dh), DDI_DMA_BADATTR);
}

TEST_F(Dma, ShortenedAllocationReportsTheRealLength)
{
  vkk::shorten_next_dma_mem_alloc(4096);
  Area shortened = allocate(attr_, 65536);
  EXPECT_EQ(shortened.real, 65536u - 4096u);
  release(shortened);
  Area full = allocate(attr_, 65536);
  EXPECT_EQ(full.real, 65536u);  // only the next one
  release(full);
}

/* Interrupt handler state, under the fixture's lock. */
struct IntrState {
  kmutex_t* lock;
  kcondvar_t* cv;
  int calls = 0;
  // The thread of the latest call, compared with the test's own thread.
  std::thread::id thread;
  bool hold = false;      // the handler waits while set
  bool returned = false;  // the held call has returned
};

// Counts the call and wakes the test, then stays inside while `hold` is set. cv_wait gives up the
// lock meanwhile, so other threads can look at the state and clear `hold`.
uint_t count_interrupt(caddr_t arg)
{
  auto* s = reinterpret_cast<IntrState*>(arg);
  mutex_enter(s->lock);
  ++s->calls;
  s->thread = std::this_thread::get_id();
  cv_broadcast(s->cv);
  while (s->hold)
    cv_wait(s->cv, s->lock);
  s->returned = true;
  mutex_exit(s->lock);
  return DDI_INTR_CLAIMED;
}

TEST_F(Pci, InterruptsRunTheHandlerOnTheirOwnThreadUntilRemoved)
{
  dev_info_t* quiet = vkk::find_instance("ddi_testdrv", 1);
  IntrState s{&lock_, &cv_, 0, {}, false, false};
  ddi_iblock_cookie_t cookie = nullptr;
  // This board has no interrupt line, so both the cookie and the handler are refused.
  EXPECT_EQ(ddi_get_iblock_cookie(quiet, 0, &cookie), DDI_FAILURE);
  auto* arg = reinterpret_cast<caddr_t>(&s);
  EXPECT_EQ(ddi_add_intr(quiet, 0, nullptr, nullptr, count_interrupt, arg), DDI_FAILURE);
  ASSERT_EQ(ddi_get_iblock_cookie(dip_, 0, &cookie), DDI_SUCCESS);
  EXPECT_NE(cookie, nullptr);
  ASSERT_EQ(ddi_add_intr(dip_, 0, &cookie, nullptr, count_interrupt, arg), DDI_SUCCESS);
  // The interrupt already has a handler, and a second one is not accepted.
  EXPECT_EQ(ddi_add_intr(dip_, 0, &cookie, nullptr, count_interrupt, arg), DDI_FAILURE);

  // Raises the line and waits until the handler has been called `n` times in all; the
  // lock is held on return.
  auto raise_until = [&](int n) {
    board_.raise_interrupt();
    mutex_enter(&lock_);
    // The handler may have run before the lock was taken; testing the count first keeps that
    // wakeup from being missed.
    while (s.calls < n)
      cv_wait(&cv_, &lock_);
  };

  raise_until(1);
  EXPECT_NE(s.thread, std::this_thread::get_id());
  // This can't catch the first call: that one tests `hold` before it gives up the lock, and the
  // test holds the lock now.
  s.hold = true;  // the next call stays in the handler until released
  mutex_exit(&lock_);

  raise_until(2);
  // The first call left `returned` true. Without the reset, the check after the removal would pass
  // even if the second call were still running.
  s.returned = false;
  mutex_exit(&lock_);
  // The removal below blocks this thread until the handler returns, so another thread has to let
  // the handler go.
  std::thread releaser([&] {
    mutex_enter(&lock_);
    s.hold = false;
    cv_broadcast(&cv_);
    mutex_exit(&lock_);
  });
  ddi_remove_intr(dip_, 0, cookie);  // returns only after the running call
  mutex_enter(&lock_);
  EXPECT_TRUE(s.returned);
  mutex_exit(&lock_);
  releaser.join();

  // Added again after removal, it serves the line again.
  ASSERT_EQ(ddi_add_intr(dip_, 0, &cookie, nullptr, count_interrupt, arg), DDI_SUCCESS);
  // The count runs on across the removal, so 3 means one call of the newly added handler.
  raise_until(3);
  mutex_exit(&lock_);
  ddi_remove_intr(dip_, 0, cookie);
}

}  // namespace
