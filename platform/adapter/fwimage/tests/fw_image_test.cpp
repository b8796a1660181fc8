/*
 * The firmware image files: the three the build makes, and the images tests derive from
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fwimage/fw_image.h"
#include "triboot/tribl_image.h"

namespace {

// Checks firmware images by reading header fields back in the adapter's byte order and comparing
// the stored CRC with a recomputed one. One test does this for files on disk, the other for an
// image built in memory, changed and sealed again. The field readers do no bounds check, so
// callers must first know that the header is there.
uint16_t u16(const std::vector<uint8_t>& img, size_t off, bool big_endian)
{
  uint16_t v;
  std::memcpy(&v, &img[off], 2);
  // Assumes a little-endian host: big-endian bytes 00 02 load as 0x0200 and swap to 2.
  return big_endian ? __builtin_bswap16(v) : v;
}

uint32_t u32(const std::vector<uint8_t>& img, size_t off, bool big_endian)
{
  uint32_t v;
  std::memcpy(&v, &img[off], 4);
  return big_endian ? __builtin_bswap32(v) : v;
}

TEST(FirmwareFiles, TheBuildMadeEachWithAValidHeaderAndCrc)
{
  struct Case {
    const char* name;
    bool big_endian;
    uint16_t kind;
  };
  const Case cases[] = {
      {"vor2fep.bin", false, vka::kImageFep},
      {"mxbpost.bin", true, vka::kImagePost},
      {"mxb2fep.bin", true, vka::kImageFep},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(VK_FIRMWARE_DIR) + "/" + c.name, std::ios::binary);
    ASSERT_TRUE(in) << c.name;
    std::vector<uint8_t> img{std::istreambuf_iterator<char>(in), {}};
    // Must stop the test on a short file, since the header reads below index without checks.
    ASSERT_GE(img.size(), size_t{TRIBL_IMAGE_HEADER}) << c.name;
    uint16_t pages = u16(img, TRIBL_IMG_PAGE_COUNT, c.big_endian);
    EXPECT_EQ(img.size(), size_t{pages} * TRIBL_PAGE) << c.name;
    EXPECT_EQ(u16(img, 0, c.big_endian), c.kind) << c.name;
    EXPECT_EQ(u16(img, TRIBL_IMG_START_PAGE, c.big_endian), 2) << c.name;  // the load address
    EXPECT_GE(u16(img, TRIBL_IMG_ENTRY, c.big_endian), TRIBL_IMAGE_HEADER) << c.name;
    EXPECT_EQ(u32(img, TRIBL_IMG_CRC, c.big_endian), tribl_image_crc(img.data(), pages)) << c.name;
  }
}

TEST(FirmwareFiles, SealingAfterAChangeKeepsTheCrcValid)
{
  std::vector<uint8_t> img = vka::make_image({true, vka::kImagePost, 2, 3, 0x40});
  // Byte 100 lies in the body, past the 28-byte header, so only the CRC goes stale.
  img[100] ^= 0xFF;
  EXPECT_NE(u32(img, TRIBL_IMG_CRC, true), tribl_image_crc(img.data(), 3));
  vka::seal_image(img, true);
  EXPECT_EQ(u32(img, TRIBL_IMG_CRC, true), tribl_image_crc(img.data(), 3));
}

}  // namespace
