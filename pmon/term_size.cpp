/*
 * The terminal's size (see term_size.h).
 */
#include "term_size.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "settings.h"
#include "startup.h"
#include "windows.h"

namespace {

constexpr const char kTooSmall[] = "pmon needs a terminal of at least 80 x 24";

bool too_small = false;

/* The terminal's own size; false when it cannot be read. */
bool terminal_size(int *rows, int *cols)
{
  winsize w;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0)
    return false;
  *rows = w.ws_row;
  *cols = w.ws_col;
  return true;
}

/* The line on a cleared terminal, written past curses, whose picture of the screen is
 * then redrawn in full once the screens come back. */
void say_too_small()
{
  std::string out;
  const char *clear = tigetstr("clear");
  if (clear != nullptr && clear != reinterpret_cast<char *>(-1))
    out = clear;
  out += kTooSmall;
  for (size_t done = 0; done < out.size();) {
    ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0)
      break;
    done += size_t(n);
  }
  clearok(curscr, TRUE);
}

/* Curses at the terminal's size: the windows that span the screen follow it; the
 * background is filled again and the key-hint line moves to the new bottom row. */
void resize_to(int rows, int cols)
{
  chtype hint[LAYOUT_COLS + 1] = {};
  mvwinchnstr(MainWin, KEY_LINE, 0, hint, LAYOUT_COLS);
  resize_term(rows, cols);
  fill_background();
  KEY_LINE = LINES >= LAYOUT_ROWS ? LINES - 1 : LAYOUT_ROWS - 1;
  mvwaddchnstr(MainWin, KEY_LINE, 0, hint, LAYOUT_COLS);
  paint_header();
  wnoutrefresh(stdscr); // resized, it must not be painted over the panels by a key read
}

} // namespace

void fit_layout()
{
  int rows, cols;
  if (LINES < LAYOUT_ROWS || COLS < LAYOUT_COLS) {
    resize_term(std::max(LINES, LAYOUT_ROWS), std::max(COLS, LAYOUT_COLS));
    wnoutrefresh(stdscr);
  }
  too_small = terminal_size(&rows, &cols) && (rows < LAYOUT_ROWS || cols < LAYOUT_COLS);
  if (too_small)
    say_too_small();
}

void follow_terminal_size()
{
  int rows, cols;
  if (!terminal_size(&rows, &cols))
    return;
  too_small = rows < LAYOUT_ROWS || cols < LAYOUT_COLS;
  if (too_small) {
    say_too_small();
    return;
  }
  if (rows != LINES || cols != COLS)
    resize_to(rows, cols);
  refresh_screen();
}

bool terminal_too_small()
{
  return too_small;
}
