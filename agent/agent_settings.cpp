/*
 * Reading and checking the agent's settings (see agent_settings.h).
 */
#include "agent_settings.h"

#include <cstdlib>
#include <cstring>

#include "agent_log.h"

namespace {

/* A decimal number of digits only, within [low, high]. */
bool parse_number(const char *text, unsigned long low, unsigned long high, unsigned long *out)
{
  // Empty text is refused here because the loop below would accept it as 0 without seeing a digit.
  if (*text == '\0')
    return false;
  unsigned long value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Checking after each digit stops a long string early: with high 65535, "70000" grows 7, 70,
    // 700, 7000 and is refused at 70000.
    if (value > high)
      return false;
  }
  *out = value;
  return value >= low;
}

/* The BER prefix for an enterprise number; false when it does not fit. */
bool make_prefix(std::uint32_t enterprise, agent_settings *s)
{
  static constexpr std::uint8_t head[] = {0x2B, 0x06, 0x01, 0x04, 0x01};
  static constexpr std::uint8_t tail[] = {0x39, 0x02, 0x01};
  // A 32-bit value splits into at most five 7-bit groups, stored lowest group first.
  std::uint8_t base128[5];
  std::size_t digits = 0;
  for (std::uint32_t v = enterprise;; v >>= 7) {
    base128[digits++] = static_cast<std::uint8_t>(v & 0x7F);
    if (v < 0x80)
      break;
  }
  // With 5 head and 3 tail bytes, the 12-byte prefix leaves room for four groups, so the largest
  // enterprise number is 2^28 - 1 = 268435455.
  if (sizeof head + digits + sizeof tail > AGENT_PREFIX_MAX)
    return false;
  std::size_t n = 0;
  for (std::uint8_t b : head)
    s->prefix[n++] = b;
  // Groups go out highest first, with the top bit on all but the last. The default 16000 is 125 *
  // 128 + 0, giving 0xFD 0x00 and a prefix of 10 bytes.
  while (digits-- > 0)
    s->prefix[n++] = static_cast<std::uint8_t>(base128[digits] | (digits != 0 ? 0x80 : 0));
  for (std::uint8_t b : tail)
    s->prefix[n++] = b;
  s->prefix_len = n;
  return true;
}

} // namespace

bool agent_settings_make(const char *port, const char *community, const char *enterprise,
                         agent_settings *settings)
{
  unsigned long value = AGENT_DEFAULT_PORT;
  if (port != nullptr && !parse_number(port, 1, 65535, &value)) {
    agent_log("[ BXMA ] bad UDP port \"%s\": a number from 1 to 65535\n", port);
    return false;
  }
  settings->port = static_cast<std::uint16_t>(value);

  if (community == nullptr)
    community = AGENT_DEFAULT_COMMUNITY;
  if (std::strlen(community) != AGENT_COMMUNITY_LEN) {
    agent_log("[ BXMA ] bad VKAGENT_COMMUNITY: exactly %zu characters\n", AGENT_COMMUNITY_LEN);
    return false;
  }
  // The length check above makes this fixed-size copy fit exactly, terminating NUL included.
  std::memcpy(settings->community, community, AGENT_COMMUNITY_LEN + 1);

  value = AGENT_DEFAULT_ENTERPRISE;
  // Parsing admits the full 32-bit range; make_prefix then turns down numbers needing a fifth
  // group, so both failures share one message.
  if ((enterprise != nullptr && !parse_number(enterprise, 1, 0xFFFFFFFFul, &value)) ||
      !make_prefix(static_cast<std::uint32_t>(value), settings)) {
    agent_log("[ BXMA ] bad VKAGENT_ENTERPRISE \"%s\": a number from 1 to 268435455\n",
              enterprise != nullptr ? enterprise : "");
    return false;
  }
  settings->enterprise = static_cast<std::uint32_t>(value);
  return true;
}

bool agent_settings_load(const char *port_arg, agent_settings *settings)
{
  // Only a null port_arg falls back to the environment; an empty argument goes to the parser and
  // fails.
  const char *port = port_arg != nullptr ? port_arg : std::getenv("VKAGENT_PORT");
  return agent_settings_make(port, std::getenv("VKAGENT_COMMUNITY"),
                             std::getenv("VKAGENT_ENTERPRISE"), settings);
}
