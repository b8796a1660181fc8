/*
 * printf-style formatting into a std::string, for the messages of km_admin
 * that are built before they are printed.  Any context.
 */
#pragma once

#include <string>

namespace km {

std::string textf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace km
