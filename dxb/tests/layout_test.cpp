/*
 * Set-up of a DXB object: the descriptor, the page tables and the page markers as the
 * adapter reads them through the bus, the ring geometry checks, and the release of every
 * page and block taken.
 */
#include <gtest/gtest.h>

#include "ring_peer.h"

namespace dxbtest {
namespace {

// The parameter is the page size in bytes, given to TestHost together with a fixed count of 8
// pages per ring.
class LayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(LayoutTest, DescriptorAndPageMarkersAsTheAdapterReadsThem)
{
  const int page_size = GetParam();
  TestHost host(page_size, 8);
  ASSERT_EQ(host.setup(), 0);
  RingPeer peer(host);
  const Dxbphys_t &d = peer.desc();
  const Dxbphysq_t *rings[2] = {&d.h2a, &d.a2h};
  // Counting trailing zero bits yields the base-2 logarithm only because the sizes are powers of
  // two: 4096 gives 12, 256 gives 8, 64 gives 6.
  uint32_t shift = uint32_t(__builtin_ctz(uint32_t(page_size)));
  for (int r = 0; r < 2; r++) {
    const Dxbphysq_t &q = *rings[r];
    uint32_t size = 8u * uint32_t(page_size);
    EXPECT_EQ(q.npages, 8u);
    EXPECT_EQ(q.pagesize, uint32_t(page_size));
    EXPECT_EQ(q.pagemask, uint32_t(page_size) - 1);
    EXPECT_EQ(q.pageshift, shift);
    EXPECT_EQ(q.size, size);
    EXPECT_EQ(q.sizemask, size - 1);
    // With 64-byte pages the ring has 512 bytes, so sizemask is 511 and alignmask 508: it wraps an
    // offset into the ring and drops it to a word boundary at once.
    EXPECT_EQ(q.alignmask, (size - 1) & ~3u);
    EXPECT_EQ(q.reserved, 0u);
    for (uint32_t i = 0; i < DXB_MAXPAGES; i++) {
      if (i >= 8) {
        EXPECT_EQ(q.page[i].bus, 0u) << "ring " << r << " entry " << i;
        EXPECT_EQ(q.page[i].spare, 0u);
        continue;
      }
      EXPECT_EQ(q.page[i].spare, 0u);
      /* Ring pages are the first pages of the area, h2a's before a2h's. */
      EXPECT_EQ(q.page[i].bus, host.bus(host.page(int(8 * r + i))));
      // A page starts with the marker word, followed by its index within its own ring. The index
      // restarts at 0 for a2h, although its pages follow h2a's in the area.
      EXPECT_EQ(peer.load(q.page[i].bus), DXB_PAGE_MARKER);
      EXPECT_EQ(peer.load(q.page[i].bus + 4), i);
    }
  }
  Dxb_t *dxb = host.dxb();
  EXPECT_EQ(d.h2a_in, host.bus(&dxb->q[0].in));
  EXPECT_EQ(d.h2a_out, host.bus(&dxb->q[0].out));
  EXPECT_EQ(d.a2h_in, host.bus(&dxb->q[1].in));
  EXPECT_EQ(d.a2h_out, host.bus(&dxb->q[1].out));
  EXPECT_EQ(d.h2a_out - d.h2a_in, 32u);
  EXPECT_EQ(dxb->txq, &dxb->q[0]);
  EXPECT_EQ(dxb->rxq, &dxb->q[1]);
  EXPECT_EQ(dxb->txq->wpos, -1);
  EXPECT_EQ(peer.load(d.h2a_in), 0u);
  EXPECT_EQ(peer.load(d.a2h_in), 0u);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, LayoutTest, ::testing::Values(4096, 256, 64),
                         [](const auto &tc) { return "page_" + std::to_string(tc.param); });

// The a2h pages come after the 32 of h2a, so a2h entry 31 is area page 32 + 31 = 63. Entry 32 is
// the first one past the ring and has to stay 0.
TEST(Layout, RealRingsFillTheirDescriptorAndLeaveTheObjectLast)
{
  TestHost host;
  ASSERT_EQ(host.setup(), 0);
  EXPECT_EQ(host.npages(), 32);
  EXPECT_EQ(host.dxb()->q[0].buf.size, uint32_t(DXB_RING_BYTES));
  EXPECT_EQ(host.pages_in_use(), 2 * 32 + 1 + 1); /* rings, ghd, the object's page */
  RingPeer peer(host);
  EXPECT_EQ(peer.desc().a2h.page[31].bus, host.bus(host.page(63)));
  EXPECT_EQ(peer.desc().a2h.page[32].bus, 0u);
}

// setup(0) builds the side that does not open channels: transmit and receive rings trade places,
// wpos -1 moves to q[1] with the transmit role, and dxb_open is refused.
TEST(Layout, TheOpenedSideDrivesTheOtherRings)
{
  TestHost host(256, 4);
  ASSERT_EQ(host.setup(0), 0);
  EXPECT_EQ(host.dxb()->txq, &host.dxb()->q[1]);
  EXPECT_EQ(host.dxb()->rxq, &host.dxb()->q[0]);
  EXPECT_EQ(host.dxb()->q[1].wpos, -1);
  EXPECT_EQ(dxb_open(host.dxb(), "MGMT", 0, nullptr, 0), DXB_ERR_NOTOPENER);
}

TEST(Layout, UninitGivesBackEveryRingPage)
{
  TestHost host(512, 16);
  ASSERT_EQ(host.setup(), 0);
  // The two pages left after subtracting the 32 ring pages belong to the host, so dxb_uninit must
  // leave them in place.
  int owner_pages = host.pages_in_use() - 2 * 16; /* ghd and the object's page */
  dxb_uninit(host.dxb());
  EXPECT_EQ(host.pages_in_use(), owner_pages);
  EXPECT_EQ(host.dxb()->q[0].buf.npages, 0u);
  EXPECT_EQ(host.dxb()->q[1].buf.npages, 0u);
}

/* The second page set running dry: -12, with what was taken released by dxb_uninit. */
TEST(Layout, SecondPageSetShortGivesNoMemory)
{
  TestHost host(256, 8);
  // Eight pages serve the first ring and three the second, so the allocation of its fourth page
  // fails. dxb_init does not unwind by itself: the 11 pages stay taken until the caller runs
  // dxb_uninit.
  host.limit_pages(8 + 3);
  EXPECT_EQ(dxb_init(host.dxb(), 8, 256, 1), DXB_ERR_NOMEM);
  EXPECT_EQ(host.pages_in_use(), 11);
  dxb_uninit(host.dxb());
  EXPECT_EQ(host.pages_in_use(), 0);
}

// A one-page ring takes one block per ring and no pool page. Its page must still start on a
// 4096-byte boundary, which plain malloc does not promise.
TEST(Layout, OnePageRingComesFromMallocAndGoesBack)
{
  TestHost host(4096, 1);
  ASSERT_EQ(dxb_init(host.dxb(), 1, 4096, 1), 0);
  EXPECT_EQ(host.blocks_in_use(), 2);
  EXPECT_EQ(host.pages_in_use(), 0);
  Dxbbuf_t &buf = host.dxb()->q[0].buf;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.page[0].virt) % 4096, 0u);
  EXPECT_NE(buf.page[1].virt, nullptr);
  dxb_uninit(host.dxb());
  EXPECT_EQ(host.blocks_in_use(), 0);

  // The same object is initialised again after dxb_uninit, and dxb_uninit must also cope with an
  // init that got no memory.
  host.fail_malloc(true);
  EXPECT_EQ(dxb_init(host.dxb(), 1, 4096, 1), DXB_ERR_NOMEM);
  dxb_uninit(host.dxb());
  EXPECT_EQ(host.blocks_in_use(), 0);
}

struct Geometry {
  const char *id;
  int host_page, npages, pagesize;
  int expected;
};

// The accepted rows sit near the limits: 128 pages pass and 256 do not, 1024-byte ring pages fit a
// 4096-byte host page and 8192-byte ones do not. A 4-byte page cannot hold the two marker words,
// which take 8 bytes.
constexpr Geometry geometries[] = {
    {"real rings", 4096, 32, 4096, 0},
    {"small pages", 64, 128, 64, 0},
    {"ring pages below the host", 4096, 4, 1024, 0},
    {"no pages", 4096, 0, 4096, DXB_ERR_LENGTH},
    {"page count not a power", 4096, 3, 4096, DXB_ERR_LENGTH},
    {"more pages than a table", 256, 256, 256, DXB_ERR_LENGTH},
    {"page size not a power", 4096, 32, 1000, DXB_ERR_LENGTH},
    {"page smaller than marker", 4096, 32, 4, DXB_ERR_LENGTH},
    {"page beyond a pool page", 4096, 2, 8192, DXB_ERR_LENGTH},
};

TEST(Layout, GeometryChecks)
{
  for (const Geometry &g : geometries) {
    // The host itself needs a usable page count, so 0 and 256 are replaced by 4 here, while
    // dxb_init below still gets the count from the table.
    TestHost host(g.host_page, g.npages > 0 && g.npages <= DXB_MAXPAGES ? g.npages : 4);
    EXPECT_EQ(dxb_init(host.dxb(), g.npages, g.pagesize, 1), g.expected) << g.id;
    // Called after refused geometries too, so dxb_uninit has to accept an object whose init failed
    // early.
    dxb_uninit(host.dxb());
    EXPECT_EQ(host.pages_in_use(), 0) << g.id;
  }
}

TEST(Layout, DebugGlobalsNameTheLastObject)
{
  TestHost host(256, 4);
  ASSERT_EQ(host.setup(), 0);
  EXPECT_EQ(LibdxbDxb, host.dxb());
  EXPECT_EQ(LibdxbChan, host.dxb()->chan);
  EXPECT_EQ(LibdxbChanOffset, offsetof(Dxb_t, chan));
}

} // namespace
} // namespace dxbtest
