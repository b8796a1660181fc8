/*
 * The modem flash loader screen (see modem_flash.h). The report of a run is written to
 * "vq_result" in the help directory, where the help pager shows it; a run without a
 * report file is not started.
 */
#include "modem_flash.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapters.h"
#include "attribs.h"
#include "channel.h"
#include "flash_dialogue.h"
#include "flash_images.h"
#include "help_pager.h"
#include "keyhint.h"
#include "keys.h"
#include "legacy_config.h"
#include "regular_file.h"
#include "settings.h"
#include "term.h"
#include "vq_modem.h"
#include "windows.h"

namespace {

// Loads a chosen modem image into the ports of one port, one concentrator, one adapter or the
// whole system. print_flashl opens the report, has the user choose an image, reads the loader and
// image into memory once, and hands over to run, which works down through adapters and
// concentrators to load_modem_flash. A cancelled countdown returns non-zero and ends all remaining
// loads, while a port that fails is only reported. The title, the loaded data and the open report
// are shared state that must be set up before any port is loaded.
constexpr int kLastRow = 16; // the window's last row inside its border
constexpr int kCountdown = 10;
constexpr char kReportFile[] = "vq_result";

std::vector<FlashImage> flashrom; // the image list
int flashrom_i;                   // the chosen image
FlashData loaded;                 // the loader and the image of the run
char scrn2_msg[96];               // the title
// Resetting the pointer closes the file.
std::unique_ptr<FILE, int (*)(FILE *)> vqm_rptfd(nullptr, std::fclose);
// Lines written in this run; if it is still zero after the loads, the report gets a line saying
// that nothing was loaded.
int vqm_rptcnt;

chtype title_attr()
{
  return make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE);
}
chtype line_attr()
{
  return make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK);
}
chtype marked_attr()
{
  return make_attr(A_STANDOUT, COLOR_WHITE, COLOR_BLUE);
}

void put(int row, int col, chtype attr, const std::string &text)
{
  wattrset(FLWin, attr);
  // The length limit ends the text at column 76 whatever its start: from column 2 at most 75
  // characters are written, which keeps long file names off the border.
  mvwaddnstr(FLWin, row, col, text.c_str(), 77 - col);
  wattrset(FLWin, A_NORMAL);
}

/* The cleared window with the title, `subtitle` at (2, `col`) and the rule. */
void header(const std::string &subtitle, int col)
{
  erase_win(FLWin);
  put(1, center(FLWin, int(std::strlen(scrn2_msg))), title_attr(), scrn2_msg);
  put(2, col, title_attr(), subtitle);
  tee_rule(FLWin, 3, 0, 77);
}

/* The shared keys of every wait of the loader. */
SharedKey loader_key(int c)
{
  return shared_key(c, {FLWin, "pmon_info9", scrn2_msg});
}

void report(const std::string &line)
{
  // The report must be open here; print_flashl starts no load without it. Flushing each line keeps
  // the outcomes so far in the file if a later load is interrupted.
  std::fprintf(vqm_rptfd.get(), "%s\n", line.c_str());
  std::fflush(vqm_rptfd.get());
  vqm_rptcnt++;
}

/* The loading screen of one port: each step on the next row. */
class LoaderScreen : public FlashScreen {
 public:
  void step(const char *text) override
  {
    put(row_, 2, line_attr(), text);
    // The rows run from 4 to 16; once the last is reached, further steps overwrite it instead of
    // running into the border.
    row_ = row_ < kLastRow ? row_ + 1 : kLastRow;
    screen_update();
  }
  void remain(size_t bytes) override
  {
    char text[64];
    // The row is not advanced, so each count replaces the one before. The trailing blanks wipe
    // leftover characters when the number gets shorter, as from 1000 to 999.
    std::snprintf(text, sizeof text, "Flash ROM: %zu bytes remain       ", bytes);
    put(row_, 2, line_attr(), text);
    screen_update();
  }
  bool load_anyway(int cmp) override;
  void outcome(const std::string &text)
  {
    put(row_, 2, line_attr(), text);
    screen_update();
  }
  void at_row(int row) { row_ = row; }

 private:
  int row_ = 4;
};

void progress_hint()
{
  show_hint({"vq/Modem Load in Progress, DO NOT INTERRUPT"});
}

bool LoaderScreen::load_anyway(int cmp)
{
  // Only 0 selects the "same" text; any other value is shown as an older file.
  const char *text = cmp == 0 ? "File version of Flash ROM is the same as Modem version"
                              : "File version of Flash ROM is less recent than Modem version";
  for (;;) {
    put(row_, 2, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE), text);
    show_hint({helpstr, "ESC=Don't Load This Modem", "RETURN=Load Anyway", "^P=Print"});
    screen_update();
    int c = read_key_blocking();
    if (is_enter_key(c)) {
      // The question is blanked over its own length, since the next step is written on the same
      // row.
      mvwprintw(FLWin, row_, 2, "%*s", int(std::strlen(text)), "");
      progress_hint();
      screen_update();
      return true;
    }
    SharedKey k = loader_key(c);
    if (k == SharedKey::leave)
      return false;
    // The other shared keys, such as print and help, simply come round to the question again.
    if (k == SharedKey::own)
      invalid_key(FLWin);
  }
}

/* The countdown before a port's load; false when the user cancelled it. */
bool countdown(const PortNumbers &n)
{
  char sub[80];
  std::snprintf(sub, sizeof sub, " Ready To Load Adapter %d, Conc %d, Port %d ", n.adpt, n.conc,
                n.port);
  for (;;) {
    int counter = kCountdown;
    std::string dots = ".";
    header(sub, 21);
    bool restart = false;
    while (!restart) {
      char line[64];
      std::snprintf(line, sizeof line, "Load will begin in %d seconds ", counter);
      put(4, 2, line_attr(), line);
      put(5, 2, line_attr(), dots);
      show_hint({helpstr, "ESC=Quit", "RETURN=Load Now", "^P=Print"});
      screen_update();
      int c = read_key_timed(READ_HALF);
      if (c == ERR) {
        dots += ".";
        // The count drops only when a wait ends without a key, so the tenth such wait in a row
        // starts the load.
        if (--counter == 0)
          return true;
      } else if (is_enter_key(c)) {
        return true;
      } else {
        SharedKey k = loader_key(c);
        if (k == SharedKey::leave)
          return false;
        if (k == SharedKey::own)
          invalid_key(FLWin);
        // A restart leaves the inner loop, which redraws the header and sets the counter back to
        // 10; after a mere redraw the count goes on from where it was.
        restart = k != SharedKey::redrawn; // print, help and other keys start again
      }
    }
  }
}

/* The ports of concentrator k of adapter a, until a load returns non-zero. */
int load_conc(int a, int k)
{
  // A non-zero result is passed up at once, so the remaining ports and groups are not offered
  // after a cancel.
  for (const std::vector<int> &group : vq_port_groups(adapt_info[a], k))
    for (int port : group)
      if (int r = load_modem_flash(a, k, port); r != 0)
        return r;
  return 0;
}

// The meaning of n depends on mode: unused for 0 and 1, a concentrator index for 2 and a port
// index otherwise. Indices count from 0 and are shown from 1.
void set_title(int mode, int n)
{
  switch (mode) {
  case 0:
    std::snprintf(scrn2_msg, sizeof scrn2_msg, " System Wide vq/Modem Flash ROM Load ");
    break;
  case 1:
    std::snprintf(scrn2_msg, sizeof scrn2_msg, " Adapter %d vq/Modem Flash ROM Load ", slot + 1);
    break;
  case 2:
    std::snprintf(scrn2_msg, sizeof scrn2_msg, " Adapter %d, Conc %d vq/Modem Flash ROM Load ",
                  slot + 1, n + 1);
    break;
  default:
    std::snprintf(scrn2_msg, sizeof scrn2_msg,
                  " Adapter %d, Conc %d, Port %d vq/Modem Flash ROM Load ", slot + 1, conc + 1,
                  n + 1);
    break;
  }
}

/* Waits for any key under a hint of `helpstr`, "Hit Any Key To Continue", "^P=Print". */
void any_key()
{
  show_hint({helpstr, "Hit Any Key To Continue", "^P=Print"});
  screen_update();
  read_key_blocking();
}

void select_header()
{
  header(" Select Flash ROM File for Load ", 25);
}

/* The screen for an empty or wholly invalid list. */
void no_images(bool listed)
{
  select_header();
  char line[160];
  if (listed) {
    std::snprintf(line, sizeof line, "All Flash ROM files in %s are invalid", modem_dir);
    put(4, 2, marked_attr(), line);
    // Names fill rows 6 to 16, so at most 11 are shown and the rest are dropped.
    int row = 6;
    for (const FlashImage &f : flashrom)
      if (row <= kLastRow)
        put(row++, 4, marked_attr(), f.name + ", Invalid");
  } else {
    std::snprintf(line, sizeof line, "No Flash ROM files in %s", modem_dir);
    put(4, 2, marked_attr(), line);
  }
  any_key();
}

/* A report file that cannot be made: no load runs without its report. */
void no_report(const std::string &path, int error)
{
  select_header();
  put(4, 2, marked_attr(), "Cannot create the report file " + path + ": " + std::strerror(error));
  put(5, 2, marked_attr(), "No modem is loaded without its report.");
  any_key();
}

bool valid(int i)
{
  // An invalid image stays in the list and is displayed, but the selection steps over it.
  return flashrom[size_t(i)].rev != "Invalid";
}

/* The next valid entry after `i` in direction `step`, wrapping. */
int next_valid(int i, int step)
{
  int n = int(flashrom.size());
  for (int j = 1; j <= n; j++) {
    // The remainder of a negative number is negative in C++, hence the added n: from entry 0 of 3
    // going up, -1 % 3 is -1, plus 3 is 2, the last entry. The final round, j equal to n, comes
    // back to i itself.
    int k = ((i + step * j) % n + n) % n;
    if (valid(k))
      return k;
  }
  return i;
}

/* The file the user chooses; -1 when they leave. */
int choose_image()
{
  // Starting from the last entry makes the first step land on entry 0, so the first valid image is
  // preselected. The caller has made sure that there is one.
  int sel = next_valid(-1 + int(flashrom.size()), 1);
  for (;;) {
    select_header();
    for (size_t i = 0; i < flashrom.size(); i++)
      put(4 + int(i), 2, int(i) == sel ? marked_attr() : line_attr(),
          flashrom[i].name + ", Rev. " + flashrom[i].rev);
    show_hint({helpstr, "ESC=Quit", "RETURN=Accept", updnstr, "^P=Print"});
    screen_update();
    int c = read_key();
    if (c == ERR)
      continue;
    SharedKey k = loader_key(c);
    if (k == SharedKey::leave)
      return -1;
    // Shared keys are dealt with first; only a key left to this screen is taken as a choice or a
    // movement.
    if (k != SharedKey::own)
      continue;
    if (is_enter_key(c))
      return sel;
    if (c == 'j' || c == KEY_DOWN)
      sel = next_valid(sel, 1);
    else if (c == 'k' || c == KEY_UP)
      sel = next_valid(sel, -1);
    else
      invalid_key(FLWin);
  }
}

/* Reads the loader and the chosen image; a file that does not read is reported. */
bool read_files()
{
  // The names are joined without a separator, so modem_dir must end with a slash.
  std::string loader = std::string(modem_dir) + FLASHROM_LOADER;
  std::string image = std::string(modem_dir) + flashrom[size_t(flashrom_i)].name;
  // Both files are read before the first countdown, and the ports of the run use these same
  // copies. A failure writes a report line, so the run does not also claim that no modems were
  // loaded.
  if (!loaded.loader.read(loader)) {
    report("Unable to copy loader file '" + loader + "'");
    return false;
  }
  if (!loaded.image.read(image)) {
    report("Unable to copy Flash ROM binary file '" + image + "'");
    return false;
  }
  loaded.image_name = flashrom[size_t(flashrom_i)].name;
  loaded.image_rev = flashrom[size_t(flashrom_i)].rev;
  return true;
}

void run(int mode, int n)
{
  if (!read_files())
    return;
  switch (mode) {
  case 0:
    // With no boards the last index is -1 and the loop does nothing.
    do_flashl_adpts(0, total_boards - 1);
    break;
  case 1:
    do_flashl_adpts(slot, slot);
    break;
  case 2:
    load_conc(slot, n);
    break;
  default:
    load_modem_flash(slot, a_line == 1 ? conc : adapt_info[slot].line1conc + conc, n);
    break;
  }
}

} // namespace

// The list is filled anew, so an index kept from an earlier listing no longer applies.
int get_flr_name()
{
  bool listed = list_images(modem_dir, &flashrom);
  dbg("***** get_flr *****\n");
  dbg("flashrom_c=%d\n", int(flashrom.size()));
  for (size_t i = 0; i < flashrom.size(); i++)
    dbg("file %d =%s, Rev=%s\n", int(i), flashrom[i].name.c_str(), flashrom[i].rev.c_str());
  return listed ? 0 : -1;
}

int load_modem_flash(int board, int k, int port)
{
  // The parameters count from 0 and the displayed numbers from 1: board 0, k 1 and port 2 appear
  // as 1, 2 and 3.
  PortNumbers n{board + 1, k + 1, port + 1};
  LoaderScreen screen;
  std::string outcome;
  int result = 0;
  // Declared at function level so that the node exists for the whole flash_port call that uses its
  // path.
  TempNode node;
  if (!countdown(n)) {
    outcome = text_of("Flash ROM Load Canceled Prior to doing Adpt=%d, Conc=%d, Port=%d", n.adpt,
                      n.conc, n.port);
    // The countdown occupies rows 4 and 5, so the cancel message goes below it.
    screen.at_row(6);
    // Only a cancel sets a non-zero result; a port that cannot be opened or flashed leaves it 0,
    // and the next port follows.
    result = 1;
  } else {
    char sub[80];
    std::snprintf(sub, sizeof sub, " Loading Adapter %d, Conc %d, Port %d ", n.adpt, n.conc,
                  n.port);
    header(sub, 23);
    progress_hint();
    screen.step("Flash ROM: Opening Port");
    if (vq_get_device(board, k, port, "/tmp/velk_fltmp", "tty", &node) != 0)
      outcome = text_of("Can't create temp device for for Adpt=%d, Conc=%d, Port=%d", n.adpt,
                        n.conc, n.port);
    else
      outcome = flash_port(node.path().c_str(), loaded, n, screen);
  }
  screen.outcome(outcome);
  report(outcome);
  // The pause leaves the outcome readable before the next port's header clears the window.
  sleep_through(4);
  return result;
}

int do_flashl_adpts(int first, int last)
{
  // The range is clamped to the table at both ends, so a caller may pass limits outside it.
  for (int a = std::max(first, 0); a <= last && a < MAX_ADAPTERS; a++) {
    const adapt_info_t &ai = adapt_info[a];
    if (!ai.has_vq)
      continue;
    for (int k = 0; k < ai.line1conc + ai.line2conc && k < MAX_CONCS; k++)
      if (load_conc(a, k) != 0)
        return 1;
  }
  return 0;
}

void print_flashl(int mode, int n)
{
  // Data and count of an earlier run are dropped, so neither an old image nor old report lines can
  // affect this one.
  loaded = FlashData{};
  vqm_rptcnt = 0;
  set_title(mode, n);
  std::string path = std::string(help_dir) + kReportFile;
  vqm_rptfd.reset(open_regular(path.c_str(), false));
  // errno is saved right after the open, because showing the panel may change it; it has meaning
  // only if the open failed.
  int error = errno;
  show_panel(FLPanel);
  if (!vqm_rptfd) {
    no_report(path, error);
  } else {
    info_screen("pmon_info9", scrn2_msg);
    bool listed = get_flr_name() == 0;
    bool any_valid = false;
    for (size_t i = 0; i < flashrom.size(); i++)
      any_valid = any_valid || valid(int(i));
    if (!listed || !any_valid) {
      no_images(listed);
    } else if ((flashrom_i = choose_image()) >= 0) {
      run(mode, n);
      if (vqm_rptcnt == 0)
        report("No Modems Loaded");
      // The report is closed before the pager opens it by name, so that it reads the finished
      // file.
      vqm_rptfd.reset();
      info_screen(kReportFile, " vq/Modem Load Report ");
      read_timed(READ_HALF);
    }
  }
  // This closes the report on the paths that loaded nothing; after a run it is already closed and
  // this has no effect.
  vqm_rptfd.reset();
  loaded = FlashData{};
  hide_panel(FLPanel);
  erase_win(FLWin);
  screen_update();
}
