/*
 * The host status screen (see host_status.h).
 */
#include "host_status.h"

#include <vector>

#include "attribs.h"
#include "keyhint.h"
#include "keys.h"
#include "legacy_channel.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

/* One row of values: its counters, and where each is redrawn when it changed. */
struct ValueRow {
  int row;
  // The three vectors run in parallel: entry i of cols and widths belongs to counter i, so they
  // must have equal lengths.
  std::vector<const int32_t *> counters;
  std::vector<int> cols;
  std::vector<int> widths;
};

// What is displayed is the difference from the snapshot, not the raw count: a counter of 120 with
// a snapshot of 100 shows 20.
int32_t shown(const int32_t &c)
{
  return c - counter_save(c);
}

void labels()
{
  wattrset(ErrorWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
  mvwaddstr(ErrorWin, 1, 32, " HOST STATUS ");
  wattrset(ErrorWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
  const char *sections[] = {"Activity Counters:", "Sync Counters:", "Saturation Counters:",
                            "FEP/OS:", "Hardware Counters:"};
  // Sections are three rows apart, at 3, 6, 9, 12 and 15; the headings share those rows and the
  // numbers go on the row below each.
  for (int i = 0; i < 5; i++)
    mvwaddstr(ErrorWin, 3 + 3 * i, 1, sections[i]);
  wattrset(ErrorWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ErrorWin, 3, 19, " RECEIVE1  RECEIVE2  RECEIVE3  RECEIVE4 RECEIVE5  TRANSMIT");
  mvwaddstr(ErrorWin, 6, 15, " ERR_UFRAM  ERR_ABSTAT   ERR_INC   ERR_CRC  ERR_DATA  ERR_NACK");
  mvwaddstr(ErrorWin, 9, 21, " ERR_TBUF   ERR_FIFO   ERR_ORUN   ERR_TBUSY    ERR_RITEM");
  mvwaddstr(ErrorWin, 12, 8,
            " ERR_REC0  ERR_ADDR  ERR_MTYPE  ERR_MSIZE  ERR_RID  ERR_TID  ERR_PING");
  mvwaddstr(ErrorWin, 15, 19, " ERR_ABREC    ERR_URUN    ERR_CONC    ERR_CHECK");
}

// Prints every counter in the normal colour, which also removes the red of one that no longer
// differs. The spacing in these formats fixes the columns listed in changes(), so the two must be
// edited together.
void values()
{
  wattrset(ErrorWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwprintw(ErrorWin, 4, 19, " %8d  %8d  %8d  %8d  %7d  %8d", shown(err_rec1), shown(err_rec2),
            shown(err_rec3), shown(err_rec4), shown(err_rec5), shown(host_transmit));
  // Starting at column 15, two blanks put the first number at 17; its 8 digits and three more
  // blanks put the second at 28, matching the row 7 entry of changes().
  mvwprintw(ErrorWin, 7, 15, "  %8d   %9d  %8d  %8d  %8d  %8d", shown(err_uframe),
            shown(err_abstat), shown(err_inc), shown(err_crc), shown(err_data), shown(err_nack));
  mvwprintw(ErrorWin, 10, 21, "%9d  %9d  %9d    %8d     %8d", shown(err_tbuf), shown(err_fifo),
            shown(err_orun), shown(err_relay), shown(err_ritem));
  mvwprintw(ErrorWin, 13, 8, " %8d  %8d   %8d   %8d %8d %8d  %8d", shown(err_rec), shown(err_addr),
            shown(err_mtype), shown(err_msize), shown(err_rid), shown(err_tid), shown(err_host));
  mvwprintw(ErrorWin, 16, 20, " %8d    %8d    %8d     %8d", shown(err_abrec), shown(err_urun),
            shown(err_conc), shown(err_check));
}

/* The counters that differ from their snapshots, again in the change attribute. */
void changes()
{
  // Holds pointers rather than values, so the table is built once yet each pass reads the current
  // counters.
  static const ValueRow kRows[] = {
      {7,
       {&err_uframe, &err_abstat, &err_inc, &err_crc, &err_data, &err_nack},
       {17, 28, 39, 49, 59, 69},
       {8, 9, 8, 8, 8, 8}},
      {10,
       {&err_tbuf, &err_fifo, &err_orun, &err_relay, &err_ritem},
       {21, 32, 43, 56, 69},
       {9, 9, 9, 8, 8}},
      {13,
       {&err_rec, &err_addr, &err_mtype, &err_msize, &err_rid, &err_tid, &err_host},
       {9, 19, 30, 41, 50, 59, 69},
       {8, 8, 8, 8, 8, 8, 8}},
      {16, {&err_abrec, &err_urun, &err_conc, &err_check}, {21, 33, 45, 58}, {8, 8, 8, 8}},
  };
  wattrset(ErrorWin, make_attr(A_BOLD, COLOR_RED, COLOR_BLACK));
  // Row 4 is not in the table because its test is another one: the first number turns red when
  // host_receive equals host_rec_old, even if its own difference is 0. Column 20 is the start
  // column 19 of values() plus its leading blank.
  if (host_rec_old == host_receive)
    mvwprintw(ErrorWin, 4, 20, "%8d", shown(err_rec1));
  for (const ValueRow &r : kRows) {
    for (size_t i = 0; i < r.counters.size(); i++) {
      if (shown(*r.counters[i]) != 0) {
        mvwprintw(ErrorWin, r.row, r.cols[i], "%*d", r.widths[i], shown(*r.counters[i]));
      }
    }
  }
  wattrset(ErrorWin, A_NORMAL);
}

void hint()
{
  show_hint({helpstr, "ESC=Quit", "Z=Zero Counters", "^P=Print"});
}

} // namespace

void print_errcounts()
{
  show_panel(ErrorPanel);
  // Drawn once outside the loop, since the drawing functions called in it write nothing on row 2.
  tee_rule(ErrorWin, 2, 0, 77);
  hint();
  for (;;) {
    // Data is fetched before drawing, and changes() must follow values(), because it overwrites
    // the same cells in red and would otherwise be painted over.
    get_channel(channel, &bs);
    get_errors();
    labels();
    values();
    changes();
    screen_update();
    // The timed read paces the screen: without a key, the loop comes round after the time-out and
    // shows fresh counters.
    int c = read_key_timed(READ_TWO);
    switch (shared_key(c, {ErrorWin, "pmon_info7"})) {
    case SharedKey::leave:
      // This is the only way out of the loop; the window is emptied after hiding, so its old
      // contents are not left for the next time.
      hide_panel(ErrorPanel);
      erase_win(ErrorWin);
      read_timed(READ_HALF);
      return;
    case SharedKey::helped:
      // The help pager puts its own key hints up, so this screen's hints are drawn again.
      hint();
      break;
    case SharedKey::own:
      // The next pass follows at once, so the effect on the differences shows without waiting for
      // a time-out.
      if (c == 'Z' || c == 'z')
        zero_counters();
      break; // any other key (and the time-out) draws again
    case SharedKey::redrawn:
    case SharedKey::printed:
      break;
    }
  }
}
