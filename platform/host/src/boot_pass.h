/*
 * Booting the boards of a host started with --boot, as a user program does it: once the
 * download daemon serves "download", one open of "dload_start" (which boots every board
 * that does not run yet) and its close. Runs in a user-context thread of its own, so that
 * the main thread keeps waiting for the stop signals; the host joins it before it stops
 * the daemon.
 */
#pragma once

#include <atomic>
#include <functional>

#include "boards/board.h"
#include "download_daemon.h"

namespace vkhost {

/*
 * Waits for `daemon` to serve "download", runs the boot pass and reports its end on the
 * console ("vkhost: boot pass done"); then runs `after_pass` (the faults the tests asked
 * for: heartbeats that stop, replies withheld). Returns without a pass when the daemon
 * does not come, with a warning. `ended` is set once the pass is over (before its end is
 * reported). Any thread without a user context; the boards outlive the call.
 */
void boot_boards(DownloadDaemon& daemon, const std::function<void()>& after_pass,
                 std::atomic<bool>& ended);

}  // namespace vkhost
