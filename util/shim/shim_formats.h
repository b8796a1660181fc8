/*
 * The compile-time check of shim's output formats: the tables give printf
 * formats that are not literals at the call, so each table proves in a
 * static_assert that its formats carry the conversions of the arguments
 * they are printed with.
 */
#pragma once

#include <cstddef>

#include "vk_table.h"

/* The conversions of a format, one letter each: 'd' for an integer
 * conversion (d i u x X o c), 's' for %s; %% is none.  Flags, width and
 * precision are taken; a length modifier, '*' or another conversion gives
 * '?'.  At most 7 conversions. */
struct shim_conversions {
  char kinds[8] = {};
};

constexpr shim_conversions conversions_of(const char *format)
{
  shim_conversions c;
  size_t n = 0;
  for (const char *f = format; *f != '\0'; ++f) {
    if (*f != '%')
      continue;
    ++f;
    if (*f == '%')
      continue;
    while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0')
      ++f;
    while ((*f >= '0' && *f <= '9') || *f == '.')
      ++f;
    char kind = '?';
    if (*f == 'd' || *f == 'i' || *f == 'u' || *f == 'x' || *f == 'X' || *f == 'o' || *f == 'c')
      kind = 'd';
    else if (*f == 's')
      kind = 's';
    if (n + 1 == sizeof c.kinds || *f == '\0')
      kind = '?';
    c.kinds[n++] = kind;
    if (kind == '?' || *f == '\0')
      break;
  }
  return c;
}

/* Whether a format given to printf carries exactly the conversions `want`
 * ("d", "ss", ...); a null format wants none. */
constexpr bool converts(const char *format, const char *want)
{
  if (format == nullptr)
    return want[0] == '\0';
  return vk_streq(conversions_of(format).kinds, want);
}

/* Whether a text printed as it stands holds no '%'. */
constexpr bool plain(const char *text)
{
  for (const char *t = text; t != nullptr && *t != '\0'; ++t)
    if (*t == '%')
      return false;
  return true;
}
