/*
 * The window set of pmon, held in a panel stack, and the small drawing helpers every
 * screen uses; the close of the screen and the abnormal end. Single-threaded.
 */
#pragma once

#include <curses.h>
#include <panel.h>

extern WINDOW *ChanWin, *ConfigWin, *CRWin, *ErrorWin, *HeadWin, *IdentWin, *LBWin, *FLWin,
    *MainWin, *PZWin;
extern PANEL *ChanPanel, *ConfigPanel, *CRPanel, *ErrorPanel, *HeadPanel, *IdentPanel, *LBPanel,
    *FLPanel, *MainPanel, *PZPanel;

/* Creates the window set, each as a hidden panel. */
void CreateWins();
/* The header's blank fill and box; the background's shade in MainWin. */
void frame_header();
void fill_background();
/* Closes the screen: hides and deletes the panels and windows, restores the terminal,
 * ends curses, closes the driver handles and the debug file. */
void DeleteWins();
/* Abnormal end with `status` while the screen is active; returns when it is not. */
void EndCurses(int status);

/* Brings the terminal up to the panel stack (the refresh of every screen: a window is
 * never refreshed on its own, which would paint it over the panels above it); nothing
 * while the terminal is too small for the screens. */
void screen_update();

/* A blank in every interior cell. */
void erase_win(WINDOW *win);
/* `ch` in every cell. */
void fillwin(WINDOW *win, chtype ch);
/* The column that centres a text of `len` characters in `win`. */
int center(WINDOW *win, int len);
/* Repaints the whole terminal. */
void refresh_screen();
/* Blanks along the four edges in standout black on blue. */
void solid_frame(WINDOW *win);
/* A box in `attr` with `title` centred in the top border in `title_attr`. */
void titled_box(WINDOW *win, chtype attr, const char *title, chtype title_attr);
/* A horizontal rule on `row` over the interior with tees at both edges, in cyan on black. */
void tee_rule(WINDOW *win, int row, int from, int width);
/* `text` at (`row`, `col`) in `attr` for one second, then `blanks` blanks (the message
 * row of the screens). */
void flash_text(WINDOW *win, int row, int col, const char *text, chtype attr, int blanks);
