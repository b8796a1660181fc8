/*
 * The request reader under a million datagrams mutated from valid Gets and
 * Sets: no crash, no reply beyond its buffer, and, in the sanitizer build, no
 * read outside the datagram (each lies in a heap block of exactly its size).
 * The agent's messages go to /dev/null for the run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "agent_request.h"
#include "ber.h"
#include "fake_board.h"
#include "mgmt_calls.h"
#include "quiet_stderr.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes tlv(std::uint8_t tag, const bytes &content)
{
  bytes out{tag};
  if (content.size() >= 128)
    out.push_back(0x81);
  out.push_back(static_cast<std::uint8_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

bytes cat(std::initializer_list<bytes> parts)
{
  bytes out;
  for (const bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes request(const agent_settings &s, std::uint8_t pdu, const bytes &id, const bytes &sub,
              const bytes &value)
{
  bytes oid(s.prefix, s.prefix + s.prefix_len);
  oid.insert(oid.end(), sub.begin(), sub.end());
  const bytes binding = tlv(BER_SEQUENCE, cat({tlv(BER_OID, oid), value}));
  const bytes pdu_body =
      cat({tlv(BER_INTEGER, id), {2, 1, 0, 2, 1, 0}, tlv(BER_SEQUENCE, binding)});
  return tlv(BER_SEQUENCE, cat({{2, 1, 0},
                                tlv(BER_OCTET_STRING, bytes(s.community, s.community + 6)),
                                tlv(pdu, pdu_body)}));
}

bytes text(const char *t)
{
  return tlv(BER_OCTET_STRING, bytes(t, t + std::strlen(t)));
}

TEST(AgentParserFuzz, MillionMutatedDatagrams)
{
  fake::boards().reset(2);
  mgmt_calls_use(nullptr);
  agent_settings s;
  ASSERT_TRUE(agent_settings_make(nullptr, nullptr, nullptr, &s));
  const bytes null_value{BER_NULL, 0};
  const std::vector<bytes> seeds = {
      request(s, SNMP_GET_REQUEST, {0x2A}, {9, 1, 1, 0}, null_value),
      request(s, SNMP_GET_REQUEST, {1, 2, 3, 4}, {18, 1, 0, 3}, null_value),
      request(s, SNMP_GET_REQUEST, {7}, {101, 1, 0, 0, 5, 6}, null_value),
      request(s, SNMP_SET_REQUEST, {9}, {23, 1, 0, 2}, text("HANGUP=\"1\" RESET=\"0\"")),
      request(
          s, SNMP_SET_REQUEST, {9, 9}, {33, 2, 0, 1},
          text("BAUDRATE=\"9600\" DATA_BITS=\"8\" STOP_BITS=\"1\" PARITY=\"0\" XONXOFF_IN=\"1\" "
               "RTS=\"1\" DTR=\"1\" XONXOFF_OUT=\"1\" CTS=\"1\" DSR=\"1\"")),
  };
  std::mt19937 rng(12345);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  bytes reply(AGENT_REPLY_MAX);
  std::size_t answered = 0;
  quiet_stderr quiet;
  for (int i = 0; i < 1000000; ++i) {
    bytes d = seeds[pick(seeds.size())];
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits && !d.empty(); ++e) {
      switch (pick(5)) {
      case 0: /* one byte anything */
        d[pick(d.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 1: /* a byte one up or down: lengths just off */
        d[pick(d.size())] += pick(2) != 0 ? 1 : 0xFF;
        break;
      case 2: /* cut */
        d.resize(pick(d.size() + 1));
        break;
      case 3: /* insert */
        d.insert(d.begin() + static_cast<long>(pick(d.size() + 1)),
                 static_cast<std::uint8_t>(rng()));
        break;
      case 4: /* a long-form marker */
        d[pick(d.size())] = static_cast<std::uint8_t>(0x80 + pick(4));
        break;
      }
    }
    const bytes exact(d); /* a block of exactly the datagram's size */
    const std::size_t n =
        build_response_string(exact.data(), exact.size(), s, reply.data(), reply.size());
    ASSERT_LE(n, reply.size());
    if (n != 0) {
      ++answered;
      ASSERT_EQ(reply[0], BER_SEQUENCE);
    }
  }
  EXPECT_GT(answered, 1000u) << "mutations still reach the handlers";
  EXPECT_EQ(fake::boards().open_count(), 0);
}

} // namespace
