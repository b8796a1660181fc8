/*
 * The keys every screen shares (see keys.h).
 */
#include "keys.h"

#include "attribs.h"
#include "help_pager.h"
#include "screen_save.h"
#include "settings.h"
#include "windows.h"

// Sorts a key into those handled alike on all screens and those left to the caller. shared_key
// acts on a shared key at once and returns what it did, except that a leave key is merely
// reported, so the caller must close its own screen.
bool is_leave_key(int c)
{
  return c == kEsc || c == 'Q' || c == 'q';
}

bool is_enter_key(int c)
{
  return c == '\n' || c == '\r' || c == KEY_ENTER;
}

SharedKey shared_key(int c, const ScreenKeys &screen)
{
  if (is_leave_key(c))
    return SharedKey::leave;
  if (c == kCtrlL) {
    refresh_screen();
    return SharedKey::redrawn;
  }
  if (c == kCtrlP || c == KEY_PRINT) {
    screen_save(screen.win, logfile);
    return SharedKey::printed;
  }
  if (c == '?' || c == KEY_F(1)) {
    info_screen(screen.help, screen.help_title);
    return SharedKey::helped;
  }
  return SharedKey::own;
}

void invalid_key(WINDOW *win)
{
  flash_text(win, 16, 60, "Invalid key", make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK), 11);
}
