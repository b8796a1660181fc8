/*
 * The registry of live records in process: lookups inside and around records, frees of
 * interior and freed addresses, addresses never handed out twice, and the memory of freed
 * records going back to the system.  The registry is process-wide; each case frees what
 * it made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

#include "mgmt_records.h"
#include "record_registry.h"
#include "resident_memory.h"

namespace {

using tclvkkm::record_allocate;
using tclvkkm::record_extent;
using tclvkkm::record_find;
using tclvkkm::record_release;
using tclvkkm::record_span;

unsigned char *make(const mgmt_record_desc &type)
{
  return static_cast<unsigned char *>(record_allocate(type));
}

TEST(RecordRegistry, LookupsFindTheRecordAroundAnAddressAndNothingBesideIt)
{
  unsigned char *small = make(getset_nvram_config_t_desc); // 4 bytes
  unsigned char *e = make(getset_ds1_config_t_desc);       // 56 bytes
  ASSERT_NE(small, nullptr);
  ASSERT_NE(e, nullptr);
  record_span span{};
  ASSERT_TRUE(record_find(e + 30, &span));
  EXPECT_EQ(span.base, e);
  EXPECT_EQ(span.type, &getset_ds1_config_t_desc);
  EXPECT_EQ(record_extent(e), 56u);
  EXPECT_EQ(record_extent(e + 55), 1u);
  EXPECT_EQ(record_extent(e + 56), 0u); // the rounding of the last granule
  EXPECT_EQ(record_extent(small + 3), 1u);
  EXPECT_EQ(record_extent(small + 4), 0u);
  EXPECT_EQ(record_extent(nullptr), 0u);
  EXPECT_EQ(record_extent(&span), 0u);
  for (std::size_t i = 0; i < 56; ++i)
    EXPECT_EQ(e[i], 0) << i;

  EXPECT_FALSE(record_release(e + 4)); // interior
  EXPECT_FALSE(record_release(&span)); // foreign
  EXPECT_TRUE(record_release(e));
  EXPECT_FALSE(record_release(e)); // freed
  EXPECT_EQ(record_extent(e), 0u);
  EXPECT_FALSE(record_find(e + 30, &span));
  EXPECT_EQ(record_extent(small), 4u);
  EXPECT_TRUE(record_release(small));
}

TEST(RecordRegistry, AFreedAddressIsNeverHandedOutAgain)
{
  std::set<unsigned char *> seen;
  std::vector<unsigned char *> stale;
  const mgmt_record_desc *types[] = {&get_ds1_status_t_desc, &getset_serial_ext_config_t_desc,
                                     &getset_bri_and_dchan_ext_config_t_desc};
  for (int round = 0; round < 3000; ++round) {
    unsigned char *r = make(*types[round % 3]);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(seen.insert(r).second) << "handed out twice";
    ASSERT_TRUE(record_release(r));
    stale.push_back(r);
  }
  for (unsigned char *r : stale)
    EXPECT_EQ(record_extent(r), 0u);
}

TEST(RecordRegistry, TheMemoryOfFreedRecordsGoesBack)
{
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer's shadow of the records is not given back";
#endif
  constexpr int COUNT = 100000; // 64 MB of 640-byte records
  std::vector<unsigned char *> records;
  const std::size_t before = resident();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < COUNT; ++i) {
      unsigned char *r = make(getset_bri_and_dchan_ext_config_t_desc);
      ASSERT_NE(r, nullptr);
      r[i % 640] = 1;
      records.push_back(r);
    }
    // Every other record: no page is free until the second half goes.
    for (std::size_t i = 0; i < records.size(); i += 2)
      ASSERT_TRUE(record_release(records[i]));
    for (std::size_t i = 1; i < records.size(); i += 2)
      ASSERT_TRUE(record_release(records[i]));
    records.clear();
  }
  const std::size_t after = resident();
  EXPECT_LT(after, before + (std::size_t{8} << 20)) << "grew by " << after - before;
}

} // namespace
