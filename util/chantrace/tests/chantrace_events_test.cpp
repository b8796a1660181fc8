/*
 * chantrace's event handler in process: the sequence check and its LOST
 * lines, the dispatch by data type (decoded D-channel frames, raw records,
 * stream displays, unknown types), events that claim more data than they
 * carry, the trace switch per adapter kind and the command line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chantrace_capture.h"
#include "isdn_dump.h"
#include "trace_records.h"

namespace {

using namespace chantrace_test;

// Each test gets a fresh run, and that run carries the expected sequence number and the display
// state from one handled event to the next. A test can therefore send several events and check the
// joined output at the end.
class Events : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The handler's own lines and those of the stream display both go to the one memory stream, so
    // text() holds them together.
    run.out = mem_.file();
    run.display.out = mem_.file();
  }
  std::string text() { return mem_.text(); }
  /* Handles the event, returning its standard error. */
  std::string handle(const bytes &event)
  {
    ::testing::internal::CaptureStderr();
    // The result has to be 0 for skipped events as well: a refusal is told by the message on
    // standard error, not by the return value.
    EXPECT_EQ(handle_event(run, event.data(), event.size()), 0);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string lost_lines()
  {
    std::string t = text(), lines;
    // The search restarts one character after the last match, or it would find the same line for
    // ever.
    for (std::size_t at = 0; (at = t.find("**LOST", at)) != std::string::npos; at++)
      lines += t.substr(at, t.find('\n', at) - at) + "\n";
    return lines;
  }

  memory_stream mem_;
  chantrace_run run;
};

bytes serial_event(std::uint32_t sequence, const std::string &data = "x")
{
  event_fields f;
  f.data_type = SERIAL_RX_DATA;
  f.sequence = sequence;
  return trace_event(bytes(data.begin(), data.end()), f);
}

TEST_F(Events, LostSequenceNumbers)
{
  // The first number, 5, sets the start and is not compared. After 6 the next is 7, so 9 means 2
  // lost; after 10 it is 11, so 4 gives 4 - 11 = -7. The last 5 is in order again, since the check
  // goes on from the number received.
  for (std::uint32_t s : {5u, 6u, 9u, 10u, 4u, 5u})
    handle(serial_event(s));
  EXPECT_EQ(lost_lines(),
            "**LOST 2 sequence numbers (try -o option)**\n"
            "**LOST -7 sequence numbers (try -o option)**\n");
}

TEST_F(Events, LostLinesWithAnOutputFile)
{
  // With an output file set, the hint to try -o is left out of the line.
  run.output_file = true;
  handle(serial_event(0xFFFFFFFF));
  handle(serial_event(1)); /* the count wraps: one lost */
  EXPECT_EQ(lost_lines(), "**LOST 1 sequence numbers**\n");
}

TEST_F(Events, DChannelFramesAreDecoded)
{
  // The default fields make this a received D-channel frame numbered 7. Byte 02 gives SAPI 0 and
  // C, 81 gives TEI 64 (0x81 >> 1), and 7F is SABME with its poll bit set, shown as SABE 1.
  handle(trace_event({0x02, 0x81, 0x7F}));
  EXPECT_EQ(text(),
            "SEQ TIME        B LN  MOD S  ADDRESS  FTYP P NS  NR  CRV    MESSAGE\n"
            "007 01:02:03.04 0 002 DCH RX 00-064-C SABE 1         \n"
            "    0000: 02 81 7F                                            ...\n\n");
}

TEST_F(Events, RawModeWritesTheRecordOnly)
{
  std::FILE *raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  // With a raw file set, D-channel frames go there as binary records instead of being decoded.
  run.raw = raw;
  handle(trace_event({0x02, 0x81, 0x7F}));
  // Number 8 follows the frame's default 7, so no LOST line appears. These two bytes must stay out
  // of the raw file, which has to equal the frame's record alone.
  handle(serial_event(8, "ok"));
  bytes expected = frame_record({0x02, 0x81, 0x7F});
  // The handler wrote through this same FILE, so it needs a flush or a repositioning before it can
  // be read.
  std::fflush(raw);
  bytes written(64);
  std::rewind(raw);
  // The vector is cut to the bytes that were read, so anything written after the one record makes
  // the comparison fail.
  written.resize(std::fread(written.data(), 1, written.size(), raw));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(text().find("SABE"), std::string::npos);
  EXPECT_NE(text().find(" 6f 6b"), std::string::npos); /* data is still shown */
  std::fclose(raw);
}

TEST_F(Events, EventsThatCannotBeShownAreReportedAndSkipped)
{
  bytes claims = serial_event(1, "abc");
  // Only the first byte of the length is overwritten; in little-endian order the old value 3
  // becomes 40.
  claims[offsetof(TRACE_HEADER_T, length)] = 40;
  EXPECT_EQ(handle(claims), "Trace event claims 40 data bytes, 4 received: skipped\n");
  // Twenty zero bytes hold no complete header. If they were counted as sequence number 0, a LOST
  // line would show up in the final check of the output.
  EXPECT_EQ(handle(bytes(20)), "Trace event of 20 bytes is shorter than its header: skipped\n");
  event_fields f;
  f.data_type = 0xE6;
  f.sequence = 2;
  EXPECT_EQ(handle(trace_event({1}, f)), "Bad message type! (0xe6)\n");
  f.data_type = DCHAN_RXTX_DATA;
  f.sequence = 3;
  // One byte over the limit is the shortest frame that has to be refused.
  EXPECT_EQ(handle(trace_event(bytes(TRC_FRAME_MAX + 1, 0x02), f)),
            "Trace frame longer than a trace record holds: skipped\n");
  EXPECT_EQ(text(), ""); /* and none of them lost a number */
}

TEST_F(Events, SideBySideModeForData)
{
  run.display.mode = 's';
  event_fields f;
  f.data_type = BCHAN_TX_DATA;
  f.sequence = 4;
  handle(trace_event({0x41, 0x42}, f));
  // The default time shows its milliseconds in full here, 456, where the D-channel summary line
  // shows .04 for the same time.
  EXPECT_EQ(text(), "4: TX : 0001:02:03:0456\n4142                                AB\n\n");
}

adapter_info_t adapter(dxb_uint32 type, dxb_uint32 ports, dxb_uint32 per_port)
{
  adapter_info_t a{};
  a.board_type = type;
  a.port_count = ports;
  a.channels_per_port = per_port;
  return a;
}

// Each row is one request against one adapter. D-channel tracing checks the port, counted from 1,
// and returns it as the word; B-channel and serial tracing check the channel, counted from 0 over
// all ports. On bri that is 4 * 2 = 8 channels, so 7 passes and 8 is refused.
TEST(TraceSwitch, ByModeDirectionAndAdapter)
{
  struct switch_case {
    int mode, direction;
    long port, channel;
    adapter_info_t info;
    std::uint16_t code; /* 0: refused with the message */
    std::uint32_t word;
    const char *message;
  };
  const adapter_info_t e1 = adapter(0x51, 2, 30), bri = adapter(0x70, 4, 2),
                       modem = adapter(0x60, 1, 8);
  const switch_case cases[] = {
      {TRACE_DCHAN, TRACE_BOTH, 2, 0, e1, SET_DCHAN_DATA_TRC, 2, ""},
      {TRACE_DCHAN, TRACE_RX, 1, 0, bri, SET_DCHAN_RX_DATA_TRC, 1, ""},
      {TRACE_DCHAN, TRACE_TX, 4, 0, bri, SET_DCHAN_TX_DATA_TRC, 4, ""},
      {TRACE_DCHAN, TRACE_BOTH, 5, 0, bri, 0, 0, "D-Channel port must be 1 - 4 for this adapter\n"},
      {TRACE_DCHAN, TRACE_BOTH, 0, 0, bri, 0, 0, "D-Channel port must be 1 - 4 for this adapter\n"},
      {TRACE_DCHAN, TRACE_BOTH, 1, 0, modem, 0, 0,
       "D-Channel tracing valid only for ISDN adapters\n"},
      {TRACE_BCHAN, TRACE_BOTH, 1, 7, bri, SET_BCHAN_RXTX_DATA_TRC, 7, ""},
      {TRACE_BCHAN, TRACE_TX, 1, 0, e1, SET_BCHAN_TX_DATA_TRC, 0, ""},
      {TRACE_BCHAN, TRACE_BOTH, 1, 8, bri, 0, 0, "B-channel must be 0 - 7 for this adapter\n"},
      {TRACE_BCHAN, TRACE_BOTH, 1, 0, modem, 0, 0,
       "B-Channel tracing valid only for ISDN adapters\n"},
      {TRACE_SERIAL, TRACE_BOTH, 1, 7, modem, SET_SERIAL_RXTX_DATA_TRC, 7, ""},
      {TRACE_SERIAL, TRACE_RX, 1, 3, bri, SET_SERIAL_RX_DATA_TRC, 3, ""},
      {TRACE_SERIAL, TRACE_BOTH, 1, -1, modem, 0, 0,
       "Serial channel must be 0 - 7 for this adapter\n"},
  };
  for (const switch_case &c : cases) {
    chantrace_options o;
    o.mode = c.mode;
    o.direction = c.direction;
    o.port = c.port;
    o.channel = c.channel;
    std::uint16_t code = 0;
    std::uint32_t word = 0;
    ::testing::internal::CaptureStderr();
    bool ok = trace_switch(o, c.info, &code, &word);
    std::string err = ::testing::internal::GetCapturedStderr();
    // A code of 0 in the row marks a refusal. Accepted rows have an empty message, so the next
    // check also proves that nothing was printed for them.
    EXPECT_EQ(ok, c.code != 0) << c.message;
    EXPECT_EQ(err, c.message);
    if (ok) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(word, c.word);
    }
  }
}

/* Parses a command line; the result and its standard error. */
parse_result parse(std::vector<std::string> args, chantrace_options *o, std::string *err)
{
  // The pointers lead into args, which ends with this call. The tests read the file names
  // afterwards, so the options have to hold copies of their own.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // getopt keeps its position in a global: without this reset a second parse would start where the
  // last one stopped.
  optind = 1;
  // Silences getopt's own messages, which would otherwise stand before the usage text that the
  // tests expect first.
  opterr = 0;
  ::testing::internal::CaptureStderr();
  parse_result r = chantrace_parse(static_cast<int>(args.size()), argv.data(), o);
  *err = ::testing::internal::GetCapturedStderr();
  return r;
}

TEST(CommandLine, OptionsAndTheirOverrides)
{
  chantrace_options o;
  std::string err;
  // Of two options that set the same thing the later wins: -r over -t, -S over -B and -e over -a.
  ASSERT_EQ(parse({"ct", "-t", "-r", "-B", "-S", "-b", "0x2", "-p", "3", "-c", "010", "-a", "-e",
                   "-T", "-o", "out", "-R", "raw"},
                  &o, &err),
            parse_result::run);
  EXPECT_EQ(o.direction, TRACE_RX);
  EXPECT_EQ(o.mode, TRACE_SERIAL);
  EXPECT_EQ(o.board, 2);
  EXPECT_EQ(o.port, 3);
  // Numbers follow the C prefixes: 010 is octal and gives 8, as 0x2 above is hexadecimal.
  EXPECT_EQ(o.channel, 8);
  EXPECT_EQ(o.display, 'e');
  EXPECT_FALSE(o.stamps);
  EXPECT_EQ(o.output, "out");
  EXPECT_EQ(o.raw, "raw");
}

TEST(CommandLine, UsageAndRefusals)
{
  for (const char *letter : {"-F", "-m", "-?", "-z"}) {
    chantrace_options o;
    std::string err;
    EXPECT_EQ(parse({"chantrace", letter}, &o, &err), parse_result::usage) << letter;
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(err.rfind("Usage: chantrace\n\t-S\t\tTrace serial\n", 0), 0u) << err;
    EXPECT_NE(err.find("\t-r\t\tReceive  tracing only\n"), std::string::npos);
  }
  chantrace_options o;
  std::string err;
  EXPECT_EQ(parse({"chantrace", "-b"}, &o, &err), parse_result::usage);
  // A bad value is an error and names the option before the usage text, while a missing value
  // gives plain usage.
  EXPECT_EQ(parse({"chantrace", "-b", "one"}, &o, &err), parse_result::error);
  EXPECT_EQ(err.rfind("Bad number for -b: one\nUsage: chantrace\n", 0), 0u) << err;

  // The longest name that is accepted; one more character is refused, with a message but no usage
  // text.
  std::string longest(FILE_NAME_MAX, 'n');
  EXPECT_EQ(parse({"chantrace", "-o", longest}, &o, &err), parse_result::run);
  EXPECT_EQ(o.output, longest);
  for (const char *letter : {"-o", "-R"}) {
    EXPECT_EQ(parse({"chantrace", letter, longest + "x"}, &o, &err), parse_result::error);
    EXPECT_EQ(err, std::string("File name of ") + letter +
                       " longer than 199 characters: " + longest + "x\n");
  }
  // The usage line takes the program name from the first argument and cuts it to 127 characters.
  EXPECT_EQ(parse({std::string(200, 'p'), "-m"}, &o, &err), parse_result::usage);
  EXPECT_EQ(err.rfind("Usage: " + std::string(127, 'p') + "\n", 0), 0u);
}

} // namespace
