/*
 * A hostile adapter: random message bytes and random index words in a2h. The host library
 * must never read or write outside its rings (the sanitizer build checks every access to
 * memory beyond the DMA area; the test checks that the a2h pages, the descriptor and the
 * adapter's index words inside it stay as the adapter left them) nor crash, and must end
 * broken.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "dxb_link.h"

namespace vka::test {
namespace {

constexpr int kLinks = 400;
constexpr int kRoundsPerLink = 40;
constexpr int kWatched = 4;  // channels opened and watched before the garbage starts

uint32_t hostile_seed()
{
  const char* env = std::getenv("VK_HOSTILE_SEED");
  return env != nullptr ? uint32_t(std::strtoul(env, nullptr, 0)) : std::random_device{}();
}

/*
 * Hostile ring content: mostly messages of known types on watched channels whose lengths
 * are random (small ones more often, so that many messages parse and reach their handlers),
 * with a random body; now and then a random word where a header belongs.
 */
Bytes garbage(std::mt19937& rng, size_t max_bytes)
{
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  auto length = [&] { return pick(0, 7) != 0 ? pick(0, 40) : pick(0, 0xFFFF); };
  Bytes b;
  while (b.size() < max_bytes) {
    uint32_t words[2] = {uint32_t(rng()), length() | length() << 16};
    if (pick(0, 15) != 0)
      words[0] = pick(2, 13) | pick(0, kWatched) << 8 | length() << 16;
    uint32_t body = pick(0, 3) != 0 ? 4 * pick(0, 12) : 4 * pick(0, 1000);
    size_t at = b.size();
    b.resize(at + 8 + body);
    std::memcpy(&b[at], words, 8);
    for (size_t i = at + 8; i < b.size(); i++)
      b[i] = uint8_t(rng());
  }
  return b;
}

/* The whole a2h ring as it lies in its pages. */
Bytes a2h_bytes(Link& link)
{
  Bytes b(link.ring_size());
  dxb_copy_from_buf(b.data(), int(b.size()), &link.a2h().buf, 0, int(b.size()));
  return b;
}

TEST(DxbHostile, RandomRingContentNeverTakesTheHostOutsideItsRings)
{
  uint32_t seed = hostile_seed();
  std::cout << "hostile seed " << seed << " (VK_HOSTILE_SEED to repeat)" << std::endl;
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  int broke_on_garbage = 0;
  size_t callbacks = 0;
  for (int n = 0; n < kLinks; n++) {
    SCOPED_TRACE(n);
    Link link(n % 2 ? kSmallPages : kRealPages);
    ScriptService svc;
    svc.grant = 5000;
    link.peer().register_service("T", svc);
    HostRecorder host;
    for (int i = 0; i < kWatched; i++) {
      int chan = dxb_open(link.dxb(), "T", 1, nullptr, 0);
      ASSERT_EQ(chan, i);
      host.watch(link.dxb(), chan);
    }
    ASSERT_TRUE(link.settle());
    uint32_t mask = link.ring_size() - 1;
    // What the adapter wrote, to compare with what the host left in place.
    Bytes shadow = a2h_bytes(link);
    const Dxbphys_t desc = *link.desc();
    const uint32_t h2a_out = link.h2a().out;
    uint32_t a2h_in = link.a2h().in;
    auto inject = [&](uint32_t at, std::span<const uint8_t> bytes, uint32_t in) {
      ASSERT_TRUE(link.peer().inject_a2h(at, bytes));
      for (size_t i = 0; i < bytes.size(); i++)
        shadow[(at + i) & mask] = bytes[i];
      ASSERT_TRUE(link.peer().inject_a2h_in(in));
      a2h_in = in;
    };
    for (int r = 0; r < kRoundsPerLink && link.dxb()->broken == 0; r++) {
      uint32_t at = pick(0, 3) == 0 ? pick(0, mask) & ~3u : link.a2h().in;
      Bytes junk = garbage(rng, pick(4, link.ring_size() / 2));
      inject(at, junk, pick(0, 7) == 0 ? uint32_t(rng()) : (at + uint32_t(junk.size())) & mask);
      int rc = dxb_poll(link.dxb());
      EXPECT_TRUE(rc == 0 || rc == DXB_ERR_LENGTH) << rc;
      callbacks += host.events.size();
      host.events.clear();
    }
    broke_on_garbage += link.dxb()->broken;
    if (link.dxb()->broken == 0) {
      // Garbage that happened to parse: an unknown type must still end it.
      uint32_t at = link.a2h().out;
      const uint8_t unknown[4] = {20, 0, 0, 0};
      inject(at, unknown, (at + 4) & mask);
      EXPECT_EQ(dxb_poll(link.dxb()), DXB_ERR_LENGTH);
    }
    EXPECT_EQ(link.dxb()->broken, 1);
    EXPECT_EQ(dxb_poll(link.dxb()), 0);
    EXPECT_TRUE(a2h_bytes(link) == shadow);
    EXPECT_EQ(std::memcmp(link.desc(), &desc, sizeof desc), 0);
    EXPECT_EQ(link.h2a().out, h2a_out);
    EXPECT_EQ(link.a2h().in, a2h_in);
  }
  std::cout << "hostile: " << broke_on_garbage << " of " << kLinks
            << " links broken by the garbage itself, " << callbacks
            << " host callbacks reached on the way" << std::endl;
}

}  // namespace
}  // namespace vka::test
