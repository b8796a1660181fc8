/*
 * The side-by-side dump and the stream display modes of chantrace.
 */
#include "stream_display.h"

#include "mgmt_codes.h"
#include "mgmt_texts.h"

namespace {

// report starts a new line once the column has passed this, after the byte that took it there. In
// 'x' mode with stamps a line opens with 15 + 1 columns and each byte takes 3, so 19 bytes reach
// 73 and the 20th, at 76, ends the line.
constexpr int LAST_COLUMN = 74;
constexpr std::uint64_t NEW_LINE_GAP_MS = 100;
constexpr std::uint8_t DLE = 0x10, ETX = 0x03;
constexpr char CONNECT[] = "CONNECT\r\n";
constexpr unsigned CONNECT_LEN = sizeof CONNECT - 1;

// Milliseconds in 64 bits. The seconds are widened before the multiplication, which could wrap if
// done in 32 bits.
std::uint64_t stamp_of(const TRACE_HEADER_T &e)
{
  return std::uint64_t(e.time_stamp.seconds) * 1000 + e.time_stamp.mseconds;
}

bool printable(std::uint8_t b)
{
  return b >= 0x20 && b <= 0x7E;
}

/* The CPS report at the end of a fax data phase. */
void fax_report(stream_display &d)
{
  // Signed, because a stamp may lie before the start of the phase; that, like no time at all, then
  // takes the branch without a rate. 160 characters in 2000 ms give 160 * 1000 / 2000 = 80.000 CPS
  // and 2.000 secs.
  std::int64_t elapsed = std::int64_t(d.last_stamp) - std::int64_t(d.fax_start);
  unsigned ms = elapsed > 0 ? static_cast<unsigned>(elapsed) : 0;
  if (elapsed > 0)
    d.column +=
        std::fprintf(d.out, "[ %.3f CPS; %ld chars in %u.%03u secs]",
                     d.fax_count * 1000.0 / double(elapsed), d.fax_count, ms / 1000, ms % 1000);
  else /* no time has passed: no rate to show */
    d.column += std::fprintf(d.out, "[ --- CPS; %ld chars in 0.000 secs]", d.fax_count);
}

} // namespace

bool trace_transmitted(std::uint32_t data_type)
{
  return data_type == BCHAN_TX_DATA || data_type == SERIAL_TX_DATA;
}

void print_data(std::FILE *out, const TRACE_HEADER_T &e, const std::uint8_t *data, bool transmitted)
{
  // The hours are not reduced to a day: 90061 seconds and 5 ms print as 0025:01:01:0005.
  std::uint32_t s = e.time_stamp.seconds;
  std::fprintf(out, "%d: %s : %04d:%02d:%02d:%04d\n", static_cast<int>(e.sequence),
               transmitted ? "TX" : "RX", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
               static_cast<int>(s % 60), static_cast<int>(e.time_stamp.mseconds));
  if (e.length == 0)
    return;
  std::uint32_t i = 0;
  for (; i + 16 <= e.length; i += 16) {
    const std::uint8_t *b = data + i;
    std::fprintf(out,
                 "%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x "
                 "%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c\n",
                 b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                 b[13], b[14], b[15], check_ascii(b[0]), check_ascii(b[1]), check_ascii(b[2]),
                 check_ascii(b[3]), check_ascii(b[4]), check_ascii(b[5]), check_ascii(b[6]),
                 check_ascii(b[7]), check_ascii(b[8]), check_ascii(b[9]), check_ascii(b[10]),
                 check_ascii(b[11]), check_ascii(b[12]), check_ascii(b[13]), check_ascii(b[14]),
                 check_ascii(b[15]));
  }
  if (i < e.length) {
    /* The characters start where they do on a full line. */
    constexpr int CHARS_COLUMN = 36;
    // Counts what the hex part takes, to pad it to the character column. 5 bytes take 8 digits, a
    // space and 2 digits, 11 in all, so 25 blanks follow; 15 bytes take 33, so the padding is
    // never below 3.
    int column = 0;
    for (std::uint32_t k = i; k < e.length; k++) {
      if (k > i && (k - i) % 4 == 0)
        column += std::fprintf(out, " ");
      column += std::fprintf(out, "%02x", data[k]);
    }
    std::fprintf(out, "%*s", CHARS_COLUMN - column, "");
    for (std::uint32_t k = i; k < e.length; k++)
      std::fputc(check_ascii(data[k]), out);
    std::fputc('\n', out);
  }
  std::fputc('\n', out);
}

void start_header(stream_display &d, const TRACE_HEADER_T &e)
{
  std::fputc('\n', d.out);
  d.column = 0;
  if (d.stamps) {
    std::fprintf(d.out, "%10d.%03d ", static_cast<int>(e.time_stamp.seconds),
                 static_cast<int>(e.time_stamp.mseconds));
    d.column += 15;
  }
}

void header(stream_display &d, const TRACE_HEADER_T &e)
{
  start_header(d, e);
  std::fputc(d.direction, d.out);
  d.column++;
  if (d.mode != 'x') {
    std::fputc(' ', d.out);
    d.column++;
  }
  d.last_direction = d.direction;
}

void escaped_char(stream_display &d, std::uint8_t b)
{
  switch (b) {
  case '\t':
    d.column += std::fprintf(d.out, "\\t");
    break;
  case '\n':
    d.column += std::fprintf(d.out, "\\n");
    break;
  case '\r':
    d.column += std::fprintf(d.out, "\\r");
    break;
  default:
    if (printable(b)) {
      std::fputc(b, d.out);
      d.column++;
    } else {
      d.column += std::fprintf(d.out, "\\x%02x", b);
    }
    break;
  }
}

// The state is kept in d between calls, so a CONNECT result split over two events is still found.
// Command text is shown with escapes, the data phase as hex.
void happy_fax_char(stream_display &d, const TRACE_HEADER_T &e, std::uint8_t b)
{
  switch (d.fax_state) {
  case FAX_HUNT:
    escaped_char(d, b);
    if (b == CONNECT[0]) {
      d.fax_state = FAX_MATCH;
      d.fax_match = 1;
    }
    break;
  case FAX_MATCH:
    escaped_char(d, b);
    if (b != static_cast<std::uint8_t>(CONNECT[d.fax_match])) {
      d.fax_state = FAX_HUNT;
    } else if (++d.fax_match == CONNECT_LEN) {
      header(d, e);
      d.fax_state = FAX_DATA;
      // report has already set last_stamp to this event's time, so the phase is timed from the
      // event that brought the final line feed.
      d.fax_start = d.last_stamp;
      d.fax_count = 0;
    }
    break;
  case FAX_DATA:
    if (b == DLE) {
      // Nothing is printed yet: the next byte decides whether this ends the phase or belongs to
      // the data.
      d.fax_state = FAX_DLE;
    } else {
      d.column += std::fprintf(d.out, " %02x", b);
      d.fax_count++;
    }
    break;
  default: /* FAX_DLE: the byte after a DLE */
    if (b == ETX || b == '.' || b == ',' || b == ';') {
      start_header(d, e);
      fax_report(d);
      header(d, e);
      escaped_char(d, DLE);
      escaped_char(d, b);
      d.fax_state = FAX_HUNT;
    } else if (b == DLE) {
      d.column += std::fprintf(d.out, " 10 10");
      // A doubled DLE stands for one data byte, so both are shown but one is counted.
      d.fax_count++;
      d.fax_state = FAX_DATA;
    } else {
      d.column += std::fprintf(d.out, " 10 %02x", b);
      d.fax_state = FAX_DATA;
    }
    break;
  }
}

void report(stream_display &d, const TRACE_HEADER_T &e, const std::uint8_t *data)
{
  d.direction = trace_transmitted(e.data_type) ? '>' : '<';
  std::uint64_t stamp = stamp_of(e);
  if (d.direction != d.last_direction || (d.stamps && stamp > d.last_stamp + NEW_LINE_GAP_MS))
    header(d, e);
  // Set after the gap test, which needs the previous event's stamp, and before the bytes, as the
  // fax phase is timed by it.
  d.last_stamp = stamp;
  bool shown = d.mode == 'a' || d.mode == 'e' || d.mode == 'f' || d.mode == 'x';
  for (std::uint32_t i = 0; shown && i < e.length; i++) {
    std::uint8_t b = data[i];
    switch (d.mode) {
    case 'a':
      std::fputc(printable(b) ? b : '.', d.out);
      d.column++;
      break;
    case 'e':
      escaped_char(d, b);
      break;
    case 'f':
      happy_fax_char(d, e, b);
      break;
    default:
      d.column += std::fprintf(d.out, " %02x", b);
      break;
    }
    if (d.column > LAST_COLUMN)
      header(d, e);
  }
  // Lets a reader follow the output while the program runs; text still in the buffer would be lost
  // when a signal kills it.
  std::fflush(d.out);
}
