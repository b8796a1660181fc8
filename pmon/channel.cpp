/*
 * The channel status screen (see channel.h): the refresh of one port, its cells and mode
 * rows, the keys, and the sample of a vkdxb adapter's port.
 */
#include "channel.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <vkdev/dev.h>

#include "adapters.h"
#include "attribs.h"
#include "board_types.h"
#include "help_pager.h"
#include "keyhint.h"
#include "legacy_channel.h"
#include "legacy_loopback.h"
#include "loopback.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_node.h"
#include "mgmt_records.h"
#include "modem_flash.h"
#include "modem_loopback.h"
#include "screen_save.h"
#include "settings.h"
#include "stvelk.h"
#include "term.h"
#include "windows.h"

int a_line = 1;
int conc;
int channel;
chan_struct_t bs;
int save_channel = 255;

namespace {

constexpr int kEsc = 27;
constexpr int kCtrl(int c)
{
  return c & 0x1F;
}

int highlight;  // part of the title highlighted: 0 none, 1 line, 2 concentrator, 3 channel
int port_group; // module position of the port (multi-concentrator boards)

/* The sample of a vkdxb adapter's port. */
uint32_t dxb_port_speed;
uint16_t save_tx_head, save_rx_head;
int XDM_IN_FLOW, XDM_OUT_FLOW;

/* A flag bit and the text shown for it on a mode row. */
struct FlagText {
  uint16_t bit;
  const char *text;
};

constexpr FlagText kInputModes[] = {
    {0x0001, ":IGNBRK"}, {0x0002, ":BRKINT"}, {0x0004, ":IGNPAR"},  {0x0008, ":PARMRK"},
    {0x0010, ":INPCK"},  {0x0020, ":ISTRIP"}, {0x0040, ":ITOSS"},   {0x0400, ":IXON"},
    {0x0800, ":IXANY"},  {0x1000, ":IXOFF"},  {0x8000, ":DOSMODE"},
};

constexpr FlagText kOutputModes[] = {
    {0x0002, ":OLCUC"},  {0x0004, ":ONLCR"}, {0x0008, ":OCRNL"}, {0x0010, ":ONOCR"},
    {0x0020, ":ONLRET"}, {0x0040, ":OFILL"}, {0x0080, ":OFDEL"}, {0x0100, ":NLDLY"},
};

/* A two-bit delay field: both bits, the first alone, the second alone. */
struct DelayText {
  uint16_t first, second;
  const char *both, *one, *two;
};

constexpr DelayText kCrDelay = {0x0200, 0x0400, ":CR3", ":CR1", ":CR2"};
constexpr DelayText kTabDelay = {0x0800, 0x1000, ":TAB3", ":TAB1", ":TAB2"};

constexpr FlagText kOutputTail[] = {{0x2000, ":BS1"}, {0x4000, ":VT1"}, {0x8000, ":FF1"}};

constexpr const char *kCharBits[] = {":5 Char Bits", ":6 Char Bits", ":7 Char Bits",
                                     ":8 Char Bits"};

constexpr int kModeCol = 15;
constexpr int kModeWidth = 77 - kModeCol; // up to the right border

bool is_flat(const adapt_info_t &a)
{
  return a.bd_kind == BD_WJ || a.bd_kind == BD_DXB || a.bd_kind == BD_HALVORN ||
         std::strstr(a.print_type, "KJ ") != nullptr;
}

/* The modem condition of T and M: the port is a vq modem. */
bool is_vq_modem(const adapt_info_t &a)
{
  return (a.vqm_conc[conc] & 0x01) != 0 || (a.vqm_conc[conc] & port_group) != 0;
}

void set_layout1_masks()
{
  set_signal_masks(1);
}

int count_asserted(const dxb_uint8 *state)
{
  int n = 0;
  for (int i = 0; i < 3; i++)
    n += (state[i] & SERIAL_FLOW_ASSERTED) != 0;
  return n;
}

int asserted_bits(const dxb_uint8 *state)
{
  int bits = 0;
  for (int i = 0; i < 3; i++)
    if (state[i] & SERIAL_FLOW_ASSERTED)
      bits |= 1 << i;
  return bits;
}

/* The pin layout of the port: GET_SERIAL_CONFIG sets or clears the swap bit of iflag. */
void read_pin_layout()
{
  MgmtNode node(dxb_board_number(slot), O_RDONLY);
  if (!node.ok()) {
    int e = errno;
    std::fprintf(stderr, "Can not open management device %s.\n", node.path());
    dbg("Can not open management device - %s.\n", std::strerror(e));
    return;
  }
  dxb_uint32 ch = dxb_uint32(channel);
  serial_config_t cfg{};
  if (node.command(GET_SERIAL_CONFIG, &ch, sizeof ch, &cfg, sizeof cfg) != 0) {
    int e = errno;
    std::fprintf(stderr, "GET_SERIAL_CONFIG ioctl failed: %s\n", std::strerror(e));
    dbg("GET_SERIAL_CONFIG failed: %s\n", std::strerror(e));
    return;
  }
  if (cfg.alt_pin == SERIAL_ALTPIN_ON)
    bs.iflag |= 0x80;
  else
    bs.iflag &= uint16_t(~0x80);
  dbg("***** Debug GET_SERIAL_CONFIG *****\n");
  dbg("mfd: %d\n", node.fd());
  dbg("Channel: %d\n", channel);
  dbg("Altpin: %d\n", int(cfg.alt_pin));
}

void cell(int col, bool active)
{
  if (active)
    wattrset(ChanWin, make_attr(A_STANDOUT, COLOR_WHITE, COLOR_GREEN));
  else
    wattrset(ChanWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwaddch(ChanWin, 10, col, active ? ' ' : '_');
}

void data_cell(int col, bool active)
{
  if (active) {
    wattrset(ChanWin, make_attr(A_BLINK | A_STANDOUT, COLOR_WHITE, COLOR_GREEN));
    mvwaddch(ChanWin, 10, col, 'X');
  } else {
    cell(col, false);
  }
}

void draw_title(const adapt_info_t &a)
{
  wattrset(ChanWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
  mvwprintw(ChanWin, 5, 26, "%s Channel %2d", a.print_type, channel + 1);
  wattrset(ChanWin, A_NORMAL);
}

void draw_signal_box()
{
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwaddch(ChanWin, 6, 7, ACS_ULCORNER);
  mvwhline(ChanWin, 6, 8, ACS_HLINE, 62);
  mvwaddch(ChanWin, 6, 70, ACS_URCORNER);
  mvwvline(ChanWin, 7, 7, ACS_VLINE, 5);
  mvwvline(ChanWin, 7, 70, ACS_VLINE, 5);
  mvwaddch(ChanWin, 12, 7, ACS_LLCORNER);
  mvwhline(ChanWin, 12, 8, ACS_HLINE, 62);
  mvwaddch(ChanWin, 12, 70, ACS_LRCORNER);
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ChanWin, 13, 24, "Signal Active = ");
  wattrset(ChanWin, make_attr(A_STANDOUT, COLOR_WHITE, COLOR_GREEN));
  waddch(ChanWin, ' ');
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ChanWin, 13, 46, "Inactive =");
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_GREEN, COLOR_BLACK));
  mvwaddch(ChanWin, 13, 57, '_');
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ChanWin, 9, 13, "TxD  RxD  RTS  CTS  DSR  DCD  DTR  RI  OFC  IFC");
  mvwaddstr(ChanWin, 9, 66, "   ");
  wattrset(ChanWin, A_NORMAL);
}

void draw_cells(const adapt_info_t &a)
{
  data_cell(14, bs.tx_head != bs.tx_tail);
  data_cell(19, bs.rx_head != bs.rx_tail);
  cell(24, bs.mstat & XDM_RTS);
  cell(29, bs.mstat & XDM_CTS);
  if (a.bd_kind == BD_DXB)
    read_pin_layout();
  bool swapped = bs.iflag & 0x80;
  cell(34, bs.mstat & (swapped ? XDM_CD : XDM_DSR));
  cell(39, bs.mstat & (swapped ? XDM_DSR : XDM_CD));
  cell(44, bs.mstat & XDM_DTR);
  cell(49, bs.mstat & XDM_RI);
  cell(53, XDM_OUT_FLOW != 0);
  cell(58, XDM_IN_FLOW != 0);
  wattrset(ChanWin, A_NORMAL);
}

void add_flags(std::string *row, uint16_t value, const FlagText *first, const FlagText *last)
{
  for (; first != last; ++first)
    if (value & first->bit)
      *row += first->text;
}

void add_delay(std::string *row, uint16_t value, const DelayText &d)
{
  bool a = value & d.first, b = value & d.second;
  if (a && b)
    *row += d.both;
  else if (a)
    *row += d.one;
  else if (b)
    *row += d.two;
}

/* A mode row: its label in bold, the rest blanked, the flags cut to the window. */
void mode_row(int row, const char *label, const std::string &flags)
{
  wattrset(ChanWin, make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK));
  mvwaddstr(ChanWin, row, 1, label);
  wattrset(ChanWin, make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK));
  int x = getcurx(ChanWin);
  mvwprintw(ChanWin, row, x, "%*s", 77 - x, "");
  mvwaddnstr(ChanWin, row, kModeCol, flags.c_str(), kModeWidth);
  wattrset(ChanWin, A_NORMAL);
}

void draw_modes(const adapt_info_t &a)
{
  std::string in, out, ctl;
  add_flags(&in, bs.iflag, std::begin(kInputModes), std::end(kInputModes));
  add_flags(&out, bs.oflag, std::begin(kOutputModes), std::end(kOutputModes));
  add_delay(&out, bs.oflag, kCrDelay);
  add_delay(&out, bs.oflag, kTabDelay);
  add_flags(&out, bs.oflag, std::begin(kOutputTail), std::end(kOutputTail));
  ctl = std::to_string(dxb_port_speed);
  ctl += kCharBits[(bs.cflag & 0x30) >> 4];
  ctl += (bs.cflag & 0x40) ? ":2 Stop Bits" : ":1 Stop Bits";
  ctl += !(bs.cflag & 0x100) ? ":No Parity" : (bs.cflag & 0x200) ? ":Parity Odd" : ":Parity Even";
  if ((bs.cflag & 0x400) && a.bd_kind != BD_DXB)
    ctl += ":Fast Baud";
  mode_row(14, "  Input Modes ", in + ":");
  mode_row(15, " Output Modes ", out + ":");
  mode_row(16, "Control Modes ", ctl + ":");
}

void hint_line(const adapt_info_t &a)
{
  std::vector<const char *> items = {helpstr, "ESC=Quit", lrudstr};
  if (a.bd_kind != BD_KJ_PZ && a.bd_kind != BD_WJ)
    items.push_back("N=Change Line");
  if (is_vq_modem(a))
    items.push_back("M=LoadModem");
  items.push_back("T=LoopBack");
  items.push_back("^P=Print");
  show_hint(items);
}

void refresh_channel(const adapt_info_t &a)
{
  get_channel(channel, &bs);
  draw_title(a);
  draw_signal_box();
  draw_cells(a);
  draw_modes(a);
  hint_line(a);
  screen_update();
}

void invalid_key()
{
  highlight = 0;
  flash_text(ChanWin, 16, 60, "Invalid key", make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK), 11);
}

/* The last port of the adapter (flat kinds). */
int last_port(const adapt_info_t &a)
{
  return a.nports > 0 ? a.nports - 1 : 0;
}

} // namespace

void get_dxb_chan(int ch, chan_struct_t *rec)
{
  int b = dxb_board_number(slot);
  int error = 0;
  serial_status_t st{};
  {
    MgmtNode node(b, O_RDWR);
    dxb_uint32 chan = dxb_uint32(ch);
    if (!node.ok() || node.command(GET_SERIAL_STATUS, &chan, sizeof chan, &st, sizeof st) != 0) {
      error |= 1;
      st = serial_status_t{};
    }
    dxb_port_speed = st.port_state == SERIAL_CLOSED ? 0 : st.out_speed;
  }
  Dxbstat_t ds{};
  ds.info_chan = uint32_t(ch);
  ds.info_brd = uint32_t(b);
  if (afd < 0 || dev_ioctl(afd, VELK_GETSTAT, &ds) == -1) {
    error |= 4;
    ds = Dxbstat_t{};
  }
  if (error != 0)
    dbg("ioctl failed, error = %d\n", error);
  if (ch == save_channel) {
    rec->tx_tail = save_tx_head;
    rec->rx_tail = save_rx_head;
  } else {
    save_channel = ch;
    rec->tx_tail = uint16_t(ds.info_tx_data);
    rec->rx_tail = uint16_t(ds.info_rx_data);
  }
  rec->tx_head = save_tx_head = uint16_t(ds.info_tx_data);
  rec->rx_head = save_rx_head = uint16_t(ds.info_rx_data);
  rec->iflag = uint16_t(ds.info_iflag);
  rec->oflag = uint16_t(ds.info_oflag);
  rec->cflag = uint16_t(ds.info_cflag);
  rec->mstat = uint8_t(ds.info_mstat);
  rec->hflow = uint8_t(ds.info_hflow);
  set_layout1_masks();
  XDM_IN_FLOW = count_asserted(st.in_flow_state);
  XDM_OUT_FLOW = asserted_bits(st.out_flow_state);
  dbg("***** Debug info from get_dxb_chan %d *****\n", ch);
  dbg("save_tx_head = %d\n", save_tx_head);
  dbg("save_rx_head = %d\n", save_rx_head);
  dbg("cflags=%x\n", rec->cflag);
  dbg("oflags=%x\n", rec->oflag);
  dbg("mstat=%x\n", rec->mstat);
  dbg("XDM_OUT_FLOW=%x\n", XDM_OUT_FLOW);
  dbg("XDM_IN_FLOW=%x\n", XDM_IN_FLOW);
}

void print_channel()
{
  const adapt_info_t &a = adapt_info[slot];
  show_panel(ChanPanel);
  if (is_flat(a)) {
    conc = 0;
    a_line = 1;
  }
  port_group = 0;
  for (;;) {
    refresh_channel(a);
    int c = read_key_timed(READ_HALF);
    switch (c) {
    case ERR:
      highlight = 0;
      break;
    case kEsc:
    case 'Q':
    case 'q':
      hide_panel(ChanPanel);
      erase_win(ChanWin);
      highlight = 0;
      channel = 0;
      screen_update();
      return;
    case 'h':
    case KEY_LEFT:
      channel = channel == 0 ? last_port(a) : channel - 1;
      highlight = 3;
      break;
    case 'l':
    case KEY_RIGHT:
      channel = channel >= last_port(a) ? 0 : channel + 1;
      highlight = 3;
      break;
    case 'k':
    case kCtrl('K'):
    case KEY_UP:
    case 'j':
    case kCtrl('J'):
    case KEY_DOWN:
      highlight = 2; // the older concentrator boards move between concentrators
      break;
    case 'N':
    case 'n':
      for (int row = 14; row <= 16; row++)
        mvwprintw(ChanWin, row, 1, "%76s", "");
      highlight = 1;
      break;
    case 'T':
    case 't':
      hide_panel(ChanPanel);
      screen_update();
      if (a.bd_kind == BD_DXB)
        dxb_loop_back();
      else if (is_vq_modem(a))
        loop_back_modem();
      else
        loop_back();
      read_timed(READ_HALF);
      show_panel(ChanPanel);
      screen_update();
      highlight = 0;
      break;
    case 'M':
    case 'm':
      if (!is_vq_modem(a)) {
        invalid_key();
        break;
      }
      hide_panel(ChanPanel);
      print_flashl(3, channel);
      show_panel(ChanPanel);
      screen_update();
      highlight = 0;
      break;
    case 'R':
    case 'r':
      if (!resetport)
        invalid_key();
      else
        reset_port(); // nothing on vkdxb adapters
      break;
    case '?':
    case KEY_F(1):
      info_screen((!is_flat(a) && (bs.hwflags & 0x20)) ? "pmon_info5" : "pmon_info4", nullptr);
      break;
    case kCtrl('L'):
      refresh_screen();
      break;
    case kCtrl('P'):
    case KEY_PRINT:
      screen_save(ChanWin, logfile);
      highlight = 0;
      break;
    default:
      if ((c >= 'a' && c <= 'g') || (c >= '1' && c <= '9'))
        break;
      invalid_key();
      break;
    }
  }
}
