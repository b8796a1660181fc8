/*
 * The display modes of B-channel and serial data: the side-by-side dump,
 * line heads by direction and time, the hex, character and escaped streams,
 * and the fax mode from CONNECT to the CPS report, written to a memory
 * stream and compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_display.h"
#include "trace_records.h"

namespace {

using namespace chantrace_test;

/* A display writing to memory. */
class Display : public ::testing::Test {
 protected:
  void SetUp() override
  {
    out_ = mem_.file();
    d.out = out_;
  }
  // Returns everything written since the test began, so a test that wants only later output must
  // cut off what it read before.
  std::string text() { return mem_.text(); }
  /* One event of `data` at `ms` milliseconds after second 10, received or transmitted. */
  void show(const std::string &data, std::uint32_t ms, bool transmitted = false)
  {
    TRACE_HEADER_T h{};
    h.data_type = transmitted ? SERIAL_TX_DATA : SERIAL_RX_DATA;
    h.time_stamp.seconds = 10 + ms / 1000;
    h.time_stamp.mseconds = ms % 1000;
    h.length = static_cast<std::uint32_t>(data.size());
    report(d, h, reinterpret_cast<const std::uint8_t *>(data.data()));
  }

  memory_stream mem_;
  stream_display d;
  std::FILE *out_ = nullptr;
};

TEST_F(Display, SideBySide)
{
  TRACE_HEADER_T h{};
  h.sequence = 12;
  h.time_stamp.seconds = 3723;
  h.time_stamp.mseconds = 45;
  // These 21 bytes fill one row of 16 and leave 5 for the next, whose hex part is padded with
  // blanks to keep the characters in their column.
  std::string data = "0123456789abcdef\x01xyz\x7f";
  h.length = static_cast<std::uint32_t>(data.size());
  print_data(out_, h, reinterpret_cast<const std::uint8_t *>(data.data()), true);
  EXPECT_EQ(text(),
            "12: TX : 0001:02:03:0045\n"
            "30313233 34353637 38396162 63646566 0123456789abcdef\n"
            "0178797a 7f                         .xyz.\n"
            "\n");
}

TEST_F(Display, SideBySideOfAnEmptyEvent)
{
  TRACE_HEADER_T h{};
  h.sequence = 3;
  print_data(out_, h, nullptr, false);
  EXPECT_EQ(text(), "3: RX : 0000:00:00:0000\n");
}

TEST_F(Display, LinesContinueWithinAHundredMillisecondsOfOneDirection)
{
  // The gap is measured from the event before, not from the head of the line: "d" comes 150 ms
  // after the line began and still joins it, while "e" follows "d" by 101 ms.
  show("ab", 0);
  show("c", 50);
  show("d", 150); /* 100 ms after the last: same line */
  show("e", 251); /* more than 100 ms: new line */
  show("f", 260, true);
  EXPECT_EQ(text(),
            "\n        10.000 < 61 62 63 64"
            "\n        10.251 < 65"
            "\n        10.260 > 66");
}

TEST_F(Display, WithoutStampsOnlyTheDirectionStartsALine)
{
  d.stamps = false;
  d.mode = 'a';
  show("ab", 0);
  show("c\x01", 5000);
  show("d", 5001, true);
  EXPECT_EQ(text(), "\n< abc.\n> d");
}

TEST_F(Display, HexLinesBreakAfterTwentyOrTwentyFiveBytes)
{
  show(std::string(21, 'A'), 0);
  std::string with = text();
  EXPECT_EQ(
      with, "\n        10.000 <" + [] {
        std::string s;
        for (int i = 0; i < 20; i++)
          s += " 41";
        return s;
      }() + "\n        10.000 < 41");
  d.stamps = false;
  // Both events are received ones, and without stamps an unchanged direction continues the line;
  // forgetting it makes the second event open a line with its own head.
  d.last_direction = 0;
  show(std::string(26, 'B'), 0);
  std::string without = text().substr(with.size());
  EXPECT_EQ(
      without, "\n<" + [] {
        std::string s;
        for (int i = 0; i < 25; i++)
          s += " 42";
        return s;
      }() + "\n< 42");
}

TEST_F(Display, Escapes)
{
  d.mode = 'e';
  d.stamps = false;
  // The backslash is not doubled: of the two before xff in the expected text, the first is the
  // data byte and the second begins the escape of 0xff.
  show("a\x07\t\n\r\\\xff", 0);
  EXPECT_EQ(text(), "\n< a\\x07\\t\\n\\r\\\\xff");
}

TEST_F(Display, FaxDataPhaseAndItsReport)
{
  d.mode = 'f';
  d.stamps = false;
  show("AT\r\nCONNECT\r\n", 0);
  // The pair 10 10 counts as one character, so 41, 10 10 and 42 make 3, and 3 / 2.5 s gives 1.200.
  // The closing 10 03 is not counted and appears escaped after the report.
  show(std::string("\x41\x10\x10\x42\x10\x03", 6), 2500);
  EXPECT_EQ(text(),
            "\n< AT\\r\\nCONNECT\\r\\n"
            "\n< "
            " 41 10 10 42"
            "\n[ 1.200 CPS; 3 chars in 2.500 secs]"
            "\n< \\x10\\x03");
}

TEST_F(Display, FaxMatchStartsAgainAfterAWrongCharacter)
{
  d.mode = 'f';
  d.stamps = false;
  show("CONNEXT\r\nC", 0);
  EXPECT_EQ(d.fax_state, FAX_MATCH);
  // The C that ended the last event still counts, so the match is completed across two events. The
  // pair 10 11 adds nothing to the count; only 20 does.
  show("ONNECT\r\n\x10\x11\x20", 10);
  EXPECT_EQ(d.fax_state, FAX_DATA);
  EXPECT_EQ(d.fax_count, 1);
  EXPECT_EQ(text(), "\n< CONNEXT\\r\\nCONNECT\\r\\n\n<  10 11 20");
}

TEST_F(Display, FaxPhaseEndingInItsFirstMillisecondShowsNoRate)
{
  d.mode = 'f';
  d.stamps = false;
  // The phase opens and closes within one event, so no time has passed to divide by.
  show("CONNECT\r\n\x55\x10.", 0);
  EXPECT_EQ(text(), "\n< CONNECT\\r\\n\n<  55\n[ --- CPS; 1 chars in 0.000 secs]\n< \\x10.");
}

} // namespace
