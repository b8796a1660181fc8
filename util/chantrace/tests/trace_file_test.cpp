/*
 * The binary trace record and file: the bytes of records built from known
 * events (lengths, pad, time of day, direction), events the record cannot
 * take, the file header, and writes that fail or fall short, through a
 * stream that takes only so many bytes.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "trace_records.h"

namespace {

using namespace chantrace_test;

TEST(TraceRecord, BytesOfAKnownEvent)
{
  event_fields f;
  f.data_type = DCHAN_RX_DATA;
  // The sequence and the channel are wider than their record fields on purpose: 0x10203 is kept as
  // 0x0203 and channel 0x105 as 0x05.
  f.sequence = 0x10203;
  f.seconds = 3723;
  f.mseconds = 456;
  f.channel = 0x105;
  f.port = 2;
  bytes r = frame_record({0x02, 0x81, 0x7F, 0x11, 0x22, 0x33}, f);
  const bytes expected = {
      36,   0,    0,    0,                      /* total length */
      3,    0,                                  /* D-channel frame */
      0x03, 0x02,                               /* sequence, low 16 bits */
      1,    2,    3,    4,                      /* 01:02:03, tenths */
      0x05, 2,    0,    0,                      /* channel, port, reserved */
      2,    1,    0,    0,                      /* tag, received, reserved */
      6,    0,    0,    0,                      /* frame length */
      0x02, 0x81, 0x7F, 0x11, 0x22, 0x33, 0, 0, /* frame, pad */
      36,   0,    0,    0,                      /* trailer */
  };
  EXPECT_EQ(r, expected);
}

TEST(TraceRecord, LengthsPadAndDirection)
{
  struct length_case {
    std::size_t frame;
    std::size_t total;
  };
  // The total is 24 header bytes, the frame, its pad to a multiple of 4 and a 4-byte trailer: a
  // frame of 9 gives 24 + 9 + 3 + 4 = 40.
  for (length_case c : {length_case{0, 28}, {1, 32}, {3, 32}, {4, 32}, {6, 36}, {8, 36}, {9, 40}}) {
    bytes r = frame_record(bytes(c.frame, 0xAB));
    // This must stop the test on a mismatch, since frame_record returns an empty vector on failure
    // and the reads below would then run outside it.
    ASSERT_EQ(r.size(), c.total) << c.frame;
    EXPECT_EQ(trc_get32(r.data()), c.total);
    EXPECT_EQ(trc_get32(r.data() + c.total - 4), c.total);
    for (std::size_t i = TRC_DCH_FRAME + c.frame; i < c.total - 4; i++)
      EXPECT_EQ(r[i], 0) << "pad of " << c.frame;
  }
  // The record builder compares with DCHAN_TX_DATA alone, so DCHAN_RXTX_DATA is marked as received
  // too.
  for (std::uint32_t type : {DCHAN_TX_DATA, DCHAN_RX_DATA, DCHAN_RXTX_DATA}) {
    event_fields f;
    f.data_type = type;
    EXPECT_EQ(frame_record({1, 2, 3}, f)[TRC_DCH_DIRECTION], type == DCHAN_TX_DATA ? 0 : 1);
  }
}

TEST(TraceRecord, TimeOfDay)
{
  event_fields f;
  f.seconds = 3723;
  f.mseconds = 400;
  bytes r = frame_record({1, 2, 3}, f);
  EXPECT_EQ(r[TRC_REC_HOURS], 1);
  EXPECT_EQ(r[TRC_REC_MINUTES], 2);
  EXPECT_EQ(r[TRC_REC_SECONDS], 3);
  EXPECT_EQ(r[TRC_REC_FRACTION], 4);
  // Minutes are taken from the full hour count before it is cut to a byte, so they stay 59
  // although the hour is stored as 300 - 256 = 44.
  f.seconds = 300 * 3600 + 59 * 60 + 58; /* hours kept to 8 bits */
  // Tenths are cut, not rounded: 999 / 100 gives 9, so the field cannot reach 10.
  f.mseconds = 999;
  r = frame_record({1}, f);
  EXPECT_EQ(r[TRC_REC_HOURS], 300 % 256);
  EXPECT_EQ(r[TRC_REC_MINUTES], 59);
  EXPECT_EQ(r[TRC_REC_SECONDS], 58);
  EXPECT_EQ(r[TRC_REC_FRACTION], 9);
}

TEST(TraceRecord, EventsTheRecordCannotTake)
{
  bytes record(TRC_RECORD_MAX);
  std::size_t n = 0;
  bytes claims_more = trace_event(bytes(10, 1));
  // Ten data bytes are present, but the length field now claims 11.
  trc_put32(claims_more.data() + offsetof(TRACE_HEADER_T, length), 11);
  EXPECT_EQ(trace_record_from_event(claims_more.data(), claims_more.size(), record.data(), &n),
            TRC_EVENT_SHORT);
  // One byte less than the fixed header is refused before any header field is read.
  EXPECT_EQ(trace_record_from_event(claims_more.data(), 31, record.data(), &n), TRC_EVENT_SHORT);
  // The largest frame is 4096 - 24 - 4 = 4068 bytes, a multiple of 4, so it needs no pad and fills
  // the record buffer exactly.
  bytes largest = trace_event(bytes(TRC_FRAME_MAX, 2));
  ASSERT_EQ(trace_record_from_event(largest.data(), largest.size(), record.data(), &n),
            TRC_EVENT_OK);
  EXPECT_EQ(n, TRC_RECORD_MAX);
  // All the claimed bytes are present here, so the check against the received length passes and
  // only the frame limit refuses the event.
  bytes too_long = trace_event(bytes(TRC_FRAME_MAX + 1, 2));
  EXPECT_EQ(trace_record_from_event(too_long.data(), too_long.size(), record.data(), &n),
            TRC_EVENT_TOO_LONG);
}

TEST(TraceFile, Header)
{
  std::tm when{};
  when.tm_year = 101; /* 2001 */
  // Months count from 0, so 8 is printed as 09; the year is printed as 101 % 100 = 01.
  when.tm_mon = 8;
  when.tm_mday = 7;
  when.tm_hour = 23;
  when.tm_min = 5;
  when.tm_sec = 9;
  std::uint8_t h[TRC_FILE_HEADER_LEN];
  trace_file_header(when, h);
  std::string text(reinterpret_cast<const char *>(h), 47);
  EXPECT_EQ(text, "Velk Intl Binary Trace File 09/07/01 23:05:09\n\x1a");
  EXPECT_EQ(h[47], 0);
  EXPECT_EQ(trc_get16(h + 48), 256);
  EXPECT_EQ(trc_get16(h + 50), 4);
}

/* While it lives, files of this process grow to `limit` bytes at most, as on a full disk. */
class file_size_limit {
 public:
  explicit file_size_limit(std::size_t limit)
  {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the destructor
    // raise the soft one again without privileges.
    rlimit small = saved_;
    small.rlim_cur = limit;
    // SIGXFSZ ends the process by default; when it is ignored, the write fails with EFBIG instead,
    // which perror reports as "File too large". It has to be ignored before the limit takes
    // effect.
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~file_size_limit()
  {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

/* An empty unbuffered temporary file. */
std::FILE *raw_file()
{
  // Without a buffer each fwrite reaches the file at once, so the limit shows in the result of
  // that very call and not at a later flush. The file disappears when it is closed.
  std::FILE *f = std::tmpfile();
  if (f != nullptr)
    std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

long size_of(std::FILE *f)
{
  struct stat st {};
  fstat(fileno(f), &st);
  return long(st.st_size);
}

/* The standard error of `run`, through a pipe: a file would meet the size limit too. */
template <class F>
std::string stderr_of(F run)
{
  int p[2];
  if (pipe(p) != 0)
    return "no pipe";
  // Text already waiting in the stream goes to the real standard error, not into the pipe.
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(p[1], STDERR_FILENO);
  // Standard error is now the only write end. Were this one left open, the read loop below would
  // never see the end of the pipe.
  close(p[1]);
  // Nothing reads the pipe until this returns, so the output must fit in the pipe's buffer or the
  // write would block.
  run();
  std::fflush(stderr);
  // Restoring standard error also closes the last write end, which lets the loop below finish.
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  return text;
}

TEST(TraceFile, AShortWriteIsAFailureInEveryPieceAndLeavesNoPartOfTheRecord)
{
  bytes r = frame_record({1, 2, 3, 4, 5, 6});
  struct short_case {
    std::size_t room;
    const char *message;
  };
  // The 36 bytes divide into header 0 to 23, frame 24 to 29, pad 30 and 31, and trailer 32 to 35.
  // Each piece is stopped once before its first byte and once part way; with room for 27, 3 of the
  // 6 frame bytes fit.
  const short_case cases[] = {
      {0, "fwrite record: File too large\n"},
      {23, "fwrite record: File too large\n"},
      {24, "fwrite raw 0 != 6"},
      {27, "fwrite raw 3 != 6"},
      {30, "fwrite padbytes: File too large\n"},
      {31, "fwrite padbytes: File too large\n"},
      {32, "fwrite datalen: File too large\n"},
      {35, "fwrite datalen: File too large\n"},
  };
  for (const short_case &c : cases) {
    std::FILE *f = raw_file();
    ASSERT_NE(f, nullptr);
    int rc = 0;
    std::string err;
    {
      file_size_limit limit(c.room);
      err = stderr_of([&] { rc = trace_file_write_record(f, r.data(), r.size()); });
    }
    EXPECT_EQ(rc, -1) << c.room;
    EXPECT_EQ(err, c.message) << c.room;
    // Even when 35 bytes had gone out, the file is cut back to offset 0, where the record began.
    EXPECT_EQ(size_of(f), 0) << c.room;
    std::fclose(f);
  }
}

TEST(TraceFile, ARecordThatFailsHalfWayIsTakenOffTheFile)
{
  bytes r = frame_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::FILE *f = raw_file();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(trace_file_write_header(f), 0);
  ASSERT_EQ(trace_file_write_record(f, r.data(), r.size()), 0);
  std::string err;
  {
    /* the file may grow by 30 more bytes: the next record's frame falls short */
    file_size_limit limit(TRC_FILE_HEADER_LEN + r.size() + 30);
    // The 30 bytes of room take the 24-byte header and 6 bytes of the 12-byte frame.
    err = stderr_of([&] { EXPECT_EQ(trace_file_write_record(f, r.data(), r.size()), -1); });
  }
  EXPECT_EQ(err, "fwrite raw 6 != 12");
  EXPECT_EQ(size_of(f), long(TRC_FILE_HEADER_LEN + r.size()));
  // This works only because the failed call cleared the stream's error and moved its position back
  // to the end of the first record; a stale position would leave a gap, and the size below would
  // exceed 52 + 2 * 40 = 132.
  ASSERT_EQ(trace_file_write_record(f, r.data(), r.size()), 0);
  EXPECT_EQ(size_of(f), long(TRC_FILE_HEADER_LEN + 2 * r.size()));
  std::fclose(f);
}

TEST(TraceFile, HeaderWriteFailure)
{
  std::FILE *f = raw_file();
  ASSERT_NE(f, nullptr);
  std::string err;
  {
    file_size_limit limit(10);
    // Only 10 of the 52 header bytes fit, and those are taken off again.
    err = stderr_of([&] { EXPECT_EQ(trace_file_write_header(f), -1); });
  }
  EXPECT_EQ(err, "fwrite header: File too large\n");
  EXPECT_EQ(size_of(f), 0);
  std::fclose(f);
}

} // namespace
