/*
 * The identify screen (see identify.h): the discovery pass over the drivers, the rows of
 * the adapter list and the keys of the main menu.
 */
#include "identify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapters.h"
#include "attribs.h"
#include "board_types.h"
#include "channel.h"
#include "conc_map.h"
#include "keyhint.h"
#include "keys.h"
#include "modem_flash.h"
#include "legacy_probe.h"
#include "pz_modules.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

// Runs a loop of two steps: a pass that recounts the boards, fills adapt_info and draws the rows,
// then a timed key read whose timeout starts the next pass. The keys work on what the last pass
// left in total_boards, bd_state, bd_kind and vq_modem, so the pass has to come first. The
// selected row is the global slot, and opening an adapter hands it on through slot, afd and, for
// some kinds, a_line. The list's panel is hidden while another screen runs and shown again when
// that screen returns.
constexpr uint32_t kSizeLimit = 0x200400; // sizes from here on show as 0 (older boards)

// Keeps the debug table to one copy per program run, since a pass is repeated about twice a
// second.
bool first_pass = true;

/* The rows the older boards' probes fill, and the selection of the concentrator screens,
 * are cleared at the start of every pass. */
void clear_pass_fields()
{
  // probe_modems only sets vq_modem, has_vq and the vqm_conc bits and does not clear them, so a
  // mark from an earlier pass would stay without this reset.
  vq_modem = 0;
  selected_conc = 0;
  adpt_line = 0;
  for (adapt_info_t &a : adapt_info) {
    a.has_vq = 0;
    std::memset(a.vqm_conc, 0, sizeof a.vqm_conc);
    std::memset(a.nports_conc, 0, sizeof a.nports_conc);
    std::memset(a.conc_start, 0, sizeof a.conc_start);
    a.line1conc = a.line2conc = 0;
    // Stays false for the whole pass when the driver does not describe the board, because describe
    // sets it only at its end.
    a.listed = false;
  }
}

void read_counts()
{
  num_boards1 = board_count(lmaafd);
  num_boards2 = 0;
  num_boards2 = board_count(lmbdfd);
  num_boards5 = board_count(dxbfd);
  // num_boards3 and num_boards4 are not counted here; they enter the sum with the values they
  // already hold.
  total_boards = num_boards1 + num_boards2 + num_boards3 + num_boards4 + num_boards5;
  if (total_boards > MAX_ADAPTERS)
    total_boards = MAX_ADAPTERS;
  dbg("total %d\tnb1 %d\tnb2 %d\tnb3 %d\tnb4 %d\tnb5 %d\n", total_boards, num_boards1, num_boards2,
      num_boards3, num_boards4, num_boards5);
}

void draw_row(int i, const adapt_info_t &a)
{
  bool selected = i == slot;
  chtype row_attr = selected ? make_attr(A_STANDOUT, COLOR_WHITE, COLOR_BLUE)
                             : make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK);
  chtype data_attr = selected ? make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE)
                              : make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK);
  // The headings stand on row 1 and the rule on row 2, so adapter 0 goes on row 3.
  int row = i + 3;
  wattrset(IdentWin, row_attr);
  mvwprintw(IdentWin, row, 1, "%76s", "");
  mvwprintw(IdentWin, row, 3, "%d", i + 1);
  mvwprintw(IdentWin, row, 5, "%s", a.print_type);
  if (std::strcmp(a.bd_state, "OK") == 0) {
    wattrset(IdentWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
    mvwaddstr(IdentWin, row, 33, a.bd_state);
  } else {
    wattrset(IdentWin, make_attr(A_STANDOUT, COLOR_BLACK, COLOR_RED));
    mvwaddstr(IdentWin, row, 30, a.bd_state);
  }
  wattrset(IdentWin, data_attr);
  // For example, 0x200000 bytes show as 2048K, while 0x200400 bytes, which would be 2049K, show as
  // 0K unless the board is a BD_DXB.
  bool big = a.physsize >= kSizeLimit && a.bd_kind != BD_DXB; // only the older boards
  mvwprintw(IdentWin, row, 41, "%5X", a.ioport);
  mvwprintw(IdentWin, row, 51, "%5X", a.physaddr);
  mvwprintw(IdentWin, row, 63, "%3dK", big ? 0 : int(a.physsize / 1024));
  mvwprintw(IdentWin, row, 71, "%3d", a.nports);
  wattrset(IdentWin, A_NORMAL);
}

/* Describes adapter `i` and draws its row; a board the driver does not describe keeps
 * what was drawn before. */
void describe(int i)
{
  int fd, number;
  adapter_driver(i, &fd, &number);
  Bdinfo_t di;
  if (!describe_board(fd, number, &di)) {
    dbg("VELK_GETBD ioctl failed!\n");
    return;
  }
  dbg("VELK_GETBD bdtype = %o\n", di.bdtype);
  adapt_info_t &a = adapt_info[i];
  BoardClass c = classify_board(di.bdtype);
  std::snprintf(a.print_type, sizeof a.print_type, "%s", c.print_type.c_str());
  a.bd_kind = c.bd_kind;
  // A layout of 0 in the classification leaves the row's present sig_layout alone.
  if (c.sig_layout != 0)
    a.sig_layout = c.sig_layout;
  if (c.bd_kind == BD_HALVORN) {
    a.nmodules = 1;
    a.line1conc = 1;
    std::memcpy(a.modtype[0], "    ", 5);
  }
  std::snprintf(a.bd_state, sizeof a.bd_state, "%s", state_text(di.status));
  probe_older_board(i, di.bdtype);
  a.ioport = di.ioport;
  a.physaddr = di.physaddr;
  a.physsize = di.physsize;
  a.nports = di.nports;
  a.listed = true;
  draw_row(i, a);
}

void debug_table()
{
  dbg("***** Debug info from print_identify *****\n");
  dbg("num_boards1 (/dev/lmaadl): %d\n", num_boards1);
  dbg("num_boards2 (/dev/lmbddl): %d\n", num_boards2);
  if (ISSVR3 == 0)
    dbg("num_boards3 (/dev/lmajdl): %d\n", num_boards3);
  dbg("num_boards4 (/dev/lmtqdl): %d\n", num_boards4);
  dbg("num_boards5 (/dev/VELKras/vkdxb_mgmt0): %d\n", num_boards5);
  for (int i = 0; i < total_boards; i++) {
    const adapt_info_t &a = adapt_info[i];
    for (int k = 0; k < 4; k++) {
      dbg("adapt_info[%d].modtype[%d]: %s\n", i, k, a.modtype[k]);
      dbg("adapt_info[%d].nmodules: %d\n", i, a.nmodules);
    }
    dbg("adapt_info[%d].print_type: %s\n", i, a.print_type);
    dbg("adapt_info[%d].bd_state: %s\n", i, a.bd_state);
    dbg("adapt_info[%d].ioport: %X\n", i, a.ioport);
    dbg("adapt_info[%d].physaddr: %X\n", i, a.physaddr);
    dbg("adapt_info[%d].physsize: %dK\n", i, int(a.physsize / 1024));
    dbg("adapt_info[%d].nports: %d\n", i, a.nports);
  }
}

/* One pass: counts, rows, and the end of the program when no driver has a board. */
void pass()
{
  clear_pass_fields();
  read_counts();
  // The test is part of each pass, so the program also ends if the boards vanish while the screen
  // is open. The windows are deleted before the message goes to standard error, and the shell sees
  // the status -2 as 254.
  if (total_boards == 0) {
    USE_CURSES = 0;
    dbg("pmon - exiting abnomally #1 - %d\n", -6);
    DeleteWins();
    std::fprintf(stderr, "The drivers installed DO NOT suppport PMON.\n");
    std::exit(-2);
  }
  for (int i = 0; i < total_boards; i++)
    describe(i);
  if (first_pass)
    debug_table();
  first_pass = false;
}

void hint_line()
{
  if (vq_modem)
    show_hint({helpstr, "ESC=Quit", "RETURN=Accept", "M=LoadModem", updnstr, "^P=Print"});
  else
    show_hint({helpstr, "ESC=Quit", "RETURN=Accept", updnstr, "^P=Print"});
}

void frame()
{
  wattrset(IdentWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
  // The spacing has to agree with the columns draw_row prints in; change the two together.
  mvwaddstr(IdentWin, 1, 1,
            "         Type                  State   I/O Addr   Mem Addr  Mem Size  #Ports");
  wattrset(IdentWin, A_NORMAL);
  tee_rule(IdentWin, 2, 0, 77);
  hint_line();
  // show_panel puts a panel on top of the stack, so the order matters: the list comes last to lie
  // above the other two.
  show_panel(MainPanel);
  show_panel(HeadPanel);
  show_panel(IdentPanel);
  screen_update();
}

void message(const char *text, int col, int blanks)
{
  flash_text(IdentWin, 16, col, text, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK), blanks);
}

/* Opens the screen of the selected adapter. */
void open_adapter()
{
  // Comes before adapt_info is indexed with slot.
  if (!adapter_present(slot)) {
    beep();
    message("No adapter on this row.", 51, 24);
    return;
  }
  const adapt_info_t &a = adapt_info[slot];
  if (std::strncmp(a.bd_state, "OK", 2) != 0) {
    beep();
    message("Adapter Failure.", 55, 16);
    return;
  }
  hide_panel(IdentPanel);
  if (a.bd_kind == BD_DXB) {
    // get_channel picks its way of reading by comparing afd with dxbfd, so afd must be set before
    // the screen opens.
    afd = dxbfd;
    save_channel = 255; // the first sample of the channel screen counts as new
    print_channel();
  } else if (a.bd_kind == BD_WJ) {
    afd = lmaafd;
    print_channel();
  } else if (a.bd_kind == BD_KJ_PZ || a.bd_kind == BD_HALVORN) {
    adapt_info_t &b = adapt_info[slot];
    b.line1conc = b.nmodules;
    b.line2conc = 0;
    a_line = 1;
    afd = lmbdfd;
    // The blank after KJ counts: a type text with another character there goes to print_PZconf,
    // unless it names Halvorn.
    if (std::strstr(b.print_type, "KJ ") != nullptr || std::strstr(b.print_type, "Halvorn"))
      print_channel();
    else
      print_PZconf();
  } else if (a.bd_kind == BD_NQ || a.bd_kind == BD_JNQ) {
    afd = lmbdfd;
    // get_config knows the JN kind by the same number 24 and takes other kinds as NQ.
    print_adptconf(a.bd_kind == BD_NQ ? 16 : 24);
  }
  show_panel(IdentPanel);
  screen_update();
}

/* The keys of the list of adapters. */
void own_key(int c)
{
  switch (c) {
  case '\n':
  case '\r':
  case KEY_ENTER:
    open_adapter();
    break;
  case 'M':
  case 'm':
    if (!vq_modem) {
      invalid_key(IdentWin);
      break;
    }
    hide_panel(IdentPanel);
    print_flashl(0, 0);
    show_panel(IdentPanel);
    screen_update();
    break;
  case 'j':
  case KEY_DOWN:
    slot = slot + 1 >= total_boards ? 0 : slot + 1;
    break;
  case 'k':
  case KEY_UP:
    // The second test catches a slot left beyond a list that has shrunk: with 3 boards, slot 0
    // moves to 2, and so does slot 6.
    slot = slot - 1 < 0 || slot - 1 >= total_boards ? total_boards - 1 : slot - 1;
    break;
  default:
    invalid_key(IdentWin);
    break;
  }
}

} // namespace

void print_identify()
{
  frame();
  for (;;) {
    pass();
    // frame drew the hints before this run's first pass had probed the boards, so the M key may
    // have to be added now.
    if (vq_modem)
      hint_line();
    screen_update();
    int c = read_key_timed(READ_HALF);
    if (c == ERR)
      continue;
    SharedKey k = shared_key(c, {IdentWin, "pmon_info1"});
    if (k == SharedKey::leave) {
      hide_panel(IdentPanel);
      return;
    }
    if (k == SharedKey::own)
      own_key(c);
    // The hint lines share one row of MainWin, so it is drawn again after a key that may have
    // opened another screen.
    hint_line();
  }
}
