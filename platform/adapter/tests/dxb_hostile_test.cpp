/*
 * A hostile adapter: random message bytes and random index words in a2h. The host library
 * must never read or write outside its rings (the sanitizer build checks every access to
 * memory beyond the DMA area; the test checks that the a2h pages, the descriptor and the
 * adapter's index words inside it stay as the adapter left them) nor crash, and must end
 * broken.
 */
#include <gtest/gtest.h>

#include <array>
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

/*
 * What the host must make of well-formed messages with random types, channels and
 * arguments: the channel numbers in use and each channel's credit count, and whether a
 * message breaks the protocol (DATA, CDATA or CREDIT for a free number, a CREDIT beyond the
 * count).
 */
struct HostModel {
  std::array<bool, DXB_NCHAN> in_use{};
  std::array<int64_t, DXB_NCHAN> credits{};
  int overflows = 0;  // breaks by a CREDIT beyond the count

  /* Applies one message; false when it breaks the protocol. */
  bool apply(int type, int chan, int arg, bool refused)
  {
    switch (type) {
      case DXB_DATA:
      case DXB_CDATA:
        return in_use[size_t(chan)];
      case DXB_CREDIT:
        if (!in_use[size_t(chan)])
          return false;
        if (credits[size_t(chan)] + arg > DXB_MAX_CREDITS) {
          overflows++;
          return false;
        }
        credits[size_t(chan)] += arg;
        return true;
      case DXB_OPEN:
        in_use[size_t(chan)] = in_use[size_t(chan)] && !refused;
        return true;
      case DXB_CLOSE:
        in_use[size_t(chan)] = false;
        return true;
      default:
        return true;
    }
  }
};

constexpr int kModelLinks = 60;
constexpr int kModelRounds = 30;

/*
 * A2h content that parses: messages of random types on random channels (the watched ones
 * and a few never opened), with random arguments and blocks, acknowledgements accepting or
 * refusing (error word 0 among them), and floods of the largest CREDIT on one channel. Each
 * message goes through the model; the batch ends after the first that breaks the protocol.
 */
struct Batch {
  Bytes bytes;
  bool breaks = false;
};

Batch well_formed(std::mt19937& rng, HostModel& model, size_t max_bytes)
{
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  auto block = [&](size_t n) {
    Bytes b(n);
    for (uint8_t& x : b)
      x = uint8_t(rng());
    return b;
  };
  auto put = [](Bytes& out, uint32_t word) {
    size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(&out[at], &word, 4);
  };
  auto pad = [](Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
    out.resize((out.size() + 3) & ~size_t(3), 0);
  };
  Batch batch;
  while (batch.bytes.size() + 4 * 20 + 128 < max_bytes && !batch.breaks) {
    if (pick(0, 3) == 0) {
      int chan = int(pick(0, kWatched - 1));
      for (uint32_t n = pick(1, uint32_t(max_bytes - batch.bytes.size()) / 8); n > 0; n--) {
        put(batch.bytes, uint32_t(DXB_CREDIT) | uint32_t(chan) << 8 | 0xFFFFu << 16);
        if (!model.apply(DXB_CREDIT, chan, 0xFFFF, false)) {
          batch.breaks = true;
          break;
        }
      }
      continue;
    }
    int type = int(pick(DXB_DATA, DXB_POP));
    if ((type == DXB_OPEN || type == DXB_CLOSE) && pick(0, 15) != 0)
      type = DXB_DATA;  // a channel's end, rarer, so that floods have time to overflow
    int chan = int(pick(0, 2999) == 0 ? pick(kWatched, kWatched + 1) : pick(0, kWatched - 1));
    uint32_t arg = pick(0, 0xFFFF);
    bool refused = false;
    if (type == DXB_DATA || type == DXB_CREDIT || type == DXB_CLOSE || type == DXB_CANCEL) {
      if (type == DXB_DATA)
        arg = pick(0, 60);
      put(batch.bytes, uint32_t(type) | uint32_t(chan) << 8 | arg << 16);
      if (type == DXB_DATA)
        pad(batch.bytes, block(arg));
    } else {
      Bytes ctrl = block(pick(0, 12));
      if (type != DXB_CDATA && ctrl.size() >= 4) {
        refused = pick(0, 1) != 0;
        uint16_t status[2] = {uint16_t(refused ? 0xFFFF : 0),
                              uint16_t(pick(0, 3) == 0 ? 0 : rng())};
        std::memcpy(ctrl.data(), status, 4);
      }
      Bytes data = block(pick(0, 40));
      put(batch.bytes, uint32_t(type) | uint32_t(chan) << 8 | arg << 16);
      put(batch.bytes, uint32_t(ctrl.size()) | uint32_t(data.size()) << 16);
      pad(batch.bytes, ctrl);
      pad(batch.bytes, data);
    }
    batch.breaks = !model.apply(type, chan, int(arg), refused);
  }
  return batch;
}

TEST(DxbHostile, WellFormedRandomMessagesBreakTheObjectWhereTheProtocolBreaks)
{
  uint32_t seed = hostile_seed();
  std::cout << "hostile model seed " << seed << " (VK_HOSTILE_SEED to repeat)" << std::endl;
  std::mt19937 rng(seed);
  int broken_by_messages = 0, overflows = 0;
  for (int n = 0; n < kModelLinks; n++) {
    SCOPED_TRACE(n);
    Link link(kRealPages);
    ScriptService svc;
    svc.grant = 5000;
    link.peer().register_service("T", svc);
    HostRecorder host;
    HostModel model;
    for (int i = 0; i < kWatched; i++) {
      ASSERT_EQ(dxb_open(link.dxb(), "T", 1, nullptr, 0), i);
      host.watch(link.dxb(), i);
      model.in_use[size_t(i)] = true;
    }
    ASSERT_TRUE(link.settle());
    for (int i = 0; i < kWatched; i++)
      model.credits[size_t(i)] = link.dxb()->chan[i].credits;
    uint32_t mask = link.ring_size() - 1;
    for (int r = 0; r < kModelRounds && link.dxb()->broken == 0; r++) {
      Batch batch = well_formed(rng, model, link.ring_size() / 2);
      uint32_t at = link.a2h().in;
      ASSERT_TRUE(link.peer().inject_a2h(at, batch.bytes));
      ASSERT_TRUE(link.peer().inject_a2h_in((at + uint32_t(batch.bytes.size())) & mask));
      int rc = dxb_poll(link.dxb());
      EXPECT_EQ(rc, batch.breaks ? DXB_ERR_LENGTH : 0);
      ASSERT_EQ(link.dxb()->broken, batch.breaks ? 1 : 0) << "round " << r;
      broken_by_messages += batch.breaks;
      for (int c = 0; c < DXB_NCHAN; c++) {
        const Dxbchan_t& ch = link.dxb()->chan[c];
        ASSERT_EQ(ch.credits, model.credits[size_t(c)]) << "chan " << c;
        ASSERT_GE(ch.pending, 0) << "chan " << c;
      }
      host.events.clear();
    }
    if (link.dxb()->broken == 0) {
      const uint8_t credit[4] = {DXB_CREDIT, kWatched + 1, 1, 0};
      uint32_t at = link.a2h().in;
      ASSERT_TRUE(link.peer().inject_a2h(at, credit));
      ASSERT_TRUE(link.peer().inject_a2h_in((at + 4) & mask));
      EXPECT_EQ(dxb_poll(link.dxb()), DXB_ERR_LENGTH) << "a credit for a number never opened";
    }
    EXPECT_EQ(link.dxb()->broken, 1);
    overflows += model.overflows;
  }
  std::cout << "hostile model: " << broken_by_messages << " of " << kModelLinks
            << " links broken by their random messages, " << overflows
            << " of them by a credit count's overflow" << std::endl;
}

}  // namespace
}  // namespace vka::test
