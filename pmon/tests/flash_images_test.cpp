/*
 * The flash loader's revision rules: the image's text record, the modem's answer and
 * the comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "flash_images.h"

namespace {

/* A 4th line: ':', a first part ending in 0D0A, the revision digits, 0D0A, padding to 20
 * characters after the revision's start, then `flag`. */
std::string record(const std::string &rev_hex, const std::string &flag)
{
  std::string s = rev_hex + "0D0A";
  s.append(20 - std::min<size_t>(20, s.size()), '0');
  return ":10000000414243440D0A" + s + flag;
}

TEST(FlashImages, ImageRevisionFromItsTextRecord)
{
  struct Case {
    std::string line;
    const char *rev;
  } cases[] = {
      {record("30312E3233", "00000001"), "01.23"},
      {record("30312E323334", "00000001"), "01.234"},
      {record("30312E32333435", "00000001"), "01.2345"},
      {record("30312E3233", "00000002"), "Invalid"},
      {record("30312E3233", ""), "Invalid"},
      {":10000000414243440D0A30312E3233", "00.00"}, // no second 0D0A
      {":10000000414243440D0A", "00.00"},           // nothing after the first
      {":100000000D0A0D0A", "00.00"},               // the text begins with 0D0A
      {record("30312E32", "00000001"), "00.00"},    // 8 characters
      {record("30312X3233", "00000001"), "00.00"},  // no "2E"
      {record("3G312E3233", "00000001"), "00.00"},  // a digit that does not read
      {"10000000", "Invalid"},                      // no ':'
      {"", "Invalid"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(image_revision(c.line), c.rev) << c.line;
}

TEST(FlashImages, RevisionsComparedAsPaddedNumbers)
{
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {
      {"1.2", "01.19", -1}, // 1.20000 against 01.1900
      {"01.05", "01.06", 1},  {"01.06", "01.05", -1}, {"01.05", "01.05", 0},
      {"02.00", "01.99", -1}, {"00.00", "01.00", 1},  {"01.23456789012", "01.2345", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compare_revs(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(FlashImages, ChipsetAndModemRevisionFromTheAnswer)
{
  struct Case {
    const char *answer;
    const char *image; // nullptr: unidentifiable
    const char *rev;
  } cases[] = {
      {"IE02069\r\n01.05\r\nOK\r\n", "1634ae", "01.05"},
      {"IE02069 x\r\n\r\n01.05", "1634ae", "01.05"},
      {"IE02069\r\n01.05.678\r\n", "1634ae", "00.00"}, // 8 or more characters
      {"IE02069", "1634ae", "00.00"},
      {"IC02069\r\n01.05\r\n", "1634ac", "00.00"},
      {"I34A2038\r\n", "1633", "00.00"},
      {"XYZ\r\n", nullptr, "00.00"},
  };
  for (const Case &c : cases) {
    const Chipset *cs = identify_chipset(c.answer);
    if (c.image == nullptr) {
      EXPECT_EQ(cs, nullptr) << c.answer;
    } else {
      ASSERT_NE(cs, nullptr) << c.answer;
      EXPECT_STREQ(cs->image, c.image);
    }
    EXPECT_EQ(modem_revision(c.answer), c.rev) << c.answer;
  }
}

} // namespace
