/*
 * The data paths against the simulated firmware's serial services: output under the
 * adapter's credits and input whose credits go back only once it has gone up, over a
 * loopback plug and a null-modem pair; a reader that stops reading; breaks, delays and
 * flushes on the way.
 */
#include <sys/stream.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "vkasy_data_pipe.h"
#include "vkasy_fixture.h"
#include "vkk/clock.h"

namespace vkasytest {
namespace {

constexpr uint32_t kB38400 = 15;
constexpr uint32_t kB1228800 = SVR4_CBAUDEXT | 8;

class VkasyData : public Vkasy {
 protected:
  void SetUp() override
  {
    Vkasy::SetUp();
    vkk::clock_set_timescale(4);
    add_board({.firmware = true});
    ASSERT_EQ(load_vkasy(), 0);
  }
  void TearDown() override
  {
    pipes_.clear();
    /* Readers first: a writer's close then drains into a port that drops what it gets. */
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
      vkk::sh_close(*it);
    Vkasy::TearDown();
  }

  /* Opens the cu node of `chan` non-blocking, raw at 1228800 bits per second. */
  Pipe &open_raw(int chan)
  {
    vkk::StreamFile *sf = nullptr;
    EXPECT_EQ(open(VKASY_KIND_CU, chan, O_NONBLOCK, &sf), 0);
    files_.push_back(sf);
    svr4_termios_t t = {};
    t.c_cflag = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | kB1228800;
    int out_len = 0, rval = 0;
    EXPECT_EQ(vkk::sh_ioctl_str(sf, SVR4_TCSETS, 0, reinterpret_cast<char *>(&t), sizeof t,
                                sizeof t, &out_len, &rval),
              0);
    pipes_.push_back(std::make_unique<Pipe>(sf));
    return *pipes_.back();
  }

  /* Puts a message of `type` with `bytes` on the port's write queue. */
  void put_down(int chan, unsigned char type, const Bytes &bytes)
  {
    mblk_t *mp = allocb(bytes.size(), BPRI_MED);
    ASSERT_NE(mp, nullptr);
    DB_TYPE(mp) = type;
    if (!bytes.empty())
      memcpy(mp->b_wptr, bytes.data(), bytes.size());
    mp->b_wptr += bytes.size();
    put(WR(port(chan)->rdq), mp);
  }

  /* Waits until the reader's port holds every credit it granted (4095 bytes, one per
   * message), so the adapter cannot send it more, and the writer's port waits for credits
   * behind it. */
  bool wait_stalled(int rx_chan, int tx_chan)
  {
    return wait_port(rx_chan,
                     [](const Port_t &p) { return p.rx_held_bytes + p.rx_held_msgs >= 4094; }) &&
           wait_port(tx_chan, [](const Port_t &p) { return (p.un_flags & UN_CREDWAIT) != 0; });
  }

  std::vector<vkk::StreamFile *> files_;
  std::vector<std::unique_ptr<Pipe>> pipes_;
};

TEST_F(VkasyData, MegabyteThroughLoopbackUnderCredits)
{
  fw_->plug_loopback(0);
  Pipe &p = open_raw(0);
  const Bytes data = pattern(1 << 20, 1);
  std::jthread writer([&] { EXPECT_TRUE(p.write_all(data)); });
  Bytes got = p.read_n(data.size());
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(port(0)->tx_count, data.size());
  EXPECT_EQ(port(0)->rx_count, data.size());
}

TEST_F(VkasyData, NullModemPairBothWaysAtOnce)
{
  fw_->plug_null_modem(0, 1);
  Pipe &a = open_raw(0);
  Pipe &b = open_raw(1);
  const Bytes ab = pattern(256 << 10, 2), ba = pattern(256 << 10, 3);
  std::jthread wa([&] { EXPECT_TRUE(a.write_all(ab)); });
  std::jthread wb([&] { EXPECT_TRUE(b.write_all(ba)); });
  Bytes at_b, at_a;
  std::jthread rb([&] { at_b = b.read_n(ab.size()); });
  at_a = a.read_n(ba.size());
  rb.join();
  wa.join();
  wb.join();
  EXPECT_TRUE(at_b == ab);
  EXPECT_TRUE(at_a == ba);
}

/* A reply that rides with received bytes in one CDATA: its control block is taken whole and
 * dispatched (the line-error counters it carries reach the port), the bytes go up whole. */
TEST_F(VkasyData, PacketRidingWithDataIsDispatchedWhole)
{
  fw_->plug_loopback(0);
  Pipe &p = open_raw(0);
  fw_->piggyback_packets(0, true);
  Bytes lerr(SDXB_LERR_REPLY_LEN, 0);
  lerr[0] = SDXB_LERR;
  for (uint32_t i = 0; i < SDXB_NLERR; i++)
    lerr[4 + 4 * i] = uint8_t(100 + i); /* counter i, little-endian */
  ASSERT_TRUE(fw_->inject_packet(0, vka::SerialKind::serial, lerr));
  const Bytes data = pattern(3000, 9);
  EXPECT_TRUE(p.write_all(data));
  EXPECT_TRUE(p.read_n(data.size()) == data);
  EXPECT_TRUE(wait_port(0, [](const Port_t &pt) {
    for (uint32_t i = 0; i < SDXB_NLERR; i++)
      if (pt.lerr[i] != 100 + i)
        return false;
    return true;
  }));
  fw_->piggyback_packets(0, false);
}

/* A break goes up as M_BREAK; with no line discipline above, the stream head drops it and
 * the port reads on: data sent after the break arrives whole. */
TEST_F(VkasyData, DataAfterABreakArrivesWhole)
{
  fw_->plug_null_modem(0, 1);
  Pipe &a = open_raw(0);
  Pipe &b = open_raw(1);
  fw_->inject_break(1);
  ASSERT_TRUE(wait_port(1, [](const Port_t &p) { return (p.event & SDXB_EV_BREAK) != 0; }));
  const Bytes after = pattern(4096, 7);
  EXPECT_TRUE(a.write_all(after));
  EXPECT_TRUE(b.read_n(after.size()) == after);
}

/* A reader that stops: its credits stay held, the adapter stops, the writer waits for
 * credits; once it reads again everything arrives in order. */
TEST_F(VkasyData, StoppedReaderStopsAdapterAndResumesWithoutLoss)
{
  fw_->plug_null_modem(0, 1);
  Pipe &a = open_raw(0);
  Pipe &b = open_raw(1);
  const Bytes data = pattern(512 << 10, 4);
  std::jthread writer([&] { EXPECT_TRUE(a.write_all(data)); });
  ASSERT_TRUE(wait_stalled(1, 0));
  EXPECT_LT(port(1)->rx_count, data.size() / 4);
  EXPECT_LE(port(1)->rx_held_bytes, 4095u);
  Bytes got = b.read_n(data.size());
  writer.join();
  EXPECT_TRUE(got == data);
}

/* TCSETS, TCSETSW: the raw settings at `speed_bits`. 0 or the error. */
int set_raw(vkk::StreamFile *sf, int cmd, uint32_t speed_bits)
{
  svr4_termios_t t = {};
  t.c_cflag = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | speed_bits;
  int out_len = 0, rval = 0;
  return vkk::sh_ioctl_str(sf, cmd, 0, reinterpret_cast<char *>(&t), sizeof t, sizeof t, &out_len,
                           &rval);
}

/* An M_DELAY holds the output for its first byte plus 10 ticks (10 without data). */
TEST_F(VkasyData, DelayHoldsOutputForItsTicks)
{
  fw_->plug_loopback(0);
  open_raw(0);
  struct Row {
    Bytes arg;
    int64_t ticks;
  } rows[] = {{{}, 10}, {{5}, 15}, {{40}, 50}};
  for (const Row &r : rows) {
    size_t from = fw_->log().size();
    int64_t t0 = vkk::clock_ticks();
    put_down(0, M_DELAY, r.arg);
    put_down(0, M_DATA, {'x'});
    auto rec = fw_->log().wait_for(
        from, [](const vka::SerialRecord &x) { return x.type == vka::kDxbData; }, kBound);
    ASSERT_TRUE(rec.has_value());
    EXPECT_GE(vkk::clock_ticks() - t0, r.ticks) << r.ticks;
    EXPECT_TRUE(wait_port(0, [](const Port_t &p) { return !(p.un_flags & UN_DELAYED); }));
  }
}

/* A TCSETSW behind data runs once the adapter reports all of it sent. */
TEST_F(VkasyData, DrainingIoctlWaitsForOutputSent)
{
  fw_->plug_loopback(0);
  open_raw(0);
  ASSERT_EQ(set_raw(files_[0], SVR4_TCSETS, kB38400), 0);
  const Bytes data = pattern(8192, 6);
  size_t done = 0;
  ASSERT_EQ(vkk::sh_write(files_[0], data.data(), data.size(), &done), 0);
  ASSERT_EQ(set_raw(files_[0], SVR4_TCSETSW, kB1228800), 0);
  EXPECT_EQ(port(0)->tout, port(0)->tin);
  EXPECT_GE(port(0)->tx_count, done);
}

/* Output and input flushed again and again while data flows: the counters stay in step,
 * so a draining ioctl still completes, and later data arrives whole. */
TEST_F(VkasyData, DataFlowsAfterManyFlushes)
{
  fw_->plug_loopback(0);
  Pipe &p = open_raw(0);
  const Bytes chunk = pattern(3000, 7);
  for (int i = 0; i < 40; i++) {
    size_t done = 0;
    vkk::sh_write(files_[0], chunk.data(), chunk.size(), &done);
    ASSERT_EQ(vkk::sh_flush(files_[0], i % 2 ? FLUSHRW : FLUSHW), 0);
  }
  ASSERT_EQ(set_raw(files_[0], SVR4_TCSETSW, kB1228800), 0);
  ASSERT_EQ(vkk::sh_flush(files_[0], FLUSHR), 0);
  ASSERT_TRUE(wait_port(0, [](const Port_t &x) { return x.rx_held_bytes == 0; }));
  const Bytes data = pattern(64 << 10, 8);
  std::jthread writer([&] { EXPECT_TRUE(p.write_all(data)); });
  /* Echoes of flushed output already on their way up may come first. */
  Bytes got = p.read_n(data.size());
  while (got.size() < data.size() ||
         !std::equal(data.begin(), data.end(), got.end() - ptrdiff_t(data.size()))) {
    Bytes more = p.read_n(1);
    if (more.empty())
      break;
    got.push_back(more[0]);
  }
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.end() - ptrdiff_t(data.size())));
}

/* Against the scripted adapter, which grants what the test says and counts output as sent
 * only when the test says so. */
class VkasyDataStub : public Vkasy {
 protected:
  void open_port(uint32_t credits)
  {
    stub_.set_open_credits(credits);
    add_board();
    ASSERT_EQ(load_vkasy(), 0);
    ASSERT_EQ(open(VKASY_KIND_CU, 0, O_NONBLOCK, &sf_), 0);
    /* The open's last request on the multiport serial family: after it the record
     * holds only what a test sends. */
    ASSERT_TRUE(stub_.wait_command(SDXB_TXPRINT, 1));
  }
  void TearDown() override
  {
    if (sf_ != nullptr)
      vkk::sh_close(sf_);
    Vkasy::TearDown();
  }
  vkk::StreamFile *sf_ = nullptr;
};

/* With credits and ring room beyond what one DATA message can carry, a large block goes
 * out in pieces of at most the 16-bit length, multiples of 4 but for the last. */
TEST_F(VkasyDataStub, DataNeverAboveTheMessageLength)
{
  open_port(200000);
  const Bytes data = pattern(100000, 10);
  size_t done = 0;
  ASSERT_EQ(vkk::sh_write(sf_, data.data(), data.size(), &done), 0);
  ASSERT_EQ(done, data.size());
  ASSERT_TRUE(stub_.wait_data(data.size()));
  std::vector<size_t> sizes = stub_.data_sizes();
  ASSERT_GE(sizes.size(), 2u);
  for (size_t i = 0; i < sizes.size(); i++) {
    EXPECT_LE(sizes[i], 65535u);
    if (i + 1 < sizes.size()) {
      EXPECT_EQ(sizes[i] % 4, 0u);
    }
  }
  EXPECT_EQ(port(0)->tin, data.size());
}

/* An adapter that drops flushed output without counting it as sent: the driver takes the
 * counts afresh, so a later draining ioctl completes. */
TEST_F(VkasyDataStub, OutputFlushResynchronisesCounts)
{
  open_port(4096);
  const Bytes data = pattern(100, 11);
  size_t done = 0;
  ASSERT_EQ(vkk::sh_write(sf_, data.data(), data.size(), &done), 0);
  ASSERT_TRUE(stub_.wait_data(data.size()));
  ASSERT_EQ(port(0)->tin - port(0)->tout, data.size());
  ASSERT_EQ(vkk::sh_flush(sf_, FLUSHW), 0);
  svr4_termios_t t = {};
  t.c_cflag = SVR4_CS8 | SVR4_CREAD | SVR4_CLOCAL | kB38400;
  int out_len = 0, rval = 0;
  EXPECT_EQ(vkk::sh_ioctl_str(sf_, SVR4_TCSETSW, 20, reinterpret_cast<char *>(&t), sizeof t,
                              sizeof t, &out_len, &rval),
            0);
  EXPECT_EQ(port(0)->tin, port(0)->tout);
}

/* Stop and start of either direction: the state bit and the adapter requests, in order.
 * The scripted adapter reports an event word without the far end held, so a start of the
 * input sends the start character and a stop sends no stop character. */
TEST_F(VkasyDataStub, StopAndStartReachTheAdapter)
{
  open_port(0);
  struct Row {
    unsigned char type;
    uint32_t ch_state;
    std::vector<Bytes> packets; // the first bytes of each request
  } rows[] = {
      {M_STOP, CH_OSTOPPED, {{SDXB_PAUSE, 0x01, 0x00}}},
      {M_START, 0, {{SDXB_PAUSE, 0x00, 0x01}}},
      {M_STOPI, CH_ISTOPPED, {{SDXB_EVENT, 0x03}, {SDXB_PAUSE, 0x10, 0x00}}},
      {M_STARTI, 0, {{SDXB_EVENT, 0x03}, {SDXB_SCIMMED, 0x11}, {SDXB_PAUSE, 0x00, 0x10}}},
  };
  for (const Row &r : rows) {
    stub_.clear();
    mblk_t *mp = allocb(0, BPRI_HI);
    ASSERT_NE(mp, nullptr);
    DB_TYPE(mp) = r.type;
    put(WR(port(0)->rdq), mp);
    ASSERT_TRUE(stub_.wait([&](const std::vector<Packet> &pk) {
      return pk.size() >= r.packets.size();
    })) << int(r.type);
    std::vector<Packet> pk = stub_.packets();
    ASSERT_EQ(pk.size(), r.packets.size()) << int(r.type);
    for (size_t i = 0; i < pk.size(); i++)
      EXPECT_TRUE(std::equal(r.packets[i].begin(), r.packets[i].end(), pk[i].bytes.begin()))
          << int(r.type) << " request " << i;
    EXPECT_EQ(port(0)->ch_state & (CH_OSTOPPED | CH_ISTOPPED), r.ch_state) << int(r.type);
  }
}

struct FlushCase {
  const char *name;
  std::function<void(vka::SerialFirmware &, vkk::StreamFile *)> flush;
};

void PrintTo(const FlushCase &c, std::ostream *os)
{
  *os << c.name;
}

/* Input dropped while the reader is stopped gives its credits back, so data flows again
 * afterwards: by I_FLUSH and by a break the port receives. */
class VkasyDataDrop : public VkasyData, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(VkasyDataDrop, DroppedInputReturnsCredits)
{
  fw_->plug_null_modem(0, 1);
  Pipe &a = open_raw(0);
  Pipe &b = open_raw(1);
  std::atomic<bool> writer_done{false};
  std::jthread writer([&] {
    EXPECT_TRUE(a.write_all(pattern(256 << 10, 5)));
    writer_done = true;
  });
  ASSERT_TRUE(wait_stalled(1, 0));
  uint32_t before = port(1)->rx_count;
  GetParam().flush(*fw_, files_[1]);
  /* The stalled adapter sends again: the credits of the dropped data reached it. */
  ASSERT_TRUE(wait_port(1, [&](const Port_t &p) { return p.rx_count > before; }));
  while (!writer_done)
    b.read_some();
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Drops, VkasyDataDrop,
    ::testing::Values(FlushCase{"iflush", [](vka::SerialFirmware &,
                                             vkk::StreamFile *sf) { vkk::sh_flush(sf, FLUSHR); }},
                      FlushCase{"break", [](vka::SerialFirmware &fw,
                                            vkk::StreamFile *) { fw.inject_break(1); }}),
    [](const ::testing::TestParamInfo<FlushCase> &i) { return std::string(i.param.name); });

} // namespace
} // namespace vkasytest
