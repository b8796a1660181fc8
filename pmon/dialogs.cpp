/*
 * The yes/no question and the message box (see dialogs.h). Both are panels of their own on
 * top of the stack; the screen below is repainted when they go.
 */
#include "dialogs.h"

#include <cctype>
#include <cstring>

#include "attribs.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

/* A dialog window on top of the panel stack, removed when it goes out of scope. */
class Dialog {
 public:
  // The origin is clamped to 0 because newwin fails on negative coordinates, which the centring
  // sums of both callers can give on a very small terminal. A failed window leaves panel_ null as
  // well, so callers need to test only win().
  Dialog(int rows, int cols, int y, int x)
      : win_(newwin(rows, cols, y < 0 ? 0 : y, x < 0 ? 0 : x)),
        panel_(win_ != nullptr ? new_panel(win_) : nullptr)
  {
    if (win_ != nullptr)
      keypad(win_, TRUE);
  }
  ~Dialog()
  {
    // The panel refers to the window, so it must go first; only then may the window be freed and
    // the screen repainted without the dialog.
    if (panel_ != nullptr)
      del_panel(panel_);
    if (win_ != nullptr)
      delwin(win_);
    screen_update();
  }
  Dialog(const Dialog &) = delete;
  Dialog &operator=(const Dialog &) = delete;

  WINDOW *win() const { return win_; }

 private:
  // Must stay declared before panel_: members are initialised in declaration order, and panel_ is
  // built from win_.
  WINDOW *win_;
  PANEL *panel_;
};

} // namespace

// With len 100, extra 8 and cols 80 the result is 72; with cols 5 the room would be -3 and counts
// as 0, so the result is never negative for a real text length.
int dialog_text_len(int len, int extra, int cols)
{
  int room = cols - extra;
  if (room < 0)
    room = 0;
  return len < room ? len : room;
}

int AskYN(const char *question)
{
  int len = dialog_text_len(int(std::strlen(question)), 8, COLS);
  int width = len + 8;
  int answer = -1;
  {
    Dialog d(5, width, (LINES - 5) / 2, (COLS - width) / 2);
    WINDOW *w = d.win();
    // Without a window nothing can be asked, and the caller gets the same 0 as for a No.
    if (w == nullptr)
      return 0;
    titled_box(w, make_attr(A_NORMAL, COLOR_CYAN, COLOR_BLACK), " User Input ",
               make_attr(A_BOLD, COLOR_WHITE, COLOR_RED));
    mvwaddnstr(w, 2, 4, question, len);
    screen_update();
    // Drops keys typed before the question was visible, so that an earlier Y cannot answer it.
    flushinp();
    while (answer < 0) {
      int c = read_key();
      if (c == 'Y' || c == 'y')
        answer = 1;
      else if (c == 'N' || c == 'n')
        answer = 0;
    }
    // Echoes the choice one blank after the question, at column len + 5; the right border is at
    // len + 7. The pause below keeps it readable before the dialog closes.
    mvwaddch(w, 2, 4 + len + 1, answer ? 'Y' : 'N');
    screen_update();
    dbg("***** Debug info from AskYN *****\n");
    dbg("Question: %s\n", question);
    dbg("Answer: %s\n", answer ? "TRUE" : "FALSE");
    napms(1000);
  }
  // Keys pressed during the one-second pause are dropped, so they do not reach the screen
  // underneath.
  flushinp();
  return answer;
}

void ShowMsg(const char *text)
{
  int len = dialog_text_len(int(std::strlen(text)), 8, getmaxx(MainWin));
  int width = len + 8;
  int starty = getmaxy(MainWin) / 2 - 3;
  int startx = getmaxx(MainWin) / 2 - width / 2;
  dbg("***** Debug info from ShowMsg *****\n");
  dbg("Error message: %s\n", text);
  dbg("LINES: %d, COLUMNS: %d\n", LINES, COLS);
  dbg("startx: %d, starty: %d\n", startx, starty);
  dbg("height: %d, width: %d\n", 6, width);
  {
    Dialog d(6, width, starty, startx);
    WINDOW *w = d.win();
    if (w == nullptr)
      return;
    titled_box(w, make_attr(A_NORMAL, COLOR_CYAN, COLOR_BLACK), " Message ",
               make_attr(A_BOLD, COLOR_WHITE, COLOR_RED));
    mvwaddnstr(w, 2, 4, text, len);
    static const char kPrompt[] = "Press ANY key to continue";
    // The prompt has 25 characters, hence the 12 for its left half. A width of 40 gives column 8;
    // a two-letter text gives width 10 and column 1, where the count below cuts the prompt to 8
    // characters and spares the right border.
    int col = width / 2 - 12 < 1 ? 1 : width / 2 - 12;
    wattrset(w, make_attr(A_BOLD | A_STANDOUT, COLOR_WHITE, COLOR_BLUE));
    mvwaddnstr(w, 4, col, kPrompt, width - 1 - col);
    wattrset(w, A_NORMAL);
    screen_update();
    read_key_blocking();
  }
  read_timed(READ_HALF);
}
