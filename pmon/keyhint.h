/*
 * The key-hint line on the bottom row: its items spread over exactly 80 columns, and the
 * key-hint words chosen by the terminal type. Single-threaded.
 */
#pragma once

#include <vector>

inline constexpr int HINT_COLS = 80;

extern char clbuf[HINT_COLS + 1]; // the key-hint line

/* Key-hint words by terminal type (TermDepSetup). */
extern const char *helpstr, *lrudstr, *updnstr, *pgdnstr, *pgupstr;

/* Chooses the key-hint words for terminal `term` (nullptr: unset), with debug notes. */
void TermDepSetup(const char *term);

/*
 * Builds the hint line of `items` (up to the first nullptr) into `dst` (HINT_COLS + 1
 * bytes of room); clbuf is cleared first whatever dst is. 0 when the line, or the "too
 * long" text, was built; -1 when nothing was built (no items, or more than 80 characters).
 */
int commandline(char *dst, const std::vector<const char *> &items);

/* commandline into clbuf, printed on MainWin at KEY_LINE in white on blue. */
void show_hint(std::vector<const char *> items);
