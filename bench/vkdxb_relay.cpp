/*
 * Latency and rate of one management command at clock factor 1: a booted T1/E1 board
 * (polled), GET_DS1_CONFIG sent one at a time on "mgmt0" by putmsg/getmsg (message path)
 * and as an I_STR ioctl on "vkdxb_mgmt0" (ioctl path); and GET_ADAPTER_INFO on the message
 * path of the polled board and of two multiport serial boards in reduced-latency mode (their
 * interrupt, every 10 ms and every 1 ms at most), back to back and 25 ms apart. Prints per
 * case commands per second, the p50 and p99 latency, the case's aim for p50, the baseline
 * (the 10 ms poll period) and the ratio of p50 to it. Aims: a polled board answers within
 * the poll period back to back and within half of it on average when commands come apart;
 * an interrupt-driven board answers back to back at its interrupt period, and within 1 ms
 * when commands come apart.
 */
#include <sys/ddi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boards/board.h"
#include "mgmt_codes.h"
#include "mgmt_header.h"
#include "vkdxb_harness.h"
#include "vkk/clock.h"
#include "vkk/devtree.h"
#include "vkk/kthread.h"
#include "vkk/modload.h"
#include "vkk/streamhead.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCommands = 400; // per path
constexpr double kPollPeriodMs = 10;

dev_t node(minor_t minor)
{
  return makedevice(vkk::driver_by_name("vkdxb")->major, minor);
}

/* Sends a management request of `len` control bytes on the message path; true when the
 * reply carries `want` data bytes and no error. */
bool request(vkk::StreamFile *sf, unsigned char *ctl, int len, int want)
{
  strbuf c = {0, len, reinterpret_cast<char *>(ctl)};
  if (vkk::sh_putmsg(sf, &c, nullptr, 0) != 0)
    return false;
  unsigned char rctl[64], rdata[256];
  strbuf rc = {sizeof rctl, 0, reinterpret_cast<char *>(rctl)};
  strbuf rd = {sizeof rdata, 0, reinterpret_cast<char *>(rdata)};
  int flags = 0, more = 0;
  return vkk::sh_getmsg(sf, &rc, &rd, &flags, &more) == 0 && rd.len == want && rctl[10] == 0;
}

/* One GET_ADAPTER_INFO of the board of instance `inst` on the message path. */
template <uint32_t inst>
bool adapter_info(vkk::StreamFile *sf)
{
  unsigned char ctl[sizeof(mgmt_msg_header)] = {};
  mgmt_msg_header h = {inst + 1, uint16_t(GET_ADAPTER_INFO), 0, 120, 0, MGMT_HEADER_LEN};
  std::memcpy(ctl, &h, sizeof h);
  return request(sf, ctl, sizeof ctl, 120);
}

/* One GET_DS1_CONFIG of line 1 on the message path; true when it succeeded. */
bool message_path(vkk::StreamFile *sf)
{
  unsigned char ctl[16] = {};
  mgmt_msg_header h = {1, uint16_t(GET_DS1_CONFIG), 4, 52, 0, MGMT_HEADER_LEN};
  uint32_t port = 1;
  std::memcpy(ctl, &h, sizeof h);
  std::memcpy(ctl + sizeof h, &port, sizeof port);
  return request(sf, ctl, sizeof ctl, 52);
}

/* One GET_DS1_CONFIG of line 1 as an I_STR ioctl; true when it succeeded. */
bool ioctl_path(vkk::StreamFile *sf)
{
  unsigned char env[56] = {1};
  int len = 0, rval = 0;
  return vkk::sh_ioctl_str(sf, int(GET_DS1_CONFIG), 60, reinterpret_cast<char *>(env), sizeof env,
                           sizeof env, &len, &rval) == 0;
}

/* `kCommands` commands one at a time, each `pause` after the answer to the one before;
 * `aim_ms` is the p50 the case should reach. */
void measure(const char *name, double aim_ms, vkk::StreamFile *sf,
             bool (*command)(vkk::StreamFile *), std::chrono::milliseconds pause = {})
{
  std::vector<double> ms;
  auto start = Clock::now();
  int failed = 0;
  for (int i = 0; i < kCommands; i++) {
    auto t0 = Clock::now();
    failed += !command(sf);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(pause);
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(ms.begin(), ms.end());
  double p50 = ms[ms.size() / 2];
  std::printf(
      "%-40s %d (%d failed) %7.1f/s  p50 %6.2f ms (aim <= %5.2f)  p99 %6.2f ms  "
      "baseline poll period %.0f ms  ratio %.3f\n",
      name, kCommands, failed, kCommands / secs, p50, aim_ms, ms[ms.size() * 99 / 100],
      kPollPeriodMs, p50 / kPollPeriodMs);
}

} // namespace

int main()
{
  vkk::UserContext uc;
  std::string error;
  auto module = vkk::Module::load(VKDXB_PATH, vkk::Module::Linkage::Exporting, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "vkdxb_relay_bench: %s\n", error.c_str());
    return 1;
  }
  vkk::clock_set_timescale(20); // the boot only; commands are measured at factor 1
  std::unique_ptr<vkk::PciDevice> board = vka::make_board(0x7E3C, 0x1D, 0x51);
  std::unique_ptr<vkk::PciDevice> serial = vka::make_board(0x7E3C, 0x40, 0x44);
  std::unique_ptr<vkk::PciDevice> serial_1ms = vka::make_board(0x7E3C, 0x40, 0x44);
  vkk::set_driver_property("vkdxb", "instance1_use_interrupts", 1);
  vkk::set_driver_property("vkdxb", "instance2_use_interrupts", 1);
  vkk::set_driver_property("vkdxb", "instance2_interrupt_period", 1);
  if (vkk::attach_instance("vkdxb", 0, board.get()) != 0 ||
      vkk::attach_instance("vkdxb", 1, serial.get()) != 0 ||
      vkk::attach_instance("vkdxb", 2, serial_1ms.get()) != 0) {
    std::fprintf(stderr, "vkdxb_relay_bench: attach failed\n");
    return 1;
  }
  int rc;
  vkk::StreamFile *mgmt = nullptr, *clone = nullptr, *serial_mgmt = nullptr, *fast_mgmt = nullptr;
  {
    vkdxbtest::Daemon daemon(node(0x20000), vkdxbtest::firmware());
    vkk::StreamFile *boot = nullptr;
    dev_t newdev;
    rc = vkk::sh_open(node(0x20001), 0, 0, &boot, &newdev);
    if (rc == 0)
      vkk::sh_close(boot);
    vkk::clock_set_timescale(1);
    if (rc == 0)
      rc = vkk::sh_open(node(0x00000), 0, 0, &mgmt, &newdev);
    if (rc == 0)
      rc = vkk::sh_open(node(0x10000), 0, 0, &clone, &newdev);
    if (rc == 0)
      rc = vkk::sh_open(node(0x00100), 0, 0, &serial_mgmt, &newdev);
    if (rc == 0)
      rc = vkk::sh_open(node(0x00200), 0, 0, &fast_mgmt, &newdev);
  }
  if (rc != 0) {
    std::fprintf(stderr, "vkdxb_relay_bench: boot or open failed: %d\n", rc);
    return 1;
  }
  const double spaced_ms = kPollPeriodMs / 2;
  measure("message path, back to back", kPollPeriodMs, mgmt, message_path);
  measure("ioctl path, back to back", kPollPeriodMs, clone, ioctl_path);
  measure("adapter info, polled, back to back", kPollPeriodMs, mgmt, adapter_info<0>);
  measure("adapter info, polled, 25 ms apart", spaced_ms, mgmt, adapter_info<0>, 25ms);
  // An event at most once per interrupt period: commands in a row are answered at the
  // period's pace; commands that come apart are answered at once.
  measure("adapter info, interrupt, back to back", 10, serial_mgmt, adapter_info<1>);
  measure("adapter info, interrupt, 25 ms apart", 1, serial_mgmt, adapter_info<1>, 25ms);
  measure("adapter info, 1 ms interrupt, back to back", 1.5, fast_mgmt, adapter_info<2>);
  vkk::sh_close(mgmt);
  vkk::sh_close(clone);
  vkk::sh_close(serial_mgmt);
  vkk::sh_close(fast_mgmt);
  vkk::detach_instance("vkdxb", 2);
  vkk::detach_instance("vkdxb", 1);
  vkk::detach_instance("vkdxb", 0);
  return 0;
}
