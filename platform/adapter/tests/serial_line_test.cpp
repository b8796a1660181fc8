/*
 * The serial line model through the services: loopback data with credits flowing both
 * ways, a null-modem pair, a modem raising CD after DTR, SYNC held until the output has
 * left, flushes, pauses and a receiver that stops reading; the firmware's memory while a
 * port moves much data.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "serial_link.h"

namespace vka::test {
namespace {

const Bytes kRaise = sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, SDXB_M_DTR | SDXB_M_RTS});
const Bytes kLower = sdxb(4, {SDXB_MSTAT, 0x03, 0xFF, 0});
const Bytes kSync = sdxb(4, {SDXB_SYNC, 0x01});
const Bytes kSeq = sdxb(24, {SDXB_SEQ, 0x01});

/* An unsolicited report of the given status byte. */
Bytes mstat_report(uint8_t status)
{
  return {SDXB_MSTAT, 0, status, 0};
}

Bytes seq_report(uint32_t rin, uint32_t tout)
{
  Bytes b = sdxb(12, {SDXB_SEQ, 0});
  std::memcpy(b.data() + 4, &rin, 4);
  std::memcpy(b.data() + 8, &tout, 4);
  return b;
}

/* Writes all of `data` on `chan` in blocks of up to `block` bytes as credits allow,
 * serving the firmware `step` seconds apart, until everything came back on `back` or
 * nothing moved for a while; returns what came back. */
struct Pump {
  SerialLink& l;
  double now = 0;
  int credit_waits = 0;

  Bytes run(int chan, int back, const Bytes& data, size_t block, double step)
  {
    Bytes got;
    size_t sent = 0;
    for (int idle = 0; idle < 50 && got.size() < data.size(); idle++) {
      while (sent < data.size()) {
        size_t n = std::min(block, data.size() - sent);
        int rc = host_data(l.link.dxb(), chan, {data.data() + sent, n});
        if (rc == DXB_ERR_NOCREDIT) {
          credit_waits++;
          break;
        }
        EXPECT_EQ(rc, 0);
        sent += n;
        idle = -1;
      }
      now += step;
      l.run(now);
      Bytes part = l.take_data(back);
      if (!part.empty())
        idle = -1;
      got.insert(got.end(), part.begin(), part.end());
    }
    return got;
  }
};

TEST(SerialLoopback, DataReturnsInOrderWithCreditsFlowingBothWays)
{
  SerialLink l;
  l.fw.plug_loopback(2);
  int chan = l.open("SERIAL", 2);
  ASSERT_EQ(l.send(chan, sdxb_param(0x02, 115200)), 0);
  Bytes data = pattern(40000, 7);
  Pump pump{l};
  EXPECT_EQ(pump.run(chan, chan, data, 1000, 0.05), data);
  EXPECT_GT(pump.credit_waits, 0);  // the 4096-byte window held the writer back
  l.run(pump.now + 1);
  // Every credit came home: the host's window to the adapter and the adapter's to the host.
  EXPECT_EQ(l.link.dxb()->chan[chan].credits, int(SerialFirmware::kOutputBuffer));
  EXPECT_EQ(l.link.peer().channel(uint8_t(chan))->credits(), SerialLink::kHostCredits);
  EXPECT_EQ(l.link.peer().credit_violations(), 0u);
}

TEST(SerialLoopback, ReaderThatStopsGrantingStallsTheLineWithoutLoss)
{
  SerialLink l;
  l.fw.plug_loopback(0);
  int chan = l.open("SERIAL", 0);
  ASSERT_EQ(l.send(chan, sdxb_param(0x02, 115200)), 0);
  l.host.grant_back = false;
  Bytes data = pattern(12000, 3);
  Pump pump{l};
  Bytes first = pump.run(chan, chan, data, 500, 0.2);  // ends when nothing more moves
  ASSERT_LT(first.size(), data.size());
  // What stopped: the host's 4095 credits, then the adapter's input buffer, then the line,
  // and with it the credits the writer gets back.
  EXPECT_LE(first.size(), size_t(SerialLink::kHostCredits));
  EXPECT_LT(l.link.dxb()->chan[chan].credits, int(SerialFirmware::kOutputBuffer) / 2);
  // The reader catches up: everything arrives, nothing was dropped on the way.
  l.host.grant_back = true;
  dxb_return_credits(l.link.dxb(), chan, int(first.size()) + 64);
  Bytes rest =
      pump.run(chan, chan, Bytes(data.begin() + ptrdiff_t(first.size()), data.end()), 500, 0.2);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, data);
}

TEST(SerialLoopback, SignalsComeBackAndScimmedGoesAheadOfQueuedOutput)
{
  SerialLink l;
  l.fw.plug_loopback(0);
  int chan = l.open("SERIAL", 0);
  ASSERT_EQ(l.send(chan, kRaise), 0);
  EXPECT_EQ(l.take_packets(chan), std::vector<Bytes>{Bytes({2, 0x03, 0xB3, 0})});
  Bytes data = pattern(100, 1);
  ASSERT_EQ(l.write(chan, data), 0);
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_SCIMMED, 0x13})), 0);
  l.run(1);
  Bytes expected = {0x13};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(l.take_data(chan), expected);
}

TEST(SerialLoopback, PrintChannelOutputLeavesOnThePortsLine)
{
  SerialLink l;
  l.fw.plug_loopback(1);
  int tty = l.open("SERIAL", 1);
  int lp = l.open("TXPRINT", 1);
  Bytes data = pattern(300, 9);
  ASSERT_EQ(l.write(lp, data), 0);
  ASSERT_EQ(l.send(lp, kSync), 0);
  l.run(1);
  EXPECT_EQ(l.take_data(tty), data);
  EXPECT_EQ(l.take_packets(lp), std::vector<Bytes>{Bytes({0, 0x01, 0, 0})});
}

TEST(SerialNullModem, BytesAndSignalsCrossBetweenThePorts)
{
  SerialLink l;
  l.fw.plug_null_modem(0, 3);
  int a = l.open("SERIAL", 0);
  int b = l.open("SERIAL", 3);
  ASSERT_EQ(l.send(b, kLower), 0);
  ASSERT_EQ(l.send(a, kRaise), 0);
  EXPECT_EQ(l.take_packets(a), std::vector<Bytes>{Bytes({2, 0x03, 0x03, 0})});
  l.run(0);
  std::vector<Bytes> expected = {Bytes{2, 0x03, 0x00, 0}, mstat_report(0xB0)};
  EXPECT_EQ(l.take_packets(b), expected);

  Bytes ab = pattern(2000, 4);
  Bytes ba = pattern(1500, 5);
  ASSERT_EQ(l.write(a, ab), 0);
  ASSERT_EQ(l.write(b, ba), 0);
  l.run(5);
  EXPECT_EQ(l.take_data(b), ab);
  EXPECT_EQ(l.take_data(a), ba);

  ASSERT_EQ(l.send(a, kLower), 0);
  l.run(5);
  EXPECT_EQ(l.take_packets(b), std::vector<Bytes>{mstat_report(0x00)});
}

TEST(SerialModem, RaisesCarrierAfterDtrAndDropsItWithDtr)
{
  SerialLink l;
  l.fw.plug_modem(1, 2.0);
  int chan = l.open("SERIAL", 1);
  l.run(10);
  ASSERT_EQ(l.send(chan, kRaise), 0);
  EXPECT_EQ(l.take_packets(chan), std::vector<Bytes>{Bytes({2, 0x03, 0x33, 0})});
  l.run(11.9);
  EXPECT_TRUE(l.take_packets(chan).empty());
  l.run(12.0);
  EXPECT_EQ(l.take_packets(chan), std::vector<Bytes>{mstat_report(0xB3)});
  ASSERT_EQ(l.send(chan, kLower), 0);
  l.run(12.1);
  EXPECT_EQ(l.take_packets(chan), std::vector<Bytes>{Bytes({2, 0x03, 0x30, 0})});
}

TEST(SerialSync, HeldUntilTheOutputHasLeftThenTheCountsFollow)
{
  SerialLink l;
  int chan = l.open("SERIAL", 0);  // nothing plugged: the bytes go nowhere, at line speed
  ASSERT_EQ(l.send(chan, sdxb_param(0x02, 9600)), 0);
  ASSERT_EQ(l.send(chan, kSeq), 0);
  l.take_packets(chan);
  ASSERT_EQ(l.write(chan, pattern(480, 2)), 0);  // half a second at 9600
  ASSERT_EQ(l.send(chan, kSync), 0);
  l.run(0.25);
  EXPECT_TRUE(l.take_packets(chan).empty());
  l.run(0.51);
  std::vector<Bytes> expected = {Bytes{0, 0x01, 0, 0}, seq_report(0, 480)};
  EXPECT_EQ(l.take_packets(chan), expected);
}

TEST(SerialSync, PausedOutputHoldsItAndAFlushAnswersIt)
{
  SerialLink l;
  int chan = l.open("SERIAL", 0);
  ASSERT_EQ(l.send(chan, kSeq), 0);
  l.take_packets(chan);
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_PAUSE, 0x01, 0x00})), 0);
  ASSERT_EQ(l.write(chan, pattern(100, 2)), 0);
  ASSERT_EQ(l.send(chan, kSync), 0);
  l.run(60);
  EXPECT_TRUE(l.take_packets(chan).empty());
  // The flushed bytes count as done, so the host's written count meets the adapter's.
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_FLUSH, SDXB_FLUSH_OUTPUT})), 0);
  std::vector<Bytes> expected = {Bytes{0, 0x01, 0, 0}, seq_report(0, 100)};
  EXPECT_EQ(l.take_packets(chan), expected);
  l.run(61);
  EXPECT_EQ(l.link.dxb()->chan[chan].credits, int(SerialFirmware::kOutputBuffer));
}

TEST(SerialPause, PausedInputIsKeptAndFlushedInputIsGone)
{
  SerialLink l;
  l.fw.plug_loopback(0);
  int chan = l.open("SERIAL", 0);
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_PAUSE, 0x10, 0x00})), 0);
  ASSERT_EQ(l.write(chan, pattern(50, 1)), 0);
  l.run(1);
  EXPECT_TRUE(l.take_data(chan).empty());
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_PAUSE, 0x00, 0x10})), 0);
  EXPECT_EQ(l.take_data(chan), pattern(50, 1));

  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_PAUSE, 0x10, 0x00})), 0);
  ASSERT_EQ(l.write(chan, pattern(50, 2)), 0);
  l.run(2);
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_FLUSH, SDXB_FLUSH_INPUT})), 0);
  ASSERT_EQ(l.send(chan, sdxb(4, {SDXB_PAUSE, 0x00, 0x10})), 0);
  l.run(3);
  EXPECT_TRUE(l.take_data(chan).empty());
}

#ifdef VK_SANITIZE
}  // namespace
}  // namespace vka::test
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's runtime
namespace vka::test {
namespace {

/* The sanitizer's allocator holds freed blocks back for a while: what is allocated counts. */
size_t memory_in_use()
{
  return __sanitizer_get_current_allocated_bytes();
}
#else
/* This process's resident memory in bytes, 0 when unknown. */
size_t memory_in_use()
{
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return resident * size_t(sysconf(_SC_PAGESIZE));
}
#endif

TEST(SerialMemory, StaysFlatWhileAPortMovesSixtyFourMebibytes)
{
  constexpr uint64_t kTotal = 64ull << 20;
  constexpr uint64_t kWarmUp = 4ull << 20;
  SerialLink l;
  int chan = l.open("SERIAL", 1);  // nothing plugged in: the output leaves on the line
  ASSERT_EQ(l.send(chan, sdxb_param(0x02, 115200)), 0);
  const Bytes block = pattern(1024, 3);
  double now = 0;
  size_t before = 0;
  uint64_t sent = 0;
  for (int idle = 0; sent < kTotal && idle < 50;) {
    int rc = host_data(l.link.dxb(), chan, block);
    if (rc == DXB_ERR_NOCREDIT) {
      now += 0.5;  // the 4096-byte window drains at 11520 bytes per second
      l.run(now);
      idle++;
      continue;
    }
    ASSERT_EQ(rc, 0);
    idle = 0;
    sent += block.size();
    if (sent >= kWarmUp && before == 0)
      before = memory_in_use();
  }
  l.run(now + 1);
  ASSERT_EQ(sent, kTotal);
  EXPECT_EQ(l.fw.log().data_bytes(), kTotal);
  EXPECT_LE(l.fw.log().records().size(), SerialLog::kKept);
  size_t after = memory_in_use();
  ASSERT_GT(before, 0u);
  EXPECT_LT(after, before + (8u << 20)) << "memory in use " << before << " -> " << after;
}

}  // namespace
}  // namespace vka::test
