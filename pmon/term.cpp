/*
 * The read mode of standard input (see term.h): the working copy and the saved copy of
 * its settings, applied with the wait-for-output form of the set call.
 */
#include "term.h"

#include <curses.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "signals.h"
#include "term_size.h"

namespace {

termios tbuf;                           // working copy
termios sbuf;                           // the settings before the latest switch
int mode_min = 1, mode_time = READ_KEY; // the read mode in force (start-up: one key)

} // namespace

void change_term(int min, int time)
{
  if (tcgetattr(STDIN_FILENO, &tbuf) != 0 || tcgetattr(STDIN_FILENO, &sbuf) != 0)
    return;
  tbuf.c_cc[VMIN] = cc_t(min);
  tbuf.c_cc[VTIME] = cc_t(time);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &tbuf);
  mode_min = min;
  mode_time = time;
}

int read_key()
{
  using Clock = std::chrono::steady_clock;
  // A real time-out takes the whole time, a kept or interrupted one much less.
  auto end = Clock::now() + std::chrono::milliseconds(50) * mode_time;
  for (;;) {
    end_if_signalled();
    if (take_resize())
      follow_terminal_size();
    int c = wgetch(stdscr);
    if (c != ERR && !terminal_too_small())
      return c;
    if (mode_min == 0 && Clock::now() >= end)
      return ERR;
  }
}

int read_key_blocking()
{
  read_blocking();
  return read_key();
}

int read_key_timed(int tenths)
{
  read_timed(tenths);
  return read_key();
}

void restore_term()
{
  tcsetattr(STDIN_FILENO, TCSADRAIN, &sbuf);
}

int term_one_key_mode()
{
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0)
    return -1;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  constexpr tcflag_t kLow = 0xFF;
  t.c_lflag = (t.c_lflag & ~kLow) | (t.c_lflag & (XCASE | NOFLSH));
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0)
    return -2;
  return 0;
}
