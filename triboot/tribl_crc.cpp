/*
 * CRC-32/MPEG-2 of the boot library: the table-driven CRC and the image CRC that the
 * download step compares with the image header. The table is built once, at compile time,
 * so that the booting thread and the simulated adapters can check images at the same time.
 */
#include "triboot/tribl_image.h"

#include <array>

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

/* The table of the most-significant-bit-first CRC with kPoly, one entry per byte value. */
constexpr std::array<uint32_t, 256> init_crc32()
{
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; bit++)
      c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> crc32_table = init_crc32();

} // namespace

uint32_t crc32(uint32_t crc, const uint8_t *bytes, uint32_t length)
{
  for (uint32_t i = 0; i < length; i++)
    crc = (crc << 8) ^ crc32_table[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

uint32_t tribl_image_crc(const uint8_t *image, uint32_t pages)
{
  uint32_t crc = crc32(TRIBL_CRC_INIT, image, TRIBL_IMG_CRC_END);
  uint32_t end = pages * TRIBL_PAGE;
  if (end > TRIBL_IMG_BODY)
    crc = crc32(crc, image + TRIBL_IMG_BODY, end - TRIBL_IMG_BODY);
  return crc;
}
