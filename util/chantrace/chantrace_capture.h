/*
 * chantrace's command line, its management exchange, the trace switch and
 * the capture loop with the sequence check and the dispatch of each trace
 * event: D-channel frames become binary trace records that are decoded or
 * written to the raw file, B-channel and serial data go to the stream
 * display.  Device calls go through the device seam; a failure is printed
 * and returned for the program to end with.  Single-threaded.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "device_io.h"
#include "error_codes.h"
#include "mgmt_header.h"
#include "mgmt_records.h"
#include "stream_display.h"

/* Trace modes. */
inline constexpr int TRACE_DCHAN = 1;
inline constexpr int TRACE_BCHAN = 2;
inline constexpr int TRACE_SERIAL = 3;

/* Directions. */
inline constexpr int TRACE_RX = 1;
inline constexpr int TRACE_TX = 2;
inline constexpr int TRACE_BOTH = 3;

/* Longest file name of -o and -R, and the program name kept for the usage text. */
inline constexpr std::size_t FILE_NAME_MAX = 199;
inline constexpr std::size_t PROGRAM_NAME_MAX = 127;

/* Event data buffer: a TRACE_HEADER_T's 32 fixed bytes and up to 4100 data bytes. */
inline constexpr std::size_t EVENT_BUFFER = 4132;

struct chantrace_options {
  std::string program;
  int mode = TRACE_DCHAN;
  int direction = TRACE_BOTH;
  long board = 0;
  long port = 1;
  long channel = 0;
  char display = 'x';
  bool stamps = true;
  std::string output; /* empty: standard output */
  std::string raw;    /* empty: raw mode off */
};

enum class parse_result {
  run,
  usage, /* the usage text was printed: status 0 */
  error, /* the message was printed: status 1 */
};

/* Parses the command line into *o, printing the usage text or the error. */
parse_result chantrace_parse(int argc, char **argv, chantrace_options *o);
/* The usage text on standard error. */
void chantrace_usage(const std::string &program);

/* The sequence check of the events. */
struct sequence_state {
  bool first = true;
  std::uint32_t expected = 0;
};

/* The per-run state of the event handler. */
struct chantrace_run {
  std::FILE *out = stdout;
  std::FILE *raw = nullptr; /* raw mode when set */
  bool output_file = false; /* -o given */
  stream_display display;
  sequence_state sequence;
};

/* The "**LOST" line for the event's sequence number, when numbers were lost. */
void sequence_check(chantrace_run &run, std::uint32_t sequence);

/*
 * One event of `received` bytes: the sequence check, then the dispatch on its
 * data type.  An event shorter than its header or than the data it claims is
 * reported on standard error and skipped.  0, or -1 after a failed write to
 * the raw file (the message is out; the caller ends with status 1).
 */
int handle_event(chantrace_run &run, const std::uint8_t *event, std::size_t received);

/* send_cmd's result after a failed read or raw-file write, with the failure printed. */
inline constexpr int SEND_FAILED = -1;

/*
 * The management exchange on stream fd: the request header (command,
 * request and response lengths set by the caller) and payload go out as one
 * control part; the reply's data is copied to dest for the information
 * commands.  Trace events that come up before the reply (a trace switched on
 * may send its first event before the switch is acknowledged) go to the
 * event handler of run.  Returns the reply's error byte, or SEND_FAILED
 * after a failed read (its message and error text are out) or a failed
 * write of such an event to the raw file.
 */
struct mgmt_request {
  mgmt_msg_header header;
  std::uint8_t payload[8];
};
int send_cmd(device_io &io, int fd, mgmt_request &request, void *dest, chantrace_run &run);

/* The trace switch for the settings, or false with the refusal printed. */
bool trace_switch(const chantrace_options &o, const adapter_info_t &info, std::uint16_t *code,
                  std::uint32_t *word);

/* Reads and handles events until a read or a write to the raw file fails; returns the status
 * the run ends with (1), the failure printed. */
int capture_loop(device_io &io, int fd, chantrace_run &run);
