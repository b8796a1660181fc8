/*
 * The host's boot pass (see boot_pass.h).
 */
#include "boot_pass.h"

#include <sys/cmn_err.h>
#include <sys/stream.h>
#include <vkk/devtree.h>
#include <vkk/kthread.h>
#include <vkk/streamhead.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace vkhost {

namespace {

using namespace std::chrono_literals;

/* How long the daemon may take to open "download" after its start. */
constexpr auto kDaemonBound = 10s;

/* Opens "dload_start" and closes it again: the open's result, ENOENT when no module
 * published the node. User context. */
int open_dload_start()
{
  for (const vkk::MinorNode& node : vkk::minor_nodes()) {
    if (node.name != "dload_start")
      continue;
    vkk::StreamFile* sf = nullptr;
    dev_t opened;
    int rc = vkk::sh_open(node.dev, O_RDWR, node.clone ? CLONEOPEN : 0, &sf, &opened);
    if (rc == 0)
      vkk::sh_close(sf);
    return rc;
  }
  return ENOENT;
}

}  // namespace

void boot_boards(DownloadDaemon& daemon, const std::function<void()>& after_pass,
                 std::atomic<bool>& ended)
{
  if (!daemon.wait_serving(kDaemonBound)) {
    ended.store(true);
    cmn_err(CE_WARN, "vkhost: vkdld is not serving download; no board is booted");
    return;
  }
  vkk::UserContext uc;
  int rc = open_dload_start();
  ended.store(true);
  if (rc == 0)
    cmn_err(CE_CONT, "vkhost: boot pass done\n");
  else
    cmn_err(CE_CONT, "vkhost: boot pass done: %s\n", std::strerror(rc));
  after_pass();
}

}  // namespace vkhost
