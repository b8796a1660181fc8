/*
 * pmon's program-wide settings and state (see settings.h), and the debug notes.
 */
#include "settings.h"

#include <cstdarg>

char logfile[LOGFILE_MAX + 1] = "/tmp/pmonlog";
int debug = 0;
FILE *dfp = nullptr;
const char *help_dir = "/etc/velk/text/info/";
const char *modem_dir = "/etc/velk/vq_modem/";
int legal_notice = 1;
int resetport = 0;
char VERSION[12];
int USE_CURSES = 0;
int ISSVR3 = 0;
// Bottom row of the 24-row layout, counted from 0; resize_to moves it when the terminal grows.
int KEY_LINE = 23;
// Starts at -1 because 0 is a valid descriptor and would read as open.
int lmaafd = -1, lmbdfd = -1, dxbfd = -1;
char cons_tbl[16][3];

void dbg(const char *format, ...)
{
  if (debug != 1 || dfp == nullptr)
    return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(dfp, format, ap);
  va_end(ap);
}
