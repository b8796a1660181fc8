/*
 * The channel status screen (see channel.h): the refresh of one port, its cells and mode
 * rows, the keys, and the sample of a vkdxb adapter's port.
 */
#include "channel.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <vkdev/dev.h>

#include "adapters.h"
#include "attribs.h"
#include "board_types.h"
#include "keyhint.h"
#include "keys.h"
#include "legacy_channel.h"
#include "legacy_config.h"
#include "legacy_loopback.h"
#include "loopback.h"
#include "mgmt_codes.h"
#include "mgmt_constants.h"
#include "mgmt_node.h"
#include "mgmt_records.h"
#include "modem_flash.h"
#include "modem_loopback.h"
#include "settings.h"
#include "stvelk.h"
#include "svr4_termios.h"
#include "term.h"
#include "windows.h"

int a_line = 1;
int conc;
int channel;
chan_struct_t bs;
int save_channel = 255;

namespace {

int highlight;          // part of the title highlighted: 0 none, 1 line, 2 concentrator, 3 channel
int tx_wheel, rx_wheel; // steps of the Sync Packets wheels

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

constexpr int kCharSizeShift = std::countr_zero(unsigned(SVR4_CSIZE));
constexpr const char *kCharBits[] = {":5 Char Bits", ":6 Char Bits", ":7 Char Bits",
                                     ":8 Char Bits"};

/* The speed texts of the older boards by the low 4 bits of cflag; with the fast-baud bit
 * (and bits that are not 0) the row of the board kind. The vkdxb adapters show their own
 * speed. */
constexpr const char *kSlowBaud[16] = {
    ": 0 Baud",    ": 50 Baud",   ": 75 Baud",     ": 110 Baud",    ": 134 Baud",  ": 150 Baud",
    ": 200 Baud",  ": 300 Baud",  ": 600 Baud",    ": 1200 Baud",   ": 1800 Baud", ": 2400 Baud",
    ": 4800 Baud", ": 9600 Baud", ": 19.2 K Baud", ": 38.4 K Baud",
};

/* The KJ, PZ and Halvorn boards. */
constexpr const char *kFastBaudPz[16] = {
    ": 9600 Baud",    ": 57.6 K Baud",  ": 76.8 K Baud",  ": 115.2 K Baud",
    ": 14.4 K Baud",  ": 57.6 K Baud",  ": 230.4 K Baud", ": 76.8 K Baud",
    ": 115.2 K Baud", ": 230.4 K Baud", ": 28.8 K Baud",  ": 460.8 K Baud",
    ": 920.6 K Baud", ": 9600 Baud",    ": 19.2 K Baud",  ": 38.4 K Baud",
};

constexpr const char *kFastBaudNq[16] = {
    ": 9600 Baud",    ": 57.6 K Baud", ": 75 Baud",     ": 115.2 K Baud",
    ": 14.4 K Baud",  ": 57.6 K Baud", ": 200 Baud",    ": 300 Baud",
    ": 115.2 K Baud", ": 1200 Baud",   ": 28.8 K Baud", ": 2400 Baud",
    ": 4800 Baud",    ": 9600 Baud",   ": 19.2 K Baud", ": 38.4 K Baud",
};

constexpr const char *kFastBaudJnq[16] = {
    ": 9600 Baud",    ": 57.6 K Baud",  ": 76.8 K Baud",  ": 115.2 K Baud",
    ": 14.4 K Baud",  ": 57.6 K Baud",  ": 230.4 K Baud", ": 76.8 K Baud",
    ": 115.2 K Baud", ": 230.4 K Baud", ": 28.8 K Baud",  ": 2400 Baud",
    ": 4800 Baud",    ": 9600 Baud",    ": 19.2 K Baud",  ": 38.4 K Baud",
};

constexpr const char *kFastBaudWj[16] = {
    ": 9600 Baud",   ": 57.6 K Baud", ": 76.8 K Baud", ": 115.2 K Baud",
    ": 14.4 K Baud", ": 28.8 K Baud", ": 200 Baud",    ": 300 Baud",
    ": 600 Baud",    ": 1200 Baud",   ": 1800 Baud",   ": 2400 Baud",
    ": 4800 Baud",   ": 9600 Baud",   ": 19.2 K Baud", ": 38.4 K Baud",
};

constexpr char kPropeller[] = {'|', '/', '-', '\\'};

constexpr const char kFlatHeading[] = "TxD  RxD  RTS  CTS  DSR  DCD  DTR  RI  OFC  IFC";
constexpr const char kPzInputHeading[] = "TxD  RxD            IP1  IP2  OP   IP3 OFC  IFC";
constexpr const char kInputHeading[] = "TxD  RxD  INP       IP1  IP2  OP   IP3 OFC  IFC";

constexpr int kModeCol = 15;
constexpr int kModeWidth = 77 - kModeCol; // up to the right border

bool is_flat(const adapt_info_t &a)
{
  return a.bd_kind == BD_WJ || a.bd_kind == BD_DXB || a.bd_kind == BD_HALVORN ||
         std::strstr(a.print_type, "KJ ") != nullptr;
}

/* How the screen shows the adapter's ports: with neither lines nor concentrators, by
 * expansion-bus module (the PZ), or by line and concentrator (the NQ and JNQ). */
enum class Form { flat, module, line };

Form form_of(const adapt_info_t &a)
{
  if (is_flat(a))
    return Form::flat;
  return a.bd_kind == BD_KJ_PZ ? Form::module : Form::line;
}

/* The port counts of the four module positions of the selected concentrator. */
const uint8_t *module_ports(const adapt_info_t &a)
{
  static constexpr uint8_t kNone[4] = {};
  int k = conc_index();
  return k >= 0 && k < MAX_CONCS ? a.nports_conc[k] : kNone;
}

/* The ports the screen moves over: the adapter's, the module's, or the concentrator's
 * (all four module positions). */
int port_count(const adapt_info_t &a)
{
  const uint8_t *m = module_ports(a);
  switch (form_of(a)) {
  case Form::flat:
    return a.nports;
  case Form::module:
    return m[0];
  case Form::line:
    break;
  }
  return m[0] + m[1] + m[2] + m[3];
}

int last_port(const adapt_info_t &a)
{
  int n = port_count(a);
  return n > 0 ? n - 1 : 0;
}

/* The module position of the port on the NQ and JNQ, as the vqm_conc bit that marks its
 * modems: 0, 2, 4 or 8 for the first to the fourth position; 0 on the other kinds. */
int port_group(const adapt_info_t &a)
{
  if (a.bd_kind != BD_NQ && a.bd_kind != BD_JNQ)
    return 0;
  const uint8_t *m = module_ports(a);
  int end = 0;
  for (int p = 0; p < 3; p++) {
    end += m[p];
    if (channel < end)
      return p == 0 ? 0 : 1 << p;
  }
  return 8;
}

/* The vq modem flags of the selected concentrator (or module). */
uint8_t modem_flags(const adapt_info_t &a)
{
  int k = conc_index();
  return k >= 0 && k < MAX_CONCS ? a.vqm_conc[k] : 0;
}

/* The modem condition of T and M: the port is a vq modem. */
bool is_vq_modem(const adapt_info_t &a)
{
  return (modem_flags(a) & (0x01 | port_group(a))) != 0;
}

/* Whether the hint line offers M: on the PZ and WJ a modem module, on the others a port
 * of a modem module. */
bool offers_modem(const adapt_info_t &a)
{
  int bits = a.bd_kind == BD_KJ_PZ || a.bd_kind == BD_WJ ? 0x01 : port_group(a);
  return (modem_flags(a) & bits) != 0;
}

/* The speed text of an older board's port from its control modes. */
const char *baud_text(uint16_t kind, uint16_t cflag)
{
  int i = cflag & SVR4_CBAUD;
  if (!(cflag & kFastBaud) || i == 0)
    return kSlowBaud[i];
  switch (kind) {
  case BD_KJ_PZ:
  case BD_HALVORN:
    return kFastBaudPz[i];
  case BD_NQ:
    return kFastBaudNq[i];
  case BD_JNQ:
    return kFastBaudJnq[i];
  case BD_WJ:
    return kFastBaudWj[i];
  default:
    return kSlowBaud[i];
  }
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
    bs.iflag |= kPinsSwapped;
  else
    bs.iflag &= uint16_t(~kPinsSwapped);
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

chtype plain_attr()
{
  return make_attr(A_NORMAL, COLOR_WHITE, COLOR_BLACK);
}
chtype bold_attr()
{
  return make_attr(A_BOLD, COLOR_WHITE, COLOR_BLACK);
}

/* One piece of a title at the cursor, in `attr` when it is lit. */
void title_piece(const char *text, bool lit, chtype attr)
{
  wattrset(ChanWin, lit ? attr : plain_attr());
  waddstr(ChanWin, text);
}

/* "QSL - %d, Channel %2d" with the module or the port in bold. */
void draw_module_title()
{
  char module[24], port[24];
  std::snprintf(module, sizeof module, "QSL - %d", conc + 1);
  std::snprintf(port, sizeof port, "Channel %2d", channel + 1);
  wmove(ChanWin, 5, 26);
  title_piece(module, highlight == 2, bold_attr());
  title_piece(", ", false, plain_attr());
  title_piece(port, highlight == 3, bold_attr());
}

/* "Line %d, Concentrator %d, Channel %2d" with the part last moved in reverse. */
void draw_line_title()
{
  char line[24], concentrator[32], port[24];
  std::snprintf(line, sizeof line, "Line %d", a_line);
  std::snprintf(concentrator, sizeof concentrator, "Concentrator %d", conc + 1);
  std::snprintf(port, sizeof port, "Channel %2d", channel + 1);
  chtype lit = make_attr(A_STANDOUT | A_REVERSE, COLOR_WHITE, COLOR_BLACK);
  wmove(ChanWin, 5, 21);
  title_piece(line, highlight == 1, lit);
  title_piece(", ", false, plain_attr());
  title_piece(concentrator, highlight == 2, lit);
  title_piece(", ", false, plain_attr());
  title_piece(port, highlight == 3, lit);
}

/* A wheel of the Sync Packets counters: one step on when its counter grew. */
char wheel(int *step, bool grew)
{
  if (grew)
    *step = (*step + 1) % int(sizeof kPropeller);
  return kPropeller[*step];
}

/* The adapter's lines or modules above the title. */
void draw_adapter_config(const adapt_info_t &a, Form form)
{
  wattrset(ChanWin, bold_attr());
  mvwaddstr(ChanWin, 1, 2, "Adapter Config:");
  wattrset(ChanWin, plain_attr());
  if (form == Form::module) {
    mvwprintw(ChanWin, 2, 8, "Number of QSL Modules = %d", a.nmodules);
  } else {
    mvwprintw(ChanWin, 2, 8, "Line 1 - %d", a.line1conc);
    mvwprintw(ChanWin, 3, 8, "Line 2 - %d", a.line2conc);
    mvwprintw(ChanWin, 2, 55, "Sync Packets TxD : %c",
              wheel(&tx_wheel, host_transmit > host_trans_old));
    mvwprintw(ChanWin, 3, 55, "Sync Packets RxD : %c",
              wheel(&rx_wheel, host_receive > host_rec_old));
  }
  wattrset(ChanWin, A_NORMAL);
}

void draw_title(const adapt_info_t &a)
{
  Form form = form_of(a);
  wattrset(ChanWin, plain_attr());
  mvwprintw(ChanWin, 5, 1, "%76s", ""); // a shorter title leaves nothing of the last
  if (form == Form::flat) {
    wattrset(ChanWin, bold_attr());
    mvwprintw(ChanWin, 5, 26, "%s Channel %2d", a.print_type, channel + 1);
  } else {
    draw_adapter_config(a, form);
    if (form == Form::module)
      draw_module_title();
    else
      draw_line_title();
  }
  wattrset(ChanWin, A_NORMAL);
}

/* The heading of the cells, and beside it the module type or the concentrator's state. */
void draw_heading(const adapt_info_t &a)
{
  bool inputs = bs.hwflags & kPinInputs;
  wattrset(ChanWin, plain_attr());
  switch (form_of(a)) {
  case Form::flat:
    mvwaddstr(ChanWin, 9, 13, kFlatHeading);
    mvwaddstr(ChanWin, 9, 66, "   ");
    break;
  case Form::module:
    mvwaddstr(ChanWin, 9, 13, inputs ? kPzInputHeading : kFlatHeading);
    mvwaddstr(ChanWin, 9, 66, conc >= 0 && conc < 4 ? a.modtype[conc] : "    ");
    break;
  case Form::line: {
    mvwaddstr(ChanWin, 9, 13, inputs ? kInputHeading : kFlatHeading);
    waddstr(ChanWin, "      (  )");
    int k = conc_index();
    const char *state = k >= 0 && k < MAX_CONCS ? cons_tbl[k] : "**";
    bool up = std::strcmp(state, "AC") == 0;
    wattrset(ChanWin, make_attr(A_STANDOUT, up ? COLOR_GREEN : COLOR_RED, COLOR_BLACK));
    mvwaddnstr(ChanWin, 9, 67, state, 2);
    break;
  }
  }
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
  wattrset(ChanWin, A_NORMAL);
}

void draw_cells(const adapt_info_t &a)
{
  data_cell(14, bs.tx_head != bs.tx_tail);
  data_cell(19, bs.rx_head != bs.rx_tail);
  cell(24, bs.mstat & XDM_RTS);
  cell(29, bs.mstat & XDM_CTS);
  bool swapped = bs.iflag & kPinsSwapped;
  cell(34, bs.mstat & (swapped ? XDM_CD : XDM_DSR));
  cell(39, bs.mstat & (swapped ? XDM_DSR : XDM_CD));
  cell(44, bs.mstat & XDM_DTR);
  cell(49, bs.mstat & XDM_RI);
  bool dxb = a.bd_kind == BD_DXB;
  cell(53, dxb ? XDM_OUT_FLOW != 0 : output_held(bs, a.bd_kind));
  cell(58, dxb ? XDM_IN_FLOW != 0 : input_held(bs, a.bd_kind));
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

const char *parity_text(uint16_t cflag)
{
  if (!(cflag & SVR4_PARENB))
    return ":No Parity";
  return (cflag & SVR4_PARODD) ? ":Parity Odd" : ":Parity Even";
}

void draw_modes(const adapt_info_t &a)
{
  std::string in, out, ctl;
  add_flags(&in, bs.iflag, std::begin(kInputModes), std::end(kInputModes));
  add_flags(&out, bs.oflag, std::begin(kOutputModes), std::end(kOutputModes));
  add_delay(&out, bs.oflag, kCrDelay);
  add_delay(&out, bs.oflag, kTabDelay);
  add_flags(&out, bs.oflag, std::begin(kOutputTail), std::end(kOutputTail));
  ctl = a.bd_kind == BD_DXB ? std::to_string(dxb_port_speed) : baud_text(a.bd_kind, bs.cflag);
  ctl += kCharBits[(bs.cflag & SVR4_CSIZE) >> kCharSizeShift];
  ctl += (bs.cflag & SVR4_CSTOPB) ? ":2 Stop Bits" : ":1 Stop Bits";
  ctl += parity_text(bs.cflag);
  if ((bs.cflag & kFastBaud) && a.bd_kind != BD_DXB)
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
  if (offers_modem(a))
    items.push_back("M=LoadModem");
  items.push_back("T=LoopBack");
  items.push_back("^P=Print");
  show_hint(items);
}

/* What a refresh shows, read before anything is drawn: the port's channel status, the
 * concentrator states of the adapters with lines or modules, the pin layout of a vkdxb
 * adapter's port. */
void read_port(const adapt_info_t &a)
{
  get_channel(channel, &bs);
  if (form_of(a) != Form::flat)
    get_status(slot);
  if (a.bd_kind == BD_DXB)
    read_pin_layout();
}

void refresh_channel(const adapt_info_t &a)
{
  read_port(a);
  draw_title(a);
  draw_signal_box();
  draw_heading(a);
  draw_cells(a);
  draw_modes(a);
  hint_line(a);
  screen_update();
}

void refused_key()
{
  highlight = 0;
  invalid_key(ChanWin);
}

/* k (step 1) and j (step -1): the next or previous concentrator of the line, from its
 * first port; a line of one concentrator has no other. */
void move_concentrator(const adapt_info_t &a, int step)
{
  highlight = 2;
  if (form_of(a) == Form::flat)
    return;
  int n = a_line == 1 ? a.line1conc : a.line2conc;
  if (n == 1) {
    beep();
    char text[24];
    std::snprintf(text, sizeof text, "No more on line %d", a_line);
    flash_text(ChanWin, 15, 55, text, bold_attr(), 17);
    return;
  }
  if (step > 0)
    conc = conc + 1 >= n ? 0 : conc + 1;
  else
    conc = conc <= 0 ? std::max(n - 1, 0) : conc - 1;
  channel = 0;
}

/* N: the mode rows blanked; on the concentrator boards the other line when it has
 * concentrators, at most at its last concentrator and its first module's last port. */
void change_line(const adapt_info_t &a)
{
  for (int row = 14; row <= 16; row++)
    mvwprintw(ChanWin, row, 1, "%76s", "");
  highlight = 1;
  if (form_of(a) == Form::flat)
    return;
  int other = a_line == 1 ? 2 : 1;
  int n = other == 1 ? a.line1conc : a.line2conc;
  if (n <= 0)
    return;
  a_line = other;
  conc = std::min(conc, n - 1);
  int first = module_ports(a)[0];
  if (channel >= first)
    channel = std::max(first - 1, 0);
}

/* The keys of the channel screen. */
void channel_key(const adapt_info_t &a, int c)
{
  switch (c) {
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
  case ctrl_key('K'):
  case KEY_UP:
    move_concentrator(a, 1);
    break;
  case 'j':
  case ctrl_key('J'):
  case KEY_DOWN:
    move_concentrator(a, -1);
    break;
  case 'N':
  case 'n':
    change_line(a);
    break;
  case 'T':
  case 't':
    hide_panel(ChanPanel);
    screen_update();
    if (is_vq_modem(a))
      loop_back_modem();
    else if (a.bd_kind == BD_DXB)
      dxb_loop_back();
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
      refused_key();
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
      refused_key();
    else
      reset_port(); // nothing on vkdxb adapters
    break;
  default:
    if ((c >= 'a' && c <= 'g') || (c >= '1' && c <= '9'))
      break;
    refused_key();
    break;
  }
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
  for (;;) {
    refresh_channel(a);
    int c = read_key_timed(READ_HALF);
    if (c == ERR) {
      highlight = 0;
      continue;
    }
    const char *help = (!is_flat(a) && (bs.hwflags & kPinInputs)) ? "pmon_info5" : "pmon_info4";
    switch (shared_key(c, {ChanWin, help})) {
    case SharedKey::leave:
      hide_panel(ChanPanel);
      erase_win(ChanWin);
      highlight = 0;
      channel = 0;
      screen_update();
      return;
    case SharedKey::printed:
      highlight = 0;
      break;
    case SharedKey::own:
      channel_key(a, c);
      break;
    case SharedKey::redrawn:
    case SharedKey::helped:
      break;
    }
  }
}
