/*
 * The concentrator map of an older multi-concentrator adapter (Zentrix NQ, JNQ): the two
 * lines with their chains of concentrators, the state of each and the link speeds, in a
 * window sized for them (or condensed on a short terminal); and the text configuration
 * screen opened from a line head. Single-threaded.
 */
#pragma once

#include <panel.h>

/* The map's panel for adapter slot, or nullptr when the map cannot be shown; *condense
 * tells whether the user chose the condensed form. */
PANEL *CreateConcPanel(int *condense);

/* The map of adapter slot, kind 16 (NQ) or 24 (JNQ), until Q, q or ESC. */
void print_adptconf(int kind);

/* The configuration screen of adapter slot. */
void print_config(int kind);

extern int selected_conc; // 0: the line head; n: concentrator n of the line
extern int adpt_line;     // 0 line 1, 1 line 2
