/*
 * chantrace's displays of B-channel and serial trace data: the side-by-side
 * hex and character dump of one event (-s), and the stream display, lines
 * of 75 columns that start afresh when the direction changes or time passes,
 * with the bytes as hex (-x), characters (-a), characters with escapes (-e)
 * or in fax mode (-f), which follows a modem's data phase after its CONNECT
 * result and reports the throughput when the phase ends.  The line and fax
 * state live for the whole run in one stream_display.  Single-threaded; the
 * caller has checked that each event's data holds its length field's bytes.
 */
#pragma once

#include <cstdint>
#include <cstdio>

#include "mgmt_records.h"

struct stream_display {
  std::FILE *out = stdout;
  char mode = 'x';         /* 'x', 'a', 'e', 'f', or 's' (print_data) */
  bool stamps = true;      /* -T clears it */
  char direction = 0;      /* of the event being shown */
  char last_direction = 0; /* of the current line */
  int column = 0;
  std::uint64_t last_stamp = 0; /* milliseconds of the last event shown */
  int fax_state = 0;            /* FAX_HUNT, FAX_MATCH, FAX_DATA or FAX_DLE */
  unsigned fax_match = 0;       /* next character of "CONNECT\r\n" */
  std::uint64_t fax_start = 0;
  long fax_count = 0;
};

inline constexpr int FAX_HUNT = 0;
inline constexpr int FAX_MATCH = 1;
inline constexpr int FAX_DATA = 2;
inline constexpr int FAX_DLE = 16;

/* Whether a data type is one of the transmit traces. */
bool trace_transmitted(std::uint32_t data_type);

/* Side-by-side dump of one event. */
void print_data(std::FILE *out, const TRACE_HEADER_T &event, const std::uint8_t *data,
                bool transmitted);

/* Stream display of one event in the current mode; flushes the output. */
void report(stream_display &d, const TRACE_HEADER_T &event, const std::uint8_t *data);

/* A new line, with the event's time stamp when stamps are shown. */
void start_header(stream_display &d, const TRACE_HEADER_T &event);
/* A new line with the direction character. */
void header(stream_display &d, const TRACE_HEADER_T &event);
void escaped_char(stream_display &d, std::uint8_t byte);
void happy_fax_char(stream_display &d, const TRACE_HEADER_T &event, std::uint8_t byte);
