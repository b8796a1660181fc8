/*
 * Datagrams against the agent's request reader and reply builder: each with
 * its exact reply or its silence.  Settings are the defaults (community
 * "public", enterprise 16000, prefix 2B 06 01 04 01 FD 00 39 02 01); the
 * datagrams address command 1 (answered by the client library itself), or
 * the Set handlers over the driver stand-in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "agent_request.h"
#include "ber.h"
#include "fake_board.h"
#include "mgmt_calls.h"
#include "mgmt_codes.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Feeds requests to build_response_string through reply_to and compares the answers as hex text,
// where an empty string stands for silence. Literal datagrams sit in one table; where the form of
// a length matters, built_datagram assembles the request instead, and the expected answer is the
// same structure with another tag, status and index. The Datagrams tests share the fake boards,
// which SetUp resets before each test. Some tests pick table rows by index, so the order of the
// rows matters. The Settings test calls agent_settings_make directly.
bytes from_hex(const char *hex)
{
  bytes out;
  for (const char *p = hex; *p != '\0';) {
    // Blanks are skipped between pairs and are not required. An empty string never enters the loop
    // and gives the empty datagram that one table row needs.
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Digits must come in whole pairs, because p moves on by two and the terminator is looked for
    // only there. std::stoi throws on text that does not start with a hex digit, which fails the
    // test.
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Writes the form the table uses, with one blank between bytes, so an expected string can be
// compared without parsing it and a failure prints readable bytes. No bytes give an empty string.
std::string to_hex(const bytes &b)
{
  std::string s;
  // Room for the longest piece: a blank, two digits and the terminating null.
  char buf[4];
  for (std::uint8_t c : b) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", c);
    s += buf;
  }
  return s;
}

agent_settings defaults()
{
  // The three null arguments are port, community and enterprise, in that order, and each selects
  // its default. The datagrams in the table match only these settings.
  agent_settings s;
  EXPECT_TRUE(agent_settings_make(nullptr, nullptr, nullptr, &s));
  return s;
}

/* The reply to a datagram, empty for silence.  The datagram lies in a heap
 * block of exactly its size, so a read past it is caught by the sanitizer. */
bytes reply_to(const bytes &dgram, const agent_settings &s)
{
  std::vector<std::uint8_t> exact(dgram);
  bytes reply(AGENT_REPLY_MAX);
  // The builder runs before resize does, so it gets the full AGENT_REPLY_MAX bytes to write to.
  // Its result is the length of the reply and cuts the vector to it; 0 leaves it empty, which the
  // tests read as silence.
  reply.resize(build_response_string(exact.data(), exact.size(), s, reply.data(), reply.size()));
  return reply;
}

// The id is printed when a row fails, and SetReachesTheBoard also uses it to make sure it picked
// the right row.
struct datagram_case {
  const char *id;
  const char *request;
  const char *reply; /* nullptr: no reply */
};

// Rows 0 and 28 are used by index further down, so new rows belong at the end. A successful Get is
// answered with two-byte lengths even where one would do: 47 bytes of text (00 2F) plus 4 of
// header and 16 of identifier make 67 (00 43). Set answers and errors instead repeat the request
// with tag A2 and a new status. The noSuchName rows have index 1, while genErr and badValue keep
// the index that came in. In the last row 81 48 is 1 * 128 + 72 = 200.
const datagram_case
    datagram_cases
        [] =
            {
                {"get, 1-byte request id",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 82 00 63 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 54 02 01 2A 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"get, 4-byte request id",
                 "30 2F 02 01 00 04 06 70 75 62 6C 69 63 A0 22 02 04 01 02 03 04 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 82 00 66 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 57 02 04 01 02 03 04 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"get, 2-byte request id",
                 "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A0 20 02 02 7F FF 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 82 00 64 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 55 02 02 7F FF 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"request id of 5 bytes",
                 "30 30 02 01 00 04 06 70 75 62 6C 69 63 A0 23 02 05 01 02 03 04 05 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"request id of 0 bytes",
                 "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A0 1E 02 00 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"length form 0x81",
                 "30 81 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 82 00 63 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 54 02 01 2A 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"length form 0x82",
                 "30 82 00 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00", "30 82 00 63 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 54 02 01 2A 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"outer length one too long",
                 "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"outer length one too short",
                 "30 2B 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"length form 0x83",
                 "30 83 00 00 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"length form 0x80",
                 "30 80 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"0x82 declaring 256 bytes",
                 "30 82 01 00 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"wrong community",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 64 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"community of 5 bytes",
                 "30 2B 02 01 00 04 05 70 75 62 6C 69 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"version 1",
                 "30 2C 02 01 01 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"GetNextRequest",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A1 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"error status set",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 01 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 nullptr},
                {"error index set: genErr",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 01 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 05 02 01 01 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00"},
                {"binding list length wrong: genErr",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 15 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 05 02 01 00 30 15 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00"},
                {"binding list not a sequence: genErr",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 31 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 05 02 01 00 31 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00"},
                {"identifier of 9 bytes: noSuchName",
                 "30 27 02 01 00 04 06 70 75 62 6C 69 63 A0 1A 02 01 2A 02 01 00 02 01 00 30 0F 30 0D 06 09 2B 06 01 04 01 FD 00 39 02 05 00",
                 "30 27 02 01 00 04 06 70 75 62 6C 69 63 A2 1A 02 01 2A 02 01 02 02 01 01 30 0F 30 0D 06 09 2B 06 01 04 01 FD 00 39 02 05 00"},
                {"identifier of 17 bytes: noSuchName",
                 "30 2F 02 01 00 04 06 70 75 62 6C 69 63 A0 22 02 01 2A 02 01 00 02 01 00 30 17 30 15 06 11 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 06 07 05 00",
                 "30 2F 02 01 00 04 06 70 75 62 6C 69 63 A2 22 02 01 2A 02 01 02 02 01 01 30 17 30 15 06 11 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 06 07 05 00"},
                {"identifier of 14 bytes echoed whole",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 00",
                 "30 82 00 63 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 54 02 01 2A 02 01 00 02 01 00 30 82 00 47 30 82 00 43 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"identifier of 15 bytes echoed whole", "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A0 20 02 01 2A 02 01 00 02 01 00 30 15 30 13 06 0F 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 05 00", "30 82 00 64 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 55 02 01 2A 02 01 00 02 01 00 30 82 00 48 30 82 00 44 06 0F 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"identifier of 16 bytes echoed whole",
                 "30 2E 02 01 00 04 06 70 75 62 6C 69 63 A0 21 02 01 2A 02 01 00 02 01 00 30 16 30 14 06 10 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 06 05 00",
                 "30 82 00 65 02 01 00 04 06 70 75 62 6C 69 63 A2 82 00 56 02 01 2A 02 01 00 02 01 00 30 82 00 49 30 82 00 45 06 10 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 05 06 04 82 00 2F 5B 4D 45 53 53 41 47 45 3D 22 4D 41 4E 41 47 45 4D 45 4E 54 5F 53 48 49 4D 5F 56 45 52 53 49 4F 4E 22 20 56 45 52 53 49 4F 4E 3D 22 32 22 5D"},
                {"another enterprise: noSuchName",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 01 39 02 01 01 01 01 00 05 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 02 02 01 01 30 14 30 12 06 0E 2B 06 01 04 01 FD 01 39 02 01 01 01 01 00 05 00"},
                {"get with a value: noSuchName",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 02 02 01 01 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 01 01 01 00 04 00"},
                {"unknown get command 99: noSuchName",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 63 01 01 00 05 00",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A2 1F 02 01 2A 02 01 02 02 01 01 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01 63 01 01 00 05 00"},
                {"set 23 done",
                 "30 40 02 01 00 04 06 70 75 62 6C 69 63 A3 33 02 01 2A 02 01 00 02 01 00 30 28 30 26 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 14 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22",
                 "30 40 02 01 00 04 06 70 75 62 6C 69 63 A2 33 02 01 2A 02 01 00 02 01 00 30 28 30 26 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 14 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22"},
                {"set 23 without RESET: genErr",
                 "30 36 02 01 00 04 06 70 75 62 6C 69 63 A3 29 02 01 2A 02 01 00 02 01 00 30 1E 30 1C 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 0A 48 41 4E 47 55 50 3D 22 31 22",
                 "30 36 02 01 00 04 06 70 75 62 6C 69 63 A2 29 02 01 2A 02 01 05 02 01 00 30 1E 30 1C 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 0A 48 41 4E 47 55 50 3D 22 31 22"},
                {"set element found only inside another name: genErr", "30 41 02 01 00 04 06 70 75 62 6C 69 63 A3 34 02 01 2A 02 01 00 02 01 00 30 29 30 27 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 15 58 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22", "30 41 02 01 00 04 06 70 75 62 6C 69 63 A2 34 02 01 2A 02 01 05 02 01 00 30 29 30 27 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 15 58 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22"},
                {"set number beyond 32 bits: genErr",
                 "30 4A 02 01 00 04 06 70 75 62 6C 69 63 A3 3D 02 01 2A 02 01 00 02 01 00 30 32 30 30 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 1E 48 41 4E 47 55 50 3D 22 39 39 39 39 39 39 39 39 39 39 39 22 20 52 45 53 45 54 3D 22 30 22",
                 "30 4A 02 01 00 04 06 70 75 62 6C 69 63 A2 3D 02 01 2A 02 01 05 02 01 00 30 32 30 30 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 1E 48 41 4E 47 55 50 3D 22 39 39 39 39 39 39 39 39 39 39 39 22 20 52 45 53 45 54 3D 22 30 22"},
                {"unknown set command: badValue",
                 "30 31 02 01 00 04 06 70 75 62 6C 69 63 A3 24 02 01 2A 02 01 00 02 01 00 30 19 30 17 06 0E 2B 06 01 04 01 FD 00 39 02 01 05 01 00 02 04 05 58 3D 22 31 22",
                 "30 31 02 01 00 04 06 70 75 62 6C 69 63 A2 24 02 01 2A 02 01 03 02 01 00 30 19 30 17 06 0E 2B 06 01 04 01 FD 00 39 02 01 05 01 00 02 04 05 58 3D 22 31 22"},
                {"set echoes a 3-byte request id",
                 "30 42 02 01 00 04 06 70 75 62 6C 69 63 A3 35 02 03 01 00 00 02 01 00 02 01 00 30 28 30 26 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 14 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22",
                 "30 42 02 01 00 04 06 70 75 62 6C 69 63 A2 35 02 03 01 00 00 02 01 00 02 01 00 30 28 30 26 06 0E 2B 06 01 04 01 FD 00 39 02 01 17 01 00 02 04 14 48 41 4E 47 55 50 3D 22 31 22 20 52 45 53 45 54 3D 22 30 22"},
                {"set value of 127 bytes",
                 "30 81 AE 02 01 00 04 06 70 75 62 6C 69 63 A3 81 A0 02 01 2A 02 01 00 02 01 00 30 81 94 30 81 91 06 0E 2B 06 01 04 01 FD 00 39 02 01 22 01 00 02 04 7F 41 4C 54 5F 50 49 4E 3D 22 31 22 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20", "30 81 AE 02 01 00 04 06 70 75 62 6C 69 63 A2 81 A0 02 01 2A 02 01 00 02 01 00 30 81 94 30 81 91 06 0E 2B 06 01 04 01 FD 00 39 02 01 22 01 00 02 04 7F 41 4C 54 5F 50 49 4E 3D 22 31 22 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20"},
                {"set value of 128 bytes: noSuchName",
                 "30 81 B0 02 01 00 04 06 70 75 62 6C 69 63 A3 81 A2 02 01 2A 02 01 00 02 01 00 30 81 96 30 81 93 06 0E 2B 06 01 04 01 FD 00 39 02 01 22 01 00 02 04 81 80 41 4C 54 5F 50 49 4E 3D 22 31 22 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
                 "30 81 B0 02 01 00 04 06 70 75 62 6C 69 63 A2 81 A2 02 01 2A 02 01 02 02 01 01 30 81 96 30 81 93 06 0E 2B 06 01 04 01 FD 00 39 02 01 22 01 00 02 04 81 80 41 4C 54 5F 50 49 4E 3D 22 31 22 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20"},
                {"truncated in the binding",
                 "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 01 2A 02 01 00 02 01 00 30 14 30 12 06 0E 2B 06 01 04 01 FD 00 39 02 01",
                 nullptr},
                {"empty datagram", "", nullptr},
                {"one byte", "30", nullptr},
                {"channel 200 in two bytes (81 48): noSuchName, not channel 129",
                 "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A0 20 02 01 2A 02 01 00 02 01 00 30 15 30 13 06 0F 2B 06 01 04 01 FD 00 39 02 01 17 03 01 81 48 05 00",
                 "30 2D 02 01 00 04 06 70 75 62 6C 69 63 A2 20 02 01 2A 02 01 02 02 01 01 30 15 30 13 06 0F 2B 06 01 04 01 FD 00 39 02 01 17 03 01 81 48 05 00"},
};

class Datagrams : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Clears what an earlier test's Set left on the boards. This happens once for each test, not
    // for each row, so the rows of the table run one after another against the same boards.
    fake::boards().reset(1);
    mgmt_calls_use(nullptr);
  }
};

TEST_F(Datagrams, RepliesAndSilences)
{
  const agent_settings s = defaults();
  for (const datagram_case &c : datagram_cases) {
    const bytes got = reply_to(from_hex(c.request), s);
    // A null reply is turned into the empty string, which is also what to_hex gives for an empty
    // answer, so silence and replies go through one comparison.
    EXPECT_EQ(to_hex(got), c.reply != nullptr ? c.reply : "") << c.id;
  }
}

/*
 * Datagrams built from their parts, each length in a form of its own choice:
 * the boundary rows of the length and value readers are one line each.
 */
enum class len_form { minimal, long1, long2, bare_0x80 };

// Encodes a length in the asked form, even one that does not suit the number. That is how the
// tests get a message whose length is longer than it needs to be, or is not a usable length at
// all.
bytes ber_len(std::size_t n, len_form f)
{
  // Picks the shortest form that fits: 44 becomes 2C, 128 becomes 81 80 and 256 becomes 82 01 00.
  // For lengths below 128 it selects bare_0x80, whose branch then writes the number itself.
  if (f == len_form::minimal)
    f = n < 0x80 ? len_form::bare_0x80 : n < 0x100 ? len_form::long1 : len_form::long2;
  switch (f) {
  case len_form::long1:
    // Only the low byte is kept, so this form holds lengths up to 255; the next one holds up to
    // 65535.
    return {0x81, static_cast<std::uint8_t>(n)};
  case len_form::long2:
    return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  default: /* short form: the length itself, 0x80 only when forced */
    // With 128 or more bytes of content this writes a lone 0x80, which in BER announces an
    // indefinite length and not 128. Only a caller that forces bare_0x80 gets there, since minimal
    // has already chosen another form for such sizes.
    return {static_cast<std::uint8_t>(n < 0x80 ? n : 0x80)};
  }
}

// The length is taken from the content, so nested calls must be made from the inside out. An
// element that should carry a false length has to be put together by hand, as alt_pin_value does.
bytes tlv(std::uint8_t tag, const bytes &content, len_form f = len_form::minimal)
{
  bytes out{tag};
  const bytes len = ber_len(content.size(), f);
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts in the order given; an empty part adds nothing.
bytes cat(std::initializer_list<bytes> parts)
{
  bytes out;
  for (const bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the characters without a terminating null, since a BER string is delimited by its length
// alone.
bytes text(const std::string &t)
{
  return bytes(t.begin(), t.end());
}

// The tests fill this with braces in the order of the members, so moving a member changes what
// their lists mean. A request and its answer differ only in pdu, status and index, which lets a
// test copy the one to get the other.
struct built_datagram {
  std::uint8_t pdu = SNMP_SET_REQUEST;
  bytes oid_tail; /* after the prefix: command, adapter, port, channel */
  // Inserted as it stands, with its own tag and length, so a test can give it a length byte that
  // does not fit the rest.
  bytes value;    /* the whole value element */
  // Applies to the outermost length only; the ones inside are always written in the shortest form.
  len_form outer = len_form::minimal;
  std::uint8_t status = 0; /* error status and index, for an expected reply */
  std::uint8_t index = 0;

  // Builds the message from the innermost element outwards, because each length depends on the
  // finished content. The request id is fixed at one byte, 2A, and version, community and prefix
  // are those of the default settings, so the result suits only tests that use defaults().
  bytes encode() const
  {
    const bytes prefix = from_hex("2B 06 01 04 01 FD 00 39 02 01");
    // One pair of identifier and value in its own sequence. The list around it is added with the
    // second 0x30 below, as SNMP wants a sequence of bindings even for a single one.
    const bytes binding = tlv(0x30, cat({tlv(0x06, cat({prefix, oid_tail})), value}));
    // The braces around status and index make one-byte vectors holding that value, not vectors of
    // that many zeros. Each follows the 02 01 that announces an integer of one byte.
    const bytes pdu_body =
        cat({from_hex("02 01 2A 02 01"), {status}, from_hex("02 01"), {index}, tlv(0x30, binding)});
    // The literal bytes are the version, integer 0, and then the tag and length 6 of the
    // community, so the text after them must stay six characters long.
    return tlv(0x30, cat({from_hex("02 01 00 04 06"), text("public"), tlv(pdu, pdu_body)}), outer);
  }
};

/* A Set of ALT_PIN="1" for adapter 1 port 1, its value padded with blanks to
 * `size` bytes and carried with the value length byte `len_byte`. */
bytes alt_pin_value(std::size_t size, std::uint8_t len_byte)
{
  std::string t = "ALT_PIN=\"1\"";
  // The text itself has 11 characters, so a size of 20 adds 9 blanks. A size below 11 would cut
  // the text and no longer set ALT_PIN.
  t.resize(size, ' ');
  // The length byte is not derived from size. For 128 bytes with 0x80 the reader therefore meets a
  // length byte that does not state the size, while the sequences around it still count the bytes
  // really present.
  return cat({{BER_OCTET_STRING, len_byte}, text(t)});
}

TEST_F(Datagrams, LengthBoundaries)
{
  const agent_settings s = defaults();
  // Command 34 (0x22), adapter 1, port 0 and channel 2, in the order oid_tail expects.
  const bytes alt_pin_oid = {0x22, 0x01, 0x00, 0x02};

  /* Every legal form of the message length is the same request. */
  for (len_form f : {len_form::minimal, len_form::long1, len_form::long2}) {
    // The content is 44 + 20 = 64 bytes, so the three forms of the length are 40, 81 40 and 82 00
    // 40.
    built_datagram d{SNMP_SET_REQUEST, alt_pin_oid, alt_pin_value(20, 20), f};
    // The copy keeps the length form of the request, so the test also demands that a Set is
    // answered in the form it came in.
    built_datagram answer = d;
    answer.pdu = SNMP_GET_RESPONSE;
    EXPECT_EQ(to_hex(reply_to(d.encode(), s)), to_hex(answer.encode()))
        << "length form " << static_cast<int>(f);
  }

  // The status counts only when answered is true; for silence it is ignored and written as 0. In
  // the two rows about the message length the value has 84 bytes because 44 + 84 = 128 is the
  // first length that no longer fits the short form: a bare 80 must be met with silence, 81 80
  // with an answer.
  struct boundary_case {
    const char *id;
    built_datagram request;
    bool answered; /* false: silence */
    std::uint8_t status;
  };
  /* The message content of this Set is 44 bytes plus its value. */
  const boundary_case cases[] = {
      {"value length byte 0x80 is past the value buffer: noSuchName",
       {SNMP_SET_REQUEST, alt_pin_oid, alt_pin_value(128, 0x80)},
       true,
       2},
      {"value length byte 0x7F is the longest value",
       {SNMP_SET_REQUEST, alt_pin_oid, alt_pin_value(127, 0x7F)},
       true,
       0},
      {"message length form 0x80 with 128 bytes after it: silence",
       {SNMP_SET_REQUEST, alt_pin_oid, alt_pin_value(84, 84), len_form::bare_0x80},
       false,
       0},
      {"message length 0x81 0x80 with 128 bytes after it",
       {SNMP_SET_REQUEST, alt_pin_oid, alt_pin_value(84, 84), len_form::long1},
       true,
       0},
  };
  for (const boundary_case &c : cases) {
    const bytes got = reply_to(c.request.encode(), s);
    // Silence is checked on its own, because there is no answer to build, and the loop goes on to
    // the next row.
    if (!c.answered) {
      EXPECT_EQ(to_hex(got), "") << c.id;
      continue;
    }
    built_datagram answer = c.request;
    answer.pdu = SNMP_GET_RESPONSE;
    answer.status = c.status;
    // Index 1 goes with any status but 0, which is right for the noSuchName used here. A row that
    // expects genErr or badValue would need another rule, as the table above shows those with
    // index 0.
    answer.index = c.status != 0 ? 1 : 0;
    EXPECT_EQ(to_hex(got), to_hex(answer.encode())) << c.id;
  }
}

TEST_F(Datagrams, SetReachesTheBoard)
{
  const agent_settings s = defaults();
  // Stops the test if the Set was not answered at all, so the board is not searched for a change
  // that never arrived.
  ASSERT_FALSE(reply_to(from_hex(datagram_cases[28].request), s).empty());
  // Guards the fixed index: if rows are added or removed before this one, the test fails here and
  // does not go on to check the effect of a different datagram.
  ASSERT_STREQ(datagram_cases[28].id, "set 23 done");
  // Adapter 1 and channel 2 come from the identifier of that row, which ends in 17 01 00 02. Its
  // value is HANGUP="1" RESET="0", so the two fields must differ, and a mix-up between them would
  // show.
  const modem_config_t cfg = fake::boards().get<modem_config_t>(1, MODEM_CONFIG, {2});
  EXPECT_EQ(cfg.hangup, 1u);
  EXPECT_EQ(cfg.reset, 0u);
}

/* An identifier of exactly the prefix names command 0 for adapter 0. */
TEST_F(Datagrams, PrefixOnlyIdentifierIsAgentInformation)
{
  const bytes got = reply_to(from_hex("30 28 02 01 00 04 06 70 75 62 6C 69 63 A0 1B 02 01 2A 02 01 "
                                      "00 02 01 00 30 10 30 0E 06 0A 2B 06 01 04 01 FD 00 39 02 "
                                      "01 05 00"),
                             defaults());
  // The text starts at 52: 4 bytes of message header, 3 of version, 8 of community, 4 of PDU
  // header, 9 for id, status and index, 4 + 4 for the two sequences, 12 for the identifier and 4
  // for the header of the text. The check comes first because the lines below read at fixed
  // positions.
  ASSERT_GT(got.size(), 52u);
  EXPECT_EQ(got[15], SNMP_GET_RESPONSE);
  const std::string text(got.begin() + 52, got.end());
  // Searching backwards from position 0 finds the text only at the very start. The comparison ends
  // at the opening quote of BUILD_DATE, so the date itself may be anything.
  EXPECT_EQ(text.rfind("[MESSAGE=\"AGENT_INFORMATION\" NAME=\"Velk Brindle Manager "
                       "Communication Agent\" VERSION=\"65544\" BUILD_DATE=\"",
                       0),
            0u);
}

TEST_F(Datagrams, OversizedDatagramIsDropped)
{
  bytes big = from_hex(datagram_cases[0].request);
  // Switches the first row to the length form 81 2C, giving a request of 47 bytes that the table
  // shows to be answered. The silence below is thus due to what is appended and not to the
  // request.
  big[1] = 0x81;
  big.insert(big.begin() + 2, 0x2C);
  // The message still declares 44 bytes while 297 now follow its header.
  big.resize(300, 0);
  EXPECT_TRUE(reply_to(big, defaults()).empty());
  big.resize(AGENT_DATAGRAM_MAX); /* as the receive cuts it */
  EXPECT_TRUE(reply_to(big, defaults()).empty());
}

TEST_F(Datagrams, CommunityAndEnterpriseAreSettings)
{
  agent_settings s;
  // The port comes first, then the community, which must have six characters as "secret" does,
  // then the enterprise number.
  ASSERT_TRUE(agent_settings_make("161", "secret", "9", &s));
  EXPECT_EQ(s.port, 161);
  // Enterprise 9 fits one base-128 digit, so the prefix is 9 bytes long. The default 16000 is 125
  // * 128 + 0 and takes two, FD 00, where FD is 125 with the top bit set to say that another digit
  // follows.
  EXPECT_EQ(to_hex(bytes(s.prefix, s.prefix + s.prefix_len)), "2B 06 01 04 01 09 39 02 01");
  EXPECT_TRUE(reply_to(from_hex(datagram_cases[0].request), s).empty()) << "community public";
  // The same Get of command 1 under the new settings, with an identifier of 9 + 4 = 13 bytes (0D)
  // in place of 14.
  const bytes got = reply_to(from_hex("30 2B 02 01 00 04 06 73 65 63 72 65 74 A0 1E 02 01 01 02 01 "
                                      "00 02 01 00 30 13 30 11 06 0D 2B 06 01 04 01 09 39 02 01 "
                                      "01 01 01 00 05 00"),
                             s);
  ASSERT_FALSE(got.empty());
  // The tag of the PDU is at 15 again, after 4 bytes of header, 3 of version and 8 of community,
  // because this community has six bytes too.
  EXPECT_EQ(got[15], SNMP_GET_RESPONSE);
}

TEST(Settings, RefusedValues)
{
  // A null member selects the default for that setting, so each row puts a single setting to the
  // test.
  struct settings_case {
    const char *id;
    const char *port;
    const char *community;
    const char *enterprise;
    bool ok;
  };
  // Rows stand on both sides of each limit: ports run from 1 to 65535, and 268435455 is 2^28 - 1,
  // the largest number in four base-128 digits. An empty port is refused, unlike a null one, which
  // means the default.
  const settings_case cases[] = {
      {"defaults", nullptr, nullptr, nullptr, true},
      {"port 1", "1", nullptr, nullptr, true},
      {"port 65535", "65535", nullptr, nullptr, true},
      {"port 0", "0", nullptr, nullptr, false},
      {"port 65536", "65536", nullptr, nullptr, false},
      {"port -1", "-1", nullptr, nullptr, false},
      {"port with letters", "16x", nullptr, nullptr, false},
      {"port empty", "", nullptr, nullptr, false},
      {"port far beyond 32 bits", "99999999999999999999", nullptr, nullptr, false},
      {"community of 5", nullptr, "publi", nullptr, false},
      {"community of 7", nullptr, "publics", nullptr, false},
      {"enterprise of four base-128 digits", nullptr, nullptr, "268435455", true},
      {"enterprise of five base-128 digits", nullptr, nullptr, "268435456", false},
      {"enterprise 0", nullptr, nullptr, "0", false},
  };
  for (const settings_case &c : cases) {
    // A new structure for each row, so nothing filled in by an earlier call carries over.
    agent_settings s;
    EXPECT_EQ(agent_settings_make(c.port, c.community, c.enterprise, &s), c.ok) << c.id;
  }
  agent_settings s;
  ASSERT_TRUE(agent_settings_make(nullptr, nullptr, "2097151", &s));
  // 2097151 is 2^21 - 1, three digits of 127. The first two carry the top bit and become FF, the
  // last does not and stays 7F.
  EXPECT_EQ(to_hex(bytes(s.prefix, s.prefix + s.prefix_len)), "2B 06 01 04 01 FF FF 7F 39 02 01");
  // Giving only the enterprise must leave the port and the community at their defaults.
  EXPECT_EQ(s.port, AGENT_DEFAULT_PORT);
  EXPECT_STREQ(s.community, "public");
}

} // namespace
