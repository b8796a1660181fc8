/*
 * The serial loopback test (see loopback.h): SET_SERIAL_CHANNEL_MODE to enter test mode
 * and start the external loop, GET_SERIAL_CHANNEL_MODE once a second for the counts, and
 * the stop and exit of test mode whatever happened before.
 */
#include "loopback.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "adapter_types.h"
#include "adapters.h"
#include "attribs.h"
#include "channel.h"
#include "keyhint.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_node.h"
#include "mgmt_records.h"
#include "settings.h"
#include "term.h"
#include "windows.h"

namespace {

// Has the adapter run an external loop test on the selected port and shows its good and failed
// counts until a key is pressed. dxb_loop_back opens the management node, asks whether the adapter
// supports the test, and then either runs it or shows a notice. Setting and reading the mode only
// report their failures, so run_test carries on after one and still sends the stop and exit
// commands when its loop ends. The port and adapter come from the globals channel and slot.
void set_mode(MgmtNode &node, dxb_uint32 mode)
{
  dbg("ioctl(SET_SERIAL_CHANNEL_MODE (channel=%d)\n", channel);
  getset_serial_channel_test_t env{dxb_uint32(channel), {mode, 0, 0}};
  if (node.command(SET_SERIAL_CHANNEL_MODE, &env, sizeof env, nullptr, 0) != 0) {
    // errno is copied first because the debug call may change it before the second message is
    // printed.
    int e = errno;
    dbg("SET_SERIAL_CHANNEL_MODE failed: %s (%d)\n", std::strerror(e), e);
    std::fprintf(stderr, "SET_SERIAL_CHANNEL_MODE: %s\n", std::strerror(e));
  }
  dbg("***** set dxb loopback *****\n");
  dbg("mode: %.8x\n", mode);
  dbg("fd: %d\n", node.fd());
  dbg("channel: %d\n", channel);
  dbg("\tSOLARIS: set_serial_channel_mode(): return\n");
}

serial_channel_test_t get_mode(MgmtNode &node)
{
  dxb_uint32 ch = dxb_uint32(channel);
  // The reply starts zeroed, so a command that fails without filling it shows counts of 0.
  serial_channel_test_t r{};
  if (node.command(GET_SERIAL_CHANNEL_MODE, &ch, sizeof ch, &r, sizeof r) != 0) {
    int e = errno;
    dbg("GET_SERIAL_CHANNEL_MODE failed: %s (%d)\n", std::strerror(e), e);
    std::fprintf(stderr, "GET_SERIAL_CHANNEL_MODE: %s\n", std::strerror(e));
  }
  dbg("***** get dxb loopback status *****\n");
  dbg("mode: %.8x\n", r.mode);
  dbg("fail: %d\n", int(r.fail));
  dbg("success: %d\n", int(r.good));
  dbg("channel: %d\n", channel);
  return r;
}

void draw_frame()
{
  erase_win(LBWin);
  wattrset(LBWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLUE));
  mvwaddstr(LBWin, 1, 32, " Loop Back Test ");
  wattrset(LBWin, A_NORMAL);
  tee_rule(LBWin, 2, 1, 77);
  wattrset(MainWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLUE));
  // An empty string padded to the window's width blanks the whole key line; a window 80 columns
  // wide gets 80 spaces.
  mvwprintw(MainWin, KEY_LINE, 0, "%*s", getmaxx(MainWin), "");
  wattrset(MainWin, A_NORMAL);
}

/* Whether the adapter supports the test; false when its information cannot be read. */
bool supported(MgmtNode &node)
{
  adapter_info_t info{};
  if (node.command(GET_ADAPTER_INFO, nullptr, 0, &info, sizeof info) != 0) {
    std::fprintf(stderr, "GET_ADAPTER_INFO ioctl failed.: %s\n", std::strerror(errno));
    return false;
  }
  return adapter_is_serial(info.board_type);
}

void not_supported()
{
  // ERR means that no key came in time, so the notice is redrawn on each timeout until a key
  // arrives.
  for (int c = ERR; c == ERR;) {
    draw_frame();
    wattrset(LBWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
    mvwaddstr(LBWin, 3, 2, "Loopback tests are not supported on this adapter type.");
    wattrset(LBWin, A_NORMAL);
    show_hint({"Press ANY key to return to the main menu."});
    screen_update();
    c = read_key_timed(READ_SECOND);
  }
}

void run_test(MgmtNode &node, int board)
{
  // Test mode is entered before the loop is started; the end of this function undoes the two in
  // reverse order.
  set_mode(node, TEST_MODE);
  set_mode(node, EXT_LOOP_AUTO);
  for (int c = ERR; c == ERR;) {
    draw_frame();
    serial_channel_test_t r = get_mode(node);
    wattrset(LBWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
    mvwprintw(LBWin, 3, 2, "successful = %d, failed = %d, Channel number = %2d", int(r.good),
              int(r.fail), channel + 1);
    wattrset(LBWin, A_NORMAL);
    show_hint({"Press ANY key to Halt the test"});
    screen_update();
    c = read_key_timed(READ_SECOND);
    // The mode is not changed here: the stop command goes out only after get_lbkey has returned,
    // so the adapter is not told to stop while the halt message waits.
    if (c != ERR) {
      mvwaddstr(LBWin, 16, 22, "     Test Halted by the user      ");
      screen_update();
      get_lbkey();
      show_hint({"Press ANY key to Halt the test"});
    }
    dbg("***** dxb loopback test *****\n");
    dbg("device: %s\n", node.path());
    dbg("board: %d\n", board);
    dbg("channel: %d\n", channel);
  }
  set_mode(node, STOP_TEST);
  set_mode(node, TEST_EXIT);
}

} // namespace

void get_lbkey()
{
  // Starting with '-' gets the loop through its first pass, and the same value typed as a key
  // repeats the prompt.
  for (int c = '-'; c == '-';) {
    commandline(clbuf, {"Press ANY key to Continue", nullptr});
    wattrset(MainWin, make_attr(A_BLINK | A_STANDOUT, COLOR_WHITE, COLOR_BLUE));
    mvwaddstr(MainWin, KEY_LINE, 0, clbuf);
    wattrset(MainWin, A_NORMAL);
    screen_update();
    c = read_key_blocking();
    read_timed(READ_HALF);
  }
}

void dxb_loop_back()
{
  show_panel(LBPanel);
  // The node is named by the adapter's number within vkdxb, which is not the table index in slot.
  int board = dxb_board_number(slot);
  bool tested = false;
  {
    MgmtNode node(board, O_RDONLY);
    if (!node.ok()) {
      dbg("\topen device - %s. board=%d FAILED.\n", node.path(), board);
      std::fprintf(stderr, "Can not open management device %s.\n", node.path());
      // This early return bypasses the hiding at the end of the function, so the panel is hidden
      // here.
      hide_panel(LBPanel);
      return;
    }
    if (supported(node)) {
      run_test(node, board);
      tested = true;
    }
  }
  if (!tested)
    not_supported();
  read_timed(READ_HALF);
  hide_panel(LBPanel);
  screen_update();
}
