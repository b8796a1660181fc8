/*
 * The read mode of standard input (see term.h): the working copy and the saved copy of
 * its settings, applied with the wait-for-output form of the set call.
 */
#include "term.h"

#include <termios.h>
#include <unistd.h>

namespace {

termios tbuf; // working copy
termios sbuf; // the settings before the latest switch

} // namespace

void change_term(int min, int time)
{
  if (tcgetattr(STDIN_FILENO, &tbuf) != 0 || tcgetattr(STDIN_FILENO, &sbuf) != 0)
    return;
  tbuf.c_cc[VMIN] = cc_t(min);
  tbuf.c_cc[VTIME] = cc_t(time);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &tbuf);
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
