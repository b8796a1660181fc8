/*
 * Round-trip throughput of the DXB transport: DATA messages from the host library through
 * the adapter's peer (on its own thread, or polled by the host's thread, echoing) and back
 * to a consumer that reads them in place, for 64-byte and 4096-byte payloads, next to
 * memcpy of the same bytes in the same run, the baseline. Each case runs five times for at
 * least a second each, so that one preemption does not move the figure, and prints the
 * run with the median ratio (aim at 4096 bytes: at least a third of memcpy).
 *
 * memcpy's speed depends on where its bytes lie: from and to 64-byte boundaries it runs
 * about a quarter faster than to the 4-byte places a DATA payload takes behind its header
 * word, and a destination a few bytes past its source modulo 4 KiB slows it further. So
 * both buffers of the baseline are placed, not left to the allocator, and the baseline
 * copies the payload to the places the transport's own copy does: into a page-aligned ring,
 * each payload behind a header word, one message after another. A second line per case
 * gives the ratio against copies between 64-byte boundaries, memcpy at its best.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dxb_link.h"
#include "echo_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using vka::test::Bytes;

constexpr uint32_t kWindow = DXB_RING_BYTES - 8192; // credits in flight each way
constexpr auto kRunTime = std::chrono::seconds(1);
constexpr int kRuns = 5;
constexpr size_t kHeaderWord = 4; // a DATA message's header, before its payload

struct Sink {
  uint64_t bytes = 0;
  unsigned check = 0; // a byte of every piece, so that the pieces are reached
};

int on_data(Dxb_t *dxb, int chan, int len, void *arg)
{
  auto *sink = static_cast<Sink *>(arg);
  unsigned check = 0;
  int n = 0;
  while (auto *p = static_cast<const unsigned char *>(dxb_peek_data_read(dxb, &n))) {
    check += p[n - 1];
    dxb_peek_rconfirm(dxb, n);
  }
  dxb_read_done(dxb);
  sink->check += check;
  sink->bytes += uint64_t(len);
  dxb_return_credits(dxb, chan, len);
  return 0;
}

/* Payload bytes per second that went to the adapter and came back. */
double transport_rate(size_t size, bool threaded, uint64_t *moved)
{
  vka::test::Link link;
  vka::test::EchoService echo(kWindow, 0);
  link.peer().register_service("ECHO", echo);
  Dxb_t *dxb = link.dxb();
  int chan = link.open("ECHO");
  Sink sink;
  dxb_set_data_cb(dxb, chan, on_data, &sink);
  dxb_return_credits(dxb, chan, int(kWindow));
  Bytes payload = vka::test::pattern(size, 1);
  if (threaded)
    link.peer().start();
  auto start = Clock::now();
  for (unsigned round = 1; round % 256 != 0 || Clock::now() - start < kRunTime; round++) {
    while (vka::test::host_data(dxb, chan, payload) == 0) {
    }
    if (!threaded)
      link.peer().poll();
    dxb_poll(dxb);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  link.peer().stop();
  *moved = sink.bytes;
  return double(sink.bytes) / secs;
}

/* Where the baseline's copies go in its ring: the first at `first`, each next `step` on. */
struct Places {
  size_t first;
  size_t step;
};

/* Behind each DATA message's header word, as the host's writer puts the payload. */
constexpr Places message_places(size_t size)
{
  return {kHeaderWord, kHeaderWord + ((size + 3) & ~size_t(3))};
}

/* Each copy to a 64-byte boundary (from one), where memcpy runs at its best. */
constexpr Places line_starts(size_t size)
{
  return {0, (size + 63) & ~size_t(63)};
}

/* Bytes on a boundary of `align` (a power of two), so that where the allocator puts them
 * does not move the baseline. */
struct Aligned {
  unsigned char *bytes;
  Aligned(size_t align, size_t n)
      : bytes(
            static_cast<unsigned char *>(std::aligned_alloc(align, (n + align - 1) & ~(align - 1))))
  {
    if (bytes == nullptr)
      throw std::bad_alloc();
    std::memset(bytes, 0, n);
  }
  ~Aligned() { std::free(bytes); }
  Aligned(const Aligned &) = delete;
  Aligned &operator=(const Aligned &) = delete;
};

/* memcpy of `total` bytes in `size`-byte pieces from a 64-byte boundary to `at` in a
 * page-aligned ring, as the DMA rings are. */
double memcpy_rate(size_t size, uint64_t total, Places at)
{
  Bytes pattern = vka::test::pattern(size, 2);
  Aligned src(64, size);
  std::memcpy(src.bytes, pattern.data(), size);
  Aligned ring(4096, DXB_RING_BYTES);
  size_t pos = at.first;
  auto start = Clock::now();
  for (uint64_t done = 0; done < total; done += size) {
    if (pos + size > DXB_RING_BYTES)
      pos = at.first;
    std::memcpy(ring.bytes + pos, src.bytes, size);
    asm volatile("" : : "r"(ring.bytes) : "memory");
    pos += at.step;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return double(total) / secs;
}

/* One run of a case: the rates in the same run. */
struct Run {
  double dxb = 0;
  double copy = 0;      // to the message places, the baseline
  double copy_best = 0; // between 64-byte boundaries
  double ratio() const { return dxb / copy; }
};

Run run_case(size_t size, bool threaded)
{
  uint64_t moved = 0;
  Run r;
  r.dxb = transport_rate(size, threaded, &moved);
  r.copy = memcpy_rate(size, moved, message_places(size));
  r.copy_best = memcpy_rate(size, moved, line_starts(size));
  return r;
}

void print_row(size_t size, const char *adapter, double dxb, double copy, const char *aim)
{
  std::printf("%-8zu %-36s %12.1f %12.1f %8.3f  %s\n", size, adapter, dxb / 1e6, copy / 1e6,
              dxb / copy, aim);
}

} // namespace

int main()
{
  std::printf("%-8s %-36s %12s %12s %8s  %s\n", "payload", "adapter", "dxb MB/s", "memcpy MB/s",
              "ratio", "aim");
  std::printf(
      "(memcpy of the same bytes to the places of the messages' payloads in the same run is "
      "the baseline; the median of %d runs of at least %lld s)\n",
      kRuns, static_cast<long long>(kRunTime.count()));
  for (size_t size : {size_t(64), size_t(4096)}) {
    for (bool threaded : {true, false}) {
      Run runs[kRuns];
      for (Run &r : runs)
        r = run_case(size, threaded);
      std::sort(std::begin(runs), std::end(runs),
                [](const Run &a, const Run &b) { return a.ratio() < b.ratio(); });
      const Run &median = runs[kRuns / 2];
      const char *adapter = threaded ? "own thread" : "polled by the host thread";
      print_row(size, adapter, median.dxb, median.copy, size == 4096 ? ">= 0.333" : "-");
      print_row(size, "  against copies to 64-byte lines", median.dxb, median.copy_best, "-");
    }
  }
  return 0;
}
