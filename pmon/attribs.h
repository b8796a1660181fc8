/*
 * The colour-attribute module: turns (attribute, foreground, background) into the curses
 * attribute to set on a window, hiding the colour quirks of the terminal (SCO colour
 * order, swapped colours under standout or reverse, black-and-white) as TERM and TERMOPTS
 * describe them. The switches are read once, at the first make_attr; the colour-pair table
 * only grows. Single-threaded.
 */
#pragma once

#include <curses.h>

#include <string>

/* The colour switches of a terminal. */
struct ColourSwitches {
  bool sco_colors = false;
  bool rev_colors = false;
  bool bw = false;

  bool operator==(const ColourSwitches &) const = default;
};

/*
 * The switches for terminal `term` (nullptr: TERM unset, read as "unknown") under the
 * option text `termopts` (nullptr: TERMOPTS unset).
 */
ColourSwitches parse_termopts(const char *term, const char *termopts);

/* The option words that apply to `term` in an option text (the per-terminal section, or
 * the whole text). */
std::string termopts_section(const std::string &term, const std::string &text);

/* A colour pair as the switches make it from `attr`, `fg` and `bg` (colour order and
 * swapping; black-and-white is the caller's). */
void apply_switches(const ColourSwitches &sw, chtype attr, int *fg, int *bg);

/* The curses attribute for bold white on blue and so on: make_attr(A_BOLD, 7, 4). */
chtype make_attr(chtype attr, int fg, int bg);
