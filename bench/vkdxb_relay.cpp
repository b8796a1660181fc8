/*
 * Latency and rate of one management command at clock factor 1: a booted T1/E1 board
 * (polled), GET_DS1_CONFIG sent one at a time on "mgmt0" by putmsg/getmsg (message path)
 * and as an I_STR ioctl on "vkdxb_mgmt0" (ioctl path); and GET_ADAPTER_INFO on the message
 * path of the polled board and of a multiport serial board in reduced-latency mode (its
 * interrupt), back to back and 25 ms apart. Prints commands per second and the p50 and p99
 * latency of each next to the 10 ms poll period, the baseline (aim for the interrupt-driven
 * board: p50 at most a third of it).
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

/* `kCommands` commands one at a time, each `pause` after the answer to the one before. */
void measure(const char *name, vkk::StreamFile *sf, bool (*command)(vkk::StreamFile *),
             std::chrono::milliseconds pause = {})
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
  std::printf(
      "%-37s %d commands (%d failed): %7.1f commands/s, p50 %6.2f ms, p99 %6.2f ms "
      "(poll period 10 ms)\n",
      name, kCommands, failed, kCommands / secs, ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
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
  vkk::set_driver_property("vkdxb", "instance1_use_interrupts", 1);
  if (vkk::attach_instance("vkdxb", 0, board.get()) != 0 ||
      vkk::attach_instance("vkdxb", 1, serial.get()) != 0) {
    std::fprintf(stderr, "vkdxb_relay_bench: attach failed\n");
    return 1;
  }
  int rc;
  vkk::StreamFile *mgmt = nullptr, *clone = nullptr, *serial_mgmt = nullptr;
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
  }
  if (rc != 0) {
    std::fprintf(stderr, "vkdxb_relay_bench: boot or open failed: %d\n", rc);
    return 1;
  }
  measure("message path", mgmt, message_path);
  measure("ioctl path", clone, ioctl_path);
  measure("adapter info, polled", mgmt, adapter_info<0>);
  measure("adapter info, interrupt-driven", serial_mgmt, adapter_info<1>);
  // An event at most once per interrupt period: commands in a row are answered at the
  // period's pace; commands that come apart are answered at once.
  measure("adapter info, polled, 25 ms apart", mgmt, adapter_info<0>, 25ms);
  measure("adapter info, interrupt, 25 ms apart", serial_mgmt, adapter_info<1>, 25ms);
  vkk::sh_close(mgmt);
  vkk::sh_close(clone);
  vkk::sh_close(serial_mgmt);
  vkk::detach_instance("vkdxb", 1);
  vkk::detach_instance("vkdxb", 0);
  return 0;
}
