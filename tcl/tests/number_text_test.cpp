/*
 * The 32-bit number conversions of the commands, as a 32-bit long makes them, on this
 * 64-bit host.
 */
#include <gtest/gtest.h>

#include "number_text.h"

namespace {

// The limit applies to the digits before the sign does: "-4294967295" is in range and wraps to 1,
// "-4294967296" is not and gives 4294967295 instead of 0. A prefix without digits after it, as in
// "0xg", counts as the single digit 0.
TEST(NumberText, AnyBaseAsA32BitStrtoul)
{
  struct any_case {
    const char *text;
    std::uint32_t value;
  };
  const any_case cases[] = {
      {"0x10", 16},
      {"010", 8},
      {"12abc", 12},
      {"abc", 0},
      {"-1", 4294967295u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"-4294967296", 4294967295u},
      {"-4294967295", 1},
      {"0x1ffffffff", 4294967295u},
      {"  +7", 7},
      {"0x", 0},
      {"0xg", 0},
      {"08", 0},
      {"-0x10", 4294967280u},
      {"", 0},
      {"99999999999999999999999", 4294967295u},
  };
  for (const any_case &c : cases)
    EXPECT_EQ(tclvkkm::any_base_u32(c.text), c.value) << c.text;
}

TEST(NumberText, DecimalAsA32BitAtol)
{
  struct dec_case {
    const char *text;
    std::int32_t value;
  };
  // The base is fixed at ten, so "010" is 10 and "0x9021" stops at the x with 0. Values out of
  // range clamp to the nearer limit instead of wrapping.
  const dec_case cases[] = {
      {"12", 12},
      {" -7x", -7},
      {"0x9021", 0},
      {"abc", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"4294967296", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-9999999999", INT32_MIN},
      {"010", 10},
  };
  for (const dec_case &c : cases)
    EXPECT_EQ(tclvkkm::decimal_i32(c.text), c.value) << c.text;
}

} // namespace
