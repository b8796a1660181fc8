/*
 * The bounded BER reader and writer (see ber.h).  User context.
 */
#include "ber.h"

#include <cstring>

#include "agent_log.h"

namespace {

/* Length field: short form below 0x80, else 0x80 | count of length bytes. */
constexpr std::uint8_t BER_LONG_FORM = 0x80;
constexpr std::uint8_t BER_LONG_1 = 0x81;
constexpr std::uint8_t BER_LONG_2 = 0x82;

} // namespace

bool ber_reader::expect(std::uint8_t b)
{
  // A mismatch leaves the position alone, so the caller can still test the same byte against
  // another value.
  if (left() < 1 || data_[pos_] != b)
    return false;
  ++pos_;
  return true;
}

bool ber_reader::expect(const std::uint8_t *bytes, std::size_t n)
{
  if (left() < n || std::memcmp(data_ + pos_, bytes, n) != 0)
    return false;
  pos_ += n;
  return true;
}

bool ber_reader::take(std::uint8_t *b)
{
  if (left() < 1)
    return false;
  *b = data_[pos_++];
  return true;
}

bool ber_reader::take(std::size_t n, const std::uint8_t **bytes)
{
  // Comparing with left() rather than adding n to the position cannot overflow, even for a huge n
  // taken from a length field.
  if (left() < n)
    return false;
  *bytes = data_ + pos_;
  pos_ += n;
  return true;
}

bool ber_reader::length(std::size_t *len)
{
  std::uint8_t first;
  if (!take(&first))
    return false;
  if (first < BER_LONG_FORM) {
    *len = first;
    return true;
  }
  std::uint8_t hi = 0;
  std::uint8_t lo;
  // The high byte is read only for the 0x82 form and comes first: 0x82 0x01 0x2C gives 1 * 256 +
  // 44 = 300. With 0x81, hi stays 0.
  if (first == BER_LONG_2 && !take(&hi))
    return false;
  if (first != BER_LONG_1 && first != BER_LONG_2) {
    agent_log("[ BXMA ] get_ber_length - bad byte length field\n");
    return false;
  }
  if (!take(&lo))
    return false;
  *len = static_cast<std::size_t>(hi) * 256 + lo;
  return true;
}

bool ber_reader::length_to_end()
{
  std::size_t len;
  // Both a truncated datagram and trailing bytes fail, since the length must match what remains
  // after the length field itself.
  return length(&len) && len == left();
}

void ber_writer::header(std::uint8_t tag, std::size_t len)
{
  // Two length bytes hold at most 65535; a longer value marks the whole output as failed.
  if (len > 0xFFFF) {
    ok_ = false;
    return;
  }
  const std::uint8_t h[HEADER] = {tag, BER_LONG_2, static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len & 0xFF)};
  bytes(h, sizeof h);
}

void ber_writer::bytes(const void *src, std::size_t n)
{
  // len_ never exceeds room_, so the subtraction cannot wrap. Once ok_ is false, later and smaller
  // writes are refused too, leaving no gap in the output.
  if (!ok_ || room_ - len_ < n) {
    ok_ = false;
    return;
  }
  std::memcpy(buf_ + len_, src, n);
  len_ += n;
}
