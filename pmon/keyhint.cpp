/*
 * The key-hint line (see keyhint.h): the spreading of its items over 80 columns and the
 * terminal-dependent words.
 */
#include "keyhint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "attribs.h"
#include "settings.h"
#include "windows.h"

char clbuf[HINT_COLS + 1];
const char *helpstr, *lrudstr, *updnstr, *pgdnstr, *pgupstr;

namespace {

/* The key-hint words of one kind of terminal. */
struct HintWords {
  const char *help, *lrud, *updn, *pgdn, *pgup;
};

constexpr HintWords kLetterKeys = {"?=Help", "h/j/k/l=Move", "j/k=Move", "N=Next Page",
                                   "P=Previous Page"};
constexpr HintWords kFunctionKeys = {"F1=Help", "Arrows=Move", "Arrows=Move",
                                     "<Page Down>=Next Page", "<Page Up>=Previous Page"};
constexpr const char *kLetterTerms[] = {"xterm", "vt100", "wy"};

} // namespace

void TermDepSetup(const char *term)
{
  const HintWords *w = &kFunctionKeys;
  for (const char *prefix : kLetterTerms)
    if (term != nullptr && std::strncmp(term, prefix, std::strlen(prefix)) == 0)
      w = &kLetterKeys;
  helpstr = w->help;
  lrudstr = w->lrud;
  updnstr = w->updn;
  pgdnstr = w->pgdn;
  pgupstr = w->pgup;
  dbg("\n***** TermDepSetup *****\n");
  dbg("TERM = %s\n", term != nullptr ? term : "(null)");
  dbg("Help String = %s\n", helpstr);
  dbg("L/R/U/D Arrows = %s\n", lrudstr);
  dbg("U/D Arrows = %s\n", updnstr);
  dbg("Page Down = %s\n", pgdnstr);
  dbg("Page Up = %s\n", pgupstr);
}

int commandline(char *dst, const std::vector<const char *> &items)
{
  clbuf[0] = '\0';
  int n = 0, total = 0;
  for (const char *item : items) {
    if (item == nullptr)
      break;
    n++;
    total += int(std::strlen(item));
    if (total > HINT_COLS)
      return -1;
  }
  if (n == 0)
    return -1;
  int lead, gap, trail, rem;
  if (n == 1) {
    gap = 0;
    rem = HINT_COLS - total;
    lead = rem - rem / 2;
    trail = rem / 2;
  } else {
    if ((HINT_COLS - total) / (n - 1) < 2) {
      std::snprintf(dst, HINT_COLS + 1, "Option list is too long, need %d fewer characters",
                    total + 2 * n - 82);
      return 0;
    }
    gap = (HINT_COLS - total) / (n + 1);
    rem = (HINT_COLS - total) % (n + 1);
    lead = trail = gap;
    // The remainder goes into the gaps and the ends; a single item has it in its ends.
    if (rem == n) {
      lead++;
      gap++;
    } else if (rem == n - 1) {
      gap++;
    } else {
      int d = n - rem - 1, h = d / 2;
      trail -= d - h;
      lead -= h;
      gap++;
      if (lead < 0) {
        gap--;
        lead = gap;
      }
      if (trail < 0) {
        gap--;
        trail = gap;
      }
    }
    // Narrowing the gaps for a negative end loses columns: the trailing blanks make them
    // up, so the line always covers what an earlier hint line left on the row.
    trail = HINT_COLS - total - lead - (n - 1) * gap;
  }
  char *p = dst;
  std::memset(p, ' ', size_t(lead));
  p += lead;
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      std::memset(p, ' ', size_t(gap));
      p += gap;
    }
    size_t len = std::strlen(items[size_t(i)]);
    std::memcpy(p, items[size_t(i)], len);
    p += len;
  }
  std::memset(p, ' ', size_t(trail));
  p[trail] = '\0';
  return 0;
}

void show_hint(std::vector<const char *> items)
{
  try {
    items.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    dbg("pmon - exiting abnomally #2\n");
    std::exit(1);
  }
  commandline(clbuf, items);
  wattrset(MainWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
  mvwaddstr(MainWin, KEY_LINE, 0, clbuf);
  wattrset(MainWin, A_NORMAL);
  screen_update();
}
