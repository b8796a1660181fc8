/*
 * The older adapters' configuration block and concentrator states (see legacy_config.h).
 */
#include "legacy_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "adapters.h"
#include "board_memory.h"
#include "settings.h"
#include "vk_table.h"

char config_list[MAX_CONCS][80];

namespace {

/* A code of the configuration block that the grammar does not know: a note for the debug
 * file, and for standard error unless that is the screen. */
void junk_note(const std::string &code)
{
  dbg("unknown junk here: %s\n", code.c_str());
  if (!isatty(STDERR_FILENO))
    std::fprintf(stderr, "unknown junk here: %s\n", code.c_str());
}

constexpr uint32_t kConfigAddr = 0x0CD0;
constexpr uint16_t kConfigSize = 48;
constexpr uint32_t kStatesAddr = 0x0E10;
constexpr uint32_t kModulesAddr = 0x013C;

/* Link-speed texts by code range; codes not listed are reserved. */
struct LinkRow {
  int first, last;
  const char *text;
};

constexpr LinkRow kLinks[] = {
    {0x00, 0x00, "Speed = 115K,  8-wire internal clock, Direct Connect"},
    {0x0A, 0x0A, "Speed = 115K,  8-wire internal clock, Direct Connect"},
    {0x01, 0x01, "Speed = 230K,  4-wire self clocked, Direct Connect"},
    {0x3E, 0x3F, "Speed = 230K,  4-wire self clocked, Direct Connect"},
    {0x02, 0x02, "Speed = 460K,  4-wire self clocked, Direct Connect"},
    {0x40, 0x41, "Speed = 460K,  4-wire self clocked, Direct Connect"},
    {0x03, 0x03, "Speed = 2400,  8-wire internal clock, Direct Connect"},
    {0x04, 0x04, "Speed = 4800,  8-wire internal clock, Direct Connect"},
    {0x05, 0x05, "Speed = 9600,  8-wire internal clock, Direct Connect"},
    {0x06, 0x06, "Speed = 19.2K, 8-wire internal clock, Direct Connect"},
    {0x07, 0x07, "Speed = 38.4K, 8-wire internal clock, Direct Connect"},
    {0x08, 0x08, "Speed = 57.6K, 8-wire internal clock, Direct Connect"},
    {0x09, 0x09, "Speed = 76.8K, 8-wire internal clock, Direct Connect"},
    {0x0B, 0x0B, "Speed = 230K,  8-wire internal clock, Direct Connect"},
    {0x0C, 0x0C, "Speed = 460K,  8-wire internal clock, Direct Connect"},
    {0x0D, 0x0D, "Speed = 920K,  8-wire internal clock, Direct Connect"},
    {0x0E, 0x0E, "Speed = 1.2M,  8-wire internal clock, Direct Connect"},
    {0x0F, 0x0F, "Speed = 2400,  8-wire ext clock RS-422, Sync Connect"},
    {0x10, 0x10, "Speed = 4800,  8-wire ext clock RS-422, Sync Connect"},
    {0x11, 0x11, "Speed = 9600,  8-wire ext clock RS-422, Sync Connect"},
    {0x12, 0x12, "Speed = 19.2K, 8-wire ext clock RS-422, Sync Connect"},
    {0x13, 0x13, "Speed = 38.4K, 8-wire ext clock RS-422, Sync Connect"},
    {0x14, 0x14, "Speed = 57.6K, 8-wire ext clock RS-422, Sync Connect"},
    {0x15, 0x15, "Speed = 76.8K, 8-wire ext clock RS-422, Sync Connect"},
    {0x16, 0x16, "Speed = 115K,  8-wire ext clock RS-422, Sync Connect"},
    {0x17, 0x17, "Speed = 230K,  8-wire ext clock RS-422, Sync Connect"},
    {0x18, 0x18, "Speed = 460K,  8-wire ext clock RS-422, Sync Connect"},
    {0x19, 0x19, "Speed = 920K,  8-wire ext clock RS-422, Sync Connect"},
    {0x1A, 0x1A, "Speed = 1.2M,  8-wire ext clock RS-422, Sync Connect"},
    {0x21, 0x21, "Speed = 14.4K, 8-wire ext clock RS-422, Sync Connect"},
    {0x23, 0x23, "Speed = 2400,  8-wire ext clock RS-232, Sync Connect"},
    {0x24, 0x24, "Speed = 4800,  8-wire ext clock RS-232, Sync Connect"},
    {0x25, 0x25, "Speed = 9600,  8-wire ext clock RS-232, Sync Connect"},
    {0x26, 0x26, "Speed = 14.4K, 8-wire ext clock RS-232, Sync Connect"},
    {0x27, 0x27, "Speed = 19.2K, 8-wire ext clock RS-232, Sync Connect"},
    {0x28, 0x28, "Speed = 38.4K, 8-wire ext clock RS-232, Sync Connect"},
    {0x29, 0x29, "Speed = 57.6K, 8-wire ext clock RS-232, Sync Connect"},
    {0x2A, 0x2A, "Speed = 64K,   8-wire ext clock RS-232, Sync Connect"},
    {0x2B, 0x2B, "Speed = 76.8K, 8-wire ext clock RS-232, Sync Connect"},
    {0x3C, 0x3D, "Speed = 115K,  4-wire self clocked, Direct Connect"},
    {0x42, 0x43, "Speed = 921K,  4-wire self clocked, Direct Connect"},
    {0x44, 0x45, "Speed = 1.843M,  4-wire self clocked, Direct Connect"},
    {0x46, 0x46, "Speed = 1.843M,  8-wire internal clock, Direct Connect"},
    {0x47, 0x47, "Speed = 2.458M,  8-wire internal clock, Direct Connect"},
    {0x48, 0x48, "Speed = 3.686M,  8-wire internal clock, Direct Connect"},
    {0x49, 0x49, "Speed = 7.373M,  8-wire internal clock, Direct Connect"},
    {0x4A, 0x4A, "Speed = 10M,  8-wire internal clock, Direct Connect"},
};

/* Writes description `entry` of config_list when the table has it. */
void describe_link(int entry, int code)
{
  if (entry >= 0 && entry < MAX_CONCS)
    std::snprintf(config_list[entry], sizeof config_list[entry], "%s", link_speed_text(code));
}

/* Stores a port count of concentrator `i`, position `pos`, when the table has the cell. */
void store_ports(int board, int i, int pos, int count)
{
  // A cell outside the table is dropped without notice, while the callers go on counting.
  if (i >= 0 && i < MAX_CONCS && pos >= 0 && pos < 4)
    adapt_info[board].nports_conc[i][pos] = uint8_t(count);
}

/* The port counts of one line's codes (the walk of line1conf and line2conf): from the
 * line's second byte, a concentrator byte and its link byte at a time; `sixteen` tells
 * whether a high digit makes a 16-port byte, which is followed by its module bytes. */
int count_ports(int board, const std::string &line, int base, bool (*sixteen)(char h))
{
  int n = 0;
  size_t len = line.size();
  for (size_t at = 2; at + 1 < len;) {
    char h = line[at], l = line[at + 1];
    int count;
    if (sixteen(h)) {
      count = 16;
      at += 2;
      while (at + 1 < len && (line[at] == '8' || line[at] == '9'))
        at += 2;
      at += 2;
    } else {
      if (l == '4')
        count = 4;
      else if (l == '8')
        count = h == '1' ? 31 : 8;
      else if (l == '9')
        count = 9;
      else if (l == 'f' || l == 'F')
        count = 31;
      else
        count = 16;
      at += 4;
    }
    store_ports(board, base + n, 0, count);
    n++;
  }
  return n;
}

/* The byte position (in characters) of the first byte 00 at byte position 1 or later. */
size_t line_split(const std::string &text)
{
  // Moves by whole bytes, so zeros that meet across two bytes do not split the text: 0a 10 01
  // contains the characters 00, but not as a byte.
  for (size_t at = 2; at + 1 < text.size(); at += 2) {
    if (text[at] == '0' && text[at + 1] == '0')
      return at;
  }
  return std::string::npos;
}

bool line1_sixteen(char h)
{
  return h == '9';
}
bool line2_sixteen(char h)
{
  return h == '8' || h == '9';
}

/* What a code after a JNQ group's link code does (see parse_jn). */
enum class JnStep {
  opener,      // first in the group: opens its concentrator; later a module of `ports`
  module,      // a module of `ports`
  last_module, // a module of `ports` that opens the concentrator and ends the group
  first_ends,  // first in the group: opens the concentrator and ends the group; later a
               // last_module
  link_end,    // ends the group: a module of `ports` when one is open and no code of
               // the table follows, otherwise it opens the concentrator
};

struct JnCode {
  int code;
  int ports;
  JnStep step;
};

constexpr JnCode kJnCodes[] = {
    {0x90, 16, JnStep::opener},    {0x88, 8, JnStep::module},      {0x84, 4, JnStep::module},
    {0x89, 9, JnStep::module},     {0x04, 4, JnStep::last_module}, {0x09, 9, JnStep::last_module},
    {0x08, 8, JnStep::first_ends}, {0x10, 16, JnStep::link_end},   {0x18, 16, JnStep::link_end},
    {0x1f, 16, JnStep::link_end},
};

// Gives nullptr for a code outside the table. parse_jn relies on that twice: to skip unknown codes
// and, looking ahead, to recognise the link code of a following group.
const JnCode *jn_code(const std::string &text)
{
  int code = hex2int(text);
  return vk_find(kJnCodes, [code](const JnCode &row) { return row.code == code; });
}

} // namespace

const char *link_speed_text(int code)
{
  const LinkRow *r =
      vk_find(kLinks, [code](const LinkRow &row) { return code >= row.first && code <= row.last; });
  return r != nullptr ? r->text : "Reserved";
}

int hex2int(const std::string &text)
{
  if (text.size() < 2)
    return 0;
  char h = text[0], l = text[1];
  // The high digit must be 0 to 9, which covers the codes of both tables; 1f gives 1 * 16 + 15 =
  // 31. Short text, a high letter or a capital gives 0, the same value as the text 00.
  if (h < '0' || h > '9')
    return 0;
  int lo;
  if (l >= '0' && l <= '9')
    lo = l - '0';
  else if (l >= 'a' && l <= 'f')
    lo = l - 'a' + 10;
  else
    return 0;
  return (h - '0') * 16 + lo;
}

std::string line1conf(int board, const std::string &text)
{
  std::string line = text.substr(0, line_split(text));
  std::string codes = line.size() > 2 ? line.substr(2) : "";
  // A provisional count: line2conf uses it as the base for its own cells, and get_config replaces
  // it after the second walk.
  adapt_info[board].line1conc = count_ports(board, codes, 0, line1_sixteen);
  dbg("***** Debug info for line1conf *****\n");
  dbg("line1config string: %s\n", codes.c_str());
  for (int i = 0; i < adapt_info[board].line1conc && i < MAX_CONCS; i++)
    dbg("nports_conc[%d] [0] = %d\n", i, adapt_info[board].nports_conc[i][0]);
  return codes;
}

std::string line2conf(int board, const std::string &text)
{
  size_t split = line_split(text);
  std::string line = split == std::string::npos ? "" : text.substr(split);
  int base = adapt_info[board].line1conc;
  std::string codes = line.size() > 2 ? line.substr(2) : "";
  adapt_info[board].line2conc = count_ports(board, codes, base, line2_sixteen);
  dbg("***** Debug info for line2conf *****\n");
  dbg("line2config string: %s\n", codes.c_str());
  for (int i = base; i < base + adapt_info[board].line2conc && i < MAX_CONCS; i++)
    dbg("nports_conc[%d] [0] = %d\n", i, adapt_info[board].nports_conc[i][0]);
  return codes;
}

std::vector<std::string> line_codes(const std::string &line)
{
  std::vector<std::string> codes;
  // Stops at MAX_LINE_CODES codes, and an odd character at the end is ignored.
  for (size_t at = 0; at + 1 < line.size() && codes.size() < size_t(MAX_LINE_CODES); at += 2)
    codes.push_back(line.substr(at, 2));
  return codes;
}

int parse_nq(int, const std::vector<std::string> &codes, int first)
{
  int count = 0;
  size_t b = 0;
  auto code = [&codes](size_t i) { return i < codes.size() ? codes[i] : std::string(); };
  // The codes come in pairs of link and concentrator, and a link code left over gets a description
  // but no count. Five codes such as 0a 10 0b 10 0c give 2 concentrators and 3 descriptions.
  for (; !code(b).empty() && !code(b + 1).empty(); b += 2) {
    describe_link(first + count, hex2int(code(b)));
    count++;
  }
  describe_link(first + count, hex2int(code(b)));
  return count;
}

int parse_jn(int board, const std::vector<std::string> &codes, int n, int first)
{
  int L = adapt_info[board].line1conc;
  int entry = first, index = -1, count = 0;
  size_t next = 0, total = std::min(codes.size(), size_t(n));
  // One turn handles one group: a link code, then codes up to the one that ends it. For 0a 90 88
  // 10 0b 10, the first group opens a concentrator with modules of 8 and 16 ports. The second
  // opens another, which group_end takes back because its 10 is the line's last code, so the
  // result is 1.
  while (next < total) {
    describe_link(entry++, hex2int(codes[next]));
    bool first_code = true, opened = false, module_open = false, ended = false;
    int pos = 0;
    auto open = [&] {
      // Further calls in the same group do nothing, so a group adds at most one concentrator.
      if (!opened) {
        opened = true;
        pos = 0;
        index++;
        count++;
      }
    };
    auto store = [&](int v) {
      // Position 0 belongs to the count stored by count_ports, so modules fill positions 1 to 3
      // and store_ports drops a fourth.
      store_ports(board, L + index, 1 + pos, v);
      pos++;
      module_open = true;
    };
    auto group_end = [&](size_t at) {
      ended = true;
      if (at + 1 == total) {
        count--;
        index--;
      }
    };
    for (next++; next < total && !ended; next++) {
      const JnCode *c = jn_code(codes[next]);
      if (c == nullptr) {
        junk_note(codes[next]);
        continue;
      }
      switch (c->step) {
      case JnStep::opener:
        if (first_code) {
          open();
          // Cleared in this case alone, so module codes or unknown codes ahead of an opener do not
          // use up its place.
          first_code = false;
          module_open = true;
        } else {
          store(c->ports);
        }
        break;
      case JnStep::module:
        store(c->ports);
        break;
      case JnStep::first_ends:
        if (first_code) {
          open();
          group_end(next);
          break;
        }
        [[fallthrough]];
      case JnStep::last_module:
        store(c->ports);
        open();
        // Set directly and not through group_end, so the concentrator stays counted even if this
        // is the line's last code.
        ended = true;
        break;
      case JnStep::link_end:
        // A link_end code can also be a module. It is taken as one when a module is open and the
        // next code is missing or outside the table, as a following group's link code would be.
        if (module_open && (next + 1 == total || jn_code(codes[next + 1]) == nullptr)) {
          store(c->ports);
          module_open = false;
        } else {
          open();
        }
        group_end(next);
        break;
      }
    }
  }
  return count;
}

void get_status(int board)
{
  rw_target(board, 0, RW_READ);
  rw.rw_addr = kStatesAddr;
  rw.rw_size = 16;
  if (kme_plain() != 0) {
    for (char *cell : cons_tbl)
      std::memcpy(cell, "**", 3);
    return;
  }
  const adapt_info_t &a = adapt_info[board];
  // The 16 state bytes are two halves of 8, one for each line, which is where the limit of 8 comes
  // from. The copy of 2 characters leaves the cell's terminator as it was.
  for (int i = 0; i < a.line1conc && i < 8 && i < MAX_CONCS; i++)
    std::memcpy(cons_tbl[i], rw.rw_data[i] == 7 ? "AC" : "DN", 2);
  for (int i = 0; i < a.line2conc && i < 8 && a.line1conc + i < MAX_CONCS; i++)
    std::memcpy(cons_tbl[a.line1conc + i], rw.rw_data[8 + i] == 7 ? "AC" : "DN", 2);
}

namespace {

/* The vq modem modules of a JNQ adapter's active 16-port concentrators. */
void probe_modems(int board)
{
  adapt_info_t &a = adapt_info[board];
  get_status(board);
  // get_status has used rw for its own read, so the request is set up again after it.
  rw_target(board, 0, RW_READ);
  rw.rw_addr = kModulesAddr;
  rw.rw_size = 4;
  auto mark = [&a](int i, int p) {
    a.vqm_conc[i] |= uint8_t(1 << p);
    a.has_vq = 1;
    vq_modem = 1;
  };
  for (int i = 0; i < a.line1conc + a.line2conc && i < MAX_CONCS; i++) {
    if (std::strcmp(cons_tbl[i], "AC") != 0 || a.nports_conc[i][0] != 16)
      continue;
    bool eight = false;
    for (int p = 1; p <= 3; p++) {
      // A 4-port module is marked from the configuration alone; an 8-port one needs the board to
      // be asked for the module types below.
      if (a.nports_conc[i][p] == 4)
        mark(i, p);
      eight = eight || a.nports_conc[i][p] == 8;
    }
    if (!eight)
      continue;
    // The request numbers concentrators from 1, on through both lines, while the tables count from
    // 0.
    rw.rw_conc = uint8_t(i + 1);
    std::memset(rw.rw_data, 0, 4);
    dbg("***** Debug from get_config *****\n");
    if (kme_plain() != 0) {
      dbg("Board=%d, conc=%d, ioctl failed\n", board, i);
      continue;
    }
    for (int p = 1; p <= 3; p++) {
      // The type is in the upper six bits, so 0x40 and 0x43 both give 16. Marking a position twice
      // does no harm, since mark only sets bits.
      int type = rw.rw_data[p] >> 2;
      if (type == 16 || type == 20 || type == 24 || type == 28)
        mark(i, p);
    }
    dbg("Board=%d, vqm_conc[%d]=%d\n", board, i, a.vqm_conc[i]);
  }
}

} // namespace

void get_config(int board, int kind)
{
  adapt_info_t &a = adapt_info[board];
  rw_target(board, 0, RW_READ);
  rw.rw_addr = kConfigAddr;
  rw.rw_size = kConfigSize;
  std::memset(a.display_config, 0, sizeof a.display_config);
  std::memset(rw.rw_data, 0, sizeof rw.rw_data);
  // On failure the display text is left empty and the states show **, while the concentrator and
  // port counts are not touched here.
  if (kme_stream() != 0) {
    for (char *cell : cons_tbl)
      std::memcpy(cell, "**", 3);
    return;
  }
  std::string text;
  char hex[3];
  // The byte FF ends the configuration and is left out of the text, so the line walks do not see
  // it; display_config gets it back as ff.
  for (int i = 0; i < kConfigSize && rw.rw_data[i] != 0xFF; i++) {
    std::snprintf(hex, sizeof hex, "%02x", rw.rw_data[i]);
    text += hex;
  }
  std::snprintf(a.display_config, sizeof a.display_config, "%sff", text.c_str());
  // line1 is initialised before line2, as line2conf needs the line1conc that line1conf has just
  // stored.
  std::string line1 = line1conf(board, text), line2 = line2conf(board, text);
  dbg("***** Debug info for get_config *****\n");
  dbg("line1config string: %s\n", line1.c_str());
  dbg("line2config string: %s\n", line2.c_str());
  dbg("display_config: %s\n", a.display_config);
  std::vector<std::string> c1 = line_codes(line1), c2 = line_codes(line2);
  a.line1conc = a.line2conc = 0;
  if (kind == 24) {
    a.line1conc = parse_jn(board, c1, int(c1.size()), 0);
    a.line2conc = parse_jn(board, c2, int(c2.size()), a.line1conc + 1);
    probe_modems(board);
  } else {
    a.line1conc = parse_nq(board, c1, 0);
    a.line2conc = parse_nq(board, c2, a.line1conc + 1);
  }
  int n = std::min(a.line1conc + a.line2conc, MAX_CONCS);
  // A running sum of ports, which channel_addr adds to the port number: if concentrator 0 has 16
  // ports and a module of 8, concentrator 1 starts at 24. Entry 0 is not written here.
  for (int i = 1; i < n; i++)
    a.conc_start[i] =
        uint16_t(a.conc_start[i - 1] + a.nports_conc[i - 1][0] + a.nports_conc[i - 1][1] +
                 a.nports_conc[i - 1][2] + a.nports_conc[i - 1][3]);
  dbg("Adapter slot: %d\n", board);
  dbg("line1conc: %d, line2conc: %d\n", a.line1conc, a.line2conc);
  dbg("board type used for config: %s\n", kind == 24 ? "JN" : "NQ");
  for (int i = 0; i < n; i++)
    dbg("Conc %d start address is %d\n", i, a.conc_start[i]);
}
