/*
 * The STREAMS framework through the stream head, against the test driver strtst (loaded
 * as a module): flow control both ways, priority messages, flushes, both ioctl forms,
 * putmsg/getmsg boundaries, bufcall, signals, hang-up and errors, and bad input from the
 * driver. Every test runs in a user-context thread.
 */
#include <sys/ddi.h>
#include <sys/stream.h>
#include <sys/stropts.h>
#include <sys/strsubr_head.h>
#include <sys/sunddi.h>
#include <vkk/clock.h>
#include <vkk/console.h>
#include <vkk/devtree.h>
#include <vkk/kthread.h>
#include <vkk/modload.h>
#include <vkk/streamhead.h>

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "strtst.h"

namespace {

using namespace std::chrono_literals;
using vkk::StreamFile;

constexpr auto kBound = 20s;  // generous: normally the awaited event comes in milliseconds

// The suite shares one loaded strtst module, while each test gets its own open of minor 1 in sf_.
// The helpers work on sf_ unless they are given another stream.
class StreamsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite()
  {
    std::string error;
    // The module has to outlive the single tests, so the suite takes it over as a raw pointer and
    // deletes it in TearDownTestSuite.
    module_ = vkk::Module::load(STRTST_PATH, vkk::Module::Linkage::Private, &error).release();
    ASSERT_NE(module_, nullptr) << error;
    major_ = vkk::driver_by_name("strtst")->major;
  }
  static void TearDownTestSuite()
  {
    delete module_;
    module_ = nullptr;
  }

  void SetUp() override
  {
    vkk::console_clear();
    sf_ = open_minor(1, 0);
  }
  void TearDown() override
  {
    // A test may replace sf_ with another open stream; whatever it holds at the end is closed
    // here, and that close must succeed.
    if (sf_ != nullptr) {
      EXPECT_EQ(vkk::sh_close(sf_), 0);
    }
  }

  // Opens the given minor of the strtst driver. The device number the open returns matters for
  // clone opens, where it differs from the one asked for. A failed open is reported and may yield
  // a null stream.
  StreamFile* open_minor(minor_t minor, int oflag, int sflag = 0, dev_t* newdev = nullptr)
  {
    StreamFile* sf = nullptr;
    dev_t nd;
    EXPECT_EQ(vkk::sh_open(makedevice(major_, minor), oflag, sflag, &sf, &nd), 0);
    if (newdev != nullptr)
      *newdev = nd;
    return sf;
  }

  /* An I_STR ioctl with `in` as data; the answer's data in *out. */
  int istr(int cmd, const std::string& in, std::string* out = nullptr, int timeout = INFTIM,
           StreamFile* sf = nullptr)
  {
    char buf[512] = {};
    // `in` must fit into the 512 bytes of buf. The same buffer receives the answer.
    memcpy(buf, in.data(), in.size());
    int len = 0, rval = 0;
    int rc = vkk::sh_ioctl_str(sf != nullptr ? sf : sf_, cmd, timeout, buf,
                               static_cast<int>(in.size()), sizeof buf, &len, &rval);
    // A failed call empties *out, so that an older answer can't be mistaken for this one.
    if (out != nullptr)
      out->assign(buf, rc == 0 ? static_cast<size_t>(len) : 0);
    return rc;
  }

  // Sends the bytes of the record as they lie in memory, so T must be a plain structure whose
  // layout the driver shares.
  template <class T>
  int istr_record(int cmd, const T& rec, StreamFile* sf = nullptr)
  {
    return istr(cmd, std::string(reinterpret_cast<const char*>(&rec), sizeof rec), nullptr, INFTIM,
                sf);
  }

  // Asks the driver for its counters with an ioctl on sf_, so it needs a stream that still accepts
  // ioctls. The copy is limited to the smaller size in case the answer has the wrong length.
  strtst_stats stats()
  {
    std::string out;
    EXPECT_EQ(istr(STRTST_STATS, "", &out), 0);
    strtst_stats st{};
    EXPECT_EQ(out.size(), sizeof st);
    memcpy(&st, out.data(), std::min(out.size(), sizeof st));
    return st;
  }

  /* Polls `cond` until it holds or the bound passes. */
  template <class Cond>
  static bool eventually(Cond cond)
  {
    // Real time, not the kernel clock: a changed timescale doesn't alter the bound.
    auto end = std::chrono::steady_clock::now() + kBound;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::yield();
    }
    return true;
  }

  // A null pointer means that the message has no such part, passed as length -1. An empty string
  // is a part of length 0, which is something else.
  int putmsg(const std::string* ctl, const std::string* data, int flags = 0)
  {
    strbuf c{0, ctl != nullptr ? static_cast<int>(ctl->size()) : -1,
             ctl != nullptr ? const_cast<char*>(ctl->data()) : nullptr};
    strbuf d{0, data != nullptr ? static_cast<int>(data->size()) : -1,
             data != nullptr ? const_cast<char*>(data->data()) : nullptr};
    return vkk::sh_putmsg(sf_, &c, &d, flags);
  }

  struct Got {
    int rc;
    std::string ctl, data;
    // The lengths are kept beside the strings because an absent part (-1) and an empty one (0)
    // both leave the string empty.
    int ctl_len, data_len, flags, more;
  };

  // The maximum lengths may be at most 256, the size of the buffers behind them; -1 asks for that
  // part to be left on the queue. `flags` goes in as the request and comes back as the kind of
  // message received.
  Got getmsg(int ctl_max = 256, int data_max = 256, int flags = 0, StreamFile* sf = nullptr)
  {
    std::vector<char> cbuf(256), dbuf(256);
    strbuf c{ctl_max, 0, cbuf.data()};
    strbuf d{data_max, 0, dbuf.data()};
    Got g{};
    g.flags = flags;
    g.rc = vkk::sh_getmsg(sf != nullptr ? sf : sf_, &c, &d, &g.flags, &g.more);
    g.ctl_len = c.len;
    g.data_len = d.len;
    if (g.rc == 0 && c.len > 0)
      g.ctl.assign(cbuf.data(), static_cast<size_t>(c.len));
    if (g.rc == 0 && d.len > 0)
      g.data.assign(dbuf.data(), static_cast<size_t>(d.len));
    return g;
  }

  bool console_has(const std::string& needle)
  {
    for (const std::string& line : vkk::console_lines())
      if (line.find(needle) != std::string::npos)
        return true;
    return false;
  }

  // Makes the test's thread a user context, so that signals can end its waits. It counts for this
  // thread alone; threads started by a test create their own.
  vkk::UserContext uc_;
  StreamFile* sf_ = nullptr;
  static vkk::Module* module_;
  static major_t major_;
};

vkk::Module* StreamsTest::module_ = nullptr;
major_t StreamsTest::major_ = 0;

/* The memory of a user: a buffer at a fake user address; accesses outside it fault. */
class FakeUserMemory : public vkk::UserMemory {
 public:
  // A made-up address that is never dereferenced: uaddr - kBase is the index into bytes_.
  static constexpr uintptr_t kBase = 0x40000000;
  explicit FakeUserMemory(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  int copyin(uintptr_t uaddr, void* kbuf, size_t len) override
  {
    // The check comes before the copy, so a failed call moves no byte at all. copyout follows the
    // same rule.
    if (fail_copyin || !inside(uaddr, len))
      return EFAULT;
    memcpy(kbuf, bytes_.data() + (uaddr - kBase), len);
    return 0;
  }
  int copyout(const void* kbuf, uintptr_t uaddr, size_t len) override
  {
    if (fail_copyout || !inside(uaddr, len))
      return EFAULT;
    memcpy(bytes_.data() + (uaddr - kBase), kbuf, len);
    return 0;
  }

  std::vector<unsigned char> bytes_;
  bool fail_copyin = false;
  bool fail_copyout = false;

 private:
  bool inside(uintptr_t uaddr, size_t len) const
  {
    // Written so that no sum can overflow: len is checked first, which keeps size() - len from
    // wrapping. With 8 bytes and len 5, offsets 0 to 3 pass.
    return uaddr >= kBase && len <= bytes_.size() && uaddr - kBase <= bytes_.size() - len;
  }
};

// Builds the argument of STRTST_XFORM: a 32-bit length, the text, then guard bytes that the length
// doesn't cover. A driver or stream head that copied out too much would change the guard.
std::vector<unsigned char> xform_buffer(const std::string& text, const std::string& guard)
{
  uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<unsigned char> b(sizeof n);
  memcpy(b.data(), &n, sizeof n);
  b.insert(b.end(), text.begin(), text.end());
  b.insert(b.end(), guard.begin(), guard.end());
  return b;
}

TEST_F(StreamsTest, WriterBlocksAtHighWaterAndResumesWhenTheDriverDrains)
{
  // With the driver stopped, written messages stay in its write queue and fill it.
  ASSERT_EQ(istr(STRTST_STOP, ""), 0);
  const std::string chunk(200, 'w');
  std::atomic<int> written{0};
  auto writer = std::async(std::launch::async, [&] {
    // The writer is a thread of its own and needs its own user context.
    vkk::UserContext uc;
    for (int i = 0; i < 10; i++) {
      size_t done = 0;
      if (vkk::sh_write(sf_, chunk.data(), chunk.size(), &done) != 0)
        return false;
      written++;
    }
    return true;
  });
  /* 1024 bytes of high water: the sixth message fills the queue, the seventh waits. */
  ASSERT_TRUE(eventually([&] { return stats().wq_bytes >= 1024; }));
  // Five messages make 1000 bytes, still under the mark, so a sixth is let in and brings the queue
  // to 1200.
  EXPECT_EQ(written.load(), 6);
  EXPECT_EQ(vkk::sh_poll(sf_) & POLLOUT, 0);
  // A wait of zero only asks for the state: the writer has not finished, so it is blocked in its
  // seventh write.
  EXPECT_EQ(writer.wait_for(0s), std::future_status::timeout);

  ASSERT_EQ(istr(STRTST_START, ""), 0);
  ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_NE(vkk::sh_poll(sf_) & POLLOUT, 0);

  /* Everything written comes back in order. */
  std::string back;
  // The driver sends the data back up the stream. One read may return less than everything, so the
  // loop collects until all 10 * 200 bytes are there.
  while (back.size() < 2000) {
    char buf[4096];
    size_t done = 0;
    ASSERT_EQ(vkk::sh_read(sf_, buf, sizeof buf, &done), 0);
    back.append(buf, done);
  }
  EXPECT_EQ(back, std::string(2000, 'w'));
}

/* A driver changes its write queue's marks and packet sizes with strqset and reads them
 * back with strqget; the count and the flags are read-only; the stream head holds writes
 * to the packet sizes. */
TEST_F(StreamsTest, StrqsetChangesWhatStrqgetReadsAndTheHeadHonours)
{
  // The driver's own write queue, reached through the stream head's data, so that the test can
  // call strqset and strqget on it directly.
  queue_t* wq = &sf_->sd->sd_q[SD_DRV_WQ];
  const struct {
    qfields_t what;
    intptr_t value;
  } fields[] = {{QHIWAT, 4096}, {QLOWAT, 128}, {QMAXPSZ, 512}, {QMINPSZ, 1}};
  for (const auto& f : fields) {
    SCOPED_TRACE(int(f.what));
    ASSERT_EQ(strqset(wq, f.what, 0, f.value), 0);
    // strqget stores through the pointer in the type of the field: signed for the packet sizes,
    // unsigned for the water marks. The variable must match.
    if (f.what == QMAXPSZ || f.what == QMINPSZ) {
      ssize_t v = 0;
      ASSERT_EQ(strqget(wq, f.what, 0, &v), 0);
      EXPECT_EQ(v, f.value);
    } else {
      size_t v = 0;
      ASSERT_EQ(strqget(wq, f.what, 0, &v), 0);
      EXPECT_EQ(v, size_t(f.value));
    }
  }
  EXPECT_EQ(strqset(wq, QCOUNT, 0, 5), EPERM);
  EXPECT_EQ(strqset(wq, QFLAG, 0, 0), EPERM);
  // The third argument is the priority band and the second the field: band 1 is refused here, and
  // so is the unknown field below.
  EXPECT_EQ(strqset(wq, QHIWAT, 1, 4096), EINVAL);
  EXPECT_EQ(strqset(wq, qfields_t(99), 0, 1), EINVAL);

  // With a minimum packet size every write is one message of at most the maximum.
  ASSERT_EQ(istr(STRTST_STOP, ""), 0);
  // One byte over the maximum packet size of 512 set above, and exactly that size.
  const std::string big(513, 'p'), fits(512, 'p');
  size_t done = 0;
  EXPECT_EQ(vkk::sh_write(sf_, big.data(), big.size(), &done), ERANGE);
  EXPECT_EQ(vkk::sh_write(sf_, fits.data(), fits.size(), &done), 0);
  EXPECT_EQ(done, fits.size());
  strbuf d = {0, int(big.size()), const_cast<char*>(big.data())};
  EXPECT_EQ(vkk::sh_putmsg(sf_, nullptr, &d, 0), ERANGE);
  // The 512 bytes would otherwise stay in the stopped queue and hold up the close in TearDown.
  ASSERT_EQ(istr(STRTST_START, ""), 0);
}

TEST_F(StreamsTest, NonBlockingWriterGetsEagainWhileHighPriorityPasses)
{
  // The fixture's stream blocks, so it is replaced by a non-blocking one, which TearDown then
  // closes.
  sh_close(sf_);
  sf_ = open_minor(1, O_NONBLOCK);
  ASSERT_EQ(istr(STRTST_STOP, ""), 0);
  const std::string chunk(300, 'x');
  // The loop ends at the first refusal. With the 1024-byte mark, four messages of 300 bytes fill
  // the queue, so ten attempts are more than enough.
  int rc = 0;
  for (int i = 0; i < 10 && rc == 0; i++)
    rc = putmsg(nullptr, &chunk);
  EXPECT_EQ(rc, EAGAIN);

  const std::string urgent = "urgent";
  // The queue is still full and stopped, yet a priority message gets through and comes back from
  // the driver.
  EXPECT_EQ(putmsg(&urgent, nullptr, RS_HIPRI), 0);
  Got g = getmsg(256, 256, RS_HIPRI);
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.ctl, urgent);
  EXPECT_EQ(g.flags, RS_HIPRI);
  EXPECT_EQ(g.data_len, -1);
  // A priority message needs a control part; data alone is not accepted.
  EXPECT_EQ(putmsg(nullptr, &urgent, RS_HIPRI), EINVAL);
}

TEST_F(StreamsTest, FlushesReachTheirSides)
{
  struct Case {
    bool from_driver;
    int flag;
    bool head_flushed;     // data waiting at the stream head is gone
    bool driver_flushed;   // data stopped in the driver's write queue is gone
    uint32_t driver_sees;  // flag of the M_FLUSH the driver receives, 0 none
  };
  // A flush from the head travels down with its flag unchanged. One from the driver is carried out
  // at the head for the read side, and just the write part is sent back down: FLUSHR returns
  // nothing, and FLUSHRW returns as FLUSHW.
  constexpr Case cases[] = {
      {false, FLUSHR, true, false, FLUSHR},  {false, FLUSHW, false, true, FLUSHW},
      {false, FLUSHRW, true, true, FLUSHRW}, {true, FLUSHR, true, false, 0},
      {true, FLUSHW, false, true, FLUSHW},   {true, FLUSHRW, true, true, FLUSHW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from_driver " << c.from_driver << " flag " << c.flag);
    StreamFile* sf = open_minor(2, 0);
    // One message of 10 bytes puts data on the read side. The test waits until it has reached the
    // head, so that a flush has something to remove there.
    ASSERT_EQ(istr_record(STRTST_GENERATE, strtst_gen{1, 10}, sf), 0);
    ASSERT_TRUE(eventually([&] { return (vkk::sh_poll(sf) & POLLIN) != 0; }));
    ASSERT_EQ(istr(STRTST_STOP, "", nullptr, INFTIM, sf), 0);
    size_t done;
    // These five bytes stay in the stopped driver's write queue and stand for the write side.
    ASSERT_EQ(vkk::sh_write(sf, "stuck", 5, &done), 0);

    if (c.from_driver)
      ASSERT_EQ(istr(STRTST_FLUSH, std::string(1, static_cast<char>(c.flag)), nullptr, INFTIM, sf),
                0);
    else
      ASSERT_EQ(vkk::sh_flush(sf, c.flag), 0);

    std::string out;
    ASSERT_EQ(istr(STRTST_STATS, "", &out, INFTIM, sf), 0);
    strtst_stats st;
    memcpy(&st, out.data(), sizeof st);
    // Compares truth values, so each case also checks that the side not named by the flag kept its
    // data.
    EXPECT_EQ((vkk::sh_poll(sf) & POLLIN) == 0, c.head_flushed);
    EXPECT_EQ(st.wq_bytes == 0, c.driver_flushed);
    EXPECT_EQ(st.flushes, c.driver_sees != 0 ? 1u : 0u);
    if (c.driver_sees != 0) {
      EXPECT_EQ(st.last_flush, c.driver_sees);
    }
    // Data left stopped in the driver would hold the close for the close time.
    ASSERT_EQ(istr(STRTST_START, "", nullptr, INFTIM, sf), 0);
    EXPECT_EQ(vkk::sh_close(sf), 0);
  }
  // A flush that names neither side is refused.
  EXPECT_EQ(vkk::sh_flush(sf_, 0), EINVAL);
}

TEST_F(StreamsTest, TransparentIoctlChangesTheCallersBufferExactlyAsCopiedOut)
{
  FakeUserMemory mem(xform_buffer("hello, world", "GUARD"));
  int rval = -1;
  // In the transparent form the caller's size is unknown to the stream head, so the driver asks
  // for each copy, and `mem` serves these requests. The text is reversed in place, and its length,
  // 12, comes back in rval.
  ASSERT_EQ(vkk::sh_ioctl_transparent(sf_, STRTST_XFORM, FakeUserMemory::kBase, mem, &rval), 0);
  EXPECT_EQ(rval, 12);
  EXPECT_EQ(mem.bytes_, xform_buffer("dlrow ,olleh", "GUARD"));
}

TEST_F(StreamsTest, FailedCopyEndsTheIoctlWithEfaultAndNoReply)
{
  struct Case {
    bool fail_copyin, fail_copyout;
  };
  // The first case fails before the driver has any data, the second after it has produced its
  // result.
  constexpr Case cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_copyin ? "copy-in" : "copy-out");
    FakeUserMemory mem(xform_buffer("abc", "G"));
    mem.fail_copyin = c.fail_copyin;
    mem.fail_copyout = c.fail_copyout;
    int rval = 0;
    EXPECT_EQ(vkk::sh_ioctl_transparent(sf_, STRTST_XFORM, FakeUserMemory::kBase, mem, &rval),
              EFAULT);
    // Neither failure may leave a partly changed user buffer.
    EXPECT_EQ(mem.bytes_, xform_buffer("abc", "G"));
    std::string out;
    // A working ioctl right afterwards shows that the failed one no longer occupies the stream.
    EXPECT_EQ(istr(STRTST_ECHO, "still there", &out), 0);
    EXPECT_EQ(out, "still there");
  }
  // A bad user address is the caller's error, so nothing is logged about the driver.
  EXPECT_FALSE(console_has("WARNING"));
}

TEST_F(StreamsTest, IstrDataRoundTrip)
{
  // Covers an answer without data, one of a single byte, and a longer one.
  for (const std::string& data : {std::string(), std::string("x"), std::string(300, 'q')}) {
    std::string out = "junk";
    EXPECT_EQ(istr(STRTST_ECHO, data, &out), 0);
    EXPECT_EQ(out, data);
  }
  EXPECT_EQ(istr(STRTST_IOC | 99, ""), EINVAL);
  // Seven bytes go in and the echo is as long, while the call below grants room for four. The
  // buffer must keep its old contents.
  char buf[8] = "1234567";
  int len = 0, rval = 0;
  /* An answer longer than the caller's room is refused, not copied past it. */
  EXPECT_EQ(vkk::sh_ioctl_str(sf_, STRTST_ECHO, INFTIM, buf, 7, 4, &len, &rval), EPROTO);
  EXPECT_STREQ(buf, "1234567");
}

TEST_F(StreamsTest, TheLastCloseWaitsForTheDriversWriteQueue)
{
  struct Case {
    const char* name;
    int oflag;
    bool signalled;  // a signal is pending for the closing thread
    bool waits;      // the close waits the whole close time for the stopped queue
  };
  constexpr Case cases[] = {
      {"blocking", 0, false, true},
      {"O_NONBLOCK", O_NONBLOCK, false, false},
      {"O_NDELAY", O_NDELAY, false, false},
      {"signalled", 0, true, false},
  };
  // The clock counts 100 ticks per second, so this is 15 seconds. At a timescale of 100 they take
  // about 0.15 seconds of real time, well within kBound.
  constexpr clock_t kCloseTime = 15 * 100;  // ticks
  double old = vkk::clock_timescale();
  vkk::clock_set_timescale(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFile* sf = open_minor(2, c.oflag);
    // A stopped driver with data in its queue can't drain, so only the close time, a signal or a
    // non-blocking open can end the close.
    ASSERT_EQ(istr(STRTST_STOP, "", nullptr, INFTIM, sf), 0);
    size_t done;
    ASSERT_EQ(vkk::sh_write(sf, "stuck", 5, &done), 0);
    // The close runs on its own thread with its own user context, so the posted signal concerns
    // that thread and a hanging close shows up at the bound.
    auto closed = std::async(std::launch::async, [&] {
      vkk::UserContext uc;
      if (c.signalled)
        uc.post_signal();
      // Measured in ticks of the scaled clock, the same unit as kCloseTime.
      clock_t start = ddi_get_lbolt();
      EXPECT_EQ(vkk::sh_close(sf), 0);
      return ddi_get_lbolt() - start;
    });
    ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready);
    clock_t took = closed.get();
    EXPECT_EQ(took >= kCloseTime, c.waits) << took << " ticks";
  }
  vkk::clock_set_timescale(old);
}

TEST_F(StreamsTest, IstrTimesOutWhenTheAnswerComesLate)
{
  double old = vkk::clock_timescale();
  vkk::clock_set_timescale(100);
  EXPECT_EQ(istr_record(STRTST_DELAYED, uint32_t{200}), 0);  // no limit: waits 2 s of clock
  // The bytes are the little-endian 32-bit number 0x3E8: 1000 ticks, or 10 seconds, against a
  // limit of 1 second. The explicit length 4 is needed because the string contains zero bytes.
  EXPECT_EQ(istr(STRTST_DELAYED, std::string("\xe8\x03\0\0", 4), nullptr, 1), ETIME);
  std::string out;
  // The timed-out ioctl must neither block the next one nor hand it the wrong answer.
  EXPECT_EQ(istr(STRTST_ECHO, "next", &out, 1), 0);
  EXPECT_EQ(out, "next");
  vkk::clock_set_timescale(old);
}

TEST_F(StreamsTest, OneIoctlAtATimeOthersWait)
{
  // Hands the address of the other thread's user context to this one. It stays valid while that
  // thread is blocked in its ioctl, which is when the signal is posted.
  std::promise<vkk::UserContext*> ctx;
  auto blocked = std::async(std::launch::async, [&] {
    vkk::UserContext uc;
    ctx.set_value(&uc);
    int rc = istr(STRTST_BLOCK, "");
    uc.clear_signal();
    return rc;
  });
  vkk::UserContext* uc = ctx.get_future().get();
  // At this speed the one-second timeouts of the second ioctl take about 10 milliseconds each, so
  // they can be repeated until one meets the blocking ioctl.
  double old = vkk::clock_timescale();
  vkk::clock_set_timescale(100);
  /* Once the blocking ioctl holds the stream, another one times out waiting for it. */
  EXPECT_TRUE(eventually([&] { return istr(STRTST_ECHO, "", nullptr, 1) == ETIME; }));
  vkk::clock_set_timescale(old);
  uc->post_signal();
  ASSERT_EQ(blocked.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(blocked.get(), EINTR);
  // The interrupted ioctl has released the stream, so this one is served within its second.
  EXPECT_EQ(istr(STRTST_ECHO, "", nullptr, 1), 0);
}

TEST_F(StreamsTest, ReadinessChangesAreNotified)
{
  std::mutex mu;
  std::condition_variable cv;
  short seen = 0;
  vkk::sh_set_notify(sf_, [&] {
    // The stream is polled before `mu` is taken, so the test's lock is not held during a call into
    // the stream head.
    short r = vkk::sh_poll(sf_);
    std::lock_guard lock(mu);
    // The bits are collected, not replaced: an event that came before the wait began, or was
    // followed by another, is still seen.
    seen |= r;
    cv.notify_all();
  });
  ASSERT_EQ(istr_record(STRTST_GENERATE, strtst_gen{1, 10}), 0);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return (seen & POLLIN) != 0; }));
  }
  ASSERT_EQ(istr(STRTST_HANGUP, ""), 0);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return (seen & POLLHUP) != 0; }));
  }
  // The callback refers to local variables of this test, while the stream lives until TearDown, so
  // it has to be removed first.
  vkk::sh_set_notify(sf_, {});
}

TEST_F(StreamsTest, GetmsgKeepsBoundariesAndTheRestOfShortReads)
{
  const std::string c1 = "control-one", d1 = "data-one-0123456789";
  const std::string d2 = "second";
  const std::string c3 = "third";
  ASSERT_EQ(putmsg(&c1, &d1), 0);
  ASSERT_EQ(putmsg(nullptr, &d2), 0);
  ASSERT_EQ(putmsg(&c3, nullptr), 0);

  struct Read {
    int ctl_max, data_max;
    std::string ctl, data;
    int ctl_len, data_len, more;
  };
  // The first message is read in three steps: "cont", "rol-" and "one" are its control part,
  // "data-one" and "-0123456789" its data. The third read reports -1 for data because that part
  // was used up before. The return value names the parts that still have something left.
  const Read reads[] = {
      {4, 8, "cont", "data-one", 4, 8, MORECTL | MOREDATA},
      {4, 256, "rol-", "-0123456789", 4, 11, MORECTL},
      {256, 256, "one", "", 3, -1, 0},
      {256, 3, "", "sec", -1, 3, MOREDATA},
      {256, 256, "", "ond", -1, 3, 0},
      {-1, 256, "", "", 0, -1, MORECTL},  // control not taken: left for the next call
      {256, 256, "third", "", 5, -1, 0},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.ctl + "|" + r.data);
    Got g = getmsg(r.ctl_max, r.data_max);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.ctl, r.ctl);
    EXPECT_EQ(g.data, r.data);
    // For a control part that was not asked for, the length is not compared.
    if (r.ctl_max >= 0) {
      EXPECT_EQ(g.ctl_len, r.ctl_len);
    }
    EXPECT_EQ(g.data_len, r.data_len);
    EXPECT_EQ(g.more, r.more);
    EXPECT_EQ(g.flags, 0);
  }
  // All three messages have been consumed completely, so nothing is left to read.
  EXPECT_EQ(vkk::sh_poll(sf_) & (POLLIN | POLLPRI), 0);
}

TEST_F(StreamsTest, FullReadQueueFlowControlsTheDriver)
{
  ASSERT_EQ(istr_record(STRTST_GENERATE, strtst_gen{100, 100}), 0);
  /* 5120 bytes of high water at the stream head: 52 messages of 100 bytes fill it. */
  ASSERT_TRUE(eventually([&] { return stats().generated >= 52; }));
  // 51 messages are 5100 bytes, just under the mark, so the driver may send one more. That makes
  // 5200 and stops it.
  EXPECT_EQ(stats().generated, 52u);
  int got = 0;
  // Reading empties the head's queue and lets the driver go on; without that the remaining 48
  // messages would not come.
  while (got < 100) {
    Got g = getmsg();
    ASSERT_EQ(g.rc, 0);
    ASSERT_EQ(g.data_len, 100);
    ASSERT_EQ(g.data.substr(0, 12), "012345678901");
    got++;
  }
  /* The count follows each message's delivery: wait for the last one's. */
  EXPECT_TRUE(eventually([&] { return stats().generated == 100; }));
}

TEST_F(StreamsTest, BufcallRunsAfterAForcedAllocationFailure)
{
  char buf[4];
  int len = 0, rval = 0;
  // The command carries no data either way; its result is in rval alone.
  ASSERT_EQ(vkk::sh_ioctl_str(sf_, STRTST_BUFCALL, INFTIM, buf, 0, 0, &len, &rval), 0);
  EXPECT_EQ(rval, 1);
}

TEST_F(StreamsTest, SignalEndsBlockedCallsWithEintr)
{
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas capture nothing and reach the helpers and sf_ through
    // the argument.
    int (*call)(StreamsTest* t);
  };
  const Case cases[] = {
      {"getmsg", [](StreamsTest* t) { return t->getmsg().rc; }},
      {"read",
       [](StreamsTest* t) {
         char b[8];
         size_t done;
         return vkk::sh_read(t->sf_, b, sizeof b, &done);
       }},
      {"ioctl waiting in the driver", [](StreamsTest* t) { return t->istr(STRTST_BLOCK, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<vkk::UserContext*> ctx;
    auto call = std::async(std::launch::async, [&] {
      vkk::UserContext uc;
      ctx.set_value(&uc);
      int rc = c.call(this);
      uc.clear_signal();
      return rc;
    });
    vkk::UserContext* uc = ctx.get_future().get();
    // The signal may arrive before the call has gone to sleep. It stays pending, so the wait then
    // ends at once with the same result.
    uc->post_signal();
    ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(call.get(), EINTR);
  }
}

TEST_F(StreamsTest, BadInputFromTheDriverIsWarnedAndFailsTheCaller)
{
  struct Case {
    int cmd;
    bool transparent;
    const char* warning;
  };
  // The two copy-out commands need the transparent form, where the driver requests the copies. The
  // other two misbehave in the answer to an I_STR.
  constexpr Case cases[] = {
      {STRTST_COPYOUT_SHORT, true, "more than the message carries"},
      {STRTST_COPYOUT_HUGE, true, "larger than a copy may be"},
      {STRTST_ACK_TWICE, false, "twice"},
      {STRTST_WRONG_ID, false, "while ioctl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // Clearing the console ties the warnings found below to this case.
    vkk::console_clear();
    FakeUserMemory mem(std::vector<unsigned char>(1 << 21));
    int rval;
    int rc = c.transparent
                 ? vkk::sh_ioctl_transparent(sf_, c.cmd, FakeUserMemory::kBase, mem, &rval)
                 : istr(c.cmd, "");
    EXPECT_EQ(rc, EPROTO);
    EXPECT_TRUE(console_has(c.warning));
    EXPECT_TRUE(console_has("WARNING"));
    // The buffer starts as all zeros and must still be so: a refused copy-out writes nothing.
    EXPECT_EQ(mem.bytes_, std::vector<unsigned char>(1 << 21));
    std::string out;
    EXPECT_EQ(istr(STRTST_ECHO, "ok", &out), 0);
    EXPECT_EQ(out, "ok");
  }

  /* A message of unknown type: dropped with a warning, the next read fails once. */
  vkk::console_clear();
  // The ioctl itself succeeds; the stray message shows its effect in the next read.
  ASSERT_EQ(istr(STRTST_UNKNOWN, ""), 0);
  EXPECT_TRUE(console_has("unknown type 0x77"));
  EXPECT_EQ(getmsg().rc, EPROTO);
  const std::string d = "after";
  // The error is reported once, so ordinary traffic works again.
  ASSERT_EQ(putmsg(nullptr, &d), 0);
  EXPECT_EQ(getmsg().data, d);
}

TEST_F(StreamsTest, HangupLetsQueuedDataBeReadThenEnds)
{
  ASSERT_EQ(istr_record(STRTST_GENERATE, strtst_gen{1, 10}), 0);
  // The data must have reached the head before the hang-up, since the test is about what is
  // already queued there.
  ASSERT_TRUE(eventually([&] { return (vkk::sh_poll(sf_) & POLLIN) != 0; }));
  ASSERT_EQ(istr(STRTST_HANGUP, ""), 0);
  EXPECT_NE(vkk::sh_poll(sf_) & POLLHUP, 0);
  EXPECT_EQ(vkk::sh_poll(sf_) & POLLOUT, 0);

  char buf[64];
  size_t done = 0;
  ASSERT_EQ(vkk::sh_read(sf_, buf, sizeof buf, &done), 0);
  EXPECT_EQ(std::string(buf, done), "0123456789");
  // With the queue empty, a read on a hung-up stream succeeds with 0 bytes, the usual end of file.
  ASSERT_EQ(vkk::sh_read(sf_, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 0u);
  Got g = getmsg();
  EXPECT_EQ(g.rc, 0);
  // At the end getmsg reports both lengths as 0, not the -1 of an absent part.
  EXPECT_EQ(g.ctl_len, 0);
  EXPECT_EQ(g.data_len, 0);
  EXPECT_EQ(vkk::sh_write(sf_, "x", 1, &done), ENXIO);
  const std::string d = "x";
  EXPECT_EQ(putmsg(nullptr, &d), ENXIO);
  EXPECT_EQ(istr(STRTST_ECHO, ""), ENXIO);
}

TEST_F(StreamsTest, ErrorFailsLaterCallsOfItsSide)
{
  constexpr unsigned char kNoError = 0xff;
  struct Case {
    std::vector<unsigned char> bytes;
    int read_error, write_error;
  };
  // One byte sets the error for both sides; two bytes set the read side and the write side
  // separately, and kNoError leaves its side alone.
  const Case cases[] = {
      {{EIO}, EIO, EIO},
      {{EPROTO, kNoError}, EPROTO, 0},
      {{kNoError, ENOSPC}, 0, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_error);
    // Non-blocking, so that reading a side without an error returns EAGAIN instead of waiting for
    // data.
    StreamFile* sf = open_minor(3, O_NONBLOCK);
    ASSERT_EQ(istr(STRTST_ERROR, std::string(c.bytes.begin(), c.bytes.end()), nullptr, INFTIM, sf),
              0);
    // An error on either side is enough for POLLERR.
    EXPECT_NE(vkk::sh_poll(sf) & POLLERR, 0);
    Got g = getmsg(256, 256, 0, sf);
    EXPECT_EQ(g.rc, c.read_error != 0 ? c.read_error : EAGAIN);
    size_t done;
    EXPECT_EQ(vkk::sh_write(sf, "x", 1, &done), c.write_error);
    EXPECT_EQ(vkk::sh_close(sf), 0);
  }
}

TEST_F(StreamsTest, CloneOpensGetStreamsOfTheirOwnAndPlainOpensShare)
{
  dev_t d1, d2;
  // A clone open names minor 0 and lets the driver choose a free one. The two streams must get
  // different minors, and neither of them 0.
  StreamFile* c1 = open_minor(0, 0, CLONEOPEN, &d1);
  StreamFile* c2 = open_minor(0, 0, CLONEOPEN, &d2);
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(getmajor(d1), major_);
  EXPECT_NE(getminor(d1), getminor(d2));
  EXPECT_NE(getminor(d1), 0u);

  dev_t d3;
  // Opening the chosen minor normally joins the existing stream: what is put through c1 can be
  // read through `again`.
  StreamFile* again = open_minor(getminor(d1), 0, 0, &d3);
  EXPECT_EQ(d3, d1);
  const std::string m = "shared";
  strbuf data{0, static_cast<int>(m.size()), const_cast<char*>(m.data())};
  ASSERT_EQ(vkk::sh_putmsg(c1, nullptr, &data, 0), 0);
  EXPECT_EQ(getmsg(256, 256, 0, again).data, m);
  EXPECT_EQ(vkk::sh_close(again), 0);
  EXPECT_EQ(vkk::sh_close(c1), 0);
  EXPECT_EQ(vkk::sh_close(c2), 0);

  StreamFile* sf = nullptr;
  dev_t nd;
  // Minor 0 is refused without CLONEOPEN, and a major number without a driver gives the same
  // error.
  EXPECT_EQ(vkk::sh_open(makedevice(major_, 0), 0, 0, &sf, &nd), ENXIO);
  EXPECT_EQ(vkk::sh_open(makedevice(major_ + 100, 1), 0, 0, &sf, &nd), ENXIO);
}

/* A clone open may be given the minor of a stream whose last close is still leaving:
 * it waits for that stream to go instead of being refused. Opens and closes race on
 * the driver's few minors (the fixture holds minor 1). */
TEST_F(StreamsTest, CloneOpensRacingClosesAreNeverRefused)
{
  // Eight threads with 400 rounds make 3200 opens and closes, so minors are constantly given up
  // and chosen again.
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      vkk::UserContext uc;
      for (int i = 0; i < kRounds; ++i) {
        StreamFile* sf = nullptr;
        dev_t nd;
        if (vkk::sh_open(makedevice(major_, 0), 0, CLONEOPEN, &sf, &nd) != 0) {
          refused++;
          // A refused open leaves no stream to close.
          continue;
        }
        EXPECT_EQ(vkk::sh_close(sf), 0);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(console_has("which is open already"));
}

TEST_F(StreamsTest, ReadModesFromSetopts)
{
  struct Case {
    short readopt;
    size_t first_len;
    std::string first, second;
  };
  // The driver sends "0123456789" twice. RNORM ignores the boundary: 16 bytes take 10 + 6 and
  // leave 4. RMSGN stops at the boundary and returns 10 of the 16 asked for. RMSGD reads 4 and
  // drops the other 6, so the next read starts with the second message.
  const Case cases[] = {
      {RNORM, 16, "0123456789012345", "6789"},
      {RMSGN, 16, "0123456789", "0123456789"},
      {RMSGD, 4, "0123", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readopt);
    StreamFile* sf = open_minor(4, 0);
    stroptions so{};
    so.so_flags = SO_READOPT;
    so.so_readopt = c.readopt;
    ASSERT_EQ(istr_record(STRTST_SETOPTS, so, sf), 0);
    ASSERT_EQ(istr_record(STRTST_GENERATE, strtst_gen{2, 10}, sf), 0);
    // Both messages must be there before the first read, or the 16 bytes of the RNORM case might
    // come back short.
    ASSERT_TRUE(eventually([&] {
      std::string out;
      // Zeroed, so a failed ioctl counts as not ready and the poll goes on.
      strtst_stats st{};
      if (istr(STRTST_STATS, "", &out, INFTIM, sf) == 0)
        memcpy(&st, out.data(), sizeof st);
      return st.generated == 2;
    }));
    char buf[64];
    size_t done;
    ASSERT_EQ(vkk::sh_read(sf, buf, c.first_len, &done), 0);
    EXPECT_EQ(std::string(buf, done), c.first);
    ASSERT_EQ(vkk::sh_read(sf, buf, sizeof buf, &done), 0);
    EXPECT_EQ(std::string(buf, done), c.second);
    EXPECT_EQ(vkk::sh_close(sf), 0);
  }
}

}  // namespace
