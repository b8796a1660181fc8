/*
 * Making firmware images of the simulated adapters (see fw_image.h).
 */
#include "fwimage/fw_image.h"

#include <cstring>

#include "triboot/tribl_image.h"

namespace vka {

namespace {

constexpr uint16_t kStartPage = 2;  // the load address 0x2000
// Relative to the load address, so execution starts at 0x2000 + 0x40 = 0x2040.
constexpr uint16_t kEntry = 0x40;

constexpr FirmwareFile kFiles[] = {
    {"vor2fep.bin", {false, kImageFep, kStartPage, 16, kEntry}},
    {"mxbpost.bin", {true, kImagePost, kStartPage, 4, kEntry}},
    {"mxb2fep.bin", {true, kImageFep, kStartPage, 16, kEntry}},
};

void put16(uint8_t* p, uint16_t v, bool big_endian)
{
  // The swap yields big-endian bytes only on a little-endian host; memcpy lets `p` be unaligned.
  v = big_endian ? __builtin_bswap16(v) : v;
  std::memcpy(p, &v, 2);
}

void put32(uint8_t* p, uint32_t v, bool big_endian)
{
  v = big_endian ? __builtin_bswap32(v) : v;
  std::memcpy(p, &v, 4);
}

}  // namespace

std::vector<uint8_t> make_image(const ImageSpec& spec)
{
  std::vector<uint8_t> image(size_t{spec.pages} * TRIBL_PAGE);
  // A spec of zero pages still gets a whole header, keeping the field writes below in bounds.
  if (image.size() < TRIBL_IMAGE_HEADER)
    image.resize(TRIBL_IMAGE_HEADER);
  // The seed depends on kind and page count alone, so equal specs give identical bytes on every
  // run.
  uint32_t x = 0x9E3779B9u ^ (uint32_t{spec.kind} << 16) ^ spec.pages;
  for (size_t i = TRIBL_IMAGE_HEADER; i < image.size(); i++) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    image[i] = uint8_t(x >> 24);
  }
  put16(&image[0], spec.kind, spec.big_endian);
  put16(&image[TRIBL_IMG_START_PAGE], spec.start_page, spec.big_endian);
  put16(&image[TRIBL_IMG_PAGE_COUNT], spec.pages, spec.big_endian);
  put16(&image[TRIBL_IMG_ENTRY], spec.entry, spec.big_endian);
  // Comes after the page count is stored, since sealing reads it back in the same byte order.
  seal_image(image, spec.big_endian);
  return image;
}

void seal_image(std::span<uint8_t> image, bool big_endian)
{
  uint16_t pages;
  std::memcpy(&pages, &image[TRIBL_IMG_PAGE_COUNT], 2);
  pages = big_endian ? __builtin_bswap16(pages) : pages;
  // Bounds the CRC to whole pages present: a header claiming 16 pages over a 4-page buffer is
  // summed over 4.
  uint32_t whole = uint32_t(image.size() / TRIBL_PAGE);
  put32(&image[TRIBL_IMG_CRC], tribl_image_crc(image.data(), pages < whole ? pages : whole),
        big_endian);
}

std::span<const FirmwareFile> firmware_files()
{
  return kFiles;
}

}  // namespace vka
