/*
 * isdn_dump and hex_dump.  Every piece of text is built in a scratch area
 * first (a `piece`: text, decimal and hexadecimal numbers, padding, appended
 * in place without a format string) and appended only when it is shorter
 * than the room left, so a buffer that is too small keeps the complete
 * pieces before the one that did not fit.  Field names follow Q.921 and
 * Q.931: the address octets carry SAPI, C/R and TEI, the control field the
 * frame type with N(S), N(R) and P/F, layer 3 the protocol discriminator, the
 * call reference and the message type, then the information elements.
 */
#include "isdn_dump.h"

#include <algorithm>
#include <cstring>

#include "isdn_tables.h"
#include "mgmt_texts.h"
#include "trace_file.h"

namespace {

// Passed up from dchan_record through record_text to isdn_dump, which turns it into ISDN_DUMP_OK
// with an empty buffer. It has to differ from ISDN_DUMP_OK and from the two public error results,
// or a hidden frame could not be told from them.
constexpr int SUPPRESSED = 200;

/* Scratch area of one piece; every piece the decoder writes is shorter. */
constexpr std::size_t PIECE_MAX = 100;
/* Highlights are cut to this many characters. */
constexpr std::size_t HIGHLIGHT_MAX = 45;
// Upper bound of one line: 4 blanks, 4 offset digits, ": ", 16 times 3 for the bytes, 4 group
// blanks, 16 characters and the newline make 79. The offset grows to five digits from 0x10000 on,
// which uses the last one.
constexpr std::size_t HEX_LINE_ROOM = 80;

/* LAPD address and control fields. */
constexpr unsigned SAPI_SHIFT = 2;
constexpr std::uint8_t CR_BIT = 0x02;
constexpr unsigned TEI_SHIFT = 1;
constexpr unsigned SAPI_TEI_MANAGEMENT = 63;
constexpr unsigned TEI_GROUP = 127;
constexpr std::uint8_t TEI_ENTITY = 0x0F;
// Leaves out the two low bits, which mark a U frame, and the poll/final bit 0x10, so a frame gets
// the same name with P/F set or clear: 0x7F and 0x6F both give 0x6C, which shifted right by 2 is
// the SABE row 0x1B.
constexpr std::uint8_t U_MODIFIER_MASK = 0xEC;
constexpr std::uint8_t U_POLL_FINAL = 0x10;
constexpr std::uint8_t IS_POLL_FINAL = 0x01;

/* Q.931. */
constexpr std::uint8_t PD_Q931 = 0x08;
constexpr std::uint8_t PD_Q931_ALT = 0x41;
constexpr std::uint8_t PD_SERVICE = 0x03;
constexpr std::uint8_t CALL_REF_LENGTH = 0x0F;
constexpr std::uint8_t CALL_REF_FLAG = 0x80;
constexpr std::uint8_t EXT_BIT = 0x80;
constexpr std::uint8_t NATIONAL_ESCAPE = 0x00;
constexpr unsigned long CALL_REF_SHOWN = 100000;

constexpr const char SHORT_ELEMENT[] = "**ELEMENT TOO SHORT";
/* The element lines' indent. */
constexpr std::size_t INDENT = 8;

/*
 * One piece of text in its scratch area.  Each append writes what the printf
 * conversion named beside it writes; an append that would pass the scratch
 * area is dropped and marks the piece too long, which put() refuses like a
 * piece without room.
 */
class piece {
 public:
  /* %s, and the first n characters of it. */
  piece &str(const char *s) { return str(s, std::strlen(s)); }
  piece &str(const char *s, std::size_t n)
  {
    // An append goes in whole or not at all. After a dropped one a shorter append may still fit,
    // but too_long_ stays set, so put() never shows a piece with a hole in it.
    if (fits(n)) {
      std::memcpy(text_ + n_, s, n);
      n_ += n;
    }
    return *this;
  }
  /* another piece, at most `max` characters of it (%.Ns) */
  piece &str(const piece &p, std::size_t max = PIECE_MAX)
  {
    return str(p.text_, std::min(p.n_, max));
  }
  /* %c */
  piece &chr(char ch) { return str(&ch, 1); }
  /* n blanks */
  piece &blanks(std::size_t n)
  {
    if (fits(n)) {
      std::memset(text_ + n_, ' ', n);
      n_ += n;
    }
    return *this;
  }
  /* %-Ns with N = width */
  piece &left(const char *s, std::size_t width)
  {
    // The width is a minimum, as with printf: a longer string is written whole and moves what
    // follows to the right.
    std::size_t n = std::strlen(s);
    return str(s, n).blanks(width > n ? width - n : 0);
  }
  piece &left(const piece &p, std::size_t width)
  {
    return str(p).blanks(width > p.n_ ? width - p.n_ : 0);
  }
  /* %.Nu (and %0Nu, %0Nd, %.Nd of a value that is not negative) with N = digits */
  piece &dec(unsigned long v, unsigned digits = 1) { return number(v, 10, digits); }
  /* %0NX with N = digits */
  piece &hex(unsigned long v, unsigned digits) { return number(v, 16, digits); }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool too_long() const { return too_long_; }
  const char *data() const { return text_; }

 private:
  bool fits(std::size_t n)
  {
    // The strict comparison limits a piece to PIECE_MAX - 1 characters. The text carries no NUL,
    // so readers must go by size().
    if (n_ + n < PIECE_MAX)
      return true;
    too_long_ = true;
    return false;
  }
  piece &number(unsigned long v, unsigned base, unsigned digits)
  {
    char t[24];
    std::size_t k = 0;
    // Digits come out lowest first and are reversed on the copy below. Testing at the end of the
    // loop makes the value 0 print as one "0" instead of nothing.
    do {
      t[k++] = "0123456789ABCDEF"[v % base];
      v /= base;
    } while (v != 0);
    while (k < digits && k < sizeof t)
      t[k++] = '0';
    if (fits(k)) {
      for (std::size_t i = 0; i < k; i++)
        text_[n_ + i] = t[k - 1 - i];
      n_ += k;
    }
    return *this;
  }

  char text_[PIECE_MAX];
  std::size_t n_ = 0;
  bool too_long_ = false;
};

// Write position in the caller's buffer. room counts the bytes from end onwards including the one
// for the NUL, so it stays at least 1 once isdn_dump or hex_dump has refused a size of 0.
struct cursor {
  char *end;
  std::size_t room;
};

int put(cursor &c, const char *text, std::size_t n)
{
  // n equal to room is refused too, because the terminating NUL needs the last byte. Nothing is
  // written on refusal, so the buffer still ends after the previous piece.
  if (n >= c.room)
    return ISDN_DUMP_NO_ROOM;
  std::memcpy(c.end, text, n);
  c.end[n] = '\0';
  c.end += n;
  c.room -= n;
  return ISDN_DUMP_OK;
}

int put(cursor &c, const piece &p)
{
  return p.too_long() ? ISDN_DUMP_NO_ROOM : put(c, p.data(), p.size());
}

int put(cursor &c, const char *text)
{
  return put(c, text, std::strlen(text));
}

// PUT and TRY leave the enclosing function with the first result that is not ISDN_DUMP_OK, so they
// work only inside functions that return these int results.
#define PUT(...)                                         \
  do {                                                   \
    if (int rc_ = put(__VA_ARGS__); rc_ != ISDN_DUMP_OK) \
      return rc_;                                        \
  } while (0)
#define TRY(x)                              \
  do {                                      \
    if (int rc_ = (x); rc_ != ISDN_DUMP_OK) \
      return rc_;                           \
  } while (0)

/* A byte range whose reads are checked: at(i) past the end reads 0, never a byte beyond the
 * range.  The decoders test has(i) first; the check keeps a slip inside the frame. */
struct bytes {
  const std::uint8_t *p;
  std::size_t n;

  bool has(std::size_t i) const { return i < n; }
  std::uint8_t at(std::size_t i) const { return has(i) ? p[i] : 0; }
};

/* The table's name, or "UNDEFINED [%02X]" of the value. */
template <std::size_t N>
void name_or_undefined(piece &t, const value_text (&rows)[N], unsigned value)
{
  if (const char *name = isdn_name(rows, value); name != nullptr)
    t.str(name);
  else
    t.str("UNDEFINED [").hex(value & 0xFF, 2).chr(']');
}

/* ---- hex lines ---- */

int hex_lines(cursor &c, const std::uint8_t *data, std::size_t length)
{
  // The room for all lines is demanded before the first is written, so a hex dump appears complete
  // or not at all. 20 bytes need two lines, hence 2 * 80 + 1 = 161 bytes of room; a length of 0
  // needs just the NUL.
  if (c.room < (length + 15) / 16 * HEX_LINE_ROOM + 1)
    return ISDN_DUMP_NO_ROOM;
  for (std::size_t off = 0; off < length; off += 16) {
    const std::uint8_t *d = data + off;
    std::size_t left = std::min<std::size_t>(length - off, 16);
    piece line;
    line.blanks(4).hex(off, 4).str(": ");
    for (std::size_t i = 0; i < 16; i++) {
      // Bytes missing from a short last line are replaced by three blanks each, which keeps the
      // character column aligned with the lines above.
      if (i < left)
        line.hex(d[i], 2).chr(' ');
      else
        line.blanks(3);
      if (i % 4 == 3)
        line.chr(' ');
    }
    for (std::size_t i = 0; i < left; i++)
      line.chr(check_ascii(d[i]));
    PUT(c, line.chr('\n'));
  }
  return ISDN_DUMP_OK;
}

/* ---- text records ---- */

constexpr unsigned TEXT_FIRST_COLUMN = 26;
constexpr unsigned TEXT_NEXT_COLUMN = 3;
constexpr unsigned TEXT_LAST_COLUMN = 79;

int text_body(cursor &c, bytes body)
{
  // A body that is empty or holds just a NUL still has to end the line that the record prefix and
  // "ASC " began.
  if (body.n == 0 || (body.n == 1 && body.at(0) == 0)) {
    PUT(c, "\n");
    return ISDN_DUMP_OK;
  }
  std::size_t n = body.at(body.n - 1) == 0 ? body.n - 1 : body.n;
  piece line;
  // The text starts behind what record_text has already written: the prefix takes 4 + 12 + 2 + 4 =
  // 22 columns with a one-digit channel, and "ASC " another 4. A change to either must be matched
  // in TEXT_FIRST_COLUMN, or tabs and line breaks shift.
  unsigned column = TEXT_FIRST_COLUMN;
  for (std::size_t i = 0; i < n; i++) {
    std::uint8_t b = body.at(i);
    bool ends = false;
    if (b == '\t') {
      // Moves to the next multiple of 8, always by at least one blank: from column 26 to 32, and
      // from column 32 to 40.
      unsigned to = (column / 8 + 1) * 8;
      line.blanks(to - column);
      column = to;
    } else if (b == '\n') {
      ends = true;
    } else {
      line.chr(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
      column++;
    }
    // The line is written after the character that brings the column to 80, so the first line
    // holds up to 54 characters and a continuation 77 behind its " + ". A newline that is also the
    // last byte meets two of the conditions but ends just one line.
    if (ends || column > TEXT_LAST_COLUMN || i + 1 == n) {
      PUT(c, line.chr('\n'));
      line = piece();
      // Prepared for a following byte; when there is none, the loop ends and this start of a line
      // is never written. TEXT_NEXT_COLUMN must equal its length.
      line.str(" + ");
      column = TEXT_NEXT_COLUMN;
    }
  }
  return ISDN_DUMP_OK;
}

/* ---- element highlights ---- */

/* Up to `count` bytes from `from` as text, unprintable bytes as '.'. */
void text_of(piece &t, bytes c, std::size_t from, std::size_t count)
{
  // The size test ends the copy at the highlight's maximum, so a long element, which may have up
  // to 255 bytes, does not overrun the scratch area.
  for (std::size_t i = from; i < from + count && c.has(i) && t.size() < HIGHLIGHT_MAX; i++)
    t.chr(check_ascii(c.at(i)));
}

void bearer(piece &t, bytes c)
{
  // Builds the capability name and at most one suffix, either the transfer rate or the rate
  // adaption. Contents 88 90 give "UNRESTRICTED DIGITAL 64K"; with 21 8F behind them the layer-1
  // protocol is 0x21 and 0x8F & 0x1F = 15, so the suffix becomes " 56K RA" instead of the rate.
  constexpr std::uint8_t CODING_MASK = 0x60, CAP_MASK = 0x1F;
  std::uint8_t o3 = c.at(0);
  if ((o3 & CODING_MASK) != 0) {
    t.str("Unknown coding standard [").dec((o3 >> 5) & 3).chr(']');
    return;
  }
  unsigned cap = o3 & CAP_MASK;
  name_or_undefined(t, isdn_capabilities, cap);
  std::size_t layer1 = 2;
  const char *suffix = nullptr;
  if ((cap == 0x08 || cap == 0x09 || cap == 0x11 || cap == 0x18) && c.has(1)) {
    unsigned rate = c.at(1) & 0x7F;
    suffix = isdn_name(isdn_rates, rate);
    // The multirate value is followed by one more octet, the multiplier, which pushes the layer-1
    // octet back by one.
    if (rate == 0x18)
      layer1 = 3;
  }
  if (c.has(layer1) && c.has(layer1 + 1)) {
    std::uint8_t l1 = c.at(layer1);
    // The layer-1 octet is compared with its extension bit included. These values have the bit
    // clear, meaning that another octet follows, and that octet holds the adaption.
    if ((cap == 0x08 && (l1 == 0x21 || l1 == 0x28)) || (cap == 0x10 && l1 == 0x22)) {
      suffix = isdn_name(isdn_rate_adaptions, c.at(layer1 + 1) & 0x1F);
      if (suffix == nullptr)
        suffix = " RESERVED RA";
    }
  }
  if (suffix != nullptr)
    t.str(suffix);
}

void cause(piece &t, bytes c)
{
  // A single byte is taken as the cause value itself. Otherwise a set extension bit in the first
  // octet puts the value right behind it, and a clear one means another octet lies between.
  // Contents 80 90 read index 1, 0x90 & 0x7F = 16, and give "(16) NORMAL CALL CLEARING".
  std::size_t at = c.n == 1 ? 0 : (c.at(0) & EXT_BIT) != 0 ? 1 : 2;
  if (!c.has(at)) {
    t.str(SHORT_ELEMENT);
    return;
  }
  unsigned value = c.at(at) & 0x7F;
  const char *name = isdn_name(isdn_causes, value);
  t.chr('(').dec(value).str(") ").str(name != nullptr ? name : "UNDEFINED");
}

/* The number of decimal digits of v, below 1000. */
std::size_t digits(unsigned v)
{
  return v >= 100 ? 3 : v >= 10 ? 2 : 1;
}

// Builds the text from left to right and stops wherever the contents end, keeping what was found
// so far. The basic-rate octet 89 gives "EXCLUSIVE, B1"; the primary-rate contents A9 83 81 give
// "EXCLUSIVE, B-1", from the first octet, the channel type 3 and the channel number.
void channel_id(piece &t, bytes c)
{
  constexpr std::uint8_t INTERFACE_ID = 0x40, PRIMARY_RATE = 0x20, EXCLUSIVE = 0x08,
                         D_CHANNEL = 0x04, BRI_SELECTION = 0x03;
  constexpr std::uint8_t CODING_MASK = 0x60, SLOT_MAP = 0x10, TYPE_MASK = 0x0F;
  std::uint8_t o3 = c.at(0);
  t.str((o3 & EXCLUSIVE) != 0 ? "EXCLUSIVE" : "PREFERRED");
  if ((o3 & D_CHANNEL) != 0) {
    t.str(", D CHANNEL");
    return;
  }
  if ((o3 & PRIMARY_RATE) == 0) {
    // Passing the name on without a null test relies on isdn_bri_channels having a row for each of
    // the four values of these two bits.
    t.str(isdn_name(isdn_bri_channels, o3 & BRI_SELECTION));
    return;
  }
  std::size_t i = 1;
  if ((o3 & INTERFACE_ID) != 0) {
    // The interface identifier runs up to and including the first octet with the extension bit
    // set. If none has it, i ends past the contents and the test below returns with the preference
    // alone.
    while (c.has(i) && (c.at(i) & EXT_BIT) == 0)
      i++;
    i++;
  }
  if (!c.has(i))
    return;
  std::uint8_t o32 = c.at(i++);
  if ((o32 & CODING_MASK) != 0)
    t.str(", (not CCITT)");
  const char *type = isdn_name(isdn_channel_types, o32 & TYPE_MASK);
  if (type == nullptr)
    return;
  t.str(type);
  // With a slot map the octets that follow are a bit map and not channel numbers, so the text ends
  // at the channel type.
  if ((o32 & SLOT_MAP) != 0)
    return;
  for (; c.has(i); i++) {
    std::uint8_t b = c.at(i);
    bool last = (b & EXT_BIT) != 0;
    unsigned number = b & 0x7F;
    // element_line later cuts the highlight at HIGHLIGHT_MAX characters. Testing the room for the
    // number and its ", " beforehand keeps a channel number from being cut into a different,
    // shorter one.
    if (t.size() + digits(number) + (last ? 0 : 2) > HIGHLIGHT_MAX) {
      t.str("...");
      break;
    }
    t.dec(number);
    if (last)
      break;
    t.str(", ");
  }
}

void date_time(piece &t, bytes c)
{
  if (c.n < 6) {
    t.str(SHORT_ELEMENT);
    return;
  }
  t.blanks(2).dec(c.at(0), 2);
  for (std::size_t i = 1; i < 6; i++)
    t.chr(':').dec(c.at(i), 2);
}

// The reason is in the third octet. A set extension bit in the first or second says the sender
// ended the group before it, shown as UNKNOWN; a clear bit with no octet behind it is a short
// element. Contents 00 00 81 give "BUSY".
void redirecting(piece &t, bytes c)
{
  if ((c.at(0) & EXT_BIT) != 0)
    t.str("UNKNOWN");
  else if (!c.has(1))
    t.str(SHORT_ELEMENT);
  else if ((c.at(1) & EXT_BIT) != 0)
    t.str("UNKNOWN");
  else if (!c.has(2))
    t.str(SHORT_ELEMENT);
  else
    name_or_undefined(t, isdn_redirect_reasons, c.at(2) & 0x0F);
}

void change_status(piece &t, bytes c)
{
  std::uint8_t b = c.at(0);
  const char *state = isdn_name(isdn_service_states, b & 7);
  // The upper five bits decide the format and the lower three the state, independently of each
  // other: 0xC1 gives "NEW STATUS, MAINTENANCE" and 0x01 gives "BAD FORMAT, MAINTENANCE".
  t.str((b & 0xF8) == 0xC0 ? "NEW STATUS" : "BAD FORMAT")
      .str(state != nullptr ? state : ", BAD STATE");
}

/* The highlight of an element with contents c (at least one byte), appended to t. */
void highlight_of(piece &t, isdn_highlight kind, bytes c)
{
  // There is no default, so a new isdn_highlight value needs a case here or its elements are shown
  // without a highlight. Several cases subtract 1 from c.n, which would wrap for empty contents;
  // elements() therefore handles length 0 before calling.
  switch (kind) {
  case isdn_highlight::none:
    return;
  case isdn_highlight::change_status:
    return change_status(t, c);
  case isdn_highlight::bearer:
    return bearer(t, c);
  case isdn_highlight::cause:
    return cause(t, c);
  case isdn_highlight::call_state:
    return name_or_undefined(t, isdn_call_states, c.at(0) & 0x3F);
  case isdn_highlight::channel_id:
    return channel_id(t, c);
  case isdn_highlight::progress:
    if (c.has(1))
      name_or_undefined(t, isdn_progress, c.at(1) & 0x7F);
    else
      t.str(SHORT_ELEMENT);
    return;
  case isdn_highlight::notification:
    return name_or_undefined(t, isdn_notifications, c.at(0) & 0x7F);
  case isdn_highlight::text:
    return text_of(t, c, 0, c.n);
  case isdn_highlight::date_time:
    return date_time(t, c);
  case isdn_highlight::signal:
    return name_or_undefined(t, isdn_signals, c.at(0));
  case isdn_highlight::calling_number:
    // A set extension bit means one octet precedes the digits, a clear one means two: 21 83 35 35
    // 35 gives "555". The test for more than two bytes also keeps c.n - 2 from wrapping.
    if ((c.at(0) & EXT_BIT) != 0)
      text_of(t, c, 1, c.n - 1);
    else if (c.n > 2)
      text_of(t, c, 2, c.n - 2);
    return;
  case isdn_highlight::subaddress:
    return text_of(t, c, 1, c.n - 1);
  case isdn_highlight::redirecting:
    return redirecting(t, c);
  }
}

/* ---- information elements ---- */

/* Name and highlight of a single-octet element of codeset 0; advances the codesets. */
const char *single_octet(std::uint8_t b, unsigned *locked, unsigned *active, piece *highlight)
{
  constexpr std::uint8_t NON_LOCKING = 0x08, CODESET = 0x07;
  switch (b >> 4) {
  case 0x9: {
    const char *name;
    if ((b & NON_LOCKING) != 0) {
      name = "NON-LOCK SHIFT";
      *active = b & CODESET;
    } else {
      // A locking shift changes both values and std::max keeps the locked codeset from going down,
      // while the non-locking shift above sets just *active, which elements() puts back to the
      // locked one after the next element.
      name = "LOCKING SHIFT";
      *locked = std::max(*locked, static_cast<unsigned>(b & CODESET));
      *active = *locked;
    }
    highlight->str("TO CODESET ").dec(*active);
    return name;
  }
  case 0xA:
    return b == 0xA0 ? "MORE DATA" : "SENDING COMPLET";
  case 0xB:
    if (b == 0xB0)
      highlight->str("RECEIVER READY");
    else if (b == 0xBF)
      highlight->str("RECEIVER NOT READY");
    else
      highlight->str("UNDEFINED [").hex(b & 0x0F, 2).chr(']');
    return "CONGESTION LVL";
  case 0xD:
    return "REPEAT INDICATO";
  default:
    return "RESERVED";
  }
}

/* The element line of `head`: " : " and the highlight cut to its maximum when there is one. */
int element_line(cursor &c, piece &head, const piece &highlight)
{
  // The cut keeps the line inside its scratch area: 19 columns up to the name, up to 16 for the
  // name, 3 for " : ", 45 of highlight and the newline make 84 with a four-digit index. Without a
  // highlight the line ends after the padded name.
  if (!highlight.empty())
    head.str(" : ").str(highlight, HIGHLIGHT_MAX);
  return put(c, head.chr('\n'));
}

/* "        %04X %02X" of an element line. */
piece element_head(unsigned index, std::uint8_t id)
{
  piece p;
  p.blanks(INDENT).hex(index, 4).chr(' ').hex(id, 2);
  return p;
}

/* The elements of frame f from index `start`, for discriminator pd. */
int elements(cursor &c, bytes f, std::size_t start, std::uint8_t pd, unsigned flags)
{
  unsigned locked = 0, active = 0;
  if ((flags & ISDN_ELEMENT_HEADER) != 0 && start < f.n)
    PUT(c, "        indx #  ln element name       element highlight mnemonic\n");
  // The loop has no step of its own: a single octet advances i by 1 and any other element by 2 +
  // len, so even a zero length makes progress.
  for (std::size_t i = start; i < f.n;) {
    std::uint8_t id = f.at(i);
    piece line = element_head(static_cast<unsigned>(i), id);
    // The top bit of the identifier marks a single-octet element, which has no length octet; the
    // next byte is already another element.
    if ((id & EXT_BIT) != 0) {
      // Names are known for codeset 0 only. The blanks stand in for the length and name columns,
      // so the colon lines up with the other lines.
      if (active != 0) {
        PUT(c, line.str("                    : UNKNOWN CODESET ").dec(active).chr('\n'));
        active = locked;
      } else {
        piece highlight;
        const char *name = single_octet(id, &locked, &active, &highlight);
        line.blanks(4).left(name, 15);
        TRY(element_line(c, line, highlight));
      }
      i++;
      continue;
    }
    // Identifier 0x01 counts as known only under the service discriminator; in other messages it
    // is shown as "UNDEFINED [01]".
    const isdn_element_row *row = vk_find(isdn_elements, [id, pd](const isdn_element_row &r) {
      return r.id == id && (id != 0x01 || pd == PD_SERVICE);
    });
    piece name; /* an element of another codeset goes unnamed */
    if (active == 0 && row != nullptr)
      name.str(row->name);
    else if (active == 0)
      name.str("UNDEFINED [").hex(id, 2).chr(']');
    // Without a length octet there is no telling where the next element would start, so decoding
    // ends here.
    if (!f.has(i + 1)) {
      PUT(c, line.blanks(4).left(name, 15).str(" : **ELEMENT LENGTH MISSING\n"));
      break;
    }
    std::size_t len = f.at(i + 1);
    line.chr(' ').hex(len, 2).chr(' ');
    // The subtraction cannot wrap, since the test above proved that byte i + 1 exists. This check
    // must come before the contents are handed to highlight_of, which trusts len. With 2 bytes
    // left and a length of 5 the line says "(2 OF 5)".
    if (len > f.n - i - 2) {
      PUT(c, line.left(name, 15)
                 .str(" : **ELEMENT RUNS PAST END OF FRAME (")
                 .dec(f.n - i - 2)
                 .str(" OF ")
                 .dec(len)
                 .str(")\n"));
      break;
    }
    // An element of another codeset is still stepped over by its length, so the decoder stays in
    // step and can name the elements after a non-locking shift.
    if (active != 0) {
      PUT(c, line.str("                : UNKNOWN CODESET ").dec(active).chr('\n'));
      active = locked;
    } else if (len == 0) {
      PUT(c, line.left(name, 15).str(" : **ILLEGAL ZERO-LENGTH INFORMATION ELEMENT\n"));
    } else {
      piece highlight;
      if (row != nullptr)
        highlight_of(highlight, row->highlight, bytes{f.p + i + 2, len});
      line.left(name, 15);
      TRY(element_line(c, line, highlight));
    }
    i += 2 + len;
  }
  return ISDN_DUMP_OK;
}

/* ---- the D-channel line ---- */

/* The message-type line of layer 3 at f[l3..]; *first gets the first element's index,
 * or f.n when the elements are not decoded. */
int message_line(cursor &c, bytes f, std::size_t l3, std::size_t *first)
{
  *first = f.n;
  std::uint8_t pd = f.at(l3);
  // On this and the truncated path *first keeps f.n, which makes dchan_record skip the elements.
  if (pd != PD_Q931 && pd != PD_Q931_ALT && pd != PD_SERVICE) {
    PUT(c, piece().str(" ****UNKNOWN PROTOCOL (").hex(pd, 2).str("H)\n"));
    return ISDN_DUMP_OK;
  }
  std::size_t length = f.has(l3 + 1) ? f.at(l3 + 1) & CALL_REF_LENGTH : 0;
  // The message type follows the discriminator, the length octet and 0 to 15 octets of call
  // reference. The bytes 08 02 80 05 05 have it at l3 + 4 and give "D00005 SETUP": flag set,
  // reference 5, type 0x05.
  std::size_t type_at = l3 + 2 + length;
  // Message type 0x00 is an escape: the real type is the octet behind it, so that one must be
  // present as well.
  bool national = f.has(type_at) && pd != PD_SERVICE && (f.at(type_at) & 0x7F) == NATIONAL_ESCAPE;
  if (!f.has(type_at) || (national && !f.has(type_at + 1))) {
    PUT(c, piece().str(" ****TRUNCATED MESSAGE (").dec(f.n - l3).str(" BYTES)\n"));
    return ISDN_DUMP_OK;
  }
  bool flag = false;
  unsigned long value = 0; /* kept modulo what is shown: any length, no overflow */
  for (std::size_t i = 0; i < length; i++) {
    std::uint8_t b = f.at(l3 + 2 + i);
    if (i == 0) {
      flag = (b & CALL_REF_FLAG) != 0;
      b &= 0x7F;
    }
    // Reducing at each step gives the same last five decimal digits as reducing the whole number,
    // and keeps the product below 25,600,000 however long the reference is.
    value = (value * 256 + b) % CALL_REF_SHOWN;
  }
  unsigned m = f.at(type_at) & 0x7F;
  piece line;
  line.chr(flag ? 'D' : 'O').dec(value, 5).chr(' ');
  const char *name = pd == PD_SERVICE ? isdn_name(isdn_service_messages, m)
                     : national       ? nullptr
                                      : isdn_name(isdn_messages, m);
  if (national)
    line.str("NATIONAL MSG ").hex(f.at(type_at + 1), 2);
  else if (name != nullptr)
    line.str(name);
  else
    line.str("Reserved L3 msg ").hex(m, 2);
  PUT(c, line.chr('\n'));
  *first = type_at + (national ? 2 : 1);
  return ISDN_DUMP_OK;
}

char poll_final(bool set)
{
  return set ? '1' : '0';
}

// Writes one line from left to right (direction, address, frame type, then message) and follows it
// with the hex lines and the elements. The early exits for short frames and frames without a
// message finish the line and still give the hex lines, so malformed bytes stay visible.
int dchan_record(cursor &c, bytes f, bool received, unsigned flags)
{
  const char *dir = received ? "RX" : "TX";
  auto hex = [&]() { return (flags & ISDN_HEX_LINES) != 0 ? hex_lines(c, f.p, f.n) : 0; };
  if (f.n < 3) {
    PUT(c, piece().str("DCH ").str(dir).str(" ****TRUNCATED FRAME (").dec(f.n).str(" BYTES)\n"));
    return hex();
  }
  unsigned sapi = f.at(0) >> SAPI_SHIFT, tei = f.at(1) >> TEI_SHIFT;
  std::uint8_t ctl = f.at(2);
  PUT(c, piece()
             .str("DCH ")
             .str(dir)
             .chr(' ')
             .dec(sapi, 2)
             .chr('-')
             .dec(tei, 3)
             .chr('-')
             .chr((f.at(0) & CR_BIT) != 0 ? 'C' : 'R')
             .chr(' '));

  bool i_frame = (ctl & 1) == 0, s_frame = (ctl & 3) == 1;
  if ((i_frame || s_frame) && f.n < 4) {
    PUT(c, piece().str("****TRUNCATED FRAME (").dec(f.n).str(" BYTES)\n"));
    return hex();
  }
  bool ui = !i_frame && !s_frame && (ctl & U_MODIFIER_MASK) == 0;
  piece type;
  if (i_frame) {
    // All three branches fill 15 columns, so the message starts in the same place for each frame
    // type. Control octets 0A 09 give N(S) 5, P/F 1 and N(R) 4.
    type.left("I", 4).chr(' ').chr(poll_final(f.at(3) & IS_POLL_FINAL)).chr(' ');
    type.dec(ctl >> 1, 3).chr(' ').dec(f.at(3) >> 1, 3).chr(' ');
  } else if (s_frame) {
    // isdn_s_frames has a row for all four values, so left() never gets a null name here; the U
    // frame lookup below can fail and needs its own substitute.
    type.left(isdn_name(isdn_s_frames, (ctl >> 2) & 3), 4).chr(' ');
    type.chr(poll_final(f.at(3) & IS_POLL_FINAL)).blanks(5).dec(f.at(3) >> 1, 3).chr(' ');
  } else {
    const char *name = isdn_name(isdn_u_frames, (ctl & U_MODIFIER_MASK) >> 2);
    type.left(name != nullptr ? name : "", 4)
        .chr(' ')
        .chr(poll_final(ctl & U_POLL_FINAL))
        .blanks(9);
  }
  PUT(c, type);

  // TEI management travels in UI frames to SAPI 63 and TEI 127, so it starts with FC or FE, then
  // FF, then 03 or 13, and the entity octet 0F. It is handled before layer 3 because that octet
  // stands where the discriminator would be.
  if (ui && sapi == SAPI_TEI_MANAGEMENT && tei == TEI_GROUP && f.has(3) && f.at(3) == TEI_ENTITY) {
    // The start of the line is already in the buffer at this point; isdn_dump empties it again.
    if ((flags & ISDN_SUPPRESS) != 0)
      return SUPPRESSED;
    // Bytes 4 to 7 are the reference number, high byte first, the message type and the action
    // indicator, so eight are needed. Reference bytes 12 34 are shown as "R:04660".
    if (f.n < 8) {
      PUT(c, piece().str("****TRUNCATED TEI MANAGEMENT (").dec(f.n).str(" BYTES)\n"));
    } else if (const char *m = isdn_name(isdn_tei_messages, f.at(6)); m != nullptr) {
      PUT(c, piece()
                 .str("       ID_")
                 .str(m)
                 .str(" R:")
                 .dec(static_cast<unsigned>(f.at(4) << 8 | f.at(5)), 5)
                 .str(" A:")
                 .dec(f.at(7) >> 1, 3)
                 .chr('\n'));
    } else {
      PUT(c, "\n");
    }
    return hex();
  }

  std::size_t l3 = i_frame ? 4 : 3;
  if (!(i_frame || ui) || !f.has(l3)) {
    if ((flags & ISDN_SUPPRESS) != 0)
      return SUPPRESSED;
    PUT(c, "\n");
    return hex();
  }
  std::size_t first;
  // message_line ends the line and sets first, so it has to run before both the hex lines and the
  // elements.
  TRY(message_line(c, f, l3, &first));
  TRY(hex());
  if ((flags & ISDN_ELEMENTS) != 0 && first < f.n)
    TRY(elements(c, f, first, f.at(l3), flags));
  return ISDN_DUMP_OK;
}

/* ---- the record ---- */

const char *column_header(unsigned type)
{
  switch (type) {
  case TRC_REC_TEXT:
    return "          MESSAGE";
  case TRC_REC_DCHAN:
    return "S  ADDRESS  FTYP P NS  NR  CRV    MESSAGE";
  default:
    return "";
  }
}

/* "%03d %02d:%02d:%02d.%02d %01d %03d " of the record's fields. */
piece record_prefix(const std::uint8_t *r)
{
  piece p;
  // The sequence number is reduced to its last three digits to keep the column at a fixed width.
  p.dec(trc_get16(r + TRC_REC_SEQUENCE) % 1000, 3).chr(' ');
  p.dec(r[TRC_REC_HOURS], 2).chr(':').dec(r[TRC_REC_MINUTES], 2).chr(':');
  p.dec(r[TRC_REC_SECONDS], 2).chr('.').dec(r[TRC_REC_FRACTION], 2).chr(' ');
  p.dec(r[TRC_REC_CHANNEL]).chr(' ').dec(r[TRC_REC_PORT], 3).chr(' ');
  return p;
}

int record_text(cursor &c, const std::uint8_t *r, std::size_t total, unsigned flags)
{
  unsigned type = trc_get16(r + TRC_REC_TYPE);
  if ((flags & ISDN_COLUMN_HEADER) != 0)
    PUT(c, piece().str("SEQ TIME        B LN  MOD ").str(column_header(type)).chr('\n'));
  PUT(c, record_prefix(r));
  constexpr std::size_t fixed = TRC_DATA + TRC_TRAILER_LEN;
  switch (type) {
  case TRC_REC_TEXT:
  case TRC_REC_HEX: {
    // The data length is read only once the record is known to hold the fixed part, and total -
    // fixed is evaluated only then, so it cannot wrap. The length is compared with the room left
    // rather than added to the fixed part, which could overflow.
    std::size_t n = total >= fixed ? trc_get32(r + TRC_DATA_LENGTH) : 0;
    if (total < fixed || n > total - fixed)
      return ISDN_DUMP_BAD_RECORD;
    bytes data{r + TRC_DATA, n};
    if (type == TRC_REC_HEX) {
      PUT(c, "HEX\n");
      return hex_lines(c, data.p, data.n);
    }
    PUT(c, "ASC ");
    TRY(text_body(c, data));
    bool hex = (flags & ISDN_HEX_LINES) != 0 && (flags & ISDN_NO_TEXT_HEX) == 0;
    return hex ? hex_lines(c, data.p, data.n) : ISDN_DUMP_OK;
  }
  case TRC_REC_DCHAN: {
    constexpr std::size_t dfixed = TRC_DCH_FRAME + TRC_TRAILER_LEN;
    std::size_t n = total >= dfixed ? trc_get32(r + TRC_DCH_LENGTH) : 0;
    if (total < dfixed || n > total - dfixed)
      return ISDN_DUMP_BAD_RECORD;
    return dchan_record(c, bytes{r + TRC_DCH_FRAME, n},
                        (r[TRC_DCH_DIRECTION] & TRC_DCH_RECEIVED) != 0, flags);
  }
  case TRC_REC_BCHAN:
  case TRC_REC_PPP:
  case TRC_REC_X25: {
    if (total < TRC_DATA)
      return ISDN_DUMP_BAD_RECORD;
    PUT(c, type == TRC_REC_BCHAN ? "BCH\n" : type == TRC_REC_PPP ? "PPP\n" : "X25\n");
    return hex_lines(c, r + TRC_REC_BODY, total - TRC_DATA);
  }
  default:
    PUT(c, piece().str("UNKNOWN FRAME TYPE ").dec(type).chr('\n'));
    return ISDN_DUMP_OK;
  }
}

} // namespace

// Checks the record's own length against the bytes handed in, then lets record_text write through
// a cursor. On an error the complete pieces written before it stay in the buffer, terminated.
int isdn_dump(const std::uint8_t *record, std::size_t record_size, char *buffer, std::size_t size,
              unsigned flags)
{
  if (size == 0)
    return ISDN_DUMP_NO_ROOM;
  // Done before any check of the record, so a rejected record leaves an empty string and not the
  // buffer's earlier contents.
  buffer[0] = '\0';
  // The length field may be read only after this test. The value read must in turn cover the
  // header and stay within record_size, because the later steps take total as their limit.
  if (record_size < TRC_REC_BODY)
    return ISDN_DUMP_BAD_RECORD;
  std::size_t total = trc_get32(record + TRC_REC_LENGTH);
  if (total < TRC_REC_BODY || total > record_size)
    return ISDN_DUMP_BAD_RECORD;
  cursor c{buffer, size};
  int rc = record_text(c, record, total, flags);
  if (rc == SUPPRESSED) {
    buffer[0] = '\0';
    return ISDN_DUMP_OK;
  }
  // The blank line follows complete records only; a suppressed frame has returned above and adds
  // nothing.
  if (rc == ISDN_DUMP_OK && (flags & ISDN_BLANK_LINE) != 0)
    rc = put(c, "\n");
  return rc;
}

int hex_dump(const std::uint8_t *data, std::size_t length, char *buffer, std::size_t size)
{
  if (size == 0)
    return ISDN_DUMP_NO_ROOM;
  buffer[0] = '\0';
  cursor c{buffer, size};
  return hex_lines(c, data, length);
}
