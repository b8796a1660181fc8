/*
 * Kernel memory and soft state.
 */
#include <gtest/gtest.h>
#include <sys/kmem.h>
#include <sys/sunddi.h>

#include <cstring>

#include "vkk/faults.h"

namespace {

// Exercises kernel allocation and the soft state tables built for per-instance records. The
// allocation tests cover zero filling, forced failures and the size check on free. The soft state
// test takes one table from init to fini, with its items allocated out of order.
TEST(Kmem, ZallocZeroesAndBlocksAreUsable)
{
  auto* p = static_cast<unsigned char*>(kmem_zalloc(100, KM_SLEEP));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0xA5, 100);
  kmem_free(p, 100);
  EXPECT_EQ(kmem_alloc(0, KM_SLEEP), nullptr);
  kmem_free(nullptr, 0);
}

TEST(Kmem, ForcedFailuresHitOnlyNosleepAllocations)
{
  // The KM_SLEEP call must not use up a forced failure: the next two KM_NOSLEEP calls fail and the
  // third succeeds.
  vkk::fail_next_allocations(2);
  void* sleeping = kmem_alloc(16, KM_SLEEP);
  EXPECT_NE(sleeping, nullptr);
  EXPECT_EQ(kmem_alloc(16, KM_NOSLEEP), nullptr);
  EXPECT_EQ(kmem_zalloc(16, KM_NOSLEEP), nullptr);
  void* after = kmem_alloc(16, KM_NOSLEEP);
  EXPECT_NE(after, nullptr);
  kmem_free(after, 16);
  kmem_free(sleeping, 16);
}

TEST(KmemDeathTest, FreeWithTheWrongSizeIsCaught)
{
  void* p = kmem_alloc(64, KM_SLEEP);
  // The death test frees in a child process, so the parent still owns the block and frees it
  // below.
  EXPECT_DEATH(kmem_free(p, 32), "WARNING: kmem_free: block .* of 64 bytes freed with size 32");
  kmem_free(p, 64);
}

TEST(SoftState, ItemsAreZeroFilledAndIndependent)
{
  struct Record {
    int a;
    char name[12];
  };
  void* state = nullptr;
  // Item 5 lies past the count of 2 given here, so the table has to grow beyond it.
  ASSERT_EQ(ddi_soft_state_init(&state, sizeof(Record), 2), 0);
  EXPECT_EQ(ddi_get_soft_state(state, 5), nullptr);
  ASSERT_EQ(ddi_soft_state_zalloc(state, 5), DDI_SUCCESS);
  ASSERT_EQ(ddi_soft_state_zalloc(state, 0), DDI_SUCCESS);
  EXPECT_EQ(ddi_soft_state_zalloc(state, 5), DDI_FAILURE);
  EXPECT_EQ(ddi_soft_state_zalloc(state, -1), DDI_FAILURE);

  auto* r5 = static_cast<Record*>(ddi_get_soft_state(state, 5));
  auto* r0 = static_cast<Record*>(ddi_get_soft_state(state, 0));
  ASSERT_NE(r5, nullptr);
  ASSERT_NE(r0, nullptr);
  EXPECT_NE(r5, r0);
  EXPECT_EQ(r5->a, 0);
  r5->a = 7;
  EXPECT_EQ(static_cast<Record*>(ddi_get_soft_state(state, 5))->a, 7);
  EXPECT_EQ(ddi_get_soft_state(state, 3), nullptr);

  ddi_soft_state_free(state, 5);
  EXPECT_EQ(ddi_get_soft_state(state, 5), nullptr);
  ddi_soft_state_fini(&state);  // frees item 0
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(ddi_soft_state_init(&state, 0, 1), EINVAL);
}

}  // namespace
