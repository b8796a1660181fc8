/*
 * The window set and drawing helpers of pmon (see windows.h).
 */
#include "windows.h"

#include <cstdlib>
#include <cstring>

#include <vkdev/dev.h>

#include "attribs.h"
#include "settings.h"
#include "term.h"
#include "term_size.h"

// Builds a fixed set of curses windows, each tied to a panel that starts hidden, so that the panel
// stack decides what is seen. CreateWins fills these globals and has to run, with curses started,
// before anything draws in them. The drawing helpers change only window memory, and the terminal
// follows at the next screen_update, which flash_text calls itself. DeleteWins undoes it all and
// nulls the globals; EndCurses goes through it before leaving the process.
WINDOW *ChanWin, *ConfigWin, *CRWin, *ErrorWin, *HeadWin, *IdentWin, *LBWin, *FLWin, *MainWin,
    *PZWin;
PANEL *ChanPanel, *ConfigPanel, *CRPanel, *ErrorPanel, *HeadPanel, *IdentPanel, *LBPanel, *FLPanel,
    *MainPanel, *PZPanel;

namespace {

/* A window of rows x cols at (y, x) (curses' screen is never below the layout's size). */
WINDOW *make_win(int rows, int cols, int y, int x)
{
  WINDOW *w = newwin(rows, cols, y, x);
  if (w == nullptr)
    EndCurses(-2);
  keypad(w, TRUE);
  leaveok(w, TRUE);
  return w;
}

/* A screen window: 18 x 78 at 5, 1, boxed in cyan on black. */
WINDOW *screen_win()
{
  WINDOW *w = make_win(18, 78, 5, 1);
  wattrset(w, make_attr(A_NORMAL, COLOR_CYAN, COLOR_BLACK));
  box(w, 0, 0);
  wattrset(w, A_NORMAL);
  return w;
}

// new_panel puts the panel on top of the stack, visible, so it is hidden at once.
PANEL *hidden_panel(WINDOW *w)
{
  PANEL *p = new_panel(w);
  hide_panel(p);
  return p;
}

// Holds the addresses of the globals rather than their values, so that DeleteWins sees what is set
// at that time and can null it.
struct WinSlot {
  WINDOW **win;
  PANEL **panel;
};

/* Every window with its panel, in the order of creation. */
const WinSlot kSlots[] = {
    {&ChanWin, &ChanPanel},   {&ConfigWin, &ConfigPanel}, {&CRWin, &CRPanel},
    {&ErrorWin, &ErrorPanel}, {&HeadWin, &HeadPanel},     {&IdentWin, &IdentPanel},
    {&LBWin, &LBPanel},       {&FLWin, &FLPanel},         {&MainWin, &MainPanel},
    {&PZWin, &PZPanel},
};

} // namespace

void CreateWins()
{
  ChanWin = screen_win();
  ChanPanel = hidden_panel(ChanWin);
  ConfigWin = screen_win();
  ConfigPanel = hidden_panel(ConfigWin);
  CRWin = make_win(18, 60, 3, 10);
  wbkgdset(CRWin, ' ' | make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  // wbkgdset alone changes no cell; the erase fills the window with the new background.
  werase(CRWin);
  solid_frame(CRWin);
  CRPanel = hidden_panel(CRWin);
  ErrorWin = screen_win();
  ErrorPanel = hidden_panel(ErrorWin);
  HeadWin = make_win(4, COLS, 0, 0);
  // Undoes the setting of make_win, so that a refresh of this window places the cursor at its
  // position.
  leaveok(HeadWin, FALSE);
  frame_header();
  HeadPanel = hidden_panel(HeadWin);
  IdentWin = screen_win();
  IdentPanel = hidden_panel(IdentWin);
  LBWin = screen_win();
  LBPanel = hidden_panel(LBWin);
  FLWin = screen_win();
  FLPanel = hidden_panel(FLWin);
  MainWin = make_win(LINES, COLS, 0, 0);
  fill_background();
  MainPanel = hidden_panel(MainWin);
  PZWin = screen_win();
  PZPanel = hidden_panel(PZWin);
  screen_update();
}

void frame_header()
{
  // The fill covers the border cells too, so the box has to come after it.
  fillwin(HeadWin, ' ' | make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
  wattrset(HeadWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
  box(HeadWin, 0, 0);
}

void fill_background()
{
  // The board's shade character.
  fillwin(MainWin, ACS_CKBOARD | make_attr(A_NORMAL, COLOR_GREEN, COLOR_WHITE));
}

void DeleteWins()
{
  for (PANEL *p : {HeadPanel, MainPanel, IdentPanel})
    if (p != nullptr)
      hide_panel(p);
  // Calls doupdate directly, so the hidden panels leave the terminal even when it is too small for
  // screen_update to paint.
  if (HeadPanel != nullptr) {
    update_panels();
    doupdate();
  }
  // A panel refers to its window and must be deleted first. The null checks allow for a set only
  // partly created, and for a second call.
  for (const WinSlot &s : kSlots) {
    if (*s.panel != nullptr)
      del_panel(*s.panel);
    if (*s.win != nullptr)
      delwin(*s.win);
    *s.panel = nullptr;
    *s.win = nullptr;
  }
  if (stdscr != nullptr) {
    werase(stdscr);
    wrefresh(stdscr);
  }
  restore_term();
  endwin();
  for (int *fd : {&lmaafd, &lmbdfd, &dxbfd}) {
    if (*fd >= 0)
      dev_close(*fd);
    *fd = -1;
  }
  if (dfp != nullptr) {
    std::fflush(dfp);
    std::fclose(dfp);
    dfp = nullptr;
    debug = 0;
  }
}

void EndCurses(int status)
{
  if (!USE_CURSES)
    return;
  // Cleared first, so that a further call during the shutdown returns at once.
  USE_CURSES = 0;
  // Logged before DeleteWins, which closes the debug file.
  dbg("pmon - exiting abnomally #1 - %d\n", status);
  DeleteWins();
  std::exit(status);
}

void erase_win(WINDOW *win)
{
  int rows, cols;
  getmaxyx(win, rows, cols);
  // Leaves the border alone: in an 18 x 78 window it blanks rows 1-16 and columns 1-76.
  for (int y = 1; y < rows - 1; y++)
    for (int x = 1; x < cols - 1; x++)
      mvwaddch(win, y, x, ' ');
}

void fillwin(WINDOW *win, chtype ch)
{
  int rows, cols;
  getmaxyx(win, rows, cols);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < cols; x++)
      mvwaddch(win, y, x, ch);
}

int center(WINDOW *win, int len)
{
  // For a text of 11 in a window of 78 this is 39 - 6 = 33. A text wider than the window starts at
  // column 0.
  int c = getmaxx(win) / 2 - (len + 1) / 2;
  return c < 0 ? 0 : c;
}

void screen_update()
{
  // The panels are brought up to date in curses' virtual screen even when nothing is painted, so a
  // later doupdate shows the current state.
  update_panels();
  if (!terminal_too_small())
    doupdate();
}

void refresh_screen()
{
  // Makes the next doupdate clear the terminal and redraw every cell, instead of sending only the
  // differences.
  clearok(curscr, TRUE);
  screen_update();
}

void solid_frame(WINDOW *win)
{
  int rows, cols;
  getmaxyx(win, rows, cols);
  chtype blank = ' ' | make_attr(A_STANDOUT, COLOR_BLACK, COLOR_BLUE);
  for (int x = 0; x < cols; x++) {
    mvwaddch(win, 0, x, blank);
    mvwaddch(win, rows - 1, x, blank);
  }
  for (int y = 0; y < rows; y++) {
    mvwaddch(win, y, 0, blank);
    mvwaddch(win, y, cols - 1, blank);
  }
}

void titled_box(WINDOW *win, chtype attr, const char *title, chtype title_attr)
{
  wattrset(win, attr);
  box(win, 0, 0);
  wattrset(win, title_attr);
  // Written after the box because it overwrites part of the top border.
  mvwaddstr(win, 0, center(win, int(std::strlen(title))), title);
  wattrset(win, A_NORMAL);
}

void tee_rule(WINDOW *win, int row, int from, int width)
{
  wattrset(win, make_attr(A_NORMAL, COLOR_CYAN, COLOR_BLACK));
  mvwhline(win, row, from, ACS_HLINE, width);
  mvwaddch(win, row, 0, ACS_LTEE);
  // Column 77 is the right edge of a 78-column window, so this suits the windows of screen_win.
  // The tees come after the line and replace its ends where it reaches them.
  mvwaddch(win, row, 77, ACS_RTEE);
  wattrset(win, A_NORMAL);
}

void flash_text(WINDOW *win, int row, int col, const char *text, chtype attr, int blanks)
{
  wattrset(win, attr);
  mvwaddstr(win, row, col, text);
  wattrset(win, A_NORMAL);
  screen_update();
  // Blocks the whole program for the second, so the text has to be painted before it.
  napms(1000);
  // The width pads an empty string to `blanks` spaces; fewer than the text's length would leave
  // its tail standing.
  mvwprintw(win, row, col, "%*s", blanks, "");
  screen_update();
}
