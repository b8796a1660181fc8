/*
 * CRC-32/MPEG-2 and the image CRC, and the error texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "triboot/tribl_image.h"
#include "triboot/triboot.h"

namespace {

// Starts from the initial value and returns the raw register, so the result can seed a further
// crc32 call.
uint32_t crc_of(const std::string &s)
{
  return crc32(TRIBL_CRC_INIT, reinterpret_cast<const uint8_t *>(s.data()), uint32_t(s.size()));
}

TEST(Crc32, KnownVectors)
{
  struct Case {
    std::string input;
    uint32_t crc;
  };
  // With no final inversion, empty input gives back the initial value. The single zero byte is
  // built by count, since a string made from the literal would stop at the NUL and be empty.
  const Case cases[] = {
      {"123456789", 0x0376E6E7}, // the check value of CRC-32/MPEG-2
      {"", 0xFFFFFFFF},          // no final inversion
      {std::string(1, '\0'), 0x4E08BFB4},
      {"a", 0xE66C6494},
  };
  for (const Case &c : cases)
    EXPECT_EQ(crc_of(c.input), c.crc) << '"' << c.input << '"';
}

TEST(Crc32, ContinuesAcrossPieces)
{
  uint32_t first = crc_of("12345");
  EXPECT_EQ(crc32(first, reinterpret_cast<const uint8_t *>("6789"), 4), 0x0376E6E7u);
}

// Flips one bit at a time in a two-page image. Offsets 24 and 27 are the ends of the four-byte CRC
// field and must not matter; 23 and 28 are its neighbours and, like the first and last byte of the
// image, must change the result.
TEST(ImageCrc, CoversAllButTheCrcField)
{
  std::vector<uint8_t> img(2 * TRIBL_PAGE, 0x5A);
  uint32_t crc = tribl_image_crc(img.data(), 2);
  for (size_t off : {size_t{24}, size_t{27}}) { // the CRC field itself
    std::vector<uint8_t> c = img;
    c[off] ^= 1;
    EXPECT_EQ(tribl_image_crc(c.data(), 2), crc) << off;
  }
  for (size_t off : {size_t{0}, size_t{23}, size_t{28}, 2 * size_t{TRIBL_PAGE} - 1}) {
    std::vector<uint8_t> c = img;
    c[off] ^= 1;
    EXPECT_NE(tribl_image_crc(c.data(), 2), crc) << off;
  }
  /* Bytes beyond the page count are not covered. */
  EXPECT_EQ(tribl_image_crc(img.data(), 1),
            crc32(crc32(TRIBL_CRC_INIT, img.data(), 24), img.data() + 28, TRIBL_PAGE - 28));
}

// A code without its own text is printed in decimal: 0x0502 is 5 * 256 + 2 = 1282. Zero is treated
// the same way and has no success text.
TEST(ErrorText, TextsAndOtherCodes)
{
  struct Case {
    uint32_t code;
    const char *text;
  };
  const Case cases[] = {
      {TRIBL_ERROR, "Unspecified error (TRIBL_ERROR).\n"},
      {TRIBL_UNSUPPORTED_HW, "Unspecified unsupported-hardware error (TRIBL_UNSUPPORTED_HW).\n"},
      {TRIBL_ERR_POST, "POST error.\n"},
      {TRIBL_ERR_CRC, "CRC check failed.\n"},
      {TRIBL_ERR_TOO_BIG, "Code too big.\n"},
      {TRIBL_ERR_NO_VADDR, "No virtual addresses provided to TRIBL_MADDRS_DONE.\n"},
      {TRIBL_ERR_ORDER, "A packet was received out of order.\n"},
      {0x0502, "Other error (1282).\n"}, // beside codes that have a text
      {0, "Other error (0).\n"},
  };
  for (const Case &c : cases) {
    char buf[TRIBL_ERRTEXT_MAX];
    tribl_error_text(c.code, buf);
    EXPECT_STREQ(buf, c.text) << std::hex << c.code;
  }
}

} // namespace
