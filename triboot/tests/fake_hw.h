/*
 * Plain memory standing in for a board's windows, and a host loop that drives the boot
 * library over it as the driver does (registration, mapping, DXB set-up, chunks, waits), for
 * tests of the library's own logic. Nothing runs on the "board": a test plays the firmware
 * by writing the words it would write. Waits are counted, not waited.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "triboot/triboot.h"

namespace tribltest {

using Bytes = std::vector<uint8_t>;

/* Bus bases the fake windows pretend to have. */
constexpr uint32_t kRamBus = 0xE1000000;
constexpr uint32_t kThirdBus = 0xE2000000;
constexpr uint32_t kRegsBus = 0xE3000000;
constexpr uint32_t kGhdBus = 0x20000000;

/* Global area offset the tests' firmware uses. */
constexpr uint32_t kGc = 0x1200;

uint32_t le32(const uint8_t *p);
uint32_t be32(const uint8_t *p);
void put_le32(uint8_t *p, uint32_t v);

class FakeHw {
 public:
  /* A board of PCI `device` whose RAM window is `ram_size` bytes (0: the family default). */
  explicit FakeHw(uint16_t device, uint32_t ram_size = 0, uint32_t id = 1);
  ~FakeHw();

  bool mxb() const { return device_ == 0x40; }
  uint8_t *ram() { return ram_.data(); }
  uint8_t *regs() { return regs_.data(); }
  uint8_t *third() { return third_.data(); }

  /* The firmware shows `signature` (version 0x10000) in its global area at kGc. */
  void show(uint32_t signature);
  /* A POST header at kGc with memory size, word 0xE8, channels and an entry table of
   * `entries` entries (the last one 0xFFFF) at `table`. */
  void show_post(uint32_t memsize, uint32_t e8, uint32_t channels, uint32_t table, int entries);

  /* Steps until the library wants a chunk or a wait (or ends); the step it stopped at. */
  int32_t run_to_download();
  /* Feeds `image` in chunks of `chunk` bytes, then the end; the step after the end. */
  int32_t feed(const Bytes &image, size_t chunk = 768);
  /* One chunk with counter `n` (data null for length 0). */
  void chunk(uint32_t n, const uint8_t *data, uint32_t length);
  /* Signature polls (steps 10 and 11) until the step is neither; how many polls. */
  int poll_signature();

  tribl_ctx_t ctx{};
  tribl_bar_t bars[TRIBL_NBARS]{};
  int waits = 0; // host waits asked through the callback
  int32_t wait_ticks = 0;

 private:
  static void callback(int op, void *arg, uint32_t *size);
  void step();

  uint16_t device_;
  Bytes ram_, regs_, third_;
};

/* A valid image for the family's byte order: start page 2, `pages` pages, entry 0x40. */
Bytes image(bool big_endian, uint16_t pages, uint16_t start_page = 2);

} // namespace tribltest
