/*
 * The modem pair test (see modem_loopback.h).
 */
#include "modem_loopback.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <vkdev/dev.h>

#include "adapters.h"
#include "attribs.h"
#include "channel.h"
#include "flash_dialogue.h"
#include "keyhint.h"
#include "keys.h"
#include "legacy_config.h"
#include "loopback.h"
#include "settings.h"
#include "signals.h"
#include "term.h"
#include "vq_modem.h"
#include "windows.h"

namespace {

// Runs the two-modem test from the choice of the second port to the restore of both modems.
// loop_back_modem gets the second port from choose_second and gives both ports and a node maker to
// pair_test. That drives one Pair through open, set_up, dial and passes; a false return skips the
// steps after it, but restore follows either way and acts on the state recorded for each port.
// send_ and recv_ hold the direction of the call: dial uses them as first set, and passes swaps
// them after a good pass.
constexpr int kTestLen = 128;
constexpr int kFirstRow = 3;
constexpr int kLastRow = 16;

/* One port of the test: its number, its descriptor and how far its modem was set up
 * (0 not touched, 1 factory settings sent, 2 echo switched off). */
struct PairPort {
  int port;
  // Stays -1 until a port is opened, which is how the destructor knows what to close.
  int fd = -1;
  // restore skips a port at 0 and treats 1 and 2 alike.
  int state = 0;
};

class Pair {
 public:
  Pair(const int ports[2], PairScreen &screen) : screen_(screen)
  {
    p_[0].port = ports[0];
    p_[1].port = ports[1];
  }
  // Closes whatever was opened, so open can return early after the second port fails and leave the
  // first one to this.
  ~Pair()
  {
    for (PairPort &p : p_)
      if (p.fd >= 0)
        dev_close(p.fd);
  }
  // A copy would hold the same descriptors and close them a second time.
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;

  bool open(const std::function<std::string(int)> &make_node);
  bool set_up();
  bool dial();
  void passes();
  void restore();

 private:
  /* `what` and the number of port i from 1 ("... Port %d" or "... Port=%d"). */
  void fail(const char *what, int i)
  {
    char text[128];
    std::snprintf(text, sizeof text, "%s%d", what, p_[i].port + 1);
    screen_.line(text);
  }
  /* Sends `text` to port i; an incomplete write shows "`what` %d, rtn=%d". */
  bool send(int i, const char *text, const char *what)
  {
    ssize_t rc;
    if (vq_send(p_[i].fd, text, &rc))
      return true;
    char line[128];
    std::snprintf(line, sizeof line, "%s%d, rtn=%ld", what, p_[i].port + 1, long(rc));
    screen_.line(line);
    return false;
  }
  // Callers read a negative result as a failed read, 0 as the expected answer and anything else as
  // a different answer, whose text they take from answer_.
  int await(int i, int first, int later, const char *expected)
  {
    return get_vq_resp(first, later, kTestLen, expected, answer_, p_[i].fd);
  }
  /* Sends `command` to both ports, awaiting "OK"; false after the first failure. */
  bool both(const char *step, const char *command, const char *write_fail, const char *bad,
            const char *read_fail, const char *debug_bad, int done_state);

  PairScreen &screen_;
  PairPort p_[2];
  // Indexes into p_, not port numbers.
  int send_ = 0, recv_ = 1;
  // The extra byte leaves room for the terminator after a full 128-byte answer; passes measures
  // the text with strlen.
  char answer_[kTestLen + 1] = {};
};

bool Pair::open(const std::function<std::string(int)> &make_node)
{
  screen_.line("Loop Back: Opening Ports");
  for (int i = 0; i < 2; i++) {
    std::string path = make_node(i);
    if (path.empty()) {
      fail("***** Create temp device failed for Port=", i);
      return false;
    }
    PortFault fault;
    p_[i].fd = vq_open_port(path.c_str(), &fault);
    if (p_[i].fd < 0) {
      fail(fault == PortFault::open           ? "***** Open failed for Port="
           : fault == PortFault::not_terminal ? "***** Can't find device name for Port="
                                              : "***** Failed ioctl for Port=",
           i);
      return false;
    }
  }
  return true;
}

// Finishes one port, write and answer, before it turns to the other. done_state is the state the
// step leads to, with 0 for a step that records none. A null `bad` means that a wrong answer is
// only logged and the step goes on; a failed write or read ends it in any case.
bool Pair::both(const char *step, const char *command, const char *write_fail, const char *bad,
                const char *read_fail, const char *debug_bad, int done_state)
{
  screen_.line(step);
  for (int i = 0; i < 2; i++) {
    // Recorded before the write, because even a failed or partial write may have reached the
    // modem. If the write to the first port fails, that port is at 1 and the second still at 0, so
    // restore touches only the first.
    if (done_state == 1)
      p_[i].state = 1;
    if (!send(i, command, write_fail))
      return false;
    int r = await(i, 10, 1, "OK");
    if (r < 0) {
      fail(read_fail, i);
      return false;
    }
    if (r == 0) {
      if (done_state == 2)
        p_[i].state = 2;
    } else if (bad != nullptr) {
      dbg("***** modem loopback test *****\n");
      dbg("%s=%s\n", debug_bad, answer_);
      fail(bad, i);
      return false;
    } else {
      dbg("***** modem loopback test *****\n");
      dbg("Set factory defaults to chan=%d rsp=%s\n", p_[i].port, answer_);
    }
  }
  return true;
}

// The order matters: AT&F resets the modem's settings, so it has to come before the commands that
// change them. Echo goes off next, so that later answers do not start with the command itself.
bool Pair::set_up()
{
  return both("Loop Back: Set Modem Factory Options", "\rAT&F\r",
              "***** Set Factory Defaults Write Failed To Port ", nullptr,
              "***** Set Factory Defaults Read Failed on Port ", nullptr, 1) &&
         both("Loop Back: Set Surpress Echo", "\rATE0\r",
              "***** Surpress Echo Write Failed To Port ",
              "***** Set Surpress Echo Bad Response on Port ",
              "***** Surpress Echo Read Failed on Port ", "Bad rsp to surpress echo cmd", 2) &&
         both("Loop Back: Set Loop Back Modes", "\rATS64=10X3&D2\r",
              "***** Set Loop Back Mode Write Failed To Port ",
              "***** Set Loop Back Mode Bad Response on Port ",
              "***** Set Loop Back Mode Failed on Port ", "Bad rsp to set loop back mode, rsp", 0);
}

// Both commands go out before either answer is awaited, since neither modem can report a
// connection until the other has joined the call. The dialling side is then read first, with the
// longer limits.
bool Pair::dial()
{
  char text[80];
  std::snprintf(text, sizeof text, "Loop Back: Dial on %d, Answer on %d", p_[send_].port + 1,
                p_[recv_].port + 1);
  screen_.line(text);
  if (!send(send_, "\rATD\r", "***** Dial Write Failed To Port ") ||
      !send(recv_, "\rATA\r", "***** Answer Write Failed To Port "))
    return false;
  struct Wait {
    int i, first, later;
    const char *bad, *read_fail, *debug_bad;
  } waits[] = {
      {send_, 60, 10, "***** Dial Bad Response on Port ", "***** Dial Read Failed on Port ",
       "Bad rsp to dial cmd"},
      {recv_, 30, 1, "***** Answer Bad Response on Port ", "***** Answer Read Failed on Port ",
       "Bad rsp to answer cmd"},
  };
  for (const Wait &w : waits) {
    int r = await(w.i, w.first, w.later, "CONNECT 38400");
    if (r < 0) {
      fail(w.read_fail, w.i);
      return false;
    }
    if (r != 0) {
      dbg("***** modem loopback test *****\n");
      dbg("%s=%s\n", w.debug_bad, answer_);
      fail(w.bad, w.i);
      return false;
    }
  }
  return true;
}

// Loops until a failure or the user's halt. Pass 1 sends from ports[0] to ports[1], pass 2 the
// other way, and so on, over the one call that dial set up.
void Pair::passes()
{
  // Static storage starts as zeros and memset fills only the first 128 bytes, so the last byte
  // stays the terminator that await and dbg need.
  static char test_data[kTestLen + 1];
  std::memset(test_data, 'A', kTestLen);
  for (int pass = 1;; pass++) {
    screen_.new_pass();
    char text[80];
    std::snprintf(text, sizeof text, "Test number = %d, Send Port = %d, Receive Port = %d", pass,
                  p_[send_].port + 1, p_[recv_].port + 1);
    screen_.line(text);
    screen_.line("Loop Back: Sending 128 bytes");
    ssize_t rc = dev_write(p_[send_].fd, test_data, kTestLen);
    if (rc != kTestLen) {
      std::snprintf(text, sizeof text, "***** Loop Back Test Failure=%ld, Sending 128 Bytes",
                    long(rc));
      screen_.line(text);
      return;
    }
    screen_.line("Loop Back: 128 Bytes Sent");
    screen_.line("Loop Back: Receiving Data");
    int r = await(recv_, 30, 3, test_data);
    if (r < 0) {
      screen_.line("***** Loop Back Failure Receiving 128 bytes.");
      return;
    }
    // A match alone is not enough: the answer must also be exactly 128 characters long. A match of
    // another length falls through and shows both the length message and the verify message.
    if (r == 0 && std::strlen(answer_) == size_t(kTestLen)) {
      screen_.line("Loop Back Test Passed.");
      if (screen_.halted())
        return;
      // Reached only after a passed pass that was not halted.
      std::swap(send_, recv_);
      continue;
    }
    if (r == 0)
      screen_.line("***** Loop Back Failure:  Invalid receive length.");
    screen_.line("***** Loop Back Failure Verifying 128 Bytes.");
    dbg("test_data: %s\n", test_data);
    dbg("read_data: %s\n", answer_);
    return;
  }
}

// Also runs from the signal cleanup, so it relies on nothing but the state of each port and may
// find either one untouched. A failed send shows its message and the loop goes on, so the other
// modem still gets its commands.
void Pair::restore()
{
  screen_.restoring();
  sleep_through(2);
  char text[80];
  for (int i = 0; i < 2; i++) {
    if (p_[i].state == 0)
      continue;
    std::snprintf(text, sizeof text, "Loop Back: Put modem on %d in command mode", p_[i].port + 1);
    screen_.line(text);
    // Sent without a carriage return. A modem in a call takes +++ as an escape only with silence
    // before and after it, hence the pauses on both sides; without them it would pass as data and
    // ATZ would not be obeyed.
    send(i, "+++", "***** Set Command Mode Write Failed To Port ");
  }
  sleep_through(2);
  for (int i = 0; i < 2; i++) {
    if (p_[i].state == 0)
      continue;
    std::snprintf(text, sizeof text, "Loop Back: Restore user's defaults on %d", p_[i].port + 1);
    screen_.line(text);
    send(i, "\rATZ\r", "***** Restore User Settings Write Failed To Port ");
  }
}

/* The test window: title, then one message a row from row 3. */
class LoopScreen : public PairScreen {
 public:
  void clear()
  {
    erase_win(LBWin);
    wattrset(LBWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
    mvwaddstr(LBWin, 1, 27, " Modem vq Loop Back Test ");
    tee_rule(LBWin, 2, 0, 77);
    row_ = kFirstRow;
  }
  void line(const char *text) override
  {
    wattrset(LBWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
    mvwaddnstr(LBWin, row_, 2, text, 75);
    wattrset(LBWin, A_NORMAL);
    // Rows 3 to 16 take 14 messages; later ones overwrite row 16 until clear starts again at row
    // 3.
    row_ = row_ < kLastRow ? row_ + 1 : kLastRow;
    screen_update();
  }
  void new_pass() override
  {
    clear();
    show_hint({""});
    screen_update();
  }
  bool halted() override
  {
    show_hint({"Press ANY key to Halt the test"});
    screen_update();
    // ERR means no key came in time, and the test goes on.
    if (read_key_timed(READ_SECOND) == ERR)
      return false;
    mvwaddstr(LBWin, 16, 22, "     Test Halted by the user      ");
    return true;
  }
  void restoring() override
  {
    show_hint({"Returning Loop Back Modems to Original User Settings"});
    screen_update();
  }

 private:
  int row_ = kFirstRow;
};

/* The second port the user chooses; -1 when they leave. */
int choose_second(LoopScreen &screen, int k)
{
  const adapt_info_t &a = adapt_info[slot];
  std::vector<std::vector<int>> groups = pair_candidates(a, k, channel);
  std::string runs = candidate_text(groups);
  char text[200];
  for (;;) {
    screen.clear();
    screen.line("Two lines required for Modem vq Loop Back Test");
    std::snprintf(text, sizeof text, "First line is: QSL %d, Port %d", conc + 1, channel + 1);
    screen.line(text);
    std::snprintf(text, sizeof text, "Available lines on QSL %d: Ports %s", conc + 1, runs.c_str());
    screen.line(text);
    screen.line("Please enter your choice for second line");
    std::string choice = runs + " = Second Channel";
    show_hint({helpstr, "ESC=Quit", choice.c_str(), "^P=Print"});
    screen_update();
    int c = read_key_blocking();
    SharedKey shared = shared_key(c, {LBWin, "pmon_info8"});
    if (shared == SharedKey::leave)
      return -1;
    if (shared == SharedKey::own && c >= '0' && c <= '9') {
      int number = c - '0';
      // A second digit completes the number at once, without Enter: 1 then 2 gives 12, while 5
      // then Enter gives 5. Another key drops the entry.
      int e = read_key();
      if (e >= '0' && e <= '9')
        number = number * 10 + (e - '0');
      else if (!is_enter_key(e))
        continue;
      // Only ports on offer are accepted, so the first port itself is refused as well.
      for (const std::vector<int> &g : groups)
        for (int p : g)
          if (p + 1 == number)
            return p;
      flash_text(LBWin, 16, 55, "Invalid Port", make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK), 15);
    }
  }
}

} // namespace

// The limit counts across all modules, and the tested port does not use up a place. A module left
// with no port gets no list.
std::vector<std::vector<int>> pair_candidates(const adapt_info_t &a, int k, int port)
{
  std::vector<std::vector<int>> out;
  size_t count = 0;
  for (const std::vector<int> &g : vq_port_groups(a, k)) {
    std::vector<int> kept;
    for (int p : g)
      if (p != port && count < size_t(PAIR_CANDIDATES_MAX)) {
        kept.push_back(p);
        count++;
      }
    if (!kept.empty())
      out.push_back(std::move(kept));
  }
  return out;
}

std::string candidate_text(const std::vector<std::vector<int>> &candidates)
{
  std::string text;
  for (const std::vector<int> &g : candidates) {
    for (size_t i = 0; i < g.size();) {
      size_t j = i;
      // Extends the run while port numbers follow on, so ports 0, 1, 2 and 4 give "1 - 3, 5". Runs
      // end with their module: lists of 0, 1 and 2, 3 give "1 - 2, 3 - 4".
      while (j + 1 < g.size() && g[j + 1] == g[j] + 1)
        j++;
      if (!text.empty())
        text += ", ";
      text += std::to_string(g[i] + 1);
      if (j > i)
        text += " - " + std::to_string(g[j] + 1);
      i = j + 1;
    }
  }
  return text;
}

void pair_test(const int ports[2], const std::function<std::string(int)> &make_node,
               PairScreen &screen)
{
  Pair pair(ports, screen);
  // Declared after pair and so destroyed before it; the callback cannot outlive the object and
  // descriptors it uses.
  SignalCleanup restore_on_signal([&pair] { pair.restore(); });
  if (pair.open(make_node) && pair.set_up() && pair.dial())
    pair.passes();
  pair.restore();
}

void loop_back_modem()
{
  const adapt_info_t &a = adapt_info[slot];
  int k = a_line == 1 ? conc : a.line1conc + conc;
  LoopScreen screen;
  show_panel(LBPanel);
  int second = choose_second(screen, k);
  if (second >= 0) {
    int ports[2] = {channel, second};
    screen.clear();
    char text[80];
    std::snprintf(text, sizeof text, "Ports %d and %d selected for Loop Back Testing", ports[0] + 1,
                  ports[1] + 1);
    screen.line(text);
    dbg("send chan: %d, recv chan: %d\n", ports[0], ports[1]);
    {
      // The nodes live in this block so that they outlast pair_test, which has closed the ports by
      // the time it returns.
      TempNode nodes[2];
      const char *prefixes[2] = {"/tmp/velk_lbtmp0", "/tmp/velk_lbtmp1"};
      pair_test(
          ports,
          [&](int i) {
            // The empty path makes Pair::open report the failure and stop.
            if (vq_get_device(slot, k, ports[i], prefixes[i], "tty", &nodes[i]) != 0)
              return std::string();
            // open asks for node 0 first, so both paths are known here.
            if (i == 1)
              dbg("send dev: %s, recv dev: %s\n", nodes[0].path().c_str(), nodes[1].path().c_str());
            return nodes[i].path();
          },
          screen);
    }
    get_lbkey();
  }
  hide_panel(LBPanel);
  erase_win(LBWin);
  read_timed(READ_HALF);
  screen_update();
}
