/*
 * Which paths name host nodes: the device root (VELK_ROOT, "/" when unset) and the
 * socket test. Called by dev_open in the caller's thread.
 */
#pragma once

#include <string>

namespace vkdev {

/* The socket path of the host node that `path` names, or "" when it names none (then the
 * operating system opens `path` itself). */
std::string host_node_path(const char* path);

}  // namespace vkdev
