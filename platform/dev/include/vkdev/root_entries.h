/*
 * What the host program publishes under the device root besides its node sockets, and
 * how a process finds the root (VELK_ROOT, "/" when unset). Shared by the host, which
 * writes these entries, and the user side, which reads them.
 *
 *   etc/name_to_major         one line "NAME MAJOR" for every driver the host installed
 *   dev/devno/MAJOR:MINOR     for a character device number the host serves through a
 *                             file of the operating system (a vq modem port's
 *                             pseudo-terminal): a symbolic link to that file
 */
#pragma once

#include <string>

namespace vkdev {

inline constexpr const char* kDriverMajors = "etc/name_to_major";

/* The entry of character device MAJOR:MINOR, relative to the root. */
inline std::string device_number_entry(unsigned major, unsigned minor)
{
  return "dev/devno/" + std::to_string(major) + ":" + std::to_string(minor);
}

/* ROOT/relative for this process's device root (in the vkdev library). */
std::string under_device_root(const std::string& relative);

}  // namespace vkdev
