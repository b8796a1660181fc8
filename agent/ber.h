/*
 * The BER pieces of the agent's SNMPv1 subset: a reader that never reads
 * past the datagram it was given, and a writer that never writes past its
 * buffer.  Lengths are read in the short form and the 0x81 and 0x82 long
 * forms; the writer uses the 0x82 form for every constructed value and octet
 * string.  User context; no state beyond the objects.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* BER tags of the subset. */
inline constexpr std::uint8_t BER_INTEGER = 0x02;
inline constexpr std::uint8_t BER_OCTET_STRING = 0x04;
inline constexpr std::uint8_t BER_NULL = 0x05;
inline constexpr std::uint8_t BER_OID = 0x06;
inline constexpr std::uint8_t BER_SEQUENCE = 0x30;
inline constexpr std::uint8_t SNMP_GET_REQUEST = 0xA0;
inline constexpr std::uint8_t SNMP_GET_RESPONSE = 0xA2;
inline constexpr std::uint8_t SNMP_SET_REQUEST = 0xA3;
/* In an object identifier's encoding: more base-128 digits of the sub-identifier follow. */
inline constexpr std::uint8_t BER_OID_MORE = 0x80;

class ber_reader {
 public:
  ber_reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  /* Consumes the next byte when it equals b. */
  bool expect(std::uint8_t b);
  /* Consumes the next n bytes when they equal bytes. */
  bool expect(const std::uint8_t *bytes, std::size_t n);
  /* Consumes one byte. */
  bool take(std::uint8_t *b);
  /* Consumes n bytes, handing back where they lie. */
  bool take(std::size_t n, const std::uint8_t **bytes);
  /* Consumes a length field (get_ber_length); a bad form is logged. */
  bool length(std::size_t *len);
  /* Consumes a length field that must equal the bytes left. */
  bool length_to_end();

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return size_ - pos_; }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class ber_writer {
 public:
  ber_writer(std::uint8_t *buf, std::size_t room) : buf_(buf), room_(room) {}

  /* tag, then 0x82 and the length in two bytes. */
  void header(std::uint8_t tag, std::size_t len);
  void bytes(const void *bytes, std::size_t n);
  void byte(std::uint8_t b) { bytes(&b, 1); }

  /* Whether everything fitted; false once a write did not. */
  bool ok() const { return ok_; }
  std::size_t size() const { return len_; }

  /* Bytes of a header() with its length field. */
  static constexpr std::size_t HEADER = 4;

 private:
  std::uint8_t *buf_;
  std::size_t room_;
  std::size_t len_ = 0;
  bool ok_ = true;
};
