/*
 * The screen save: the header and one screen window written to a file as plain text.
 */
#pragma once

#include <curses.h>

#include <cstdio>

/* Saves HeadWin and `win` to `path`, asking first whether to append to or overwrite a file
 * that exists; the result is reported in a message box. */
void screen_save(WINDOW *win, const char *path);

/* Writes `win` to `file`: its top row less 4 empty lines, each row indented by the
 * window's left column, line drawing as '+', '-' and '|'; two empty lines after any
 * window but the header. */
void screen_print(WINDOW *win, FILE *file);

/* The character a cell is written as. */
char cell_char(chtype cell);
