/*
 * Start-up screens and the driver nodes of pmon (see startup.h).
 */
#include "startup.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vkdev/dev.h>

#include "attribs.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

/* The nodes of the drivers pmon serves, and where each handle goes. */
struct DriverNode {
  const char *path;
  // Points at the global handle in settings, so open_driver_nodes fills the globals straight from
  // the table.
  int *fd;
};

const DriverNode kNodes[] = {
    {"/dev/lmaadl", &lmaafd},
    {"/dev/lmbddl", &lmbdfd},
    {"/dev/VELKras/vkdxb_mgmt0", &dxbfd},
};

constexpr const char *kNotice[] = {
    "RESTRICTED RIGHTS LEGEND",
    "",
    "Use, duplication or disclosure is subject to",
    "restrictions as set forth in the licence of",
    "the Velk host software.",
    "",
    "Velkras Communications",
    "Ostkai 14",
    "Velk",
    "",
};

void centred(WINDOW *w, int row, const char *text)
{
  mvwaddstr(w, row, center(w, int(std::strlen(text))), text);
}

// Reached only when no node opened. If the window or panel cannot be created the message is
// skipped, but EndCurses(-4) still runs.
void no_driver_panel()
{
  WINDOW *w = newwin(12, 60, 7, 10);
  PANEL *p = w != nullptr ? new_panel(w) : nullptr;
  if (p != nullptr) {
    wbkgdset(w, ' ' | make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
    werase(w);
    wattrset(w, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
    box(w, 0, 0);
    wattrset(w, make_attr(A_BOLD, COLOR_WHITE, COLOR_RED));
    // Written on row 0 after box, so that the title replaces part of the top border.
    centred(w, 0, " Download Device Error ");
    wattrset(w, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
    mvwaddstr(w, 2, 2, "Cannot open the download device.");
    mvwaddstr(w, 3, 2, "Possible causes:");
    mvwaddstr(w, 5, 2, "  1) Velk drivers are not installed.");
    mvwaddstr(w, 6, 2, "  2) Need to reboot after installing drivers.");
    wattrset(w, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
    centred(w, 9, "Press ANY key to continue");
    screen_update();
    read_key_blocking();
    del_panel(p);
    delwin(w);
    screen_update();
  }
  EndCurses(-4);
}

} // namespace

// For "$Revision: 2.132 $", atoi reads 2 after the first blank and stops at the dot, then reads
// 132 after the dot; with base 99 the last part is 132 - 99 = 33. A missing blank or dot makes its
// number 0.
void make_version(char *dst, size_t room, const char *revision, int release, int base)
{
  const char *blank = std::strchr(revision, ' ');
  const char *dot = std::strchr(revision, '.');
  int major = blank != nullptr ? std::atoi(blank + 1) : 0;
  int minor = dot != nullptr ? std::atoi(dot + 1) : 0;
  int n = std::snprintf(dst, room, "%d", major);
  // The rest is added only if the major number fitted whole; a text too long for room is cut but
  // stays terminated.
  if (n >= 0 && size_t(n) < room)
    std::snprintf(dst + n, room - size_t(n), ".%d.%d", release, minor - base);
}

void open_driver_nodes()
{
  bool any = false;
  for (const DriverNode &n : kNodes) {
    *n.fd = dev_open(n.path, O_RDWR | O_NONBLOCK);
    // One open node is enough to go on; the others keep their negative handles, which mark those
    // drivers as not open.
    any = any || *n.fd >= 0;
  }
  if (!any)
    no_driver_panel();
}

void show_legal_notice()
{
  // The ten entries fill rows 2 to 11, the empty ones leaving blank rows, which keeps them clear
  // of the key hint on row 15.
  for (size_t i = 0; i < sizeof kNotice / sizeof kNotice[0]; i++) {
    wattrset(CRWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
    centred(CRWin, int(i) + 2, kNotice[i]);
  }
  wattrset(CRWin, make_attr(A_BOLD | A_STANDOUT, COLOR_WHITE, COLOR_BLUE));
  mvwaddstr(CRWin, 15, 15, " Press ANY key to continue ");
  wattrset(CRWin, A_NORMAL);
  // show_panel puts a panel on top of the stack, so MainPanel comes first; in the other order it
  // would cover the notice.
  show_panel(MainPanel);
  show_panel(CRPanel);
  screen_update();
  read_key_blocking();
  hide_panel(CRPanel);
  screen_update();
}

// Changes only HeadWin's content and leaves the screen update to the caller, so that resize_to can
// repaint the header along with everything else.
void paint_header()
{
  // Comes first, since its fill would wipe out the two lines written below.
  frame_header();
  char line[64];
  std::snprintf(line, sizeof line, "Velk Sentrel  version %s", VERSION);
  wattrset(HeadWin, make_attr(A_BOLD, COLOR_YELLOW, COLOR_BLUE));
  centred(HeadWin, 1, line);
  centred(HeadWin, 2, "Copyright Velkras Communications. All rights reserved.");
  wattrset(HeadWin, A_NORMAL);
}

void draw_header()
{
  paint_header();
  show_panel(MainPanel);
  show_panel(HeadPanel);
  screen_update();
}
