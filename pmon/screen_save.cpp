/*
 * The screen save (see screen_save.h). The file is written only when it is a regular file
 * reached without a symbolic link (open_regular).
 */
#include "screen_save.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "attribs.h"
#include "dialogs.h"
#include "regular_file.h"
#include "term.h"
#include "windows.h"

namespace {

/* The line-drawing codes of the two sets the terminals use, and how each is written. */
struct LineCode {
  // Bare character code, compared once cell_char has masked off the attributes and colour.
  chtype code;
  char as;
};

// Consulted only for cells marked A_ALTCHARSET, because the same codes are ordinary text
// elsewhere: 0x78 is also the letter x.
constexpr LineCode kLineCodes[] = {
    {0x3F, '+'}, {0x40, '+'}, {0x59, '+'}, {0x5A, '+'}, {0x6A, '+'}, {0x6B, '+'},
    {0x6C, '+'}, {0x6D, '+'}, {0x44, '-'}, {0x71, '-'}, {0x33, '|'}, {0x34, '|'},
    {0x43, '|'}, {0x74, '|'}, {0x75, '|'}, {0x78, '|'},
};

/* How to write an existing file: 'a', 'w', or 0 to write nothing. */
char ask_mode(const char *path)
{
  // A 12-character path gives a width of 32, while a 3-character one gets the minimum of 26; the
  // next line caps both at MainWin's width.
  int width = std::max(int(std::strlen(path)) + 20, 26);
  width = std::min(width, getmaxx(MainWin));
  WINDOW *w = newwin(10, width, 9, std::max(0, getmaxx(MainWin) / 2 - width / 2));
  PANEL *p = w != nullptr ? new_panel(w) : nullptr;
  if (p == nullptr) {
    ShowMsg("Error creating a new window/panel");
    EndCurses(-5);
    return 0;
  }
  keypad(w, TRUE);
  char mode = 0;
  // An unlisted key leaves asked false, so the box is drawn again and the question repeated.
  for (bool asked = false; !asked;) {
    wbkgdset(w, ' ' | make_attr(A_NORMAL, COLOR_BLACK, COLOR_CYAN));
    werase(w);
    box(w, 0, 0);
    mvwprintw(w, 2, 3, "File %.*s exists,", std::max(0, width - 12), path);
    mvwaddstr(w, 3, 3, "Choose Option:");
    int col = width / 2 - 10;
    mvwaddstr(w, 5, col, "'A' = Append To File");
    mvwaddstr(w, 6, col, "'O' = Overwrite File");
    mvwaddstr(w, 7, col, "'Q' = Quit");
    screen_update();
    switch (read_key_blocking()) {
    case 'A':
    case 'a':
      mode = 'a';
      asked = true;
      break;
    case 'O':
    case 'o':
      mode = 'w';
      asked = true;
      break;
    case 'Q':
    case 'q':
      // After a quit screen_save returns at once and never reaches its own switch to the
      // half-second mode, so that is made here.
      read_timed(READ_HALF);
      asked = true;
      break;
    default:
      break;
    }
  }
  // The panel refers to the window, so it is deleted first; the update then shows what the box
  // covered.
  del_panel(p);
  delwin(w);
  screen_update();
  return mode;
}

} // namespace

char cell_char(chtype cell)
{
  chtype code = cell & A_CHARTEXT;
  if (cell & A_ALTCHARSET)
    for (const LineCode &l : kLineCodes)
      if (l.code == code)
        return l.as;
  // An alternate-set cell whose code is missing from the table also ends here and is written as
  // its raw code.
  return char(code);
}

void screen_print(WINDOW *win, FILE *file)
{
  int top, left, rows, cols;
  getbegyx(win, top, left);
  getmaxyx(win, rows, cols);
  // A window starting at row 7 gets 3 empty lines; one at row 4 or higher up gets none.
  for (int i = 0; i < top - 4; i++)
    std::fputc('\n', file);
  for (int y = 0; y < rows; y++) {
    std::fprintf(file, "%*s", left, "");
    for (int x = 0; x < cols; x++)
      std::fputc(cell_char(mvwinch(win, y, x)), file);
    std::fputc('\n', file);
  }
  if (win != HeadWin)
    std::fputs("\n\n", file);
}

void screen_save(WINDOW *win, const char *path)
{
  read_blocking();
  char mode = 'w';
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as existing and brings up
  // the question; open_regular then refuses it.
  if (lstat(path, &st) == 0)
    mode = ask_mode(path);
  if (mode == 0)
    return;
  FILE *f = open_regular(path, mode == 'a');
  // Holds the longer message, 19 characters, with a path of LOGFILE_MAX (255); snprintf cuts
  // anything longer.
  char text[300];
  if (f == nullptr) {
    std::snprintf(text, sizeof text, "Error opening file %s", path);
    ShowMsg(text);
    return;
  }
  screen_print(HeadWin, f);
  screen_print(win, f);
  std::fclose(f);
  std::snprintf(text, sizeof text, "Screen saved to %s", path);
  ShowMsg(text);
  read_timed(READ_HALF);
}
