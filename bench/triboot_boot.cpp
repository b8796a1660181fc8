/*
 * Boot figures at clock factor 1: for one board of each default model, the time from
 * registration to the FEP running, next to the waits the boot steps ask of the host; and
 * the rate of the image CRC. Prints its figures; asserts nothing.
 */
#include <chrono>
#include <cstdio>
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
  std::printf("%-18s %10s %10s %10s %8s\n", "board", "boot s", "waits s", "other s", "chunks");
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
    std::printf("%-18s %10.3f %10.3f %10.3f %8d\n", m.name, s, h.waited, s - h.waited, h.chunks);
  }

  std::vector<uint8_t> image(4096 * 4096, 0xA5);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t crc = tribl_image_crc(image.data(), 4096);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("image CRC: %.1f MB/s (crc 0x%08x)\n", image.size() / s / 1e6, crc);
  return 0;
}
