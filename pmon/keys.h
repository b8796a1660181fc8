/*
 * The keys of pmon's screens, and the keys every screen shares: ^L repaints the terminal,
 * ^P and Print save the screen's window into the log file, ? and F1 show the screen's help
 * text, ESC, Q and q leave the screen; a key no screen knows flashes "Invalid key".
 * Single-threaded.
 */
#pragma once

#include <curses.h>

inline constexpr int kEsc = 27;

/* The key of `c` typed with Ctrl. */
constexpr int ctrl_key(int c)
{
  return c & 0x1F;
}

inline constexpr int kCtrlL = ctrl_key('L');
inline constexpr int kCtrlP = ctrl_key('P');

/* What shared_key did with a key. */
enum class SharedKey {
  own,     // not a shared key: the screen's own
  leave,   // ESC, Q or q: the screen ends (how is the screen's)
  redrawn, // ^L: the terminal repainted
  printed, // ^P or Print: the window saved into the log file
  helped,  // ? or F1: the help text shown
};

/* A screen's part in the shared keys: the window ^P saves, the help text ? shows (and its
 * title, or nullptr). */
struct ScreenKeys {
  WINDOW *win;
  const char *help;
  const char *help_title = nullptr;
};

/* Acts on `c` when it is a shared key of `screen`. */
SharedKey shared_key(int c, const ScreenKeys &screen);

bool is_leave_key(int c);
bool is_enter_key(int c);

/* "Invalid key" in bold for a second at row 16, column 60 of `win`. */
void invalid_key(WINDOW *win);
