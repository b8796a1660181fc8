/*
 * The bounded element text (see element_text.h).  User context.
 */
#include "element_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

element_text::element_text(std::size_t room) : room_(room < MAX_ROOM ? room : MAX_ROOM) {}

bool element_text::append(const char *bytes, std::size_t n)
{
  // The extra 1 reserves the closing bracket: with room 10 and 6 bytes written, 3 more fit but 4
  // set the cut.
  if (cut_ || len_ + n + 1 > room_) {
    cut_ = true;
    return false;
  }
  std::memcpy(buf_ + len_, bytes, n);
  len_ += n;
  return true;
}

void element_text::begin(const char *message)
{
  len_ = 0;
  cut_ = false;
  piece("[MESSAGE=\"%s\"", message);
}

bool element_text::piece(const char *format, ...)
{
  char tmp[MAX_ROOM];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(tmp, sizeof tmp, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so a result of sizeof tmp or more
  // means truncation, and the piece is dropped whole.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof tmp) {
    cut_ = true;
    return false;
  }
  return append(tmp, static_cast<std::size_t>(n));
}

bool element_text::text_element(const char *name, const char *value, std::size_t max)
{
  char clean[MAX_ROOM];
  return piece(" %s=\"%s\"", name, element_value(value, max, clean, sizeof clean));
}

void element_text::close()
{
  /* append() always leaves this byte free. */
  buf_[len_++] = ']';
}

void element_text::reopen()
{
  // After a cut, append() refuses the blank and only the bracket goes; close() must run again
  // either way.
  if (len_ != 0 && buf_[len_ - 1] == ']') {
    --len_;
    append(" ", 1);
  }
}

const char *element_value(const char *value, std::size_t max, char *out, std::size_t room)
{
  std::size_t n = 0;
  // The max test precedes the read of value[n], so a fixed-width field filled without a NUL is not
  // read past its end. One byte of out is kept for the terminator.
  for (; n + 1 < room && (max == 0 || n < max) && value[n] != '\0'; ++n) {
    const unsigned char c = static_cast<unsigned char>(value[n]);
    out[n] = c >= 0x20 && c <= 0x7E && c != '"' ? static_cast<char>(c) : '.';
  }
  out[n] = '\0';
  return out;
}
