/*
 * The older boards' memory and VELK_KME (see legacy_boards.h).
 */
#include "legacy_boards.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vk_table.h"

namespace vklegacy {

namespace {

// Turns fixture text into simulated boards and serves reads and writes on their memory as the
// hardware would. Text goes line by line through a keyword table to a parser, which appends a
// board or changes the last one read. Requests then pick a board by its position among those of
// the same driver, check the range and copy bytes. A write that covers a channel's transmit write
// index also runs that channel's plug before the request returns. The public methods that touch
// the board list hold one lock, and the private helpers rely on their caller holding it.
uint16_t le16(const std::vector<uint8_t>& m, uint32_t at)
{
  return uint16_t(m[at] | m[at + 1] << 8);
}

void put16(std::vector<uint8_t>& m, uint32_t at, uint16_t v)
{
  m[at] = uint8_t(v);
  m[at + 1] = uint8_t(v >> 8);
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" gives 8. An empty word needs its
// own test, because strtol then stops at the terminator just as it does after a good number. *out
// is written even when the word is refused.
bool number(const std::string& word, long* out)
{
  char* end = nullptr;
  *out = std::strtol(word.c_str(), &end, 0);
  return !word.empty() && *end == '\0';
}

bool hex_byte(const std::string& word, uint8_t* out)
{
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 16);
  if (word.empty() || *end != '\0' || v < 0 || v > 0xFF)
    return false;
  *out = uint8_t(v);
  return true;
}

struct PlugWord {
  const char* word;
  Plug plug;
};

// Plug::none has no word here: a channel without a plug simply has no entry in the board's map,
// and after_write then does nothing.
constexpr PlugWord kPlugs[] = {
    {"loop", Plug::loop}, {"stalled", Plug::stalled}, {"bad", Plug::bad}};

using Words = std::vector<std::string>;

/* The lines of a fixture, one parser a keyword: nullptr, or why the line is refused. */
const char* parse_board(const Words& w, std::vector<LegacyBoard>& boards)
{
  long type, ports, status;
  if (w.size() < 4 || (w[1] != "lmaa" && w[1] != "lmbd") || !number(w[2], &type) ||
      !number(w[3], &ports))
    return "board DRIVER BDTYPE NPORTS [status=N] [failing]";
  LegacyBoard b;
  b.driver = w[1];
  b.bdtype = uint16_t(type);
  b.nports = uint16_t(ports);
  for (size_t i = 4; i < w.size(); i++) {
    if (w[i] == "failing")
      b.failing = true;
    else if (w[i].rfind("status=", 0) == 0 && number(w[i].substr(7), &status))
      b.status = uint8_t(status);
    else
      return "unknown board knob";
  }
  // The board's own memory exists from the start, zeroed. parse_chan and run_plug index it without
  // checking, while a concentrator's memory appears with its first mem line.
  b.memory[0].assign(kMemorySize, 0);
  boards.push_back(std::move(b));
  return nullptr;
}

const char* parse_mem(const Words& w, std::vector<LegacyBoard>& boards)
{
  long conc, addr;
  // The bytes begin at the fourth word, so w.size() - 3 is their count. Two bytes at 0xFFFF give
  // 0x10001, which is past 0x10000 and refused; one byte there fits.
  if (w.size() < 4 || !number(w[1], &conc) || !number(w[2], &addr) || conc < 0 || conc > 16 ||
      addr < 0 || size_t(addr) + w.size() - 3 > kMemorySize)
    return "mem CONC ADDR BYTE...";
  std::vector<uint8_t>& m = boards.back().memory[int(conc)];
  // Gives a concentrator named for the first time its full zeroed memory, and leaves an existing
  // one as it is, so several mem lines can build up one image.
  m.resize(kMemorySize);
  for (size_t i = 3; i < w.size(); i++) {
    if (!hex_byte(w[i], &m[size_t(addr) + i - 3]))
      return "bad byte";
  }
  return nullptr;
}

const char* parse_chan(const Words& w, std::vector<LegacyBoard>& boards)
{
  if (w.size() < 6)
    return "chan N TXSEG TXMAX RXSEG RXMAX [loop|stalled|bad]";
  long v[5];
  for (int i = 0; i < 5; i++) {
    if (!number(w[size_t(i) + 1], &v[i]) || v[i] < 0 || v[i] > 0xFFFF)
      return "bad number";
  }
  // Channel 255 starts at 0x1000 + 128 * 255 = 0x8F80, so every accepted structure lies wholly
  // inside the board memory and the put16 calls below stay in range.
  if (v[0] >= 256)
    return "channel beyond the channel area";
  // Segments count 16-byte units and the max is the last index, not the length, hence >=. Segment
  // 0x0FFF with max 127 ends at 0xFFF0 + 0x7F = 0x1006F and is refused.
  if (uint32_t(v[1]) * 16 + uint32_t(v[2]) >= kMemorySize ||
      uint32_t(v[3]) * 16 + uint32_t(v[4]) >= kMemorySize)
    return "buffer beyond the memory";
  LegacyBoard& b = boards.back();
  uint32_t at = kChannelBase + kChannelSize * uint32_t(v[0]);
  std::vector<uint8_t>& m = b.memory[0];
  // Offsets 8 and 14 hold the transmit segment and max, 16 and 22 the receive ones. run_plug reads
  // the same offsets, so the two must change together. The indices between them are not touched.
  put16(m, at + 8, uint16_t(v[1]));
  put16(m, at + 14, uint16_t(v[2]));
  put16(m, at + 16, uint16_t(v[3]));
  put16(m, at + 22, uint16_t(v[4]));
  if (w.size() > 6) {
    const PlugWord* p = vk_find(kPlugs, [&w](const PlugWord& k) { return w[6] == k.word; });
    if (p == nullptr)
      return "unknown plug";
    b.plugs[int(v[0])] = p->plug;
  }
  return nullptr;
}

const char* parse_vqmodem(const Words& w, std::vector<LegacyBoard>& boards)
{
  long conc, chan;
  if (w.size() < 3 || !number(w[1], &conc) || !number(w[2], &chan) || conc < 0 || conc >= 16 ||
      chan < 0 || chan >= 256)
    return "vqmodem CONC CHAN [KNOB...] (CONC 0-15, CHAN 0-255)";
  LegacyBoard& b = boards.back();
  if (b.driver != "lmbd")
    return "vq modems are on lmbd boards";
  VqModemPort port;
  port.conc = int(conc);
  port.channel = unsigned(chan);
  // The channel must be unique on the whole board, so the same channel under another concentrator
  // is refused too.
  for (const VqModemPort& p : b.modems) {
    if (p.channel == port.channel)
      return "a second vq modem on the channel";
  }
  for (size_t i = 3; i < w.size(); i++) {
    if (!parse_vq_knob(w[i], &port.knobs))
      return "unknown vq modem knob";
  }
  b.modems.push_back(std::move(port));
  return nullptr;
}

struct Keyword {
  const char* word;
  // Parsers marked true call boards.back(), which needs a board to exist; LegacyBoards::parse
  // checks this flag before it calls them.
  bool on_last_board;  // the line applies to the last board read
  const char* (*parse)(const Words& w, std::vector<LegacyBoard>& boards);
};

constexpr Keyword kKeywords[] = {
    {"board", false, parse_board},
    {"mem", true, parse_mem},
    {"chan", true, parse_chan},
    {"vqmodem", true, parse_vqmodem},
};

}  // namespace

bool LegacyBoards::load(const std::string& path, std::string* error)
{
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str(), error);
}

// Adds to the boards already held. On a refused line it stops there, and what earlier lines built
// stays in place.
bool LegacyBoards::parse(const std::string& text, std::string* error)
{
  std::istringstream in(text);
  std::string line;
  int n = 0;
  std::lock_guard g(lock_);
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the line in the text.
    n++;
    line = line.substr(0, line.find('#'));
    std::istringstream ws(line);
    Words w;
    for (std::string s; ws >> s;)
      w.push_back(s);
    if (w.empty())
      continue;
    const Keyword* k = vk_find(kKeywords, [&w](const Keyword& r) { return w[0] == r.word; });
    const char* why;
    // An unknown keyword before the first board is also reported as "no board yet". The null test
    // must come first, since k is dereferenced after it.
    if ((k == nullptr || k->on_last_board) && boards_.empty())
      why = "no board yet";
    else if (k == nullptr)
      why = "unknown keyword";
    else
      why = k->parse(w, boards_);
    if (why != nullptr) {
      *error = "line " + std::to_string(n) + ": " + why;
      return false;
    }
  }
  return true;
}

uint32_t LegacyBoards::count(const std::string& driver) const
{
  std::lock_guard g(lock_);
  uint32_t n = 0;
  for (const LegacyBoard& b : boards_)
    n += b.driver == driver;
  return n;
}

// Returns copies, so the caller can use them without the lock. A board without modems still adds
// an empty list, which keeps each position equal to the board number.
std::vector<std::vector<VqModemPort>> LegacyBoards::vq_modems(const std::string& driver) const
{
  std::lock_guard g(lock_);
  std::vector<std::vector<VqModemPort>> out;
  for (const LegacyBoard& b : boards_) {
    if (b.driver == driver)
      out.push_back(b.modems);
  }
  return out;
}

LegacyBoard* LegacyBoards::board(const std::string& driver, unsigned number)
{
  for (LegacyBoard& b : boards_) {
    // The count goes down only on a driver match, because && skips it otherwise. With boards lmaa,
    // lmbd, lmbd, number 1 of lmbd is the third entry.
    if (b.driver == driver && number-- == 0)
      return &b;
  }
  return nullptr;
}

bool LegacyBoards::describe(const std::string& driver, Bdinfo_t* bd) const
{
  std::lock_guard g(lock_);
  const LegacyBoard* b = const_cast<LegacyBoards*>(this)->board(driver, bd->bdnum);
  if (b == nullptr)
    return false;
  // Addresses are made up from the board number so that boards differ: board 1 gets port 0x210 and
  // memory at 0xE0000.
  bd->ioport = 0x200 + 0x10 * bd->bdnum;
  bd->physaddr = 0xD0000 + 0x10000 * bd->bdnum;
  bd->physsize = kMemorySize;
  bd->physsize2 = kMemorySize;
  bd->bdtype = b->bdtype;
  bd->nports = b->nports;
  bd->status = b->status;
  return true;
}

int LegacyBoards::kme(const std::string& driver, Rwreq_t* rw)
{
  std::lock_guard g(lock_);
  LegacyBoard* b = board(driver, rw->rw_board);
  if (b == nullptr)
    return ENXIO;
  // Tested before the concentrator and the range, so a failing board answers EIO even to a request
  // that would otherwise be invalid.
  if (b->failing)
    return EIO;
  auto mem = b->memory.find(rw->rw_conc);
  if (mem == b->memory.end())
    return ENXIO;
  // The address is checked before the subtraction, which would wrap for an address beyond the
  // memory.
  if (rw->rw_size < 1 || rw->rw_size > RW_DATA_MAX || rw->rw_addr >= kMemorySize ||
      rw->rw_size > kMemorySize - rw->rw_addr)
    return EINVAL;
  uint8_t* at = mem->second.data() + rw->rw_addr;
  if (rw->rw_req == RW_READ) {
    std::memcpy(rw->rw_data, at, rw->rw_size);
    return 0;
  }
  if (rw->rw_req != RW_WRITE)
    return EINVAL;
  std::memcpy(at, rw->rw_data, rw->rw_size);
  // Must follow the copy, since the plug reads the new index from memory.
  after_write(*b, *rw);
  return 0;
}

/* A write of a channel's transmit write index wakes its plug. */
void LegacyBoards::after_write(LegacyBoard& b, const Rwreq_t& rw)
{
  if (rw.rw_conc != 0 || rw.rw_addr < kChannelBase)
    return;
  uint32_t ch = (rw.rw_addr - kChannelBase) / kChannelSize;
  uint32_t off = (rw.rw_addr - kChannelBase) % kChannelSize;
  auto p = b.plugs.find(int(ch));
  // True when the write covers byte 10, the low byte of the transmit write index. Two bytes at
  // 0x108A are channel 1, offset 10, and run the plug; two bytes at offset 8 end before it and do
  // not.
  if (off <= 10 && off + rw.rw_size > 10 && p != b.plugs.end())
    run_plug(b, ch, p->second);
}

/* Moves the transmit buffer's waiting bytes into the receive buffer (the plug); never
 * more than one buffer's worth, whatever the host wrote into the indices. */
void LegacyBoards::run_plug(LegacyBoard& b, unsigned ch, Plug plug)
{
  if (plug == Plug::stalled)
    return;
  std::vector<uint8_t>& m = b.memory[0];
  uint32_t at = kChannelBase + kChannelSize * ch;
  uint32_t tx = uint32_t(le16(m, at + 8)) * 16, rx = uint32_t(le16(m, at + 16)) * 16;
  uint16_t tmax = le16(m, at + 14), rmax = le16(m, at + 22);
  uint16_t thead = le16(m, at + 10), ttail = le16(m, at + 12), rhead = le16(m, at + 18);
  // Repeats the check of parse_chan, because the host can rewrite segments and maxima through kme.
  if (tx + tmax >= kMemorySize || rx + rmax >= kMemorySize)
    return;  // buffers the host moved outside the memory
  // The max doubles as the index mask, which wraps as a ring when it is a power of two less one.
  // With a max of 2 the tail would stay at 0 and never meet a head of 2; the bound on n ends the
  // loop after three steps.
  for (uint32_t n = 0; n <= tmax && (ttail & tmax) != (thead & tmax); n++) {
    uint8_t c = m[tx + (ttail & tmax)];
    m[rx + (rhead & rmax)] = plug == Plug::bad ? uint8_t(c ^ 0x20) : c;
    ttail = uint16_t((ttail + 1) & tmax);
    rhead = uint16_t((rhead + 1) & rmax);
  }
  // Stores just the two indices the board side advances; the transmit write index belongs to the
  // host.
  put16(m, at + 12, ttail);
  put16(m, at + 18, rhead);
}

}  // namespace vklegacy
