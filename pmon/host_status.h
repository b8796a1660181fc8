/*
 * The host status screen of an older multi-concentrator adapter: the host and link
 * counters less their zeroing snapshots, refreshed every 2 s, Z to zero them.
 */
#pragma once

/* Runs the screen in ErrorWin until Q, q or ESC. */
void print_errcounts();
