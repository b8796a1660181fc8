/*
 * Path resolution of dev_open: under VELK_ROOT, a "/dev/..." path is looked up below the
 * root; a socket there is a node of the host program.
 */
#include "node_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace vkdev {

std::string host_node_path(const char* path)
{
  std::string candidate = path;
  const char* root = std::getenv("VELK_ROOT");
  if (root != nullptr && *root != '\0' && std::strncmp(path, "/dev/", 5) == 0)
    candidate = std::string(root) + path;
  struct stat st;
  if (stat(candidate.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return candidate;
  return "";
}

}  // namespace vkdev
