/*
 * Boot figures at clock factor 1: for one board of each default model, the time from
 * registration to the FEP running, next to the waits the boot steps ask of the host; and
 * the rate of the image CRC, next to a memcpy of the same bytes. Each figure is printed with
 * its baseline and the ratio on one line; asserts nothing.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot_host.h"
#include "fwimage/fw_image.h"
#include "triboot/tribl_image.h"

int main()
{
  struct Model {
    const char *name;
    uint16_t device, subsystem;
  };
  const Model models[] = {
      {"T1/E1 0x1D/0x51", 0x1D, 0x51},
      {"BRI 0x24/0x30", 0x24, 0x30},
      {"modem 0x23/0x60", 0x23, 0x60},
      {"serial 0x40/0x44", 0x40, 0x44},
  };
  for (const Model &m : models) {
    tribltest::BootHost h(m.device, m.subsystem);
    for (const vka::FirmwareFile &f : vka::firmware_files())
      h.files[f.name] = vka::make_image(f.spec);
    auto t0 = std::chrono::steady_clock::now();
    uint32_t err = h.boot();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (err != 0) {
      std::printf("%-18s boot failed: 0x%x\n", m.name, err);
      return 1;
    }
    std::printf(
        "%-18s boot %.3f s (%d chunks); baseline the waits the steps ask %.3f s; "
        "ratio %.2f\n",
        m.name, s, h.chunks, h.waited, s / h.waited);
  }

  std::vector<uint8_t> image(4096 * 4096, 0xA5), copy(image.size());
  auto t0 = std::chrono::steady_clock::now();
  uint32_t crc = tribl_image_crc(image.data(), 4096);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  std::memcpy(copy.data(), image.data(), image.size());
  asm volatile("" : : "r"(copy.data()) : "memory"); /* the copy is kept */
  double c = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "image CRC (crc 0x%08x): %.1f MB/s; baseline memcpy of the same bytes %.1f MB/s; "
      "ratio %.3f\n",
      crc, image.size() / s / 1e6, image.size() / c / 1e6, c / s);
  return 0;
}
