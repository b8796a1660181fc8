/*
 * Soak: the host library on the test thread and the adapter's peer on its own thread
 * exchange random DATA, CDATA and IOCTL traffic of random sizes on many channels under credit
 * flow control, through an echo service, long enough to wrap the rings many times. Every
 * echoed byte is checked, in order per channel, and nothing may be lost. And the host's
 * area unmapped while the peer is busy with it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <vector>

#include "vkk/bus.h"

#include "dxb_link.h"
#include "echo_service.h"

namespace vka::test {
namespace {

#if defined(VK_TSAN)
constexpr uint64_t kSoakBytes = 16u << 20;  // the thread sanitizer is slower still
#elif defined(VK_SANITIZE)
constexpr uint64_t kSoakBytes = 96u << 20;  // a few seconds under the sanitizers
#else
constexpr uint64_t kSoakBytes = 256u << 20;
#endif
constexpr int kChannels = 24;
constexpr uint32_t kWindow = 12000;  // credits each side grants per channel
constexpr int kMaxOutstanding = 16;  // messages in flight per channel
constexpr int kMaxData = 4000;
constexpr int kMaxCtrl = 64;
constexpr auto kBound = std::chrono::seconds(30);  // normally ends in about a second

struct Expected {
  int slot;  // DXB_CB_DATA, DXB_CB_CDATA or DXB_CB_IOCTLACK
  int arg;   // CDATA flag, IOCTL command
  Bytes ctrl;
  Bytes data;
};

/* Host side of the soak: what each channel sent and still expects back. */
struct Soak {
  std::array<std::deque<Expected>, DXB_NCHAN> expect;
  uint64_t echoed = 0;
  uint64_t wrong = 0;
  int closed = 0;

  /* Checks one echo against the oldest message still expected on its channel. */
  void check(int chan, int slot, int arg, Bytes ctrl, Bytes data)
  {
    auto& q = expect[size_t(chan)];
    if (q.empty() || q.front().slot != slot || q.front().arg != arg || q.front().ctrl != ctrl ||
        q.front().data != data) {
      wrong++;
      return;
    }
    echoed += ctrl.size() + data.size();
    q.pop_front();
  }
};

Soak* soak_of(void* arg)
{
  return static_cast<Soak*>(arg);
}

Bytes read_block(Dxb_t* dxb, int len, bool ctrl)
{
  Bytes b(static_cast<size_t>(len));
  if (ctrl)
    dxb_read_ctrl_block(dxb, b.data(), len, len);
  else
    dxb_read_data_block(dxb, b.data(), len, len);
  return b;
}

int on_data(Dxb_t* dxb, int chan, int len, void* arg)
{
  soak_of(arg)->check(chan, DXB_CB_DATA, 0, {}, read_block(dxb, len, false));
  dxb_read_done(dxb);
  dxb_return_credits(dxb, chan, len + dxb->chan[chan].host_fixed_cost);
  return 0;
}

int on_cdata(Dxb_t* dxb, int chan, int flag, int ctrl_len, int data_len, void* arg)
{
  Bytes ctrl = read_block(dxb, ctrl_len, true);
  soak_of(arg)->check(chan, DXB_CB_CDATA, flag, std::move(ctrl), read_block(dxb, data_len, false));
  dxb_read_done(dxb);
  if (flag == 0)
    dxb_return_credits(dxb, chan, ctrl_len + data_len + dxb->chan[chan].host_fixed_cost);
  return 0;
}

int on_ioctlack(Dxb_t* dxb, int chan, int command, int data_len, int, void* arg)
{
  soak_of(arg)->check(chan, DXB_CB_IOCTLACK, command, {}, read_block(dxb, data_len, false));
  dxb_read_done(dxb);
  return 0;
}

int on_closeack(Dxb_t*, int, void* arg)
{
  soak_of(arg)->closed++;
  return 0;
}

uint32_t soak_seed()
{
  const char* env = std::getenv("VK_SOAK_SEED");
  return env != nullptr ? uint32_t(std::strtoul(env, nullptr, 0)) : std::random_device{}();
}

TEST(DxbSoak, RandomTrafficOnManyChannelsArrivesWholeAndInOrder)
{
  uint32_t seed = soak_seed();
  std::cout << "soak seed " << seed << " (VK_SOAK_SEED to repeat)" << std::endl;
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  Link link;
  EchoService echo(kWindow, 6);
  link.peer().register_service("ECHO", echo);
  Soak soak;
  Dxb_t* dxb = link.dxb();
  for (int i = 0; i < kChannels; i++) {
    int chan = link.open("ECHO", 2);
    ASSERT_EQ(chan, i);
    dxb_set_data_cb(dxb, chan, on_data, &soak);
    dxb_set_cdata_cb(dxb, chan, on_cdata, &soak);
    dxb_set_ioctlack_cb(dxb, chan, on_ioctlack, &soak);
    dxb_set_closeack_cb(dxb, chan, on_closeack, &soak);
    dxb_return_credits(dxb, chan, int(kWindow));
  }
  link.peer().start();

  auto deadline = std::chrono::steady_clock::now() + kBound;
  uint64_t sent = 0, refused = 0, messages = 0;
  auto in_flight = [&] {
    for (const auto& q : soak.expect)
      if (!q.empty())
        return true;
    return false;
  };
  while ((sent < kSoakBytes || in_flight()) && soak.wrong == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 8 && sent < kSoakBytes; k++) {
      int chan = pick(0, kChannels - 1);
      if (soak.expect[size_t(chan)].size() >= kMaxOutstanding)
        continue;
      int kind = pick(0, 3);  // DATA, CDATA, flagged CDATA, IOCTL
      Expected e{kind == 0   ? DXB_CB_DATA
                 : kind == 3 ? DXB_CB_IOCTLACK
                             : DXB_CB_CDATA,
                 kind == 2   ? pick(1, 0xFFFF)
                 : kind == 3 ? pick(0, 0xFFFF)
                             : 0,
                 (kind == 1 || kind == 2) ? pattern(size_t(pick(0, kMaxCtrl)), uint32_t(messages))
                                          : Bytes{},
                 pattern(size_t(pick(0, kMaxData)), uint32_t(~messages))};
      int rc = kind == 0   ? host_data(dxb, chan, e.data)
               : kind == 3 ? host_ioctl(dxb, chan, e.arg, e.data)
                           : host_cdata(dxb, chan, e.arg, e.ctrl, e.data);
      if (rc != 0) {
        ASSERT_TRUE(rc == DXB_ERR_NOSPACE || rc == DXB_ERR_NOCREDIT) << rc;
        refused++;
        continue;
      }
      sent += e.ctrl.size() + e.data.size();
      messages++;
      soak.expect[size_t(chan)].push_back(std::move(e));
    }
    ASSERT_EQ(dxb_poll(dxb), 0);
  }
  for (int i = 0; i < kChannels; i++) {
    while (dxb_close(dxb, i) != 0 && std::chrono::steady_clock::now() < deadline)
      dxb_poll(dxb);
  }
  while (soak.closed < kChannels && std::chrono::steady_clock::now() < deadline)
    dxb_poll(dxb);
  link.peer().stop();

  std::cout << "soak: " << messages << " messages, " << sent << " bytes echoed through "
            << sent / link.ring_size() << " ring lengths, " << refused
            << " sends refused for room or credits" << std::endl;
  EXPECT_EQ(soak.wrong, 0u);
  EXPECT_EQ(soak.echoed, sent);
  EXPECT_FALSE(in_flight());
  EXPECT_EQ(soak.closed, kChannels);
  EXPECT_EQ(link.peer().credit_violations(), 0u);
  EXPECT_FALSE(link.peer().broken());
  EXPECT_EQ(dxb->broken, 0);
  EXPECT_GT(sent, 16ull * link.ring_size());
}

/* Reads and counts what comes back, returning the credits. */
int drain_data(Dxb_t* dxb, int chan, int len, void* arg)
{
  std::vector<uint8_t> buf(size_t(len) + 1);
  dxb_read_data_block(dxb, buf.data(), int(buf.size()), len);
  dxb_read_done(dxb);
  *static_cast<uint64_t*>(arg) += uint64_t(len);
  dxb_return_credits(dxb, chan, len);
  return 0;
}

/* The unmap waits for the round in flight; after it the peer touches nothing of the area
 * again and stops at its next round with the pages gone. */
TEST(DxbUnmap, AnUnmapDuringTrafficWaitsForTheRoundAndThePeerLeavesTheAreaAlone)
{
  constexpr uint32_t kEchoWindow = 60000;
  Link link;
  EchoService echo(kEchoWindow, 0);
  link.peer().register_service("ECHO", echo);
  Dxb_t* dxb = link.dxb();
  int chan = link.open("ECHO");
  ASSERT_GE(chan, 0);
  uint64_t back = 0;
  dxb_set_data_cb(dxb, chan, drain_data, &back);
  dxb_return_credits(dxb, chan, int(kEchoWindow));
  const Bytes payload = pattern(4096, 5);
  link.peer().start();
  auto end = std::chrono::steady_clock::now() + kBound;
  while (back < (4u << 20) && std::chrono::steady_clock::now() < end) {
    while (host_data(dxb, chan, payload) == 0) {
    }
    dxb_poll(dxb);
  }
  ASSERT_GE(back, 4u << 20) << "the echo never got going";
  while (host_data(dxb, chan, payload) == 0) {  // h2a full: the peer is busy
  }
  ASSERT_TRUE(vkk::BusSpace::instance().unmap(link.area_bus()));
  const Bytes after_unmap(link.area().begin(), link.area().end());
  link.peer().stop();
  link.peer().poll();  // a round after the unmap, should the thread have had none
  EXPECT_TRUE(link.peer().broken());
  EXPECT_TRUE(std::equal(after_unmap.begin(), after_unmap.end(), link.area().begin()))
      << "the peer wrote to the area after it was unmapped";
}

}  // namespace
}  // namespace vka::test
