/*
 * The Zentrix PZ module screen (see pz_modules.h).
 */
#include "pz_modules.h"

#include "adapters.h"
#include "attribs.h"
#include "channel.h"
#include "conc_map.h"
#include "keyhint.h"
#include "keys.h"
#include "modem_flash.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

// Shows an adapter and its modules as a row of boxes and lets the user move along it, open a
// module's channels or start the modem loader. print_PZconf loops over draw, hint and a key read,
// and passes on to module_key only the keys that shared_key leaves to this screen. The functions
// share selected_conc, where 0 is the adapter box and i + 1 is module i. A change made by a key
// therefore shows when the loop next draws.
chtype text_attr(bool selected)
{
  return selected ? make_attr(A_BLINK | A_STANDOUT, COLOR_WHITE, COLOR_BLUE)
                  : make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK);
}

void draw(const adapt_info_t &a)
{
  chtype frame = make_attr(A_ALTCHARSET, COLOR_WHITE, COLOR_BLACK);
  wattrset(PZWin, frame);
  mvwaddch(PZWin, 3, 3, ACS_ULCORNER);
  mvwhline(PZWin, 3, 4, ACS_HLINE, 15);
  mvwaddch(PZWin, 3, 19, ACS_URCORNER);
  mvwaddch(PZWin, 4, 3, ACS_VLINE);
  mvwaddch(PZWin, 4, 19, ACS_LTEE);
  mvwaddch(PZWin, 5, 3, ACS_LLCORNER);
  mvwhline(PZWin, 5, 4, ACS_HLINE, 15);
  mvwaddch(PZWin, 5, 19, ACS_LRCORNER);
  wattrset(PZWin, text_attr(selected_conc == 0));
  mvwaddstr(PZWin, 4, 4, "Adapt QSL Line");
  // Boxes are 6 columns wide and repeat every 8, the other 2 holding the connector: module 0 spans
  // columns 22 to 27, module 1 columns 30 to 35. At most four are drawn.
  for (int i = 0; i < a.nmodules && i < 4; i++) {
    int m = 8 * i;
    wattrset(PZWin, frame);
    mvwhline(PZWin, 4, 20 + m, ACS_HLINE, 2);
    mvwaddch(PZWin, 3, 22 + m, ACS_ULCORNER);
    mvwaddch(PZWin, 4, 22 + m, ACS_RTEE);
    mvwaddch(PZWin, 5, 22 + m, ACS_LLCORNER);
    mvwaddch(PZWin, 3, 27 + m, ACS_URCORNER);
    // The last module gets a plain right edge, the others a tee for the next connector.
    mvwaddch(PZWin, 4, 27 + m, i + 1 < a.nmodules ? ACS_LTEE : ACS_VLINE);
    mvwaddch(PZWin, 5, 27 + m, ACS_LRCORNER);
    wattrset(PZWin, text_attr(selected_conc == i + 1));
    mvwaddnstr(PZWin, 4, 23 + m, a.modtype[i], 4);
  }
  wattrset(PZWin, A_NORMAL);
}

// The range check comes first because it guards the index: 0 would read before the start of
// vqm_conc.
bool module_has_vq(const adapt_info_t &a)
{
  return selected_conc > 0 && selected_conc <= 4 && a.vqm_conc[selected_conc - 1] != 0;
}

// Offers M and RETURN under the same conditions that module_key accepts them, so the two must
// change together.
void hint(const adapt_info_t &a)
{
  if (selected_conc > 0) {
    if (module_has_vq(a))
      show_hint({helpstr, "ESC=Quit", "RETURN=Accept", "M=LoadModem", lrudstr, "^P=Print"});
    else
      show_hint({helpstr, "ESC=Quit", "RETURN=Accept", lrudstr, "^P=Print"});
  } else if (a.has_vq) {
    show_hint({helpstr, "ESC=Quit", "M=LoadModem", lrudstr, "^P=Print"});
  } else {
    show_hint({helpstr, "ESC=Quit", lrudstr, "^P=Print"});
  }
}

/* The keys of the module list. */
void module_key(const adapt_info_t &a, int c)
{
  switch (c) {
  case '\n':
  case '\r':
  case KEY_ENTER:
    if (selected_conc == 0) {
      invalid_key(PZWin);
      break;
    }
    // From the 1-based selection to the 0-based concentrator: the third module gives conc 2.
    conc = selected_conc - 1;
    a_line = adpt_line + 1;
    hide_panel(PZPanel);
    print_channel();
    show_panel(PZPanel);
    break;
  case 'h':
  case KEY_LEFT:
    // Both directions wrap through the adapter box: with two modules, right goes 0, 1, 2, 0 and
    // left 0, 2, 1, 0.
    selected_conc = selected_conc == 0 ? a.nmodules : selected_conc - 1;
    break;
  case 'l':
  case KEY_RIGHT:
    selected_conc = selected_conc < a.nmodules ? selected_conc + 1 : 0;
    break;
  case 'M':
  case 'm':
    // A selected module without vq modems is refused even if others on the adapter have them; the
    // whole adapter is loaded only from its own box.
    if (module_has_vq(a) || (selected_conc == 0 && a.has_vq)) {
      hide_panel(PZPanel);
      print_flashl(module_has_vq(a) ? 2 : 1, module_has_vq(a) ? selected_conc - 1 : 0);
      show_panel(PZPanel);
    } else {
      invalid_key(PZWin);
    }
    break;
  default:
    invalid_key(PZWin);
    break;
  }
}

} // namespace

void print_PZconf()
{
  const adapt_info_t &a = adapt_info[slot];
  show_panel(PZPanel);
  dbg("***** Debug info from print_PZconf *****\n");
  dbg("slot: %d\n", slot);
  for (int i = 0; i < a.nmodules && i < 4; i++)
    dbg("Module type[%d]: %s\n", i, a.modtype[i]);
  for (;;) {
    draw(a);
    hint(a);
    screen_update();
    int c = read_key_blocking();
    SharedKey k = shared_key(c, {PZWin, "pmon_info6"});
    if (k == SharedKey::leave) {
      hide_panel(PZPanel);
      erase_win(PZWin);
      read_timed(READ_HALF);
      return;
    }
    if (k == SharedKey::own)
      module_key(a, c);
  }
}
