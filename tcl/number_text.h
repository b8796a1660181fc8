/*
 * Numbers in command arguments, with the 32-bit conversions the commands were made for
 * on this 64-bit host: "any base" (strtoul with base 0 on a 32-bit long) and "decimal"
 * (atol on a 32-bit long).  Pure functions.
 */
#pragma once

#include <cstdint>

namespace tclvkkm {

/* strtoul(text, 0, 0) of a 32-bit long: 0x hexadecimal, leading 0 octal, else decimal;
 * a leading minus negates modulo 2^32; a magnitude beyond 32 bits gives 4294967295; no
 * digits give 0; the rest of the text is ignored. */
std::uint32_t any_base_u32(const char *text);

/* atol(text) of a 32-bit long: blanks, a sign and decimal digits; beyond the range the
 * value is the nearest limit; no digits give 0. */
std::int32_t decimal_i32(const char *text);

} // namespace tclvkkm
