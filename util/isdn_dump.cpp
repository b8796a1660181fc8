/*
 * isdn_dump and hex_dump.  Every piece of text is formatted into a scratch
 * area first and appended only when it is shorter than the room left, so a
 * buffer that is too small keeps the complete pieces before the one that did
 * not fit.  Field names follow Q.921 and Q.931: the address octets carry
 * SAPI, C/R and TEI, the control field the frame type with N(S), N(R) and
 * P/F, layer 3 the protocol discriminator, the call reference and the
 * message type, then the information elements.
 */
#include "isdn_dump.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "isdn_tables.h"
#include "mgmt_texts.h"
#include "trace_file.h"

namespace {

// Internal result of dchan_record for a frame the caller asked to leave out. It must differ from
// the ISDN_DUMP_ codes, because PUT and TRY pass it up like an error until isdn_dump turns it into
// success with an empty buffer.
constexpr int SUPPRESSED = 200;

/* Scratch area of one piece; every piece the decoder writes is shorter. */
constexpr std::size_t PIECE_MAX = 100;
/* Highlights are cut to this many characters. */
constexpr std::size_t HIGHLIGHT_MAX = 45;
// A full line takes 79 characters: 10 for indent and offset, 52 for the hex groups, 16 for the
// text and a newline.
constexpr std::size_t HEX_LINE_ROOM = 80;

/* LAPD address and control fields. */
constexpr unsigned SAPI_SHIFT = 2;
constexpr std::uint8_t CR_BIT = 0x02;
constexpr unsigned TEI_SHIFT = 1;
constexpr unsigned SAPI_TEI_MANAGEMENT = 63;
constexpr unsigned TEI_GROUP = 127;
constexpr std::uint8_t TEI_ENTITY = 0x0F;
// Leaves out the poll/final bit and the two low frame-type bits, so 0x03 and 0x13 both give 0, the
// UI frame.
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
// Matches the five digits of the "%.5ld" that prints the call reference.
constexpr long CALL_REF_SHOWN = 100000;

constexpr const char SHORT_ELEMENT[] = "**ELEMENT TOO SHORT";

// The write position in the caller's buffer. end points at the terminating NUL and room counts the
// bytes from there, the NUL included, so the text is a complete string after each put.
struct cursor {
  char *end;
  std::size_t room;
};

// Appends one formatted piece or leaves the buffer as it was. A piece must stay shorter than
// PIECE_MAX, because n is its untruncated length and sets how much is copied.
__attribute__((format(printf, 2, 3))) int put(cursor &c, const char *fmt, ...)
{
  char piece[PIECE_MAX];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(piece, sizeof piece, fmt, ap);
  va_end(ap);
  // Equality is refused too, as the NUL needs a byte: with room 5, four characters fit and leave
  // room 1.
  if (n < 0 || static_cast<std::size_t>(n) >= c.room)
    return ISDN_DUMP_NO_ROOM;
  std::memcpy(c.end, piece, static_cast<std::size_t>(n) + 1);
  c.end += n;
  c.room -= static_cast<std::size_t>(n);
  return ISDN_DUMP_OK;
}

// Returns from the enclosing function on failure, so it belongs only in functions that return an
// ISDN_DUMP_ code. The do/while makes it one statement, usable in an if/else without braces.
#define PUT(...)                                         \
  do {                                                   \
    if (int rc_ = put(__VA_ARGS__); rc_ != ISDN_DUMP_OK) \
      return rc_;                                        \
  } while (0)
// The same early return for a call that already yields a code, SUPPRESSED included.
#define TRY(x)                              \
  do {                                      \
    if (int rc_ = (x); rc_ != ISDN_DUMP_OK) \
      return rc_;                           \
  } while (0)

/* A byte range whose reads are checked: at(i) is only called below size(). */
struct bytes {
  // Borrowed from the caller's record; a range must not outlive it.
  const std::uint8_t *p;
  std::size_t n;

  bool has(std::size_t i) const { return i < n; }
  std::uint8_t at(std::size_t i) const { return p[i]; }
};

std::string hex2(unsigned v)
{
  char t[8];
  std::snprintf(t, sizeof t, "%02X", v & 0xFF);
  return t;
}

/* The table's name, or "UNDEFINED [%02X]" of the value. */
template <std::size_t N>
std::string name_or_undefined(const isdn_name_row (&rows)[N], unsigned value)
{
  const char *name = isdn_name(rows, value);
  return name != nullptr ? std::string(name) : "UNDEFINED [" + hex2(value) + "]";
}

/* ---- hex lines ---- */

char printable(std::uint8_t b)
{
  // The unsigned byte type matters: isprint is undefined for negative values other than EOF.
  return std::isprint(b) ? static_cast<char>(b) : '.';
}

// Appends the dump of data, 16 bytes to a line, with offsets counted from 0.
int hex_lines(cursor &c, const std::uint8_t *data, std::size_t length)
{
  // Room for the whole dump is tested before the first line, so a short buffer gets none of it
  // instead of a part. For 20 bytes the test asks for 2 * 80 + 1 = 161; for none it asks for 1 and
  // nothing is written.
  if (c.room < (length + 15) / 16 * HEX_LINE_ROOM + 1)
    return ISDN_DUMP_NO_ROOM;
  for (std::size_t off = 0; off < length; off += 16) {
    const std::uint8_t *d = data + off;
    std::size_t left = length - off;
    if (left >= 16) {
      PUT(c,
          "    %04X: %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X %02X %02X  "
          "%02X %02X %02X %02X  %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c\n",
          static_cast<unsigned>(off), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9],
          d[10], d[11], d[12], d[13], d[14], d[15], printable(d[0]), printable(d[1]),
          printable(d[2]), printable(d[3]), printable(d[4]), printable(d[5]), printable(d[6]),
          printable(d[7]), printable(d[8]), printable(d[9]), printable(d[10]), printable(d[11]),
          printable(d[12]), printable(d[13]), printable(d[14]), printable(d[15]));
      continue;
    }
    // The last, partial line is built byte by byte. Three blanks stand in for each missing byte,
    // so the text column starts where it does on full lines.
    std::string line;
    char t[8];
    std::snprintf(t, sizeof t, "%04X: ", static_cast<unsigned>(off));
    line = std::string("    ") + t;
    for (std::size_t i = 0; i < 16; i++) {
      line += i < left ? hex2(d[i]) + " " : "   ";
      if (i % 4 == 3)
        line += ' ';
    }
    for (std::size_t i = 0; i < left; i++)
      line += printable(d[i]);
    PUT(c, "%s\n", line.c_str());
  }
  return ISDN_DUMP_OK;
}

/* ---- text records ---- */

constexpr unsigned TEXT_FIRST_COLUMN = 26;
constexpr unsigned TEXT_NEXT_COLUMN = 3;
constexpr unsigned TEXT_LAST_COLUMN = 79;

// Writes the text after "ASC " and wraps it, starting continuation lines with " + ". The first
// column is 26 because the record prefix takes 22 characters and "ASC " four.
int text_body(cursor &c, bytes body)
{
  // The line is still open after "ASC ", so an empty text must close it.
  if (body.n == 0 || (body.n == 1 && body.at(0) == 0)) {
    PUT(c, "\n");
    return ISDN_DUMP_OK;
  }
  // Just one final NUL is dropped as a terminator; a NUL elsewhere shows as '.'.
  std::size_t n = body.at(body.n - 1) == 0 ? body.n - 1 : body.n;
  std::string line;
  unsigned column = TEXT_FIRST_COLUMN;
  for (std::size_t i = 0; i < n; i++) {
    std::uint8_t b = body.at(i);
    bool ends = false;
    if (b == '\t') {
      // At least one blank is written, then more up to the next multiple of 8: a tab at column 26
      // adds six and ends at 32.
      do {
        line += ' ';
        column++;
      } while (column % 8 != 0);
    } else if (b == '\n') {
      ends = true;
    } else {
      line += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
      column++;
    }
    // A line is written at a newline, once column 79 is passed, or at the last byte, which would
    // otherwise be lost in the unfinished line. Without tabs, the first line holds 54 characters
    // and later ones 77 after the " + ".
    if (ends || column > TEXT_LAST_COLUMN || i + 1 == n) {
      PUT(c, "%s\n", line.c_str());
      line = " + ";
      column = TEXT_NEXT_COLUMN;
    }
  }
  return ISDN_DUMP_OK;
}

/* ---- element highlights ---- */

/* Up to `count` bytes from `from` as text, unprintable bytes as '.'. */
std::string text_of(bytes c, std::size_t from, std::size_t count)
{
  std::string t;
  // Stops at the count, at the end of the contents or at HIGHLIGHT_MAX, so a start past the end
  // gives an empty text.
  for (std::size_t i = from; i < from + count && c.has(i) && t.size() < HIGHLIGHT_MAX; i++)
    t += check_ascii(c.at(i));
  return t;
}

// Names the transfer capability from the first octet, then adds a suffix for the rate or, if one
// is found, the rate adaption. Needs at least one byte.
std::string bearer(bytes c)
{
  constexpr std::uint8_t CODING_MASK = 0x60, CAP_MASK = 0x1F;
  std::uint8_t o3 = c.at(0);
  // The capability table holds for coding standard 0 only. An octet of 0xE8 stops here with
  // standard 3.
  if ((o3 & CODING_MASK) != 0)
    return "Unknown coding standard [" + std::to_string((o3 >> 5) & 3) + "]";
  unsigned cap = o3 & CAP_MASK;
  std::string t = name_or_undefined(isdn_capabilities, cap);
  std::size_t layer1 = 2;
  const char *suffix = nullptr;
  // Rate 0x18 takes one more octet, which moves the layer 1 octet from index 2 to 3.
  if ((cap == 0x08 || cap == 0x09 || cap == 0x11 || cap == 0x18) && c.has(1)) {
    unsigned rate = c.at(1) & 0x7F;
    suffix = isdn_name(isdn_rates, rate);
    if (rate == 0x18)
      layer1 = 3;
  }
  // The layer 1 octet is compared whole. 0x21 has its extension bit clear and so announces another
  // octet; 0xA1 does not match, as it ends the group. A rate adaption found here replaces the rate
  // suffix.
  if (c.has(layer1) && c.has(layer1 + 1)) {
    std::uint8_t l1 = c.at(layer1);
    if ((cap == 0x08 && (l1 == 0x21 || l1 == 0x28)) || (cap == 0x10 && l1 == 0x22)) {
      suffix = isdn_name(isdn_rate_adaptions, c.at(layer1 + 1) & 0x1F);
      if (suffix == nullptr)
        suffix = " RESERVED RA";
    }
  }
  return suffix != nullptr ? t + suffix : t;
}

std::string cause(bytes c)
{
  // A clear extension bit in the first octet means that one more octet precedes the cause value.
  // Contents 80 90 read index 1 and give 16; a lone byte is taken as the value itself.
  std::size_t at = c.n == 1 ? 0 : (c.at(0) & EXT_BIT) != 0 ? 1 : 2;
  if (!c.has(at))
    return SHORT_ELEMENT;
  unsigned value = c.at(at) & 0x7F;
  const char *name = isdn_name(isdn_causes, value);
  return "(" + std::to_string(value) + ") " + (name != nullptr ? name : "UNDEFINED");
}

// Builds the text in the order of the octets: preference, then D channel or basic-rate choice, or
// for primary rate the channel type and numbers. Contents A9 83 81 give EXCLUSIVE, the name of
// type 3 and channel 1.
std::string channel_id(bytes c)
{
  constexpr std::uint8_t INTERFACE_ID = 0x40, PRIMARY_RATE = 0x20, EXCLUSIVE = 0x08,
                         D_CHANNEL = 0x04, BRI_SELECTION = 0x03;
  constexpr std::uint8_t CODING_MASK = 0x60, SLOT_MAP = 0x10, TYPE_MASK = 0x0F;
  std::uint8_t o3 = c.at(0);
  std::string t = (o3 & EXCLUSIVE) != 0 ? "EXCLUSIVE" : "PREFERRED";
  if ((o3 & D_CHANNEL) != 0)
    return t + ", D CHANNEL";
  // The name is appended without a null test, so isdn_bri_channels needs a row for each value from
  // 0 to 3.
  if ((o3 & PRIMARY_RATE) == 0)
    return t + isdn_name(isdn_bri_channels, o3 & BRI_SELECTION);
  std::size_t i = 1;
  // An explicit interface identifier comes before the channel octets. It runs up to and including
  // the first octet with the extension bit set, hence the extra step after the loop.
  if ((o3 & INTERFACE_ID) != 0) {
    while (c.has(i) && (c.at(i) & EXT_BIT) == 0)
      i++;
    i++;
  }
  if (!c.has(i))
    return t;
  std::uint8_t o32 = c.at(i++);
  if ((o32 & CODING_MASK) != 0)
    t += ", (not CCITT)";
  const char *type = isdn_name(isdn_channel_types, o32 & TYPE_MASK);
  if (type == nullptr)
    return t;
  t += type;
  // With a slot map the octets that follow are a bit map and not channel numbers, so they are not
  // listed.
  if ((o32 & SLOT_MAP) != 0)
    return t;
  // A clear extension bit means another number follows, which is also when the comma is added. The
  // list ends at the set bit, at the end of the contents or when the next number would pass
  // HIGHLIGHT_MAX.
  for (; c.has(i); i++) {
    std::uint8_t b = c.at(i);
    std::string number = std::to_string(b & 0x7F);
    if ((b & EXT_BIT) == 0)
      number += ", ";
    if (t.size() + number.size() > HIGHLIGHT_MAX) {
      t += "...";
      break;
    }
    t += number;
    if ((b & EXT_BIT) != 0)
      break;
  }
  return t;
}

std::string date_time(bytes c)
{
  // All six octets are read below; any beyond them are ignored.
  if (c.n < 6)
    return SHORT_ELEMENT;
  char t[PIECE_MAX];
  std::snprintf(t, sizeof t, "  %.2d:%.2d:%.2d:%.2d:%.2d:%.2d", c.at(0), c.at(1), c.at(2), c.at(3),
                c.at(4), c.at(5));
  return t;
}

// The reason sits in the third octet, which exists only when the first two both have a clear
// extension bit. A set bit in either means no reason was sent, and that reads "UNKNOWN".
std::string redirecting(bytes c)
{
  if ((c.at(0) & EXT_BIT) != 0)
    return "UNKNOWN";
  if (!c.has(1))
    return SHORT_ELEMENT;
  if ((c.at(1) & EXT_BIT) != 0)
    return "UNKNOWN";
  if (!c.has(2))
    return SHORT_ELEMENT;
  return name_or_undefined(isdn_redirect_reasons, c.at(2) & 0x0F);
}

std::string change_status(bytes c)
{
  std::uint8_t b = c.at(0);
  const char *state = isdn_name(isdn_service_states, b & 7);
  // The upper five bits must be 11000, so 0xC0 to 0xC7 are well formed. The state in the low three
  // bits is named even after "BAD FORMAT".
  return std::string((b & 0xF8) == 0xC0 ? "NEW STATUS" : "BAD FORMAT") +
         (state != nullptr ? state : ", BAD STATE");
}

/* The highlight of an element with contents c (at least one byte). */
std::string highlight_of(isdn_highlight kind, bytes c)
{
  // There is no default case, so a compiler that checks enumerators can report a kind added
  // without a decoder.
  switch (kind) {
  case isdn_highlight::none:
    return "";
  case isdn_highlight::change_status:
    return change_status(c);
  case isdn_highlight::bearer:
    return bearer(c);
  case isdn_highlight::cause:
    return cause(c);
  case isdn_highlight::call_state:
    return name_or_undefined(isdn_call_states, c.at(0) & 0x3F);
  case isdn_highlight::channel_id:
    return channel_id(c);
  case isdn_highlight::progress:
    return c.has(1) ? name_or_undefined(isdn_progress, c.at(1) & 0x7F) : SHORT_ELEMENT;
  case isdn_highlight::notification:
    return name_or_undefined(isdn_notifications, c.at(0) & 0x7F);
  case isdn_highlight::text:
    return text_of(c, 0, c.n);
  case isdn_highlight::date_time:
    return date_time(c);
  case isdn_highlight::signal:
    return name_or_undefined(isdn_signals, c.at(0));
  // A set extension bit in the first octet means the digits start at index 1; otherwise a second
  // descriptive octet is skipped too.
  case isdn_highlight::calling_number:
    if ((c.at(0) & EXT_BIT) != 0)
      return text_of(c, 1, c.n - 1);
    return c.n > 2 ? text_of(c, 2, c.n - 2) : "";
  case isdn_highlight::subaddress:
    return text_of(c, 1, c.n - 1);
  case isdn_highlight::redirecting:
    return redirecting(c);
  }
  return "";
}

/* ---- information elements ---- */

/* Name and highlight of a single-octet element of codeset 0; advances the codesets. */
void single_octet(std::uint8_t b, unsigned *locked, unsigned *active, std::string *name,
                  std::string *highlight)
{
  // The names set below are at most 15 characters, cut where needed to fit the "%-15s" column of
  // the listing.
  constexpr std::uint8_t NON_LOCKING = 0x08, CODESET = 0x07;
  switch (b >> 4) {
  // A non-locking shift changes only the active codeset, which elements() resets after one
  // element. A locking shift changes both and cannot go below the codeset already locked. 0x95
  // locks codeset 5; 0x9E selects 6 for one element.
  case 0x9:
    if ((b & NON_LOCKING) != 0) {
      *name = "NON-LOCK SHIFT";
      *active = b & CODESET;
    } else {
      *name = "LOCKING SHIFT";
      *locked = std::max(*locked, static_cast<unsigned>(b & CODESET));
      *active = *locked;
    }
    *highlight = "TO CODESET " + std::to_string(*active);
    break;
  case 0xA:
    *name = b == 0xA0 ? "MORE DATA" : "SENDING COMPLET";
    break;
  case 0xB:
    *name = "CONGESTION LVL";
    *highlight = b == 0xB0   ? "RECEIVER READY"
                 : b == 0xBF ? "RECEIVER NOT READY"
                             : "UNDEFINED [" + hex2(b & 0x0F) + "]";
    break;
  case 0xD:
    *name = "REPEAT INDICATO";
    break;
  default:
    *name = "RESERVED";
    break;
  }
}

// Cuts the highlight to the length of HIGHLIGHT_MAX, which keeps head and highlight within one
// piece. The colon is left out when there is no highlight.
int element_line(cursor &c, const std::string &head, const std::string &highlight)
{
  if (highlight.empty())
    PUT(c, "%s\n", head.c_str());
  else
    PUT(c, "%s : %.45s\n", head.c_str(), highlight.c_str());
  return ISDN_DUMP_OK;
}

/* The elements of frame f from index `start`, for discriminator pd. */
int elements(cursor &c, bytes f, std::size_t start, std::uint8_t pd, unsigned flags)
{
  char head[PIECE_MAX];
  unsigned locked = 0, active = 0;
  if ((flags & ISDN_ELEMENT_HEADER) != 0 && start < f.n)
    PUT(c, "        indx #  ln element name       element highlight mnemonic\n");
  // Each pass moves on by one octet or by 2 + len, so the loop ends even on damaged data. With i
  // at 4 and a length of 3 the next element starts at 9.
  for (std::size_t i = start; i < f.n;) {
    std::uint8_t id = f.at(i);
    unsigned index = static_cast<unsigned>(i);
    if ((id & EXT_BIT) != 0) {
      // Only codeset 0 is decoded. After a locking shift to another codeset, active never returns
      // to 0, so the remaining octets, later shifts included, are listed as unknown.
      if (active != 0) {
        PUT(c, "        %04X %02X                    : UNKNOWN CODESET %u\n", index, id, active);
        active = locked;
      } else {
        std::string name, highlight;
        single_octet(id, &locked, &active, &name, &highlight);
        std::snprintf(head, sizeof head, "        %04X %02X    %-15s", index, id, name.c_str());
        TRY(element_line(c, head, highlight));
      }
      i++;
      continue;
    }
    // Identifier 0x01 has a meaning only under the service discriminator; under the others it is
    // reported as undefined.
    const isdn_element_row *row = vk_find(isdn_elements, [id, pd](const isdn_element_row &r) {
      return r.id == id && (id != 0x01 || pd == PD_SERVICE);
    });
    std::string name = row != nullptr ? row->name : "UNDEFINED [" + hex2(id) + "]";
    // The name comes from the codeset 0 table, so it is left blank when another codeset is active.
    if (!f.has(i + 1)) {
      PUT(c, "        %04X %02X    %-15s : **ELEMENT LENGTH MISSING\n", index, id,
          active == 0 ? name.c_str() : "");
      break;
    }
    std::size_t len = f.at(i + 1);
    // The subtraction cannot wrap, as the length octet at i + 1 is known to exist. With 3 bytes
    // left and a length of 5 the line reads "3 OF 5". The listing stops, since the start of a next
    // element is unknown.
    if (len > f.n - i - 2) {
      PUT(c, "        %04X %02X %02X %-15s : **ELEMENT RUNS PAST END OF FRAME (%u OF %u)\n", index,
          id, static_cast<unsigned>(len), active == 0 ? name.c_str() : "",
          static_cast<unsigned>(f.n - i - 2), static_cast<unsigned>(len));
      break;
    }
    if (active != 0) {
      PUT(c, "        %04X %02X %02X                 : UNKNOWN CODESET %u\n", index, id,
          static_cast<unsigned>(len), active);
      // Ends a non-locking shift after its one element; under a locking shift the value stays the
      // same.
      active = locked;
    } else if (len == 0) {
      // Kept away from highlight_of, whose decoders read the first byte unchecked. The walk goes
      // on with the next element.
      PUT(c, "        %04X %02X %02X %-15s : **ILLEGAL ZERO-LENGTH INFORMATION ELEMENT\n", index,
          id, 0u, name.c_str());
    } else {
      std::snprintf(head, sizeof head, "        %04X %02X %02X %-15s", index, id,
                    static_cast<unsigned>(len), name.c_str());
      bytes contents{f.p + i + 2, len};
      TRY(element_line(c, head, row != nullptr ? highlight_of(row->highlight, contents) : ""));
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
  // The caller has checked that the octet at l3 exists.
  std::uint8_t pd = f.at(l3);
  if (pd != PD_Q931 && pd != PD_Q931_ALT && pd != PD_SERVICE) {
    PUT(c, " ****UNKNOWN PROTOCOL (%02XH)\n", pd);
    return ISDN_DUMP_OK;
  }
  // A missing length octet counts as 0, which puts type_at past the end and so leads to the
  // truncated message below.
  std::size_t length = f.has(l3 + 1) ? f.at(l3 + 1) & CALL_REF_LENGTH : 0;
  std::size_t type_at = l3 + 2 + length;
  // A type of 0 is an escape: the real type is in the next octet, which must be present too. The
  // service discriminator has no such escape.
  bool national = f.has(type_at) && pd != PD_SERVICE && (f.at(type_at) & 0x7F) == NATIONAL_ESCAPE;
  if (!f.has(type_at) || (national && !f.has(type_at + 1))) {
    PUT(c, " ****TRUNCATED MESSAGE (%u BYTES)\n", static_cast<unsigned>(f.n - l3));
    return ISDN_DUMP_OK;
  }
  bool flag = false;
  long value = 0; /* kept modulo what is shown: any length, no overflow */
  // The top bit of the first octet is the flag and not part of the number. Octets 81 05 give a set
  // flag and 1 * 256 + 5 = 261, printed as "D00261".
  for (std::size_t i = 0; i < length; i++) {
    std::uint8_t b = f.at(l3 + 2 + i);
    if (i == 0) {
      flag = (b & CALL_REF_FLAG) != 0;
      b &= 0x7F;
    }
    value = (value * 256 + b) % CALL_REF_SHOWN;
  }
  unsigned m = f.at(type_at) & 0x7F;
  std::string name;
  if (pd == PD_SERVICE) {
    const char *n = isdn_name(isdn_service_messages, m);
    name = n != nullptr ? n : "Reserved L3 msg " + hex2(m);
  } else if (national) {
    name = "NATIONAL MSG " + hex2(f.at(type_at + 1));
  } else {
    const char *n = isdn_name(isdn_messages, m);
    name = n != nullptr ? n : "Reserved L3 msg " + hex2(m);
  }
  PUT(c, "%c%.5ld %s\n", flag ? 'D' : 'O', value, name.c_str());
  *first = type_at + (national ? 2 : 1);
  return ISDN_DUMP_OK;
}

// Writes the address, control and message parts of one line, then the hex lines and elements as
// flags ask. Each early exit first ends its line and then calls hex(), so damaged frames can still
// be seen as bytes.
int dchan_record(cursor &c, bytes f, bool received, unsigned flags)
{
  const char *dir = received ? "RX" : "TX";
  auto hex = [&]() { return (flags & ISDN_HEX_LINES) != 0 ? hex_lines(c, f.p, f.n) : 0; };
  if (f.n < 3) {
    PUT(c, "DCH %s ****TRUNCATED FRAME (%u BYTES)\n", dir, static_cast<unsigned>(f.n));
    return hex();
  }
  // Address octets FC FF give SAPI 63 and TEI 127, with the C/R bit clear: "63-127-R".
  unsigned sapi = f.at(0) >> SAPI_SHIFT, tei = f.at(1) >> TEI_SHIFT;
  std::uint8_t ctl = f.at(2);
  PUT(c, "DCH %s %.2d-%.3d-%c ", dir, sapi, tei, (f.at(0) & CR_BIT) != 0 ? 'C' : 'R');

  bool i_frame = (ctl & 1) == 0, s_frame = (ctl & 3) == 1;
  if ((i_frame || s_frame) && f.n < 4) {
    PUT(c, "****TRUNCATED FRAME (%u BYTES)\n", static_cast<unsigned>(f.n));
    return hex();
  }
  bool ui = !i_frame && !s_frame && (ctl & U_MODIFIER_MASK) == 0;
  if (i_frame) {
    // Control octets 04 07 give N(S) 2, P 1 and N(R) 3. The S and U formats fill the numbers they
    // lack with blanks, so the message column stays in line.
    PUT(c, "%-4s %c %.3d %.3d ", "I", (f.at(3) & IS_POLL_FINAL) ? '1' : '0', ctl >> 1,
        f.at(3) >> 1);
  } else if (s_frame) {
    // The name goes straight to "%s", so isdn_s_frames needs a row for each value from 0 to 3.
    PUT(c, "%-4s %c     %.3d ", isdn_name(isdn_s_frames, (ctl >> 2) & 3),
        (f.at(3) & IS_POLL_FINAL) ? '1' : '0', f.at(3) >> 1);
  } else {
    const char *name = isdn_name(isdn_u_frames, (ctl & U_MODIFIER_MASK) >> 2);
    PUT(c, "%-4s %c         ", name != nullptr ? name : "", (ctl & U_POLL_FINAL) ? '1' : '0');
  }

  if (ui && sapi == SAPI_TEI_MANAGEMENT && tei == TEI_GROUP && f.has(3) && f.at(3) == TEI_ENTITY) {
    // The start of the line is already in the buffer here; isdn_dump clears it on SUPPRESSED.
    if ((flags & ISDN_SUPPRESS) != 0)
      return SUPPRESSED;
    // The identity message uses the octets up to index 7: a 16-bit reference number at 4 and 5,
    // the message type at 6 and the action indicator at 7. Reference octets 12 34 print as 04660.
    if (f.n < 8) {
      PUT(c, "****TRUNCATED TEI MANAGEMENT (%u BYTES)\n", static_cast<unsigned>(f.n));
    } else if (const char *m = isdn_name(isdn_tei_messages, f.at(6)); m != nullptr) {
      PUT(c, "       ID_%s R:%.5u A:%.3d\n", m, static_cast<unsigned>(f.at(4) << 8 | f.at(5)),
          f.at(7) >> 1);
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
  TRY(message_line(c, f, l3, &first));
  // The hex lines go between the message line and its elements, so this call cannot move below the
  // element listing.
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

// Writes the common prefix, then the part for the record type. The prefix stays in the buffer when
// the type's part turns out to be a bad record.
int record_text(cursor &c, const std::uint8_t *r, std::size_t total, unsigned flags)
{
  unsigned type = trc_get16(r + TRC_REC_TYPE);
  if ((flags & ISDN_COLUMN_HEADER) != 0)
    PUT(c, "SEQ TIME        B LN  MOD %s\n", column_header(type));
  PUT(c, "%03d %02d:%02d:%02d.%02d %01d %03d ", trc_get16(r + TRC_REC_SEQUENCE) % 1000,
      r[TRC_REC_HOURS], r[TRC_REC_MINUTES], r[TRC_REC_SECONDS], r[TRC_REC_FRACTION],
      r[TRC_REC_CHANNEL], r[TRC_REC_PORT]);
  constexpr std::size_t fixed = TRC_DATA + TRC_TRAILER_LEN;
  switch (type) {
  case TRC_REC_TEXT:
  case TRC_REC_HEX: {
    // The length field is read only once the record is known to hold the fixed part. Comparing n
    // with total - fixed, and not n + fixed with total, keeps a huge length from overflowing the
    // sum.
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
    // D-channel records have their own frame offset and length field, so the size test is repeated
    // with those.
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
    // Keeps the unsigned subtraction below from wrapping. The byte count comes from the record's
    // total length here, not from a data length field.
    if (total < TRC_DATA)
      return ISDN_DUMP_BAD_RECORD;
    PUT(c, "%s\n", type == TRC_REC_BCHAN ? "BCH" : type == TRC_REC_PPP ? "PPP" : "X25");
    return hex_lines(c, r + TRC_REC_BODY, total - TRC_DATA);
  }
  // An unknown type still counts as success, so a caller that stops on errors can go on to the
  // next record.
  default:
    PUT(c, "UNKNOWN FRAME TYPE %d\n", type);
    return ISDN_DUMP_OK;
  }
}

} // namespace

// Checks the record's frame, has record_text fill the buffer and settles the result. On
// ISDN_DUMP_NO_ROOM the buffer still holds a terminated string of the pieces that fitted.
int isdn_dump(const std::uint8_t *record, std::size_t record_size, char *buffer, std::size_t size,
              unsigned flags)
{
  // Even an empty result needs a byte for its NUL.
  if (size == 0)
    return ISDN_DUMP_NO_ROOM;
  buffer[0] = '\0';
  // The fixed header must be present before its length, type and time fields are read.
  if (record_size < TRC_REC_BODY)
    return ISDN_DUMP_BAD_RECORD;
  std::size_t total = trc_get32(record + TRC_REC_LENGTH);
  // The record's own length bounds all later reads, so bytes after it in a larger buffer are
  // ignored.
  if (total < TRC_REC_BODY || total > record_size)
    return ISDN_DUMP_BAD_RECORD;
  cursor c{buffer, size};
  int rc = record_text(c, record, total, flags);
  if (rc == SUPPRESSED) {
    buffer[0] = '\0';
    return ISDN_DUMP_OK;
  }
  // A suppressed record has already returned, so it leaves no stray blank line.
  if (rc == ISDN_DUMP_OK && (flags & ISDN_BLANK_LINE) != 0)
    rc = put(c, "\n");
  return rc;
}

// Dumps plain bytes without a record header, in the same layout. If the whole dump does not fit,
// the buffer is left as an empty string.
int hex_dump(const std::uint8_t *data, std::size_t length, char *buffer, std::size_t size)
{
  if (size == 0)
    return ISDN_DUMP_NO_ROOM;
  buffer[0] = '\0';
  cursor c{buffer, size};
  return hex_lines(c, data, length);
}
