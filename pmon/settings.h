/*
 * pmon's program-wide settings and state: the screen-save and debug files, the help
 * directory, the options, the version text, the terminal and the driver handles. One
 * process, one screen: plain globals, set at start-up (pmon_main) and read by every screen.
 */
#pragma once

#include <cstdio>

inline constexpr int LOGFILE_MAX = 255; // longest screen-save path kept

extern char logfile[LOGFILE_MAX + 1]; // screen-save file, "/tmp/pmonlog" by default
extern int debug;                     // 1 while the debug file is open
extern FILE *dfp;                     // the debug file "/tmp/pmondebug"
extern const char *help_dir;          // directory of the help texts
extern int legal_notice;              // 0 after option -m
extern int resetport;                 // 1 after option -r
extern char VERSION[12];              // version text of the header
extern int USE_CURSES;                // 1 from terminal set-up until the screen is closed
extern int ISSVR3;                    // the system identifies itself as unix 3.2 version 2
extern int KEY_LINE;                  // row of the key-hint line
extern int lmaafd, lmbdfd, dxbfd;     // driver handles, negative when not open
extern char cons_tbl[16][3];          // concentrator state cells

/* A note to the debug file, written only while it is open. */
void dbg(const char *format, ...) __attribute__((format(printf, 1, 2)));
