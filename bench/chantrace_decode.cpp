/*
 * Decoding speed of chantrace's ISDN frame decoder: the simulated firmware's D-channel
 * traffic of a primary-rate and a basic-rate line (link set-up, then calls with every
 * element the firmware sends, RR and RNR frames), each event turned into its binary trace
 * record and decoded with chantrace's flags, the text written to /dev/null on an
 * unbuffered stream as chantrace writes it; single-threaded. Beside it the baseline of
 * the same records copied into the text buffer and written, and the ratio. Prints figures
 * only.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware_traffic.h"
#include "isdn_dump.h"
#include "mgmt_codes.h"
#include "trace_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::vector<std::vector<std::uint8_t>>;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr std::uint32_t kEvents = 2 + 15 * 200;

Records firmware_records()
{
  Records records;
  struct line {
    std::uint16_t device, subsystem;
    std::uint32_t port;
  };
  for (line l : {line{0x1D, 0x51, 1}, line{0x24, 0x30, 2}}) {
    for (const auto &e :
         chantrace_test::firmware_events(l.device, l.subsystem, DCHAN_RXTX_DATA, l.port, kEvents)) {
      std::vector<std::uint8_t> r(TRC_RECORD_MAX);
      std::size_t n = 0;
      trace_record_from_event(e.data(), e.size(), r.data(), &n);
      r.resize(n);
      records.push_back(std::move(r));
    }
  }
  return records;
}

struct figure {
  double frames_per_s;
  double mb_per_s; /* frame bytes */
};

/* Runs `one` over the records for kRunTime; frames and frame bytes per second. */
template <class F>
figure measure(const Records &records, F one)
{
  std::uint64_t frames = 0, bytes = 0;
  auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < kRunTime) {
    for (const auto &r : records) {
      one(r);
      frames++;
      bytes += trc_get32(r.data() + TRC_DCH_LENGTH);
    }
    elapsed = Clock::now() - start;
  }
  double s = std::chrono::duration<double>(elapsed).count();
  return {double(frames) / s, double(bytes) / s / 1e6};
}

} // namespace

int main()
{
  Records records = firmware_records();
  std::FILE *null = std::fopen("/dev/null", "w");
  if (null == nullptr)
    return 1;
  std::setvbuf(null, nullptr, _IONBF, 0);
  static char text[4096];

  figure decoded = measure(records, [&](const std::vector<std::uint8_t> &r) {
    if (isdn_dump(r.data(), r.size(), text, sizeof text, ISDN_CHANTRACE_FLAGS) == ISDN_DUMP_OK)
      std::fwrite(text, 1, std::strlen(text), null);
  });
  figure copied = measure(records, [&](const std::vector<std::uint8_t> &r) {
    std::memcpy(text, r.data(), r.size());
    std::fwrite(text, 1, r.size(), null);
  });
  std::fclose(null);

  std::printf(
      "chantrace decoder: %zu firmware frames (E1 and BRI lines), flags 0x%02X, output to /dev/null\n",
      records.size(), ISDN_CHANTRACE_FLAGS);
  std::printf("  decoded:              %12.0f frames/s  %8.2f MB/s of frames\n",
              decoded.frames_per_s, decoded.mb_per_s);
  std::printf("  baseline (copy+write):%12.0f frames/s  %8.2f MB/s of frames\n",
              copied.frames_per_s, copied.mb_per_s);
  std::printf("  ratio decoded/baseline: %.3f\n", decoded.frames_per_s / copied.frames_per_s);
  return 0;
}
