/*
 * Boot time of the four default boards (T1/E1, BRI, modem, multiport serial) at clock
 * factor 1: from the module's load to the last board ready, through one "dload_start"
 * pass with the in-process download daemon, printed next to the sum of the waits the boot
 * steps mandate (the 20-tick reset waits and the one-second waits after map done and after
 * each image start, taking every signature at its first look).
 */
#include <sys/ddi.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "boards/board.h"
#include "vkdxb_harness.h"
#include "vkk/devtree.h"
#include "vkk/kthread.h"
#include "vkk/modload.h"
#include "vkk/streamhead.h"

namespace {

struct DefaultBoard {
  uint16_t device, subsys;
  double mandated; // seconds
};

/* vqt: reset wait, 1 s before the POST look, reset wait at the FEP image, 1 s after it.
 * mxb: reset wait, then per image (POST, FEP) a reset wait and 1 s after its start. */
constexpr double kReset = 0.2;
constexpr DefaultBoard kBoards[] = {
    {0x1D, 0x51, kReset + 1 + kReset + 1},
    {0x24, 0x30, kReset + 1 + kReset + 1},
    {0x23, 0x60, kReset + 1 + kReset + 1},
    {0x40, 0x44, kReset + 2 * (kReset + 1)},
};

} // namespace

int main()
{
  vkk::UserContext uc;
  auto start = std::chrono::steady_clock::now();
  std::string error;
  auto module = vkk::Module::load(VKDXB_PATH, vkk::Module::Linkage::Exporting, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "vkdxb_boot_bench: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<vkk::PciDevice> devices[std::size(kBoards)];
  double mandated = 0;
  for (size_t i = 0; i < std::size(kBoards); i++) {
    devices[i] = vka::make_board(0x7E3C, kBoards[i].device, kBoards[i].subsys);
    if (vkk::attach_instance("vkdxb", int(i), devices[i].get()) != 0) {
      std::fprintf(stderr, "vkdxb_boot_bench: attach of instance %zu failed\n", i);
      return 1;
    }
    mandated += kBoards[i].mandated;
  }
  dev_t download = makedevice(vkk::driver_by_name("vkdxb")->major, 0x20000);
  int rc;
  {
    vkdxbtest::Daemon daemon(download, vkdxbtest::firmware());
    vkk::StreamFile *sf = nullptr;
    dev_t newdev;
    rc = vkk::sh_open(makedevice(vkk::driver_by_name("vkdxb")->major, 0x20001), 0, 0, &sf, &newdev);
    if (rc == 0)
      vkk::sh_close(sf);
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int ready = vkdxbtest::console_count("Adapter is ready for use.");
  std::printf(
      "load to all %d of %zu boards ready (dload_start: %d): %.2f s at clock factor 1; "
      "baseline the mandated waits, summed, %.2f s; ratio %.2f\n",
      ready, std::size(kBoards), rc, took, mandated, took / mandated);
  for (size_t i = 0; i < std::size(kBoards); i++)
    vkk::detach_instance("vkdxb", int(i));
  return ready == int(std::size(kBoards)) ? 0 : 1;
}
