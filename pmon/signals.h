/*
 * The signals pmon answers while its screen is up. SIGTERM, SIGHUP and SIGQUIT end it in
 * order: the handler only notes the signal, every wait of pmon returns early (no handler
 * restarts an interrupted call), and the next key read runs the cleanups registered at
 * that moment (the modem pair test's restore, the temporary nodes), closes the screen
 * and ends the process with 128 + the signal's number. SIGWINCH notes a new terminal
 * size for the key read. Single-threaded; the handlers touch only their flags.
 */
#pragma once

#include <functional>

/* Installs the handlers; called before curses starts, so that curses leaves these
 * signals to pmon. */
void catch_signals();

/* The signal that asked pmon to end; 0 while none did. */
int ending_signal();

/* When a signal asked pmon to end: the registered cleanups, the latest first, the close
 * of the screen and the end of the process; otherwise returns at once. */
void end_if_signalled();

/* True once for the changes of the terminal's size since the previous call. */
bool take_resize();

/* Sleeps `seconds` whole, whatever signal arrives meanwhile (a modem's guard time). */
void sleep_through(int seconds);

/* A cleanup that an end by signal runs while the object lives. */
class SignalCleanup {
 public:
  explicit SignalCleanup(std::function<void()> run);
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup &) = delete;
  SignalCleanup &operator=(const SignalCleanup &) = delete;

 private:
  friend void end_if_signalled();
  std::function<void()> run_;
  SignalCleanup *below_; // the cleanup registered before this one
};
