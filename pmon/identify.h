/*
 * The identify screen, pmon's main menu: one row per adapter the drivers report,
 * refreshed every 0.5 s, from which the screen that suits the selected adapter opens.
 */
#pragma once

/* Runs the screen until Q, q or ESC. Ends the program with status -2 when no driver
 * reports an adapter. */
void print_identify();
