/*
 * textf: vsnprintf twice, once for the length and once into the string.
 */
#include "km_admin_text.h"

#include <cstdarg>
#include <cstdio>

namespace km {

std::string textf(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

} // namespace km
