/*
 * The console: cmn_err and vcmn_err, failed assertions, and the platform's view of the
 * messages (standard error, the log file, the in-memory capture). Any context; a
 * message is written whole under the console lock.
 */
#include "vkk/console.h"

#include <sys/cmn_err.h>
#include <sys/debug.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace vkk {
namespace {

struct Console {
  std::mutex lock;
  std::condition_variable changed;  // a message was captured
  std::deque<std::string> lines;    // the latest kConsoleKept
  uint64_t first = 0;               // number of the message lines.front(), counted from 0
  FILE* log = nullptr;
  std::string log_path;

  /* Number of the next message. */
  uint64_t end() const { return first + lines.size(); }
};

Console& the_console()
{
  static Console* console = new Console;  // used until the last thread ends
  return *console;
}

struct Level {
  int level;
  const char* prefix;
};

constexpr Level kLevels[] = {
    {CE_CONT, ""},
    {CE_NOTE, "NOTICE: "},
    {CE_WARN, "WARNING: "},
};

const char* prefix_of(int level)
{
  for (const Level& l : kLevels) {
    if (l.level == level)
      return l.prefix;
  }
  return "";
}

/* Writes one message out: 0, or the errno of a failed write. */
int write_out(FILE* f, const std::string& text, bool terminate)
{
  std::fputs(text.c_str(), f);
  if (terminate && (text.empty() || text.back() != '\n'))
    std::fputc('\n', f);
  errno = 0;
  if (std::fflush(f) == 0 && !std::ferror(f))
    return 0;
  return errno != 0 ? errno : EIO;
}

/* Writes one message to the log (console lock held). The first failure (a full disk) is
 * reported once on standard error and ends the log; the host goes on without it. */
void write_log_locked(Console& c, const std::string& text, bool terminate)
{
  int err = write_out(c.log, text, terminate);
  if (err == 0)
    return;
  std::fprintf(stderr, "console: cannot write the log %s (%s): it ends here\n", c.log_path.c_str(),
               std::strerror(err));
  std::fclose(c.log);
  c.log = nullptr;
}

/* Prints one message: to the console unless "!"-marked, to the log unless "^"-marked. */
void emit(int level, const char* fmt, va_list ap)
{
  bool to_console = true;
  bool to_log = true;
  if (*fmt == '!') {
    to_console = false;
    ++fmt;
  } else if (*fmt == '^') {
    to_log = false;
    ++fmt;
  }
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string body(n > 0 ? size_t(n) : 0, '\0');
  std::vsnprintf(body.data(), body.size() + 1, fmt, ap);

  std::string text;
  if (level == CE_PANIC) {
    char head[64];
    std::snprintf(head, sizeof head, "panic[cpu0]/thread=%zx: ",
                  std::hash<std::thread::id>()(std::this_thread::get_id()));
    text = head + body;
  } else {
    text = prefix_of(level) + body;
  }
  // Severities other than CE_CONT end their line on the console and in the log file.
  const bool terminate = level != CE_CONT;

  Console& c = the_console();
  std::lock_guard guard(c.lock);
  if (to_console)
    write_out(stderr, text, terminate);
  if (to_log && c.log != nullptr)
    write_log_locked(c, text, terminate);
  c.lines.push_back(std::move(text));
  if (c.lines.size() > kConsoleKept) {
    c.lines.pop_front();
    c.first++;
  }
  c.changed.notify_all();
}

}  // namespace

bool console_set_log(const std::string& path)
{
  FILE* f = nullptr;
  if (!path.empty()) {
    f = std::fopen(path.c_str(),
                   "ae");  // close-on-exec: programs the host starts do not inherit it
    if (f == nullptr)
      return false;
  }
  Console& c = the_console();
  std::lock_guard guard(c.lock);
  if (c.log != nullptr)
    std::fclose(c.log);
  c.log = f;
  c.log_path = path;
  return true;
}

std::vector<std::string> console_lines()
{
  Console& c = the_console();
  std::lock_guard guard(c.lock);
  return {c.lines.begin(), c.lines.end()};
}

void console_clear()
{
  Console& c = the_console();
  std::lock_guard guard(c.lock);
  c.first = c.end();
  c.lines.clear();
}

bool console_wait_for(std::string_view needle, std::chrono::milliseconds timeout)
{
  Console& c = the_console();
  std::unique_lock guard(c.lock);
  uint64_t seen = c.first;
  return c.changed.wait_for(guard, timeout, [&] {
    seen = std::max(seen, c.first);  // dropped or cleared meanwhile
    for (; seen < c.end(); ++seen) {
      if (c.lines[seen - c.first].find(needle) != std::string::npos)
        return true;
    }
    return false;
  });
}

}  // namespace vkk

extern "C" {

void vcmn_err(int level, const char* fmt, va_list ap)
{
  vkk::emit(level, fmt, ap);
  if (level == CE_PANIC)
    std::abort();
}

void cmn_err(int level, const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vcmn_err(level, fmt, ap);
  va_end(ap);
}

void assfail(const char* expr, const char* file, int line)
{
  cmn_err(CE_WARN, "assertion failed: %s, file: %s, line: %d", expr, file, line);
}

}  // extern "C"
