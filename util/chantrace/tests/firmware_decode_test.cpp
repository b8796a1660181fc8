/*
 * The firmware's D-channel traffic through the decoder: every frame of the
 * link set-up and of many calls decodes without a malformed, undefined or
 * reserved text, in the order of a call; its fax session through the fax
 * display ends with the CPS report.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware_traffic.h"
#include "isdn_dump.h"
#include "stream_display.h"
#include "trace_records.h"

namespace {

using namespace chantrace_test;

// The two ids select the firmware's model of the board, and line is the index whose D channel is
// traced.
struct board {
  const char *name;
  std::uint16_t device, subsystem;
  std::uint32_t line;
  std::vector<std::string> link_up; /* the frame texts before the first call */
};

// Takes the event through both stages, as the program does for a frame: first into a trace record,
// then into text. Both must succeed, so a frame that cannot be converted fails here and not only
// in the comparison.
std::string decoded(const bytes &event)
{
  bytes record(TRC_RECORD_MAX);
  std::size_t n = 0;
  EXPECT_EQ(trace_record_from_event(event.data(), event.size(), record.data(), &n), TRC_EVENT_OK);
  char text[4096];
  EXPECT_EQ(isdn_dump(record.data(), n, text, sizeof text, ISDN_CHANTRACE_FLAGS), ISDN_DUMP_OK);
  return text;
}

/* The frame-type field and message of the summary line: after "DCH RX ss-ttt-c ". */
std::string summary(const std::string &text)
{
  // The part skipped is 16 characters: "DCH " 4, "RX " 3, the address 8 and a space.
  std::size_t at = text.find("DCH ");
  std::string line = text.substr(at + 16, text.find('\n', at) - at - 16);
  std::string kind = line.substr(0, 4);
  while (!kind.empty() && kind.back() == ' ')
    kind.pop_back();
  // TEI management has to be looked for before the UI case below, because these messages travel in
  // UI frames. Six characters keep ID_ASN and drop its reference and address.
  std::size_t id = line.find("ID_");
  if (id != std::string::npos)
    return line.substr(id, 6);
  // The call reference fills columns 15 to 20, so the first space from column 19 on is the one
  // before the message. Names with spaces, such as CALL PROCEEDING, stay whole.
  if (kind == "I" || kind == "UI")
    return line.substr(line.find(' ', 19) + 1);
  return kind;
}

class FirmwareFrames : public ::testing::TestWithParam<board> {};

TEST_P(FirmwareFrames, DecodeCleanlyInTheOrderOfACall)
{
  const board &b = GetParam();
  const std::vector<std::string> call = {
      "SETUP",   "CALL PROCEEDING",  "RR",     "ALERTING", "CONNECT", "CONNECT ACKNOWLEDGE",
      "RR",      "STATUS ENQUIRY",   "STATUS", "RNR",      "RR",      "DISCONNECT",
      "RELEASE", "RELEASE COMPLETE", "RR",
  };
  const std::uint32_t calls = 40;
  // One event per expected text: for E1 that is 2 + 40 * 15 = 602, for Bri 6 + 600 = 606.
  auto events = firmware_events(b.device, b.subsystem, DCHAN_RXTX_DATA, b.line,
                                std::uint32_t(b.link_up.size() + calls * call.size()));
  std::vector<std::string> expected = b.link_up;
  for (std::uint32_t i = 0; i < calls; i++)
    expected.insert(expected.end(), call.begin(), call.end());
  std::string setups;
  for (std::size_t i = 0; i < events.size(); i++) {
    std::string text = decoded(events[i]);
    SCOPED_TRACE(text);
    EXPECT_EQ(summary(text), expected[i]) << i;
    for (const char *bad : {"****", "**ELEMENT", "**ILLEGAL", "UNDEFINED", "Reserved",
                            "UNKNOWN PROTOCOL", "RESERVED"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    // The set-ups are joined because their elements vary from call to call: each text below has to
    // appear in at least one of them, not in all.
    if (summary(text) == "SETUP")
      setups += text;
  }
  for (const char *element :
       {"BEARER CAPABIL  : SPEECH", "BEARER CAPABIL  : UNRESTRICTED DIGITAL 64K",
        "PROGRESS INDICA : ORIGINATION NON-ISDN", "DISPLAY         : Call from 5559001",
        "CALLING NUMBER  : 5559002", "NON-LOCK SHIFT  : TO CODESET 6", "UNKNOWN CODESET 6",
        "DATE/TIME       :   26:12:26:00:16:"})
    EXPECT_NE(setups.find(element), std::string::npos) << element;
}

// Bri has to obtain its TEI before SABE and is checked for it after UA; E1 starts with SABE at
// once.
const board boards[] = {
    {"E1", 0x1D, 0x51, 2, {"SABE", "UA"}},
    {"Bri", 0x24, 0x30, 1, {"ID_REQ", "ID_ASN", "SABE", "UA", "ID_CRQ", "ID_CRS"}},
};

INSTANTIATE_TEST_SUITE_P(Boards, FirmwareFrames, ::testing::ValuesIn(boards),
                         [](const ::testing::TestParamInfo<board> &i) {
                           return std::string(i.param.name);
                         });

TEST(FirmwareFax, TheModemsSessionEndsWithItsRate)
{
  auto events = firmware_events(0x23, 0x60, SERIAL_RXTX_DATA, 0, 11);
  memory_stream out;
  stream_display d;
  d.out = out.file();
  d.mode = 'f';
  // The display keeps the session's state between events, so they must be reported in order and to
  // the same object.
  for (const bytes &e : events) {
    TRACE_HEADER_T h{};
    // Only the fixed part is copied; the data is passed separately as a pointer into the event.
    std::memcpy(&h, e.data(), offsetof(TRACE_HEADER_T, payload));
    report(d, h, e.data() + offsetof(TRACE_HEADER_T, payload));
  }
  std::string shown = out.text();
  EXPECT_NE(shown.find("AT+FRM=96\\r"), std::string::npos) << shown;
  // 160 characters in 0.625 seconds are 160 / 0.625 = 256 per second.
  EXPECT_NE(shown.find("[ 256.000 CPS; 160 chars in 0.625 secs]"), std::string::npos) << shown;
  EXPECT_EQ(d.fax_state, FAX_HUNT);
}

} // namespace
