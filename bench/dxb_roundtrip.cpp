/*
 * Round-trip throughput of the DXB transport: DATA messages from the host library through
 * the adapter's peer (on its own thread, or polled by the host's thread, echoing) and back
 * to a consumer that reads them in place, for 64-byte and 4096-byte payloads, next to
 * memcpy of the same bytes in the same run, the baseline. Each case runs five times for at
 * least a second each, so that one preemption does not move the figure, and prints the
 * run with the median ratio (aim at 4096 bytes: at least a third of memcpy).
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dxb_link.h"
#include "echo_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using vka::test::Bytes;

constexpr uint32_t kWindow = DXB_RING_BYTES - 8192; // credits in flight each way
constexpr auto kRunTime = std::chrono::seconds(1);
constexpr int kRuns = 5;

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

/* memcpy of `total` bytes in `size`-byte pieces into a ring-sized buffer. */
double memcpy_rate(size_t size, uint64_t total)
{
  std::vector<unsigned char> src = vka::test::pattern(size, 2);
  std::vector<unsigned char> ring(DXB_RING_BYTES);
  size_t pos = 0;
  auto start = Clock::now();
  for (uint64_t done = 0; done < total; done += size) {
    if (pos + size > ring.size())
      pos = 0;
    std::memcpy(ring.data() + pos, src.data(), size);
    asm volatile("" : : "r"(ring.data()) : "memory");
    pos += size;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return double(total) / secs;
}

/* One run of a case: both rates in the same run. */
struct Run {
  double dxb = 0;
  double copy = 0;
  double ratio() const { return dxb / copy; }
};

Run run_case(size_t size, bool threaded)
{
  uint64_t moved = 0;
  Run r;
  r.dxb = transport_rate(size, threaded, &moved);
  r.copy = memcpy_rate(size, moved);
  return r;
}

} // namespace

int main()
{
  std::printf("%-8s %-28s %12s %12s %8s  %s\n", "payload", "adapter", "dxb MB/s", "memcpy MB/s",
              "ratio", "aim");
  std::printf(
      "(memcpy of the same bytes in the same run is the baseline; the median of %d runs "
      "of at least %lld s)\n",
      kRuns, static_cast<long long>(kRunTime.count()));
  for (size_t size : {size_t(64), size_t(4096)}) {
    for (bool threaded : {true, false}) {
      Run runs[kRuns];
      for (Run &r : runs)
        r = run_case(size, threaded);
      std::sort(std::begin(runs), std::end(runs),
                [](const Run &a, const Run &b) { return a.ratio() < b.ratio(); });
      const Run &median = runs[kRuns / 2];
      std::printf("%-8zu %-28s %12.1f %12.1f %8.3f  %s\n", size,
                  threaded ? "own thread" : "polled by the host thread", median.dxb / 1e6,
                  median.copy / 1e6, median.ratio(), size == 4096 ? ">= 0.333" : "-");
    }
  }
  return 0;
}
