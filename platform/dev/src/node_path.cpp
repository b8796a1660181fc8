/*
 * Path resolution of dev_open: a "/dev/..." path is looked up below the device root; a
 * socket there is a node of the host program.
 */
#include "node_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <vkdev/root_entries.h>

namespace vkdev {

std::string under_device_root(const std::string& relative)
{
  const char* root = std::getenv("VELK_ROOT");
  std::string dir = root != nullptr && *root != '\0' ? root : "";
  while (!dir.empty() && dir.back() == '/')
    dir.pop_back();
  return dir + "/" + relative;
}

std::string host_node_path(const char* path)
{
  std::string candidate =
      std::strncmp(path, "/dev/", 5) == 0 ? under_device_root(path + 1) : std::string(path);
  struct stat st;
  if (stat(candidate.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return candidate;
  return "";
}

}  // namespace vkdev
