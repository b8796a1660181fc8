/*
 * The help pager (see help_pager.h). A line is what one read of at most 79 characters
 * returns; pages are read from the file as they are shown, and the previous page is found
 * again by reading from the start.
 */
#include "help_pager.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "attribs.h"
#include "dialogs.h"
#include "keyhint.h"
#include "keys.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

constexpr int kPageLines = 16;
constexpr int kLineRead = 80; // one read: at most 79 characters and the terminator

/* The help file, closed when the pager ends. */
struct HelpFile {
  explicit HelpFile(const std::string &path) : f(std::fopen(path.c_str(), "r")) {}
  ~HelpFile()
  {
    if (f != nullptr)
      std::fclose(f);
  }
  HelpFile(const HelpFile &) = delete;
  HelpFile &operator=(const HelpFile &) = delete;
  FILE *f;
};

// Counts reads of the same size as show_page and skip_lines use, so the line numbers of all three
// agree; a 100-character line counts as 2 everywhere. The rewind leaves the file ready for the
// first page.
int count_lines(FILE *f)
{
  char line[kLineRead];
  int n = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    n++;
  std::rewind(f);
  return n;
}

/* Shows the next page from the file's position. */
void show_page(WINDOW *w, FILE *f)
{
  wbkgdset(w, ' ' | make_attr(A_NORMAL, COLOR_BLACK, COLOR_CYAN));
  wattrset(w, make_attr(A_NORMAL, COLOR_BLACK, COLOR_CYAN));
  erase_win(w);
  char line[kLineRead];
  // Rows 1 to 16 lie between the borders of the 18-row window. Reading stops with the page,
  // leaving the file at the first line of the next one.
  for (int row = 1; row <= kPageLines && std::fgets(line, sizeof line, f) != nullptr; row++) {
    size_t len = std::strlen(line);
    // A newline sent to curses would clear the rest of the row, including the right border.
    if (len > 0 && line[len - 1] == '\n')
      line[len - 1] = '\0';
    mvwaddnstr(w, row, 2, line, getmaxx(w) - 3);
  }
  wattrset(w, A_NORMAL);
}

void skip_lines(FILE *f, int n)
{
  char line[kLineRead];
  for (int i = 0; i < n && std::fgets(line, sizeof line, f) != nullptr; i++) {
  }
}

} // namespace

void info_screen(const char *name, const char *title)
{
  std::string path = std::string(help_dir) + name;
  HelpFile file(path);
  if (file.f == nullptr) {
    char text[512];
    std::snprintf(text, sizeof text, "Error: File: %s does not exist", path.c_str());
    ShowMsg(text);
    return;
  }
  int nlines = count_lines(file.f);
  WINDOW *w = newwin(18, 78, 5, 1);
  PANEL *p = w != nullptr ? new_panel(w) : nullptr;
  if (p == nullptr) {
    ShowMsg("Error creating a new window/panel");
    EndCurses(-3);
    return;
  }
  keypad(w, TRUE);
  wattrset(w, make_attr(A_NORMAL, COLOR_BLACK, COLOR_CYAN));
  box(w, 0, 0);
  std::string tag = "[" + path + "]";
  // The tag is two characters longer than the path, so it ends at column 74 whatever the length: a
  // 20-character path starts at 53. Paths over 72 characters start at column 1.
  int col = 73 - int(path.size());
  mvwaddnstr(w, 17, col < 1 ? 1 : col, tag.c_str(), getmaxx(w) - 2);
  const char *t = title != nullptr ? title : " PMON HELP ";
  wattrset(w, make_attr(A_BOLD | A_STANDOUT, COLOR_WHITE, COLOR_RED));
  mvwaddnstr(w, 0, center(w, int(std::strlen(t))), t, getmaxx(w) - 2);
  wattrset(w, A_NORMAL);

  // Number of the first line on the page, counted from 1; it moves in steps of kPageLines, so
  // going back from any later page lands on 1 or above.
  int top = 1;
  // Drawing a page consumes its lines from the file, so it may happen only after a move; any other
  // key must leave the shown page alone.
  bool page_due = true;
  for (;;) {
    if (page_due)
      show_page(w, file.f);
    page_due = false;
    // True when a line exists beyond this page: 16 lines fit one page, while 17 give a second page
    // with top 17.
    bool more = nlines >= top + kPageLines;
    bool single = top == 1 && !more;
    if (single)
      show_hint({"Press ANY key to continue."});
    else if (top == 1)
      show_hint({"ESC=Continue", pgdnstr});
    else if (more)
      show_hint({"ESC=Continue", pgdnstr, pgupstr});
    else
      show_hint({"ESC=Continue", pgupstr});
    screen_update();
    int c = read_key_blocking();
    if (single || is_leave_key(c))
      break;
    if (c == kCtrlL) {
      refresh_screen();
    } else if ((c == 'N' || c == 'n' || c == KEY_NPAGE) && more) {
      // No seek is needed, because show_page stopped exactly where the next page begins.
      top += kPageLines;
      page_due = true;
    } else if ((c == 'P' || c == 'p' || c == KEY_PPAGE) && top >= 2) {
      // The file has already been read past this page, so it is reread from the start: from top 33
      // to 17, 16 lines are skipped. The rewind also clears an end-of-file state left by the last
      // page.
      top -= kPageLines;
      std::rewind(file.f);
      skip_lines(file.f, top - 1);
      page_due = true;
    }
  }
  read_timed(READ_HALF);
  del_panel(p);
  delwin(w);
  screen_update();
}
