/*
 * The command line, the management exchange, the trace switch and the
 * capture loop of chantrace.
 */
#include "chantrace_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "adapter_types.h"
#include "isdn_dump.h"
#include "mgmt_codes.h"
#include "mgmt_errors.h"
#include "trace_file.h"

namespace {

// A colon marks the letters that take an argument. F and m are listed, yet chantrace_parse has no
// case for them, so they end in the usage text like an unknown letter.
constexpr char OPTIONS[] = "aefFmTxsSBDtrb:p:o:c:R:?";
// Size of an event's fixed header. Shorter events cannot be read at all, and the trace data starts
// at this offset.
constexpr std::size_t EVENT_DATA = offsetof(TRACE_HEADER_T, payload);
constexpr std::size_t DECODE_BUFFER = 4096;

/* Control parts: a reply's header with the payload of a refused request, an event's. */
constexpr std::size_t REPLY_CONTROL = sizeof(mgmt_request);
// A control part longer than this makes getmsg report MORECTL, which read_message turns into a
// failure that ends the capture.
constexpr std::size_t EVENT_CONTROL = 29;

constexpr const char *USAGE_LINES[] = {
    "\t-S\t\tTrace serial",
    "\t-B\t\tTrace B-channel (ISDN adapters only)",
    "\t-D\t\tTrace D-channel (ISDN adapters only, default trace mode)",
    "\t-b adapter\t(default 0)",
    "\t-p port\t\t(default 1, valid only w/ -D)",
    "\t-c channel\t(default 0, valid only w/ -S or -B)",
    "\t-o outputfile\t(default /dev/tty)",
    "\t-R rawfile\tRaw output written to rawfile in record format",
    "\t-a\t\tPrint Serial or B-Channel trace in ASCII",
    "\t-e\t\tPrint Serial or B-Channel trace in ASCII (with escapes)",
    "\t-f\t\tPrint Serial or B-Channel trace in Happy FAX mode",
    "\t-x\t\tPrint Serial or B-Channel trace in hex",
    "\t-s\t\tPrint Serial or B-Channel trace in verbose side-by-side format",
    "\t-T\t\tSuppress Serial or B-Channel timestamp display",
    "\t-t\t\tTransmit tracing only",
    "\t-r\t\tReceive  tracing only",
};

/* A number option (base 0); false with the message printed. */
bool number_of(int letter, const char *text, long *out)
{
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  // Three refusals: a value out of long's range (errno), no digits at all, and text after the
  // number. Base 0 takes "0x10" as 16 and "010" as 8, while "12a" is refused. Negative numbers
  // pass here; trace_switch checks the range of port and channel.
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "Bad number for -%c: %s\n", letter, text);
    return false;
  }
  *out = v;
  return true;
}

/* A file name option; names longer than the tool keeps are refused, never cut. */
bool file_name_of(int letter, const char *text, std::string *out)
{
  // The limit also keeps the name within the fixed text buffers used for error messages, which are
  // sized from FILE_NAME_MAX. 199 characters pass, 200 do not.
  if (std::strlen(text) > FILE_NAME_MAX) {
    std::fprintf(stderr, "File name of -%c longer than %zu characters: %s\n", letter, FILE_NAME_MAX,
                 text);
    return false;
  }
  *out = text;
  return true;
}

/* The error text of a failed call: the formatted text, then the system's. */
__attribute__((format(printf, 1, 2))) void system_error(const char *fmt, ...)
{
  // Formatting may change errno, and perror has to print the error of the call that failed.
  int saved = errno;
  char text[FILE_NAME_MAX + 64];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  errno = saved;
  std::perror(text);
}

/* Reads one message: getmsg's result, or -1 with the failure printed when it fails or leaves a
 * control part over. */
int read_message(device_io &io, int fd, strbuf *ctl, strbuf *dat)
{
  int flags = 0;
  int rc = io.getmsg(fd, ctl, dat, &flags);
  if (rc < 0) {
    std::fprintf(stderr, "getmsg error code=%d to device\n", rc);
    system_error("getmsg");
    return -1;
  }
  // Only a left-over control part is an error here. MOREDATA stays in the result, and the caller
  // must read the rest of that message.
  if ((rc & MORECTL) != 0) {
    std::fprintf(stderr, "getmsg got MORECTL, invalid\n");
    return -1;
  }
  return rc;
}

/* A D-channel event: its record, written raw or decoded. */
int dchan_event(chantrace_run &run, const std::uint8_t *event, std::size_t received)
{
  std::uint8_t record[TRC_RECORD_MAX];
  std::size_t length = 0;
  // A frame that does not fit is dropped with result 0, because a nonzero result would end the
  // whole capture.
  if (trace_record_from_event(event, received, record, &length) != TRC_EVENT_OK) {
    std::fprintf(stderr, "Trace frame longer than a trace record holds: skipped\n");
    return 0;
  }
  // Raw mode replaces decoding: the record goes to the raw file and no text is produced. Its write
  // result is passed up, so a failed write stops the run.
  if (run.raw != nullptr)
    return trace_file_write_record(run.raw, record, length);
  char text[DECODE_BUFFER];
  if (isdn_dump(record, length, text, sizeof text, ISDN_CHANTRACE_FLAGS) != ISDN_DUMP_OK) {
    std::fprintf(stderr, "Failed to format raw trace event record\n");
    return 0;
  }
  std::size_t n = std::strlen(text);
  // Unlike a raw file failure, a failed write of decoded text is only reported and the capture
  // goes on.
  if (std::fwrite(text, 1, n, run.out) != n)
    std::fprintf(stderr, "Failed to output formatted trace event!\n");
  return 0;
}

} // namespace

void chantrace_usage(const std::string &program)
{
  std::fprintf(stderr, "Usage: %s\n", program.c_str());
  for (const char *line : USAGE_LINES)
    std::fprintf(stderr, "%s\n", line);
}

parse_result chantrace_parse(int argc, char **argv, chantrace_options *o)
{
  o->program = std::string(argc > 0 ? argv[0] : "chantrace").substr(0, PROGRAM_NAME_MAX);
  int c;
  // Options are applied in the order given and the last of a group wins: -S -B traces a B channel,
  // and -t -r leaves receive only, not both directions.
  while ((c = getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
    case 'a':
    case 'e':
    case 'f':
    case 'x':
    case 's':
      o->display = static_cast<char>(c);
      break;
    case 'T':
      o->stamps = false;
      break;
    case 'S':
      o->mode = TRACE_SERIAL;
      break;
    case 'B':
      o->mode = TRACE_BCHAN;
      break;
    case 'D':
      o->mode = TRACE_DCHAN;
      break;
    case 't':
      o->direction = TRACE_TX;
      break;
    case 'r':
      o->direction = TRACE_RX;
      break;
    case 'b':
    case 'p':
    case 'c': {
      long *field = c == 'b' ? &o->board : c == 'p' ? &o->port : &o->channel;
      if (!number_of(c, optarg, field)) {
        chantrace_usage(o->program);
        return parse_result::error;
      }
      break;
    }
    case 'o':
    case 'R':
      if (!file_name_of(c, optarg, c == 'o' ? &o->output : &o->raw))
        return parse_result::error;
      break;
    // main ends with status 0 after this result, whereas a bad number prints the same usage text
    // but ends with status 1.
    default: /* F, m, ?, an unknown option or a missing argument */
      chantrace_usage(o->program);
      return parse_result::usage;
    }
  }
  return parse_result::run;
}

// Fills in the remaining header fields of the caller's request, sends it, then reads messages
// until one is not a trace event. The caller must keep request_length within the payload array,
// since that length decides how many bytes are sent.
int send_cmd(device_io &io, int fd, mgmt_request &request, void *dest, chantrace_run &run)
{
  request.header.board = 1;
  request.header.error = 0;
  request.header.header_length = MGMT_HEADER_LEN;
  strbuf out{};
  out.len = static_cast<int>(MGMT_HEADER_LEN + request.header.request_length);
  out.buf = reinterpret_cast<char *>(&request);
  int rc = io.putmsg(fd, &out, nullptr, 0);
  if (rc != 0) {
    std::fprintf(stderr, "putmsg error code=%d to device\n", rc);
    system_error("putmsg ERROR");
  }

  mgmt_request reply{};
  // Static, so each call overwrites what the previous one received; this relies on the program
  // being single-threaded.
  static std::uint8_t data[EVENT_BUFFER];
  strbuf dat{static_cast<int>(sizeof data), 0, reinterpret_cast<char *>(data)};
  for (;;) {
    // getmsg stores the received lengths in the buffers' len fields, so both are set afresh for
    // each message.
    strbuf ctl{static_cast<int>(REPLY_CONTROL), 0, reinterpret_cast<char *>(&reply)};
    dat.len = 0;
    int flags = 0;
    rc = io.getmsg(fd, &ctl, &dat, &flags);
    if (rc < 0) {
      std::fprintf(stderr, "getmsg error code=%d to device\n", rc);
      errno = EIO;
      system_error("getmsg ERROR");
    }
    // Negative results arrive here too, after their own message. So do MORECTL and MOREDATA: a
    // message that does not fit its buffers fails the command instead of being used in part.
    if (rc != 0) {
      std::fprintf(stderr, "\nCommand has been executed with error.\n");
      decode_error_codes(stderr, rc);
      return SEND_FAILED;
    }
    // MGMT_UNSOLICITED in the error byte marks a trace event, which is handled before reading
    // again. With two events queued ahead of the acknowledgement, the loop runs three times.
    if (ctl.len < static_cast<int>(MGMT_HEADER_LEN) || reply.header.error != MGMT_UNSOLICITED)
      break;
    // getmsg sets len to -1 when a message has no data part; cast directly, that would become a
    // huge size.
    std::size_t received = dat.len > 0 ? static_cast<std::size_t>(dat.len) : 0;
    if (handle_event(run, data, received) != 0)
      return SEND_FAILED;
  }
  dxb_uint16 length = reply.header.response_length;
  dxb_uint16 command = request.header.command;
  bool information = command == GET_ADAPTER_INFO || command == GET_MGMT_PROTOCOL_VERSION ||
                     command == GET_MGMT_BOARD_NO || command == GET_MGMT_BOARD_INFO;
  // dest is written only when the reply has exactly the length asked for and that much data came;
  // otherwise it keeps its contents, so callers should clear it first. The command test also
  // protects the trace switch, which passes a null dest.
  if (information && length != 0 && length == request.header.response_length && dat.len >= length)
    std::memcpy(dest, data, length);
  return reply.header.error;
}

bool trace_switch(const chantrace_options &o, const adapter_info_t &info, std::uint16_t *code,
                  std::uint32_t *word)
{
  bool isdn = adapter_family_is_isdn(info.board_type);
  // Channels are numbered from 0 across all ports: 2 ports of 24 channels give 48, so 0 to 47 are
  // accepted. With a count of 0 each channel is refused.
  long channels = long(info.port_count) * long(info.channels_per_port);
  /* codes for both directions, receive, transmit */
  static constexpr std::uint16_t dchan[] = {SET_DCHAN_DATA_TRC, SET_DCHAN_RX_DATA_TRC,
                                            SET_DCHAN_TX_DATA_TRC};
  static constexpr std::uint16_t bchan[] = {SET_BCHAN_RXTX_DATA_TRC, SET_BCHAN_RX_DATA_TRC,
                                            SET_BCHAN_TX_DATA_TRC};
  static constexpr std::uint16_t serial[] = {SET_SERIAL_RXTX_DATA_TRC, SET_SERIAL_RX_DATA_TRC,
                                             SET_SERIAL_TX_DATA_TRC};
  // Turns the direction into an index for the three tables, whose order is both, receive,
  // transmit. The TRACE_ constants start at 1 in another order and cannot index them directly.
  int which = o.direction == TRACE_BOTH ? 0 : o.direction == TRACE_RX ? 1 : 2;
  switch (o.mode) {
  case TRACE_DCHAN:
    if (!isdn) {
      std::fprintf(stderr, "D-Channel tracing valid only for ISDN adapters\n");
      return false;
    }
    // Ports count from 1, unlike channels.
    if (o.port < 1 || o.port > long(info.port_count)) {
      std::fprintf(stderr, "D-Channel port must be 1 - %ld for this adapter\n",
                   long(info.port_count));
      return false;
    }
    *code = dchan[which];
    *word = static_cast<std::uint32_t>(o.port);
    // Returns here because the shared assignment after the switch would replace the port with the
    // channel number.
    return true;
  case TRACE_BCHAN:
    if (!isdn) {
      std::fprintf(stderr, "B-Channel tracing valid only for ISDN adapters\n");
      return false;
    }
    if (o.channel < 0 || o.channel >= channels) {
      std::fprintf(stderr, "B-channel must be 0 - %d for this adapter\n",
                   static_cast<int>(channels - 1));
      return false;
    }
    *code = bchan[which];
    break;
  // Serial mode, which has no adapter family check.
  default:
    if (o.channel < 0 || o.channel >= channels) {
      std::fprintf(stderr, "Serial channel must be 0 - %d for this adapter\n",
                   static_cast<int>(channels - 1));
      return false;
    }
    *code = serial[which];
    break;
  }
  *word = static_cast<std::uint32_t>(o.channel);
  return true;
}

// Between calls, expected holds the last number seen; it is raised by one before the comparison.
void sequence_check(chantrace_run &run, std::uint32_t sequence)
{
  sequence_state &s = run.sequence;
  if (s.first) {
    // Makes the first event match whatever number it carries. For sequence 0 this wraps to
    // 0xFFFFFFFF and the increment brings it back to 0.
    s.expected = sequence - 1;
    s.first = false;
  }
  s.expected++;
  if (sequence == s.expected)
    return;
  // If 5 was the last number and 9 arrives, expected is 6 and 3 are lost (6, 7, 8). Unsigned
  // subtraction keeps the count right across the wrap to 0; a number that goes backwards gives a
  // negative count.
  int lost = static_cast<int>(sequence - s.expected);
  if (run.output_file)
    std::fprintf(run.out, "\n**LOST %i sequence numbers**\n", lost);
  else
    std::fprintf(run.out, "\n**LOST %i sequence numbers (try -o option)**\n", lost);
  // Continues from the number received, so one gap is reported once and not again for each later
  // event.
  s.expected = sequence;
}

int handle_event(chantrace_run &run, const std::uint8_t *event, std::size_t received)
{
  if (received < EVENT_DATA) {
    std::fprintf(stderr, "Trace event of %zu bytes is shorter than its header: skipped\n",
                 received);
    return 0;
  }
  TRACE_HEADER_T h{};
  std::memcpy(&h, event, EVENT_DATA);
  // Done before the length check, so an event skipped for claiming too much data still counts as
  // received and is not reported lost at the next one.
  sequence_check(run, h.sequence);
  // The subtraction cannot wrap, as events shorter than the header have already left. With a
  // 32-byte header, 100 received bytes allow a claim of up to 68.
  if (h.length > received - EVENT_DATA) {
    std::fprintf(stderr, "Trace event claims %u data bytes, %zu received: skipped\n", h.length,
                 received - EVENT_DATA);
    return 0;
  }
  switch (h.data_type) {
  case DCHAN_TX_DATA:
  case DCHAN_RX_DATA:
  case DCHAN_RXTX_DATA:
    return dchan_event(run, event, received);
  case BCHAN_TX_DATA:
  case BCHAN_RX_DATA:
  case BCHAN_RXTX_DATA:
  case SERIAL_TX_DATA:
  case SERIAL_RX_DATA:
  case SERIAL_RXTX_DATA:
    // B-channel and serial data go to the display even when a raw file is open; only D-channel
    // events are written there.
    if (run.display.mode == 's')
      print_data(run.out, h, event + EVENT_DATA, trace_transmitted(h.data_type));
    else
      report(run.display, h, event + EVENT_DATA);
    return 0;
  default:
    std::fprintf(stderr, "Bad message type! (0x%x)\n", h.data_type);
    return 0;
  }
}

int capture_loop(device_io &io, int fd, chantrace_run &run)
{
  static std::uint8_t data[EVENT_BUFFER];
  char control[EVENT_CONTROL];
  for (long events = 1;; events++) {
    // Clears what the previous event left, so a shorter one is not followed by old bytes.
    std::memset(data, 0, sizeof data);
    strbuf ctl{static_cast<int>(sizeof control), MGMT_HEADER_LEN, control};
    strbuf dat{static_cast<int>(sizeof data), 0, reinterpret_cast<char *>(data)};
    int rc = read_message(io, fd, &ctl, &dat);
    if (rc < 0)
      return 1;
    std::size_t received = dat.len > 0 ? static_cast<std::size_t>(dat.len) : 0;
    if (handle_event(run, data, received) != 0)
      return 1;
    // The carriage return lets each count overwrite the last on the terminal. Skipped events are
    // counted too.
    if (run.raw != nullptr)
      std::fprintf(stderr, "%ld\r", events);
    // The part that fitted has already been handled. The rest is read and dropped, or the next
    // pass would take it for a new event header: a 5000-byte data part leaves 868 bytes after the
    // first 4132.
    if ((rc & MOREDATA) != 0) {
      std::fprintf(stderr, "Truncated trace info\n");
      while ((rc & MOREDATA) != 0) {
        dat.len = 0;
        rc = read_message(io, fd, &ctl, &dat);
        if (rc < 0)
          return 1;
      }
    }
  }
}
