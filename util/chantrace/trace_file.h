/*
 * The binary trace record and the binary trace file of chantrace.  A record
 * is self-describing: its total length at offset 0 and again in a 4-byte
 * trailer, a type, the sequence number, the time of day and the channel and
 * port of the event, then a type-specific part; every integer little-endian
 * on every host.  chantrace builds one D-channel record (type 3) from each
 * D-channel trace event, hands it to isdn_dump() or, with -R, appends it to
 * the file after the 52-byte file header.  Single-threaded user code.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

/* Record types. */
inline constexpr unsigned TRC_REC_TEXT = 1;
inline constexpr unsigned TRC_REC_HEX = 2;
inline constexpr unsigned TRC_REC_DCHAN = 3;
inline constexpr unsigned TRC_REC_BCHAN = 4;
inline constexpr unsigned TRC_REC_PPP = 5;
inline constexpr unsigned TRC_REC_X25 = 6;

/* Offsets of the record header. */
inline constexpr std::size_t TRC_REC_LENGTH = 0;   /* u32 total, trailer included */
inline constexpr std::size_t TRC_REC_TYPE = 4;     /* u16 */
inline constexpr std::size_t TRC_REC_SEQUENCE = 6; /* u16 */
inline constexpr std::size_t TRC_REC_HOURS = 8;
inline constexpr std::size_t TRC_REC_MINUTES = 9;
inline constexpr std::size_t TRC_REC_SECONDS = 10;
inline constexpr std::size_t TRC_REC_FRACTION = 11; /* tenths of the second */
inline constexpr std::size_t TRC_REC_CHANNEL = 12;
inline constexpr std::size_t TRC_REC_PORT = 13;
inline constexpr std::size_t TRC_REC_BODY = 16;

/* Type 3: tag 2, direction (bit 0 set: received), frame length, the frame. */
inline constexpr std::size_t TRC_DCH_TAG = 16;
inline constexpr std::size_t TRC_DCH_DIRECTION = 17;
inline constexpr std::size_t TRC_DCH_LENGTH = 20;
inline constexpr std::size_t TRC_DCH_FRAME = 24;
inline constexpr std::uint8_t TRC_DCH_TAG_VALUE = 2;
inline constexpr std::uint8_t TRC_DCH_RECEIVED = 0x01;

/* Types 1 and 2: data length, the data. */
inline constexpr std::size_t TRC_DATA_LENGTH = 16;
inline constexpr std::size_t TRC_DATA = 20;

inline constexpr std::size_t TRC_TRAILER_LEN = 4;

/* The largest record chantrace builds, and so the largest frame it keeps. */
inline constexpr std::size_t TRC_RECORD_MAX = 4096;
inline constexpr std::size_t TRC_FRAME_MAX = TRC_RECORD_MAX - TRC_DCH_FRAME - TRC_TRAILER_LEN;

/* The file header: the dated text with 0x1A and NUL, then u16 256 and u16 4. */
inline constexpr std::size_t TRC_FILE_HEADER_LEN = 52;
inline constexpr std::size_t TRC_FILE_TEXT_LEN = 48;

/* Little-endian fields of records and the file header. */
inline std::uint16_t trc_get16(const std::uint8_t *p)
{
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t trc_get32(const std::uint8_t *p)
{
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void trc_put16(std::uint8_t *p, std::uint32_t v)
{
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void trc_put32(std::uint8_t *p, std::uint32_t v)
{
  trc_put16(p, v);
  trc_put16(p + 2, v >> 16);
}

/* Results of trace_record_from_event. */
enum trc_event_result {
  TRC_EVENT_OK = 0,
  TRC_EVENT_SHORT,    /* fewer bytes than its header and the data it claims */
  TRC_EVENT_TOO_LONG, /* a frame longer than a record holds */
};

/*
 * Builds the type-3 record of the D-channel trace event in event[0..received)
 * (a TRACE_HEADER_T in host order, then the frame) into record, which has
 * room for TRC_RECORD_MAX bytes; *record_len gets the total length.  The
 * event's length field is checked against the bytes received and against
 * TRC_FRAME_MAX; a failure leaves record unspecified.
 */
trc_event_result trace_record_from_event(const std::uint8_t *event, std::size_t received,
                                         std::uint8_t *record, std::size_t *record_len);

/* The 52 bytes of the file header for the local time `when`. */
void trace_file_header(const std::tm &when, std::uint8_t out[TRC_FILE_HEADER_LEN]);

/*
 * Writes the file header for the present local time, or one record as the
 * file takes it (header, frame, pad, trailer).  0 on success; on a failed or
 * short write the message is on standard error, what this call wrote is cut
 * off again where the file allows it, and the result is -1: the caller ends.
 */
int trace_file_write_header(std::FILE *file);
int trace_file_write_record(std::FILE *file, const std::uint8_t *record, std::size_t record_len);
