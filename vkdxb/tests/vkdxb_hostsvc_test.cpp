/*
 * The host services vkdxb exports to both copies of the DXB library: memory, the page
 * pool of a board's DMA area and bus address translation.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "vkdxb_harness.h"
#include "vkk/bus.h"
#include "vkk/clock.h"
#include "vkk/console.h"
#include "vkk/faults.h"

namespace vkdxbtest {
namespace {

class VkdxbHostServices : public Vkdxb {
 protected:
  void SetUp() override
  {
    Vkdxb::SetUp();
    alloc_page_ = sym<void *()>("dxb_alloc_page");
    free_page_ = sym<void(void *)>("dxb_free_page");
    virt2bus_ = sym<uint32_t(const void *)>("dxb_virt2bus");
    malloc_ = sym<void *(size_t)>("dxb_malloc");
    free_ = sym<void(void *)>("dxb_free");
  }

  /* Boots one modem board at a raised clock factor. */
  void boot_one()
  {
    vkk::clock_set_timescale(10);
    ASSERT_EQ(attach(0, 0x23, 0x61), 0);
    start_daemon();
    ASSERT_EQ(boot_pass(), 0);
  }

  void *(*alloc_page_)();
  void (*free_page_)(void *);
  uint32_t (*virt2bus_)(const void *);
  void *(*malloc_)(size_t);
  void (*free_)(void *);
};

TEST_F(VkdxbHostServices, PagesAreHandedOutOnlyDuringADxbSetUp)
{
  boot_one();
  vkk::console_clear();
  EXPECT_EQ(alloc_page_(), nullptr);
  Pgent_t *pages = xlate(0).pages;
  free_page_(reinterpret_cast<void *>(pages[0].vaddr));
  EXPECT_EQ(pages[0].flags, unsigned(PGENT_VALID | PGENT_INUSE));
  EXPECT_TRUE(vkk::console_lines().empty());
}

TEST_F(VkdxbHostServices, ThePoolCoversTheAreaAndKnowsWhatTheSetUpTook)
{
  boot_one();
  const Dxbbrd_t *b = attached(0);
  const Pgent_t *pages = xlate(0).pages;
  uint32_t npages = b->dma_len / 4096;
  // Both rings (2 x 32 pages), the host descriptor page and the first page of the object.
  const uint32_t taken = 2 * 32 + 2;
  for (uint32_t i = 0; i < npages; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].vaddr, reinterpret_cast<uintptr_t>(b->dma_vaddr) + i * 4096);
    EXPECT_EQ(pages[i].bus, vkk::BusSpace::instance().bus_address(b->dma_vaddr + i * 4096));
    EXPECT_EQ(pages[i].flags,
              i < taken ? unsigned(PGENT_VALID | PGENT_INUSE) : unsigned(PGENT_VALID));
  }
  EXPECT_EQ(pages[npages].flags, 0u);
}

TEST_F(VkdxbHostServices, TranslationFindsThePageOrWarns)
{
  boot_one();
  const Dxbbrd_t *b = attached(0);
  const uint8_t *inside = b->dma_vaddr + 2 * 4096 + 0x123;
  EXPECT_EQ(virt2bus_(inside), xlate(0).pages[2].bus + 0x123);

  vkk::console_clear();
  int outside = 0;
  EXPECT_EQ(virt2bus_(&outside), 0u);
  char line[96];
  snprintf(line, sizeof line, "WARNING: VELKras returning NULL translation for vaddr = %x\n",
           unsigned(reinterpret_cast<uintptr_t>(&outside)));
  EXPECT_EQ(console_index(line), 0);

  // Detach takes the pool away: the old address translates no more.
  ASSERT_EQ(detach(0), 0);
  EXPECT_EQ(virt2bus_(inside), 0u);
}

TEST_F(VkdxbHostServices, MemoryServicesWarnOnEveryCallAndSurviveAShortage)
{
  void *p = malloc_(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, 100);
  free_(p);
  std::vector<std::string> lines = vkk::console_lines();
  ASSERT_EQ(lines.size(), 3u); // the banner, then one warning per call
  EXPECT_EQ(lines[1].rfind("WARNING: assertion failed: 0 && \"dxb_malloc() called\", file: ", 0),
            0u);
  EXPECT_EQ(lines[2].rfind("WARNING: assertion failed: 0 && \"dxb_free() called\", file: ", 0), 0u);

  vkk::console_clear();
  vkk::fail_next_allocations(1);
  EXPECT_EQ(malloc_(100), nullptr);
  EXPECT_EQ(console_index("WARNING: vkdxb: kmem_alloc failed: dxb_malloc"), 1);
}

} // namespace
} // namespace vkdxbtest
