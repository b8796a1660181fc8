/*
 * Decoding speed of chantrace's ISDN frame decoder: the simulated firmware's D-channel
 * traffic of a primary-rate and a basic-rate line (link set-up, then calls with every
 * element the firmware sends, RR and RNR frames), each event turned into its binary trace
 * record and decoded with chantrace's flags, the text written to /dev/null on an
 * unbuffered stream as chantrace writes it; single-threaded.  Its baseline is `tshark -V`
 * on the same frames (a capture file of raw LAPD frames, its text to /dev/null), with the
 * start-up taken out: the time of a file holding the frames once is taken from that of a
 * file holding them kTsharkCopies times, each the median of kTsharkRuns runs.  Without
 * tshark on the path (scripts/setup installs it) that line says so.  A second line holds
 * the baseline of the same records copied into the text buffer and written.  Each line
 * carries the figure, its baseline and the ratio.  Every rate is per second of CPU time
 * (user and system) of the process that does the work, so that a loaded machine's waits
 * stay out of both sides.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware_traffic.h"
#include "isdn_dump.h"
#include "mgmt_codes.h"
#include "trace_file.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Records = std::vector<std::vector<std::uint8_t>>;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr std::uint32_t kEvents = 2 + 15 * 200;
constexpr int kTsharkCopies = 12;
constexpr int kTsharkRuns = 3;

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

double cpu_seconds()
{
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

/* Runs `one` over the records for kRunTime; frames per CPU second. */
template <class F>
double frames_per_second(const Records &records, F one)
{
  std::uint64_t frames = 0;
  auto start = Clock::now();
  double cpu = cpu_seconds();
  while (Clock::now() - start < kRunTime) {
    for (const auto &r : records) {
      one(r);
      frames++;
    }
  }
  return double(frames) / (cpu_seconds() - cpu);
}

/* ---- the tshark baseline ---- */

constexpr std::uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr std::uint32_t LINKTYPE_LAPD =
    203; /* the frame from its address field, no pseudo-header */

void put32(std::string *out, std::uint32_t v)
{
  for (int i = 0; i < 4; i++)
    out->push_back(static_cast<char>(v >> (8 * i)));
}

/* A capture file of the records' frames, `copies` times over; false when it cannot be written. */
bool write_capture(const std::string &path, const Records &records, int copies)
{
  std::string file;
  put32(&file, PCAP_MAGIC);
  put32(&file, 2 | 4 << 16); /* version 2.4 */
  put32(&file, 0);           /* time zone */
  put32(&file, 0);           /* time-stamp accuracy */
  put32(&file, TRC_FRAME_MAX);
  put32(&file, LINKTYPE_LAPD);
  std::uint32_t n = 0;
  for (int c = 0; c < copies; c++) {
    for (const auto &r : records) {
      std::uint32_t length = trc_get32(r.data() + TRC_DCH_LENGTH);
      put32(&file, n / 8); /* eight frames a second */
      put32(&file, n % 8 * 125000);
      put32(&file, length);
      put32(&file, length);
      file.append(reinterpret_cast<const char *>(r.data() + TRC_DCH_FRAME), length);
      n++;
    }
  }
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && ok;
}

/* The CPU time of `tshark -V -r path` with its output to /dev/null; nullopt when it could
 * not be started or did not end with status 0. */
std::optional<double> tshark_seconds(const std::string &path)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const char *argv[] = {"tshark", "-V", "-r", path.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "tshark", &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return std::nullopt;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

std::optional<double> median_tshark_seconds(const std::string &path)
{
  std::vector<double> runs;
  for (int i = 0; i < kTsharkRuns; i++) {
    std::optional<double> s = tshark_seconds(path);
    if (!s)
      return std::nullopt;
    runs.push_back(*s);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

/* tshark's frames per CPU second on the records' frames, start-up removed; nullopt without
 * it. */
std::optional<double> tshark_frames_per_second(const Records &records)
{
  char dir[] = "/tmp/chantrace_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return std::nullopt;
  const std::string once = std::string(dir) + "/once.pcap", many = std::string(dir) + "/many.pcap";
  std::optional<double> rate;
  if (write_capture(once, records, 1) && write_capture(many, records, kTsharkCopies)) {
    std::optional<double> t1 = median_tshark_seconds(once);
    std::optional<double> tn = t1 ? median_tshark_seconds(many) : std::nullopt;
    if (tn && *tn > *t1)
      rate = double(records.size()) * (kTsharkCopies - 1) / (*tn - *t1);
  }
  unlink(once.c_str());
  unlink(many.c_str());
  rmdir(dir);
  return rate;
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

  double decoded = frames_per_second(records, [&](const std::vector<std::uint8_t> &r) {
    if (isdn_dump(r.data(), r.size(), text, sizeof text, ISDN_CHANTRACE_FLAGS) == ISDN_DUMP_OK)
      std::fwrite(text, 1, std::strlen(text), null);
  });
  double copied = frames_per_second(records, [&](const std::vector<std::uint8_t> &r) {
    std::memcpy(text, r.data(), r.size());
    std::fwrite(text, 1, r.size(), null);
  });
  std::fclose(null);
  std::optional<double> tshark = tshark_frames_per_second(records);

  std::printf(
      "chantrace decoder, %zu firmware frames (E1 and BRI lines), flags 0x%02X, text to "
      "/dev/null; frames per CPU second:\n",
      records.size(), ISDN_CHANTRACE_FLAGS);
  if (tshark)
    std::printf(
        "  decoded %.0f frames/s; baseline tshark -V %.0f frames/s (start-up removed); "
        "ratio %.2f (aim at least 10)\n",
        decoded, *tshark, decoded / *tshark);
  else
    std::printf(
        "  decoded %.0f frames/s; baseline tshark -V: not installed or failed "
        "(scripts/setup installs it)\n",
        decoded);
  std::printf(
      "  decoded %.0f frames/s; baseline copy+write of the records %.0f frames/s; "
      "ratio %.3f\n",
      decoded, copied, decoded / copied);
  return 0;
}
