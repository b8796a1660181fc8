/*
 * The agent's element text: NAME="value" pairs between brackets, written
 * into a bounded buffer.  Every piece (an element with its separator, or one
 * more value of a list element) is written whole or not at all, and one byte
 * stays free for the closing "]", so a text that outgrows its room is cut at
 * a piece boundary and still closes properly; after the first piece that did
 * not fit, nothing more is written.  Values copied from adapter records pass
 * through the printable filter, so a '"' or a control byte cannot end a value.
 * One text per request; user context.
 */
#pragma once

#include <cstddef>
#include <string_view>

class element_text {
 public:
  /* room: the bytes the text may take, closing bracket included; at least 2. */
  explicit element_text(std::size_t room);

  /* Starts a text: "[" and the MESSAGE element. */
  void begin(const char *message);
  /* Appends one formatted piece whole, or sets the cut.  false once cut. */
  [[gnu::format(printf, 2, 3)]] bool piece(const char *format, ...);
  /* Appends ` NAME="value"`, the text value filtered; at most max characters
	 * up to the first NUL (max 0: up to the first NUL). */
  bool text_element(const char *name, const char *value, std::size_t max);
  /* Writes the closing "]". */
  void close();
  /* Replaces the closing "]" by a blank, so that more elements follow. */
  void reopen();

  /* Whether a piece did not fit. */
  bool cut() const { return cut_; }
  std::string_view view() const { return {buf_, len_}; }

  static constexpr std::size_t MAX_ROOM = 8192;

 private:
  bool append(const char *bytes, std::size_t n);

  char buf_[MAX_ROOM];
  std::size_t room_;
  std::size_t len_ = 0;
  bool cut_ = false;
};

/*
 * Copies at most max bytes of value (up to its first NUL; max 0: no limit)
 * into out (room bytes, NUL-terminated), each byte outside 0x20..0x7E and
 * each '"' as '.'.  Returns out.
 */
const char *element_value(const char *value, std::size_t max, char *out, std::size_t room);
