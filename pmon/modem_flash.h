/*
 * The modem flash loader of the vq modem modules: the loader screen, which lists the
 * image files of the modem directory and loads the chosen one into every vq modem port
 * of the system, of an adapter, of a concentrator or into one port, one port after
 * another, and shows the report of the run at its end. Single-threaded; the screen is
 * blocked while a port loads.
 */
#pragma once

/* The loader screen. mode 0: every adapter; 1: adapter `slot`; 2: concentrator n (over
 * both lines) of `slot`; 3: port n of the selected concentrator. */
void print_flashl(int mode, int n);

/* Loads every vq modem port of the adapters first to last; 1 when the user cancelled a
 * port's countdown (the run stops there), else 0. */
int do_flashl_adpts(int first, int last);

/* Loads the chosen image into port `port` of concentrator k (over both lines) of adapter
 * `board`: 1 when the user cancelled during the countdown, 0 in every other case (the
 * report says which). */
int load_modem_flash(int board, int k, int port);

/* Fills the image list from the modem directory; -1 when it cannot be listed or holds no
 * image file, else 0. */
int get_flr_name();
