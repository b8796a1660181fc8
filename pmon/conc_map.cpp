/*
 * The concentrator map and the configuration screen (see conc_map.h).
 */
#include "conc_map.h"

#include <algorithm>
#include <cstring>

#include "adapters.h"
#include "attribs.h"
#include "channel.h"
#include "dialogs.h"
#include "host_status.h"
#include "keyhint.h"
#include "keys.h"
#include "legacy_config.h"
#include "modem_flash.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

int selected_conc;
// Zero-based line, 0 or 1, whereas a_line counts from 1. It pairs with selected_conc, where 0 is
// the adapter's box at the head of the line and i is the i-th concentrator on that line.
int adpt_line;

namespace {

// Limits both lines together in CreateConcPanel and one line's cells in the drawing loops. The
// refusal message there spells out 14 as text, so the two must change together.
constexpr int kMaxShown = 14;

// Both exist just while the map runs: CreateConcPanel makes them, print_adptconf deletes them and
// sets them back to null.
WINDOW *AdptWin;
PANEL *AdptPanel;

chtype value_attr()
{
  return make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK);
}
chtype selected_attr()
{
  return make_attr(A_BLINK | A_STANDOUT, COLOR_WHITE, COLOR_BLUE);
}
chtype frame_attr()
{
  return make_attr(A_ALTCHARSET, COLOR_WHITE, COLOR_BLACK);
}

// An "AC" cell takes the normal or selected colours; other text, including the "**" of cell_of, is
// red. In the selected red case both halves of the OR pass the same colours, so it combines
// attributes without mixing colour pairs.
chtype cell_attr(const char *cell, bool selected)
{
  bool ac = std::strcmp(cell, "AC") == 0;
  if (selected)
    return ac ? selected_attr()
              : make_attr(A_NORMAL, COLOR_BLACK, COLOR_RED) |
                    make_attr(A_BLINK | A_STANDOUT, COLOR_BLACK, COLOR_RED);
  return ac ? value_attr() : make_attr(A_NORMAL, COLOR_BLACK, COLOR_RED);
}

int concs_of_line(int line)
{
  const adapt_info_t &a = adapt_info[slot];
  return line == 0 ? a.line1conc : a.line2conc;
}

// The index runs over both lines. Out of range it yields "**", two characters wide like the space
// the drawing code gives a cell.
const char *cell_of(int k)
{
  return k >= 0 && k < MAX_CONCS ? cons_tbl[k] : "**";
}

const char *description(int entry)
{
  return entry >= 0 && entry < MAX_CONCS ? config_list[entry] : "";
}

// The sum is formed in int, so four byte counts cannot overflow it: 16, 16, 8 and 0 give 40. An
// index outside the table counts as no ports.
int ports_of(int k)
{
  if (k < 0 || k >= MAX_CONCS)
    return 0;
  const uint8_t *p = adapt_info[slot].nports_conc[k];
  return p[0] + p[1] + p[2] + p[3];
}

/* The descriptions of one line from `row`: "None." or the links. */
void draw_links(int row, int line, int indent_first)
{
  int c = concs_of_line(line);
  int first = line == 0 ? 0 : adapt_info[slot].line1conc + 1;
  wattrset(AdptWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  if (c == 0) {
    mvwaddstr(AdptWin, row, indent_first, "None.");
    return;
  }
  mvwprintw(AdptWin, row, indent_first, "Adapt to Node 1    %s", description(first));
  // A line of c concentrators has c links, the first from the adapter, so c - 1 remain here. For c
  // = 3 these are Node 1 to 2 and Node 2 to 3, on the two rows below the first.
  for (int i = 0; i + 1 < c; i++)
    mvwprintw(AdptWin, row + 1 + i, 3, "Node %d to Node %d    %s", i + 1, i + 2,
              description(first + 1 + i));
}

/* One line of the full map with its head on rows top to top + 2. */
void draw_line(int top, int line)
{
  int c = concs_of_line(line);
  int f = line == 0 ? 0 : adapt_info[slot].line1conc;
  bool head_selected = adpt_line == line && selected_conc == 0;
  wattrset(AdptWin, frame_attr());
  mvwaddch(AdptWin, top, 2, ACS_ULCORNER);
  mvwhline(AdptWin, top, 3, ACS_HLINE, 13);
  mvwaddch(AdptWin, top, 16, ACS_URCORNER);
  mvwaddch(AdptWin, top + 1, 2, ACS_VLINE);
  // The right border becomes a tee when a concentrator follows, so that the connector drawn from
  // column 17 joins it. The cells below do the same towards their successor.
  mvwaddch(AdptWin, top + 1, 16, c >= 1 ? ACS_LTEE : ACS_VLINE);
  mvwaddch(AdptWin, top + 2, 2, ACS_LLCORNER);
  mvwhline(AdptWin, top + 2, 3, ACS_HLINE, 13);
  mvwaddch(AdptWin, top + 2, 16, ACS_LRCORNER);
  wattrset(AdptWin, head_selected ? selected_attr() : value_attr());
  mvwaddstr(AdptWin, top + 1, 3, line == 0 ? "Adapt Line 1" : "Adapt Line 2");
  for (int i = 0; i < c && i < kMaxShown; i++) {
    // Each cell takes seven columns, three of connector and four of box. The first box spans
    // columns 20 to 23 and the second 27 to 30.
    int x = 7 * i;
    wattrset(AdptWin, frame_attr());
    mvwhline(AdptWin, top + 1, 17 + x, ACS_HLINE, 3);
    mvwaddch(AdptWin, top, 20 + x, ACS_ULCORNER);
    mvwaddch(AdptWin, top + 1, 20 + x, ACS_RTEE);
    mvwaddch(AdptWin, top + 2, 20 + x, ACS_LLCORNER);
    mvwaddch(AdptWin, top, 23 + x, ACS_URCORNER);
    mvwaddch(AdptWin, top + 1, 23 + x, i + 1 < c ? ACS_LTEE : ACS_VLINE);
    mvwaddch(AdptWin, top + 2, 23 + x, ACS_LRCORNER);
    bool sel = adpt_line == line && selected_conc == i + 1;
    wattrset(AdptWin, cell_attr(cell_of(f + i), sel));
    mvwaddnstr(AdptWin, top + 1, 21 + x, cell_of(f + i), 2);
    wattrset(AdptWin, value_attr());
    mvwprintw(AdptWin, top + 3, 20 + x, "[%02d]", ports_of(f + i));
  }
}

/* One line of the condensed map on `row`. */
void draw_condensed_line(int row, int line)
{
  int c = concs_of_line(line);
  int f = line == 0 ? 0 : adapt_info[slot].line1conc;
  wattrset(AdptWin, frame_attr());
  mvwaddch(AdptWin, row, 2, ACS_VLINE);
  mvwaddch(AdptWin, row, 16, c >= 1 ? ACS_LTEE : ACS_VLINE);
  wattrset(AdptWin, adpt_line == line && selected_conc == 0 ? selected_attr() : value_attr());
  mvwaddstr(AdptWin, row, 3, line == 0 ? "Adapt Line 1" : "Adapt Line 2");
  for (int i = 0; i < c && i < kMaxShown; i++) {
    int x = 7 * i;
    wattrset(AdptWin, frame_attr());
    mvwhline(AdptWin, row, 17 + x, ACS_HLINE, 3);
    mvwaddch(AdptWin, row, 20 + x, ACS_RTEE);
    mvwaddch(AdptWin, row, 23 + x, i + 1 < c ? ACS_LTEE : ACS_VLINE);
    wattrset(AdptWin, cell_attr(cell_of(f + i), adpt_line == line && selected_conc == i + 1));
    mvwaddnstr(AdptWin, row, 21 + x, cell_of(f + i), 2);
    const uint8_t *p = f + i < MAX_CONCS ? adapt_info[slot].nports_conc[f + i] : nullptr;
    // The count appears when one of the last three port counts is nonzero: 16, 0, 0, 0 shows none,
    // 16, 16, 0, 0 shows 32. The null pointer stands for an index past the table and must be
    // tested before p is read.
    if (p != nullptr && (p[1] || p[2] || p[3])) {
      wattrset(AdptWin, value_attr());
      mvwprintw(AdptWin, row, 20 + x, "%02d", ports_of(f + i));
    }
  }
}

// Redraws the whole window on each pass, so status and selection changes need no tracking. Here d
// is the number of rows saved between the lines, 0 or 1, and matters in the full map alone.
void draw_map(bool condensed, int d)
{
  erase_win(AdptWin);
  wattrset(AdptWin, make_attr(A_NORMAL, COLOR_CYAN, COLOR_BLACK));
  box(AdptWin, 0, 0);
  int l1 = adapt_info[slot].line1conc;
  if (condensed) {
    draw_condensed_line(1, 0);
    draw_links(2, 0, 4);
    draw_condensed_line(l1 + 2, 1);
    draw_links(l1 + 3, 1, 4);
  } else {
    int r2 = l1 + 6 - d;
    draw_line(1, 0);
    // Set again before each title because draw_line and draw_links leave their own attributes on
    // the window.
    wattrset(AdptWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
    mvwaddstr(AdptWin, 4, 2, "Line 1 Config:");
    draw_links(5, 0, 4);
    draw_line(r2, 1);
    wattrset(AdptWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
    mvwaddstr(AdptWin, r2 + 3, 2, "Line 2 Config:");
    draw_links(r2 + 4, 1, 4);
  }
  wattrset(AdptWin, A_NORMAL);
}

/* What M loads: 2 a concentrator with vq modems (its index over both lines into *k), 1
 * the adapter from its line head, 0 nothing. */
int flash_mode(int *k)
{
  const adapt_info_t &a = adapt_info[slot];
  *k = selected_conc - 1 + (adpt_line == 1 ? a.line1conc : 0);
  if (selected_conc > 0)
    return *k >= 0 && *k < MAX_CONCS && a.vqm_conc[*k] != 0 ? 2 : 0;
  return a.has_vq ? 1 : 0;
}

void map_hint()
{
  int k;
  if (flash_mode(&k) != 0)
    show_hint(
        {helpstr, "ESC=Quit", "RETURN=Accept", "M=LoadModem", lrudstr, "S=Status", "^P=Print"});
  else
    show_hint({helpstr, "ESC=Quit", "RETURN=Accept", lrudstr, "S=Status", "^P=Print"});
}

/* Acts on a key of the map; false when the user leaves. */
bool map_key(int c, int kind)
{
  int count = concs_of_line(adpt_line);
  SharedKey shared = shared_key(c, {AdptWin, "pmon_info2"});
  if (shared != SharedKey::own)
    return shared != SharedKey::leave;
  switch (c) {
  case '\n':
  case '\r':
  case KEY_ENTER:
    hide_panel(AdptPanel);
    if (selected_conc > 0) {
      conc = selected_conc - 1;
      a_line = adpt_line + 1;
      print_channel();
    } else {
      conc = 0;
      print_config(kind);
    }
    show_panel(AdptPanel);
    break;
  case 'M':
  case 'm': {
    int k, mode = flash_mode(&k);
    if (mode == 0) {
      invalid_key(AdptWin);
      break;
    }
    hide_panel(AdptPanel);
    print_flashl(mode, mode == 2 ? k : 0);
    show_panel(AdptPanel);
    break;
  }
  case 'S':
  case 's':
    hide_panel(AdptPanel);
    print_errcounts();
    show_panel(AdptPanel);
    break;
  case 'h':
  case KEY_LEFT:
    // Left and right wrap through the line head. With three concentrators, left runs 0, 3, 2, 1,
    // 0.
    selected_conc = selected_conc == 0 ? count : selected_conc - 1;
    break;
  case 'l':
  case KEY_RIGHT:
    selected_conc = selected_conc < count ? selected_conc + 1 : 0;
    break;
  case 'j':
  case 'k':
  case KEY_DOWN:
  case KEY_UP:
    adpt_line = 1 - adpt_line;
    // The other line may be shorter: position 5 becomes 2 on a line of two, and the head on an
    // empty line.
    selected_conc = std::min(selected_conc, concs_of_line(adpt_line));
    break;
  default:
    invalid_key(AdptWin);
    break;
  }
  return true;
}

} // namespace

// Returns null when there are more than 14 concentrators, when the user declines condensed mode,
// or when the window or panel cannot be made; nothing is then left to free. *condense is set
// before the first return, so the caller can read it in each case.
PANEL *CreateConcPanel(int *condense)
{
  const adapt_info_t &a = adapt_info[slot];
  int n = a.line1conc + a.line2conc;
  *condense = 0;
  if (n > kMaxShown) {
    char msg[80];
    std::snprintf(msg, sizeof msg,
                  "You have %d concentrators configured, the maximum allowed is 14", n);
    ShowMsg(msg);
    return nullptr;
  }
  // The window begins at screen row 5 and takes at most n + 11 rows once n is 7 or more, hence n +
  // 16.
  int needed = n + 16;
  if (LINES < needed) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "Sorry, we need %d lines to display the information", needed);
    ShowMsg(msg);
    if (!AskYN("Would you like to use a condensed mode? [Y/N] "))
      return nullptr;
    *condense = 1;
  }
  // An empty line still needs a row for "None.", which costs one more than n + 10. The minimum of
  // 18 rows also holds the condensed map at its limit of 14 concentrators.
  int rows = a.line1conc > 0 && a.line2conc > 0 ? n + 10 : n + 11;
  if (rows < 18 || *condense)
    rows = 18;
  AdptWin = newwin(rows, 78, 5, 1);
  AdptPanel = AdptWin != nullptr ? new_panel(AdptWin) : nullptr;
  if (AdptWin != nullptr)
    keypad(AdptWin, TRUE);
  dbg("***** Debug info from CreateConcPanel *****\n");
  dbg("lines_needed: %d\n", needed);
  dbg("win_lines: %d\n", rows);
  dbg("condense: %s\n", *condense ? "TRUE" : "FALSE");
  dbg("panel creation: %s\n", AdptPanel != nullptr ? "SUCCESSFUL" : "FAILED!!!");
  // A window without a panel would be out of the caller's reach, since it gets just the panel
  // pointer, so it is deleted here.
  if (AdptPanel == nullptr && AdptWin != nullptr) {
    delwin(AdptWin);
    AdptWin = nullptr;
  }
  return AdptPanel;
}

// Layout is settled once, before the loop, to match the window's fixed height. A key timeout
// returns ERR, which skips map_key and leads to a fresh status and redraw.
void print_adptconf(int kind)
{
  get_config(slot, kind);
  int condense;
  if (CreateConcPanel(&condense) == nullptr)
    return;
  const adapt_info_t &a = adapt_info[slot];
  int n = a.line1conc + a.line2conc;
  // Below eight concentrators the full map fits in 18 rows, so it is drawn even if the user
  // accepted condensed mode.
  bool condensed = condense && n >= 8;
  // From eight on, the full window has no spare row. With four on each line it has 18 rows, and
  // dropping the blank one puts the last link on row 16, just above the frame.
  int d = n >= 8 || condense ? 1 : 0;
  map_hint();
  bool first = true;
  for (;;) {
    get_status(slot);
    draw_map(condensed, d);
    if (first) {
      dbg("***** Debug info from print_adptconf *****\n");
      dbg("line1conc: %d\n", a.line1conc);
      dbg("line2conc: %d\n", a.line2conc);
      for (int i = 0; i < n && i < MAX_CONCS; i++)
        dbg("nports_conc[%d]: %d %d %d %d\n", i, a.nports_conc[i][0], a.nports_conc[i][1],
            a.nports_conc[i][2], a.nports_conc[i][3]);
      first = false;
    }
    show_panel(AdptPanel);
    screen_update();
    int c = read_key_timed(READ_HALF);
    if (c != ERR && !map_key(c, kind))
      break;
    // Repeated after each pass because the M entry depends on the selection, and help or another
    // screen may have replaced the hint.
    map_hint();
  }
  hide_panel(AdptPanel);
  // The panel refers to the window, so it has to be deleted first.
  del_panel(AdptPanel);
  delwin(AdptWin);
  AdptPanel = nullptr;
  AdptWin = nullptr;
  screen_update();
}

// Unlike the map, this screen borrows the shared ConfigWin and ConfigPanel, so it hides the panel
// at the end and deletes nothing. It draws once and then blocks for keys, with no periodic
// refresh.
void print_config(int kind)
{
  get_config(slot, kind);
  const adapt_info_t &a = adapt_info[slot];
  show_panel(ConfigPanel);
  erase_win(ConfigWin);
  wattrset(ConfigWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
  mvwaddstr(ConfigWin, 1, 26, "  Adapter Configuration  ");
  tee_rule(ConfigWin, 2, 0, 77);
  wattrset(ConfigWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwprintw(ConfigWin, 4, 2, "Config=%s", a.display_config);
  bool fits = a.line1conc + a.line2conc <= 8;
  wattrset(ConfigWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ConfigWin, 5, 2, "Line 1 Config:");
  wattrset(ConfigWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  if (fits && a.line1conc > 0)
    mvwprintw(ConfigWin, 6, 4, " Adapt to Node 1   %s", description(0));
  else
    mvwaddstr(ConfigWin, 6, 4, " None.");
  for (int i = 0; fits && i + 1 < a.line1conc; i++)
    mvwprintw(ConfigWin, 7 + i, 3, " Node %d to Node %d   %s", i + 1, i + 2, description(i + 1));
  int r2 = fits ? a.line1conc + 7 : 8;
  wattrset(ConfigWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ConfigWin, r2, 2, "Line 2 Config:");
  wattrset(ConfigWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  if (!fits)
    mvwaddstr(ConfigWin, 9, 4, " None.");
  else if (a.line2conc > 0)
    mvwprintw(ConfigWin, r2 + 1, 4, " Adapt to Node 1   %s", description(a.line1conc + 1));
  else
    mvwaddstr(ConfigWin, r2 + 1, 4, " None.");
  for (int i = 0; fits && i + 1 < a.line2conc; i++)
    mvwprintw(ConfigWin, r2 + 2 + i, 3, " Node %d to Node %d   %s", i + 1, i + 2,
              description(a.line1conc + 2 + i));
  wattrset(ConfigWin, A_NORMAL);
  show_hint({helpstr, "ESC=Quit", "^P=Print"});
  for (;;) {
    screen_update();
    SharedKey k = shared_key(read_key_blocking(), {ConfigWin, "pmon_info3"});
    if (k == SharedKey::leave)
      break;
    if (k == SharedKey::helped)
      show_hint({helpstr, "ESC=Quit", "^P=Print"});
    else if (k == SharedKey::own)
      invalid_key(ConfigWin);
  }
  hide_panel(ConfigPanel);
  read_timed(READ_HALF);
}
