/*
 * The 32-bit number conversions of the commands (see number_text.h).
 */
#include "number_text.h"

#include <cctype>
#include <cstdint>

namespace tclvkkm {
namespace {

int digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 99;
}

/* Skips blanks and reads the sign; the text after them. */
const char *sign_of(const char *text, bool *negative)
{
  while (std::isspace(static_cast<unsigned char>(*text)))
    ++text;
  *negative = *text == '-';
  if (*text == '-' || *text == '+')
    ++text;
  return text;
}

/* The magnitude of the digits at text in base, saturated just above 32 bits. */
std::uint64_t magnitude(const char *text, int base)
{
  constexpr std::uint64_t beyond = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (int d; (d = digit_value(*text)) < base; ++text)
    value =
        value >= beyond ? beyond : value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  return value;
}

} // namespace

std::uint32_t any_base_u32(const char *text)
{
  bool negative;
  text = sign_of(text, &negative);
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  const std::uint64_t value = magnitude(text, base);
  if (value > UINT32_MAX)
    return UINT32_MAX;
  const auto low = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

std::int32_t decimal_i32(const char *text)
{
  bool negative;
  text = sign_of(text, &negative);
  const std::uint64_t value = magnitude(text, 10);
  if (negative)
    return value > std::uint64_t{1} << 31
               ? INT32_MIN
               : static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

} // namespace tclvkkm
