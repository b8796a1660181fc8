/*
 * The module screen of a Zentrix PZ adapter: the row of its expansion-bus modules, from
 * which a module's ports open in the channel screen. Single-threaded.
 */
#pragma once

/* Runs the screen for adapter slot in PZWin until Q, q or ESC. */
void print_PZconf();
