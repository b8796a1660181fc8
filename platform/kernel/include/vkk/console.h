/*
 * The console of the kernel stand-in: cmn_err's messages go to standard error (the
 * console) and to the log, an optional file plus an in-memory capture for tests that
 * keeps the latest kConsoleKept messages, as a console's message buffer does.
 * Callable from any thread.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vkk {

/* Messages the capture keeps; older ones are dropped. */
constexpr size_t kConsoleKept = 1024;

/* Appends the log to `path` from now on (an empty path stops the file). False when the
 * file cannot be opened. A write to it that fails (a full disk) is reported once on
 * standard error and ends the file; messages go on to the console and the capture. */
bool console_set_log(const std::string& path);

/* The messages kept since the last console_clear(), oldest first, one entry per cmn_err
 * call, as printed (with its severity prefix, without a leading '!' or '^'), whatever its
 * destination. */
std::vector<std::string> console_lines();
void console_clear();

/* Waits (real time, at most `timeout`) until a kept message contains `needle`. True
 * when one does. */
bool console_wait_for(std::string_view needle, std::chrono::milliseconds timeout);

}  // namespace vkk
