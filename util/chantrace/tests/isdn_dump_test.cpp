/*
 * The ISDN frame decoder: one table of frames with the exact text each gives
 * (LAPD frame types, TEI management, Q.931 messages and elements with their
 * highlights, codesets, malformed frames), the buffer-room and suppression
 * results, the other record types, and a corpus of malformed frames decoded
 * with the bytes after each frame poisoned in the sanitizer build, so that a
 * read outside the frame is caught.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "isdn_dump.h"
#include "trace_records.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// In the sanitizer build these mark a range as unreadable, so that a single read in it stops the
// test.
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// The plain build does nothing, but still evaluates the arguments so that variables used only for
// the fence count as used.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using namespace chantrace_test;

/* The record prefix of the default event: sequence 7, 01:02:03.4, channel 0, port 2. */
const std::string P = "007 01:02:03.04 0 002 ";

// What one call of the decoder gave: its return code and the text up to the terminator.
struct text_result {
  int rc;
  std::string text;
};

text_result decode(const bytes &record, unsigned flags, std::size_t size = 4096)
{
  // The filler is not zero, so the text ends where the decoder put its terminator. If it wrote
  // none, the text would run to the full size, which the test of the buffer sizes notices.
  std::string buffer(size, '\x7f');
  int rc = isdn_dump(record.data(), record.size(), buffer.data(), size, flags);
  return {rc, buffer.c_str()};
}

// One row of the table below. The expected text is compared whole, so spaces at the end of a line
// count too.
struct frame_case {
  const char *name;
  bytes frame;
  // With 0 only the summary line is written; each flag adds its part, such as the element lines or
  // the hex lines.
  unsigned flags;
  std::string expected;
};

/* A SETUP on SAPI 0, TEI 0 in an I frame, with the elements after the message type. */
bytes setup_with(const bytes &elements)
{
  // The header takes 8 bytes: two of address, two of sequence numbers (both 0), protocol 08, a
  // call reference of one byte, and type 05. The top bit of reference byte 81 is the flag shown as
  // D, the rest is the value 1. The first element thus starts at offset 8.
  bytes f = {0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x81, 0x05};
  f.insert(f.end(), elements.begin(), elements.end());
  return f;
}

/* An I frame N(S) 1 N(R) 2 with a STATUS, call reference 1 of the originating side. */
bytes status_with(const bytes &elements)
{
  // The sequence numbers stand above the lowest bit: 02 >> 1 = 1 and 04 >> 1 = 2. Reference byte
  // 01 has its top bit clear and is shown as O00001. This header has 8 bytes too, so the first
  // element line starts with 0008.
  bytes f = {0x02, 0x01, 0x02, 0x04, 0x08, 0x01, 0x01, 0x7D};
  f.insert(f.end(), elements.begin(), elements.end());
  return f;
}

// The summary line that status_with always gives, put before the element lines in the expected
// texts.
const std::string STATUS = P + "DCH RX 00-000-C I    0 001 002 O00001 STATUS\n";
// After the indent an element line gives the offset in the frame, the identifier and the length,
// all in hex, then the name and the highlight. Elements of a single octet have a blank instead of
// the length, and the next element follows one byte later.
const std::string E = "        "; /* the indent of element lines */

// The rows go from frame types through messages and elements to malformed frames. A call reference
// shows the last five decimal digits of its value: bytes 81 02 03 04 05 lose the flag bit, become
// 0102030405 hex = 4328719365 and print as D19365. A non-locking shift holds for one element, so
// the DISPLAY after it is decoded again. A locking shift stays in force and can only go up: after
// 95 the byte 94 is no shift back but an unknown element of codeset 5.
const frame_case frame_cases[] = {
    {"SabmeWithEveryFlag",
     {0x02, 0x81, 0x7F},
     ISDN_CHANTRACE_FLAGS,
     "SEQ TIME        B LN  MOD S  ADDRESS  FTYP P NS  NR  CRV    MESSAGE\n" + P +
         "DCH RX 00-064-C SABE 1         \n"
         "    0000: 02 81 7F                                            ...\n"
         "\n"},
    {"UaResponse", {0x00, 0x01, 0x73}, 0, P + "DCH RX 00-000-R UA   1         \n"},
    {"ReceiverNotReady", {0x02, 0x01, 0x05, 0x03}, 0, P + "DCH RX 00-000-C RNR  1     001 \n"},
    {"IdAssigned",
     {0xFE, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x02, 0x81},
     0,
     P + "DCH RX 63-127-C UI   0                ID_ASN R:04660 A:064\n"},
    {"TeiMessageUnknown",
     {0xFE, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x09, 0x81},
     0,
     P + "DCH RX 63-127-C UI   0         \n"},
    {"SetupMessageLine", setup_with({}), 0, P + "DCH RX 00-000-C I    0 000 000 D00001 SETUP\n"},
    {"UnknownProtocol",
     {0x02, 0x01, 0x00, 0x00, 0x45, 0x01, 0x81},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C I    0 000 000  ****UNKNOWN PROTOCOL (45H)\n"},
    {"CallReferenceOfFiveBytesShowsItsLastDigits",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x05, 0x81, 0x02, 0x03, 0x04, 0x05, 0x4D},
     0,
     P + "DCH RX 00-000-C I    0 001 002 D19365 RELEASE\n"},
    {"CallReferenceOfFifteenBytes",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4D},
     0,
     P + "DCH RX 00-000-C I    0 001 002 D72287 RELEASE\n"}, /* 2^119 - 1 */
    {"NoCallReference",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x75},
     0,
     P + "DCH RX 00-000-C I    0 001 002 O00000 STATUS ENQUIRY\n"},
    {"NationalMessageAndItsElements",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x00, 0x33, 0x28, 0x02, 'h', 'i'},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C I    0 001 002 O00000 NATIONAL MSG 33\n" + E +
         "0008 28 02 DISPLAY         : hi\n"},
    {"ReservedMessage",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x01, 0x01, 0x33},
     0,
     P + "DCH RX 00-000-C I    0 001 002 O00001 Reserved L3 msg 33\n"},
    {"ServiceDiscriminatorWithChangeStatus",
     {0x02, 0x01, 0x02, 0x04, 0x03, 0x01, 0x01, 0x0F, 0x01, 0x01, 0xC1, 0x01, 0x01, 0x47},
     ISDN_ELEMENTS | ISDN_ELEMENT_HEADER,
     P + "DCH RX 00-000-C I    0 001 002 O00001 SERVICE\n" + E +
         "indx #  ln element name       element highlight mnemonic\n" + E +
         "0008 01 01 CHANGE STATUS   : NEW STATUS, MAINTENANCE\n" + E +
         "000B 01 01 CHANGE STATUS   : BAD FORMAT, BAD STATE\n"},
    {"ChangeStatusOutsideTheServiceDiscriminatorIsUndefined", status_with({0x01, 0x01, 0xC1}),
     ISDN_ELEMENTS, STATUS + E + "0008 01 01 UNDEFINED [01] \n"},
    {"UiFrameCarriesLayerThree",
     {0x02, 0x01, 0x03, 0x08, 0x01, 0x01, 0x6E, 0x27, 0x01, 0x81},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C UI   0         O00001 NOTIFY\n" + E +
         "0007 27 01 NOTIFICATION IN : USER RESUMED\n"},
    {"BearerCapabilities",
     status_with({0x04, 0x03, 0x80, 0x90, 0xA3, 0x04, 0x02, 0x88, 0x90, 0x04,
                  0x04, 0x88, 0x90, 0x21, 0x48, 0x04, 0x03, 0x90, 0x90, 0xA3,
                  0x04, 0x04, 0x90, 0x90, 0x22, 0x4D, 0x04, 0x02, 0xC0, 0x90,
                  0x04, 0x02, 0x8A, 0x90, 0x04, 0x04, 0x88, 0x90, 0x21, 0x4D}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 04 03 BEARER CAPABIL  : SPEECH\n" + E +
         "000D 04 02 BEARER CAPABIL  : UNRESTRICTED DIGITAL 64K\n" + E +
         "0011 04 04 BEARER CAPABIL  : UNRESTRICTED DIGITAL 9.6K RA\n" + E +
         "0017 04 03 BEARER CAPABIL  : 3.1KHZ AUDIO\n" + E +
         "001C 04 04 BEARER CAPABIL  : 3.1KHZ AUDIO RESERVED RA\n" + E +
         "0022 04 02 BEARER CAPABIL  : Unknown coding standard [2]\n" + E +
         "0026 04 02 BEARER CAPABIL  : UNDEFINED [0A]\n" + E +
         "002A 04 04 BEARER CAPABIL  : UNRESTRICTED DIGITAL RESERVED RA\n"},
    {"CauseSixteen", status_with({0x08, 0x02, 0x80, 0x90}), ISDN_ELEMENTS,
     STATUS + E + "0008 08 02 CAUSE           : (16) NORMAL CALL CLEARING\n"},
    {"CauseForms",
     status_with({0x08, 0x01, 0x9F, 0x08, 0x03, 0x00, 0x80, 0xA2, 0x08, 0x02, 0x00, 0x90, 0x08,
                  0x02, 0x80, 0xFE}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 08 01 CAUSE           : (31) NORMAL UNSPECIFIED\n" + E +
         "000B 08 03 CAUSE           : (34) NO CIRCUIT/CHANNEL AVAILABLE\n" + E +
         "0010 08 02 CAUSE           : **ELEMENT TOO SHORT\n" + E +
         "0014 08 02 CAUSE           : (126) UNDEFINED\n"},
    {"ZeroLengthElement", status_with({0x28, 0x00, 0x14, 0x01, 0x0A}), ISDN_ELEMENTS,
     STATUS + E + "0008 28 00 DISPLAY         : **ILLEGAL ZERO-LENGTH INFORMATION ELEMENT\n" + E +
         "000A 14 01 CALL STATE      : ACTIVE\n"},
    {"CallStates", status_with({0x14, 0x01, 0x19, 0x14, 0x01, 0x05, 0x14, 0x01, 0xC0}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 14 01 CALL STATE      : OVERLAP RECEIVING\n" + E +
         "000B 14 01 CALL STATE      : UNDEFINED [05]\n" + E +
         "000E 14 01 CALL STATE      : NULL\n"},
    {"ChannelIdentifications",
     status_with({0x18, 0x01, 0x89, 0x18, 0x01, 0x83, 0x18, 0x01, 0x80, 0x18, 0x01,
                  0x8C, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x18, 0x04, 0xE9, 0x81, 0x83,
                  0x85, 0x18, 0x03, 0xA1, 0xA3, 0x81, 0x18, 0x02, 0xA9, 0x84, 0x18,
                  0x03, 0xA9, 0x93, 0xFF, 0x18, 0x05, 0xA9, 0x86, 0x01, 0x02, 0x83}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 18 01 CHANNEL ID      : EXCLUSIVE, B1\n" + E +
         "000B 18 01 CHANNEL ID      : PREFERRED, ANY\n" + E +
         "000E 18 01 CHANNEL ID      : PREFERRED, NO B CHANNEL\n" + E +
         "0011 18 01 CHANNEL ID      : EXCLUSIVE, D CHANNEL\n" + E +
         "0014 18 03 CHANNEL ID      : EXCLUSIVE, B-1\n" + E +
         "0019 18 04 CHANNEL ID      : EXCLUSIVE, B-5\n" + E +
         "001F 18 03 CHANNEL ID      : PREFERRED, (not CCITT), B-1\n" + E +
         "0024 18 02 CHANNEL ID      : EXCLUSIVE\n" + E +
         "0028 18 03 CHANNEL ID      : EXCLUSIVE, B-\n" + E +
         "002D 18 05 CHANNEL ID      : EXCLUSIVE, H0-1, 2, 3\n"},
    {"ChannelNumbersPastTheHighlight",
     status_with({0x18, 0x12, 0xA9, 0x83, 11, 12, 13, 14, 15, 16,  17,
                  18,   19,   20,   21,   22, 23, 24, 25, 26, 0x9B}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 18 12 CHANNEL ID      : EXCLUSIVE, B-11, 12, 13, 14, 15, 16, 17, 18, \n" +
         E + "001C 9B    NON-LOCK SHIFT  : TO CODESET 3\n"},
    {"ProgressNumbersAndTexts",
     status_with({0x1E, 0x02, 0x81, 0x83, 0x1E, 0x02, 0x80, 0x88, 0x1E, 0x02, 0x80, 0x8A, 0x1E,
                  0x01, 0x80, 0x28, 0x05, 'H',  'e',  'l',  0x07, 'o',  0x2C, 0x01, '#',  0x6C,
                  0x06, 0x21, 0x81, '1',  '2',  '3',  '4',  0x6C, 0x04, 0xA1, '5',  '6',  '7',
                  0x70, 0x04, 0xA1, '8',  '9',  '0',  0x6D, 0x02, 0x80, 'S',  0x71, 0x01, 0x80}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 1E 02 PROGRESS INDICA : ORIGINATION NON-ISDN\n" + E +
         "000C 1E 02 PROGRESS INDICA : INFO/PATTERN NOW AVAILABLE\n" + E +
         "0010 1E 02 PROGRESS INDICA : UNDEFINED [0A]\n" + E +
         "0014 1E 01 PROGRESS INDICA : **ELEMENT TOO SHORT\n" + E +
         "0017 28 05 DISPLAY         : Hel.o\n" + E + "001E 2C 01 KEYPAD FACILITY : #\n" + E +
         "0021 6C 06 CALLING NUMBER  : 1234\n" + E + "0029 6C 04 CALLING NUMBER  : 567\n" + E +
         "002F 70 04 CALLED NUMBER   : 890\n" + E + "0035 6D 02 CALLING SUBADDR : S\n" + E +
         "0039 71 01 CALLED SUBADDR \n"},
    {"DisplayCutToFortyFiveCharacters", status_with([] {
       // The element declares 60 characters (3C) and carries them all, but the highlight stops at
       // 45: a to z is 26, and a to s another 19. The length column still shows the declared 3C.
       bytes d = {0x28, 60};
       for (int i = 0; i < 60; i++)
         d.push_back(static_cast<std::uint8_t>('a' + i % 26));
       return d;
     }()),
     ISDN_ELEMENTS,
     STATUS + E + "0008 28 3C DISPLAY         : abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs\n"},
    {"DateSignalNotificationRedirection",
     status_with({0x29, 0x06, 99,   12,   31,   23,   59,   1,    0x29, 0x03, 1,
                  2,    3,    0x34, 0x01, 0x01, 0x34, 0x01, 0x45, 0x34, 0x01, 0x4F,
                  0x34, 0x01, 0x30, 0x27, 0x01, 0x80, 0x27, 0x01, 0x85, 0x74, 0x03,
                  0x01, 0x02, 0x81, 0x74, 0x03, 0x01, 0x02, 0x8F, 0x74, 0x02, 0x01,
                  0x82, 0x74, 0x01, 0x81, 0x74, 0x03, 0x01, 0x02, 0x83}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 29 06 DATE/TIME       :   99:12:31:23:59:01\n" + E +
         "0010 29 03 DATE/TIME       : **ELEMENT TOO SHORT\n" + E +
         "0015 34 01 SIGNAL          : RING BACK TONE ON\n" + E +
         "0018 34 01 SIGNAL          : ALERTING ON PATTERN 5\n" + E +
         "001B 34 01 SIGNAL          : ALERTING OFF\n" + E +
         "001E 34 01 SIGNAL          : UNDEFINED [30]\n" + E +
         "0021 27 01 NOTIFICATION IN : USER SUSPENDED\n" + E +
         "0024 27 01 NOTIFICATION IN : UNDEFINED [05]\n" + E +
         "0027 74 03 REDIRECTING NUM : BUSY\n" + E + "002C 74 03 REDIRECTING NUM : REDIRECTED\n" +
         E + "0031 74 02 REDIRECTING NUM : UNKNOWN\n" + E +
         "0035 74 01 REDIRECTING NUM : UNKNOWN\n" + E +
         "0038 74 03 REDIRECTING NUM : UNDEFINED [03]\n"},
    {"SingleOctetElements",
     status_with(
         {0xA1, 0xA0, 0xB0, 0xBF, 0xB3, 0xD1, 0x81, 0x9E, 0x7B, 0x01, 0x00, 0x28, 0x01, 'x'}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 A1    SENDING COMPLET\n" + E + "0009 A0    MORE DATA      \n" + E +
         "000A B0    CONGESTION LVL  : RECEIVER READY\n" + E +
         "000B BF    CONGESTION LVL  : RECEIVER NOT READY\n" + E +
         "000C B3    CONGESTION LVL  : UNDEFINED [03]\n" + E + "000D D1    REPEAT INDICATO\n" + E +
         "000E 81    RESERVED       \n" + E + "000F 9E    NON-LOCK SHIFT  : TO CODESET 6\n" + E +
         "0010 7B 01                 : UNKNOWN CODESET 6\n" + E +
         "0013 28 01 DISPLAY         : x\n"},
    {"LockingShiftToCodesetSix",
     status_with({0x96, 0x7B, 0x01, 0x00, 0x9D, 0x08, 0x02, 0x80, 0x90}), ISDN_ELEMENTS,
     STATUS + E + "0008 96    LOCKING SHIFT   : TO CODESET 6\n" + E +
         "0009 7B 01                 : UNKNOWN CODESET 6\n" + E +
         "000C 9D                    : UNKNOWN CODESET 6\n" + E +
         "000D 08 02                 : UNKNOWN CODESET 6\n"},
    {"LockingShiftNeverGoesBack", status_with({0x95, 0x94, 0x28, 0x01, 'x'}), ISDN_ELEMENTS,
     STATUS + E + "0008 95    LOCKING SHIFT   : TO CODESET 5\n" + E +
         "0009 94                    : UNKNOWN CODESET 5\n" + E +
         "000A 28 01                 : UNKNOWN CODESET 5\n"},
    {"UndefinedElement", status_with({0x55, 0x01, 0x00}), ISDN_ELEMENTS,
     STATUS + E + "0008 55 01 UNDEFINED [55] \n"},
    /* malformed frames: shown as such, never read past */
    {"FrameOfTwoBytes",
     {0x02, 0x01},
     ISDN_HEX_LINES,
     P + "DCH RX ****TRUNCATED FRAME (2 BYTES)\n    0000: 02 01                                               ..\n"},
    {"EmptyFrame", {}, ISDN_ELEMENTS, P + "DCH RX ****TRUNCATED FRAME (0 BYTES)\n"},
    {"IFrameWithoutReceiveNumber",
     {0x02, 0x01, 0x02},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C ****TRUNCATED FRAME (3 BYTES)\n"},
    {"IFrameWithoutLayerThree",
     {0x02, 0x01, 0x02, 0x04},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C I    0 001 002 \n"},
    {"CallReferenceRunsPastTheFrame",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x02, 0x01},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C I    0 001 002  ****TRUNCATED MESSAGE (3 BYTES)\n"},
    {"NationalMessageWithoutItsType",
     {0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x00},
     ISDN_ELEMENTS,
     P + "DCH RX 00-000-C I    0 001 002  ****TRUNCATED MESSAGE (3 BYTES)\n"},
    {"TeiManagementCut",
     {0xFE, 0xFF, 0x03, 0x0F, 0x12},
     ISDN_ELEMENTS,
     P + "DCH RX 63-127-C UI   0         ****TRUNCATED TEI MANAGEMENT (5 BYTES)\n"},
    {"ElementRunsPastTheFrame", status_with({0x28, 0x01, 'x', 0x08, 0x05, 0x80, 0x90}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 28 01 DISPLAY         : x\n" + E +
         "000B 08 05 CAUSE           : **ELEMENT RUNS PAST END OF FRAME (2 OF 5)\n"},
    {"ElementWithoutItsLength", status_with({0x08}), ISDN_ELEMENTS,
     STATUS + E + "0008 08    CAUSE           : **ELEMENT LENGTH MISSING\n"},
    {"ElementOfAnotherCodesetRunsPastTheFrame", status_with({0x9E, 0x7B, 0x09, 0x01}),
     ISDN_ELEMENTS,
     STATUS + E + "0008 9E    NON-LOCK SHIFT  : TO CODESET 6\n" + E +
         "0009 7B 09                 : **ELEMENT RUNS PAST END OF FRAME (1 OF 9)\n"},
};

// The fixture adds nothing of its own; it exists so that each row runs and fails as a separate
// test.
class FrameDecoding : public ::testing::TestWithParam<frame_case> {};

TEST_P(FrameDecoding, GivesTheExactLines)
{
  const frame_case &c = GetParam();
  text_result r = decode(frame_record(c.frame), c.flags);
  // Malformed frames are expected to return OK as well: the damage is told in the text, and the
  // return code is kept for the record and the buffer.
  EXPECT_EQ(r.rc, ISDN_DUMP_OK);
  EXPECT_EQ(r.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameDecoding, ::testing::ValuesIn(frame_cases),
                         [](const ::testing::TestParamInfo<frame_case> &i) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and made of letters and digits.
                           return std::string(i.param.name);
                         });

TEST(IsdnDump, TransmittedFrameAndRecordFields)
{
  event_fields f;
  f.data_type = DCHAN_TX_DATA;
  // The line shows the last three digits of 9029, hence 029.
  f.sequence = 0x12345; /* the record keeps 0x2345 = 9029 */
  // One second before midnight, the largest time of day: 23:59:59.
  f.seconds = 86399;
  // Only the tenths are shown, behind a zero: 999 gives .09.
  f.mseconds = 999;
  f.channel = 3;
  // 258 is 0x102, so the low byte is 2 and the line shows 002.
  f.port = 258; /* the record keeps the low byte */
  // The address byte 00 has the command bit clear, hence R, and 84 >> 1 gives the receive number
  // 66.
  EXPECT_EQ(decode(frame_record({0x00, 0x81, 0x01, 0x84}, f), 0).text,
            "029 23:59:59.09 3 002 DCH TX 00-064-R RR   0     066 \n");
}

TEST(IsdnDump, SuppressionLeavesAnEmptyText)
{
  // None of these frames carries a call-control message, and that is what the flag drops.
  const bytes suppressed[] = {
      {0x02, 0x01, 0x01, 0x02},                         /* RR */
      {0x02, 0x81, 0x7F},                               /* SABME */
      {0xFE, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x02, 0x81}, /* ID assigned */
      {0x02, 0x01, 0x02, 0x04},                         /* I frame without layer 3 */
  };
  for (const bytes &f : suppressed) {
    // The other flags ask for a header, hex and elements, yet nothing at all may be written. The
    // code stays OK, so a caller recognises a suppressed frame by its empty text.
    text_result r = decode(frame_record(f), ISDN_CHANTRACE_FLAGS | ISDN_SUPPRESS);
    EXPECT_EQ(r.rc, ISDN_DUMP_OK);
    EXPECT_EQ(r.text, "");
  }
  // The same flags must leave a frame with a message alone, even one without any elements.
  EXPECT_NE(decode(frame_record(setup_with({})), ISDN_CHANTRACE_FLAGS | ISDN_SUPPRESS).text, "");
}

/* The text with every flag but the hex lines, and with them. */
TEST(IsdnDump, NoRoomForTheHexLinesFailsBeforeAnyIsWritten)
{
  // The frame has 22 bytes: 8 of header, 4 of cause and 10 of display. It therefore needs two hex
  // lines.
  bytes record = frame_record(
      setup_with({0x08, 0x02, 0x80, 0x90, 0x28, 0x08, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
  std::string head = decode(record, ISDN_COLUMN_HEADER).text; /* header, prefix, message line */
  // The decoder asks for 80 characters for each line begun, plus the terminator: (22 + 15) / 16 =
  // 2 lines, so 161. A full line really takes 79 and the last one less, so this is more than the
  // text fills.
  std::size_t hex = (22 + 15) / 16 * 80 + 1;
  // Short by 10 the real hex text of 148 characters would still fit, but it has to be refused all
  // the same, because the room is checked by the amount reserved. Short by 1 is the exact limit.
  for (std::size_t short_by : {std::size_t(10), std::size_t(1)}) {
    text_result r =
        decode(record, ISDN_COLUMN_HEADER | ISDN_HEX_LINES, head.size() + hex - short_by);
    EXPECT_EQ(r.rc, ISDN_DUMP_NO_ROOM);
    // The text before the hex lines stays complete and terminated, with no part of a hex line
    // after it.
    EXPECT_EQ(r.text, head) << "short by " << short_by;
  }
  EXPECT_EQ(decode(record, ISDN_COLUMN_HEADER | ISDN_HEX_LINES, head.size() + hex).rc,
            ISDN_DUMP_OK);
}

TEST(IsdnDump, APieceThatDoesNotFitEndsTheTextAfterTheCompletePieces)
{
  bytes record = frame_record(status_with({0x08, 0x02, 0x80, 0x90}));
  std::string full = decode(record, ISDN_ELEMENTS).text;
  // Every size up to the length of the full text is too small, because the terminator needs one
  // byte more.
  for (std::size_t size = 1; size <= full.size(); size++) {
    text_result r = decode(record, ISDN_ELEMENTS, size);
    EXPECT_EQ(r.rc, ISDN_DUMP_NO_ROOM) << size;
    // The text has to be terminated inside the buffer, whatever the size; with size 1 it can only
    // be empty.
    EXPECT_LT(r.text.size(), size);
    // What was written must be the beginning of the full text, with nothing changed or left out in
    // the middle.
    EXPECT_EQ(full.compare(0, r.text.size(), r.text), 0) << size;
  }
  // Exactly the length plus the terminator is enough.
  EXPECT_EQ(decode(record, ISDN_ELEMENTS, full.size() + 1).text, full);
}

TEST(IsdnDump, HexDumpChecksItsRoom)
{
  // Twenty bytes from 0x30 to 0x43, all printable, give one full line and one of four bytes, whose
  // text column has to line up with the first.
  bytes data(20);
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<std::uint8_t>('0' + i);
  // Two lines of 80 and the terminator: 161 passes and 160 is refused, although the text itself is
  // shorter.
  std::string buffer(161, '\0');
  EXPECT_EQ(hex_dump(data.data(), data.size(), buffer.data(), 160), ISDN_DUMP_NO_ROOM);
  // Stops the test on failure, because the comparison below needs a finished text in the buffer.
  ASSERT_EQ(hex_dump(data.data(), data.size(), buffer.data(), buffer.size()), ISDN_DUMP_OK);
  EXPECT_STREQ(buffer.c_str(),
               "    0000: 30 31 32 33  34 35 36 37  38 39 3A 3B  3C 3D 3E 3F  0123456789:;<=>?\n"
               "    0010: 40 41 42 43                                         @ABC\n");
}

/* A record of another type: length, type 1-6, the body, the trailer. */
bytes other_record(unsigned type, const bytes &body, bool with_length)
{
  bytes r(TRC_REC_BODY, 0);
  if (with_length) {
    // Types with a length field have their data start further on, at TRC_DATA, after the count of
    // the bytes in the body.
    r.resize(TRC_DATA);
    trc_put32(r.data() + TRC_DATA_LENGTH, static_cast<std::uint32_t>(body.size()));
  }
  r.insert(r.end(), body.begin(), body.end());
  // Only a record that states its data length may be padded. Without that field the body is taken
  // to run up to the trailer, and padding would be shown as data.
  while (with_length && r.size() % 4 != 0)
    r.push_back(0);
  r.resize(r.size() + TRC_TRAILER_LEN);
  // The total length stands both at the start and at the end of the record. It can be filled in
  // only now, after the last resize, when the size is final.
  trc_put32(r.data(), static_cast<std::uint32_t>(r.size()));
  trc_put32(r.data() + r.size() - 4, static_cast<std::uint32_t>(r.size()));
  trc_put16(r.data() + TRC_REC_TYPE, type);
  // A number above 999 shows that the line keeps the last three digits: 1001 prints as 001.
  trc_put16(r.data() + TRC_REC_SEQUENCE, 1001);
  return r;
}

bytes text_of(const char *s)
{
  // The terminator is not included; rows that need a zero byte in the text list it themselves.
  return bytes(s, s + std::strlen(s));
}

TEST(IsdnDump, OtherRecordTypes)
{
  // The prefix these records give: all fields but the sequence number are left at zero.
  const std::string p = "001 00:00:00.00 0 000 ";
  struct other_case {
    unsigned type;
    bytes body;
    bool with_length;
    unsigned flags;
    std::string expected;
  };
  // In text records a newline starts a continuation line with a plus sign, an unprintable byte
  // becomes a dot and a zero at the end is dropped, though the hex lines still show it. Sixty
  // letters break after 54, which fills 80 columns: 22 of prefix, 4 of "ASC " and 54 of text. The
  // HEX, BCH and X25 rows show their bytes without any flag for it.
  const other_case cases[] = {
      {TRC_REC_TEXT, text_of("ab\tc\nsecond\x01"), true, ISDN_COLUMN_HEADER,
       "SEQ TIME        B LN  MOD           MESSAGE\n" + p + "ASC ab    c\n + second.\n"},
      {TRC_REC_TEXT,
       {'x', 0},
       true,
       ISDN_HEX_LINES,
       p + "ASC x\n    0000: 78 00                                               x.\n"},
      {TRC_REC_TEXT, {'x', 0}, true, ISDN_HEX_LINES | ISDN_NO_TEXT_HEX, p + "ASC x\n"},
      {TRC_REC_TEXT, {0}, true, 0, p + "ASC \n"},
      {TRC_REC_TEXT, {}, true, 0, p + "ASC \n"},
      {TRC_REC_TEXT, bytes(60, 'y'), true, 0,
       p + "ASC " + std::string(54, 'y') + "\n + " + std::string(6, 'y') + "\n"},
      {TRC_REC_HEX,
       {1, 2},
       true,
       ISDN_COLUMN_HEADER,
       "SEQ TIME        B LN  MOD \n" + p +
           "HEX\n    0000: 01 02                                               ..\n"},
      {TRC_REC_BCHAN,
       {0x41},
       false,
       0,
       p + "BCH\n    0000: 41                                                  A\n"},
      {TRC_REC_PPP, {}, false, 0, p + "PPP\n"},
      {TRC_REC_X25,
       {0x7E, 0x7E},
       false,
       ISDN_BLANK_LINE,
       p + "X25\n    0000: 7E 7E                                               ~~\n\n"},
      {9, {}, false, 0, p + "UNKNOWN FRAME TYPE 9\n"},
  };
  for (const other_case &c : cases) {
    text_result r = decode(other_record(c.type, c.body, c.with_length), c.flags);
    // An unknown type is no error either: it gets a line with its number.
    EXPECT_EQ(r.rc, ISDN_DUMP_OK) << c.type;
    EXPECT_EQ(r.text, c.expected) << c.type;
  }
}

TEST(IsdnDump, RecordsWhoseLengthsPassTheBytesGivenAreRefused)
{
  bytes good = frame_record(setup_with({0x08, 0x02, 0x80, 0x90}));
  // One byte less than the record states must be refused before anything in it is decoded.
  EXPECT_EQ(decode(bytes(good.begin(), good.end() - 1), 0).rc, ISDN_DUMP_BAD_RECORD);
  bytes long_frame = good;
  // The frame length is set to the size of the whole record, which cannot fit behind the record's
  // own header.
  trc_put32(long_frame.data() + TRC_DCH_LENGTH, static_cast<std::uint32_t>(good.size()));
  EXPECT_EQ(decode(long_frame, 0).rc, ISDN_DUMP_BAD_RECORD);
  bytes long_text = other_record(TRC_REC_TEXT, text_of("abc"), true);
  // The text has 3 bytes and at most 3 of padding, so a length of 9 passes its end.
  trc_put32(long_text.data() + TRC_DATA_LENGTH, 9);
  EXPECT_EQ(decode(long_text, 0).rc, ISDN_DUMP_BAD_RECORD);
  // Eight zero bytes are no complete record, and the length they state is 0.
  EXPECT_EQ(decode(bytes(8), 0).rc, ISDN_DUMP_BAD_RECORD);
}

/* ---- the malformed-frame corpus ---- */

/* The firmware's kind of SETUP: bearer, channel, progress, numbers, display, a shift. */
const bytes full_setup = setup_with(
    {0xA1, 0x04, 0x03, 0x88, 0x90, 0xA2, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1E, 0x02, 0x81, 0x83,
     0x28, 0x04, 'C',  'a',  'l',  'l',  0x6C, 0x06, 0x21, 0x81, '5',  '5',  '5',  '1',  0x70,
     0x04, 0xA1, '5',  '5',  '2',  0x9E, 0x7B, 0x01, 0x00, 0x08, 0x02, 0x80, 0x90});

/* Decodes the frame with the record's bytes after the frame poisoned. */
text_result decode_fenced(const bytes &frame)
{
  bytes record = frame_record(frame);
  // The fence starts at the first byte after the frame and covers padding and trailer up to the
  // end of the record. A decoder that reads one byte too many then fails at once, where it would
  // otherwise get a valid byte of the record.
  std::uint8_t *after = record.data() + TRC_DCH_FRAME + frame.size();
  std::size_t fenced = record.size() - TRC_DCH_FRAME - frame.size();
  POISON(after, fenced);
  std::string buffer(4096, '\0');
  /* the length fields are read before the frame: the decoder gets only the frame's record */
  int rc =
      isdn_dump(record.data(), record.size(), buffer.data(), buffer.size(), ISDN_CHANTRACE_FLAGS);
  // The fence has to be lifted before the record is freed, as the memory may be used again for
  // something else.
  UNPOISON(after, fenced);
  return {rc, buffer.c_str()};
}

TEST(IsdnDumpCorpus, EveryPrefixOfASetupStaysInsideItsFrame)
{
  // The range takes in the empty frame as well as the whole one, so the last round is a frame
  // without any cut.
  for (std::size_t n = 0; n <= full_setup.size(); n++) {
    SCOPED_TRACE(n);
    text_result r = decode_fenced(bytes(full_setup.begin(), full_setup.begin() + long(n)));
    EXPECT_EQ(r.rc, ISDN_DUMP_OK);
    // These three marks are the ones a cut can cause: in the frame or message header, inside an
    // element's contents, or between identifier and length.
    bool malformed = r.text.find("****TRUNCATED") != std::string::npos ||
                     r.text.find("**ELEMENT RUNS PAST") != std::string::npos ||
                     r.text.find("**ELEMENT LENGTH MISSING") != std::string::npos;
    /* a cut inside an element or the message header is shown as malformed */
    const std::size_t boundaries[] = {4, 8, 9, 14, 19, 23, 29, 37, 43, 44, 47, 51};
    bool at_boundary =
        std::find(std::begin(boundaries), std::end(boundaries), n) != std::end(boundaries);
    // Checked both ways: a cut inside an element must be reported, and one between two elements
    // must not be.
    EXPECT_EQ(malformed, !at_boundary) << r.text;
  }
  // The uncut SETUP must have no mark of any kind, or the rounds above would prove little.
  EXPECT_EQ(decode_fenced(full_setup).text.find("**"), std::string::npos);
}

TEST(IsdnDumpCorpus, EveryElementLengthInAShortFrame)
{
  /* elements of every kind of highlight, each length byte from 0 to 255, four bytes of contents */
  const std::uint8_t ids[] = {0x04, 0x08, 0x14, 0x18, 0x1E, 0x27, 0x28,
                              0x29, 0x34, 0x6C, 0x70, 0x74, 0x01, 0x55};
  // 14 identifiers with 256 lengths each make 3584 frames.
  for (std::uint8_t id : ids) {
    // The counter is wider than a byte, since a byte could never exceed 255 and the loop would not
    // end.
    for (unsigned len = 0; len <= 255; len++) {
      SCOPED_TRACE(::testing::Message()
                   << std::hex << unsigned(id) << " length " << std::dec << len);
      // Four bytes of contents follow the length, so lengths 0 to 4 fit and leave the rest to be
      // read as further elements, while 5 and more pass the end of the frame.
      bytes f = status_with({id, static_cast<std::uint8_t>(len), 0x00, 0x7F, 0xA9, 0x83});
      text_result r = decode_fenced(f);
      EXPECT_EQ(r.rc, ISDN_DUMP_OK);
      // Finds the line of the element under test by its offset 8, past the column header and the
      // summary line.
      std::size_t line = r.text.find(E + "0008 ");
      ASSERT_NE(line, std::string::npos) << r.text;
      // Only this line is judged, because with a short length the leftover bytes form elements of
      // their own that may run past the end.
      std::string first = r.text.substr(line, r.text.find('\n', line) - line);
      // With length 4 the element ends exactly with the frame and is still in order; 5 is the
      // first that must be reported.
      EXPECT_EQ(first.find("RUNS PAST END OF FRAME") != std::string::npos, len > 4) << first;
    }
  }
}

} // namespace
