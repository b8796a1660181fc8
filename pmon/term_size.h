/*
 * The terminal's size and pmon's screens, which are laid out for 80 x 24. Curses is never
 * told of a size below that, so no window is ever cut; while the terminal itself is
 * smaller, the screens are not drawn and one line says what pmon needs. A terminal of
 * the layout's size or more gets the screens in full again, the background and the
 * header widened to it and the key-hint line on its bottom row. Single-threaded.
 */
#pragma once

inline constexpr int LAYOUT_ROWS = 24;
inline constexpr int LAYOUT_COLS = 80;

/* At start-up, right after curses started: curses gets at least the layout's size, and
 * a smaller terminal the line. */
void fit_layout();

/* Follows the terminal's present size (after a SIGWINCH): the line while it is too
 * small, else the screen resized to it and redrawn in full. */
void follow_terminal_size();

/* True while the terminal is smaller than the layout. */
bool terminal_too_small();
