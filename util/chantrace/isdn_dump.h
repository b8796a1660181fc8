/*
 * The ISDN frame decoder: turns one binary trace record (trace_file.h) into
 * lines of text in a caller's buffer of bounded size.  D-channel records get
 * the LAPD address and control fields, TEI management, the Q.931 message and
 * its information elements with their codeset shifts; the other record types
 * a short tag and their data as text or hex lines.  Nothing is written to
 * any stream.  The decoder reads only the bytes the record's lengths give,
 * and those only within the bytes the caller hands it: a frame too short for
 * its fields or an element that runs past the frame is shown as malformed.
 * Pure function of its arguments; any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Flags of isdn_dump. */
inline constexpr unsigned ISDN_COLUMN_HEADER = 0x01;  /* the column header line first */
inline constexpr unsigned ISDN_HEX_LINES = 0x02;      /* hex lines of the frame (and of text) */
inline constexpr unsigned ISDN_ELEMENT_HEADER = 0x04; /* the element column header */
inline constexpr unsigned ISDN_ELEMENTS = 0x08;       /* decode the information elements */
inline constexpr unsigned ISDN_BLANK_LINE = 0x10;     /* one more "\n" at the end */
inline constexpr unsigned ISDN_SUPPRESS = 0x20;    /* no TEI management, no frame without layer 3 */
inline constexpr unsigned ISDN_NO_TEXT_HEX = 0x40; /* no hex lines for text records */

/* The flags chantrace decodes with. */
inline constexpr unsigned ISDN_CHANTRACE_FLAGS = 0x5F;

/* Results. */
inline constexpr int ISDN_DUMP_OK = 0;
inline constexpr int ISDN_DUMP_NO_ROOM = 201;    /* the buffer holds the pieces that fitted */
inline constexpr int ISDN_DUMP_BAD_RECORD = 202; /* lengths beyond the bytes handed in */

/*
 * The text of the record in record[0..record_size) into buffer (size bytes,
 * always NUL-terminated when size > 0).  A suppressed frame leaves the
 * buffer empty with ISDN_DUMP_OK.
 */
int isdn_dump(const std::uint8_t *record, std::size_t record_size, char *buffer, std::size_t size,
              unsigned flags);

/* The hex lines of data[0..length) into buffer; ISDN_DUMP_NO_ROOM when size is
 * below ((length + 15) / 16) * 80 + 1. */
int hex_dump(const std::uint8_t *data, std::size_t length, char *buffer, std::size_t size);
