/*
 * The signals of pmon (see signals.h).
 */
#include "signals.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "settings.h"
#include "windows.h"

namespace {

volatile sig_atomic_t end_sig = 0;
volatile sig_atomic_t resized = 0;
SignalCleanup *top = nullptr; // the latest cleanup registered
bool ending = false;

void note_end(int sig)
{
  end_sig = sig;
}

void note_resize(int)
{
  resized = 1;
}

void catch_one(int sig, void (*handler)(int))
{
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // an interrupted wait returns, so that the signal is seen
  sigaction(sig, &sa, nullptr);
}

} // namespace

void catch_signals()
{
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT})
    catch_one(sig, note_end);
  catch_one(SIGWINCH, note_resize);
}

int ending_signal()
{
  return end_sig;
}

void end_if_signalled()
{
  int sig = end_sig;
  if (sig == 0 || ending)
    return;
  ending = true;
  while (top != nullptr) { // each is taken off first: running it may end its owner
    SignalCleanup *c = top;
    top = c->below_;
    std::function<void()> run = std::move(c->run_);
    run();
  }
  if (USE_CURSES) {
    USE_CURSES = 0;
    DeleteWins();
  }
  std::exit(128 + sig);
}

bool take_resize()
{
  if (!resized)
    return false;
  resized = 0;
  return true;
}

void sleep_through(int seconds)
{
  std::this_thread::sleep_for(std::chrono::seconds(seconds)); // resumes after a signal
}

SignalCleanup::SignalCleanup(std::function<void()> run) : run_(std::move(run)), below_(top)
{
  top = this;
}

SignalCleanup::~SignalCleanup()
{
  for (SignalCleanup **p = &top; *p != nullptr; p = &(*p)->below_)
    if (*p == this) {
      *p = below_;
      break;
    }
}
