/*
 * pmon, the port monitor: start-up (super-user check, help directory, options, version,
 * terminal set-up, window set, driver nodes, legal notice, header), the identify screen,
 * and the close of the screen. Single-threaded, in the foreground on a terminal.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "identify.h"
#include "keyhint.h"
#include "options.h"
#include "regular_file.h"
#include "settings.h"
#include "signals.h"
#include "startup.h"
#include "term.h"
#include "term_size.h"
#include "windows.h"

namespace {

constexpr const char kRevision[] = "$Revision: 2.132 $";
constexpr int kFeatureRelease = 4;
constexpr int kBaseLevel = 99;
constexpr const char kDebugFile[] = "/tmp/pmondebug";

void open_debug_file()
{
  dfp = open_regular(kDebugFile, false);
  if (dfp == nullptr) {
    std::fprintf(stderr, "pmon: debug file %s not used: %s\n", kDebugFile,
                 errno == ELOOP    ? "it is a symbolic link"
                 : errno == EINVAL ? "it is not a regular file"
                                   : std::strerror(errno));
    return;
  }
  debug = 1;
}

/* Options; the end of the program on a usage error. */
void apply_options(int argc, char **argv)
{
  Options o;
  OptionResult r = parse_options(argc, argv, &o);
  if (o.debug)
    open_debug_file();
  if (o.logfile != nullptr)
    std::snprintf(logfile, sizeof logfile, "%s", o.logfile);
  legal_notice = o.no_notice ? 0 : 1;
  resetport = o.resetport ? 1 : 0;
  if (r == OptionResult::run)
    return;
  if (r == OptionResult::too_long)
    std::fprintf(stderr, "pmon: screen-save file name longer than %d characters: %s\n", LOGFILE_MAX,
                 o.refused);
  std::printf("  usage: pmon -f logfile \n");
  dbg("pmon - exiting abnomally #3\n");
  std::exit(1);
}

bool is_svr3()
{
  utsname u;
  return uname(&u) == 0 && std::strcmp(u.sysname, "unix") == 0 &&
         std::strcmp(u.release, "3.2") == 0 && std::strcmp(u.version, "2") == 0;
}

void setup_terminal()
{
  USE_CURSES = 1;
  catch_signals();
  initscr();
  nonl();
  noecho();
  cbreak();
  signal(SIGINT, SIG_IGN);
  keypad(stdscr, TRUE);
  // The one-key mode after curses' own mode calls (cbreak turns the signal keys on
  // again), kept as curses' program mode so that curses restores it as it is.
  if (int r = term_one_key_mode(); r != 0)
    EndCurses(r);
  def_prog_mode();
  start_color();
  refresh(); // stdscr is never drawn on again: key reads must not repaint it
  fit_layout();
  for (char *cell : cons_tbl)
    std::memcpy(cell, "NA", 3);
  KEY_LINE = LINES >= 24 ? LINES - 1 : 23;
}

} // namespace

int main(int argc, char **argv)
{
  if (getuid() != 0) {
    std::fprintf(stderr, "You must be a super-user to execute %s!\n", argv[0]);
    return 1;
  }
  struct stat st;
  if (stat("/etc/velk/text/info/pmon_info1", &st) != 0)
    help_dir = "/etc/vkap/text/info/";
  apply_options(argc, argv);
  ISSVR3 = is_svr3() ? 1 : 0;
  make_version(VERSION, sizeof VERSION, kRevision, kFeatureRelease, kBaseLevel);
  setup_terminal();
  CreateWins();
  TermDepSetup(std::getenv("TERM"));
  open_driver_nodes();
  if (legal_notice)
    show_legal_notice();
  draw_header();
  print_identify();
  USE_CURSES = 0;
  DeleteWins();
  return 0;
}
