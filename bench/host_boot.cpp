/*
 * Boot time across processes: from the start of `vkhost --boot` with the four default
 * boards at clock factor 1 to the last board's ready line on the host's console, the
 * firmware coming from the build's images through the vkdld the host runs. Printed next to
 * the sum of the waits the boot steps mandate, each signature taken at its first look.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "host_process.h"

namespace {

/* Mandated waits per board, in seconds: the 20-tick reset waits and the one-second waits
 * after map done and after each image start. A vqt board (T1/E1, BRI, modem) resets, waits
 * for POST, resets at its FEP image and waits after it; the multiport serial board resets,
 * then resets and waits once for its POST image and once for its FEP image. */
constexpr double kVqtWaits = 0.2 + 1 + 0.2 + 1;
constexpr double kMxbWaits = 0.2 + 2 * (0.2 + 1);
constexpr double kMandated = 3 * kVqtWaits + kMxbWaits;
constexpr int kBoards = 4;

std::string ready_line(int board)
{
  return "vkdxb: Firmware downloaded to board " + std::to_string(board) + ", instance " +
         std::to_string(board) + ".  Adapter is ready for use.";
}

} // namespace

int main()
{
  auto start = std::chrono::steady_clock::now();
  hosttest::HostProcess host({"--boot"}, {VKDXB_PATH});
  int ready = 0;
  while (host.ready() && ready < kBoards && host.wait_for(ready_line(ready)))
    ready++;
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "host start to all %d of %d boards ready: %.2f s at clock factor 1 (vkhost --boot, "
      "vkdld); baseline the mandated waits, summed, %.2f s; ratio %.2f\n",
      ready, kBoards, took, kMandated, took / kMandated);
  return ready == kBoards && host.stop() == 0 ? 0 : 1;
}
