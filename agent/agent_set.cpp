/*
 * The Set handlers: for each settable command number the elements read from
 * the request's value text and the set record sent with the request's
 * adapter and channel.  Called by the request dispatcher in user context.
 */
#include <cstring>

#include "agent_handlers.h"
#include "mgmt_calls.h"

namespace {

/* Where the element NAME=" starts its value, or nullptr: the name must stand
 * whole, at the start of the text or after a blank, a comma or "[". */
const char *find_element(const char *text, const char *name)
{
  // With the name RESET, the text PRESET="1" RESET="2" matches first inside PRESET, where a P
  // stands before it, so the search goes on to the second.
  const std::size_t n = std::strlen(name);
  for (const char *p = std::strstr(text, name); p != nullptr; p = std::strstr(p + 1, name)) {
    // p[-1] is read only when p is past the start, and p[n + 1] only when p[n] is '=', so neither
    // test leaves the text.
    const bool whole = p == text || p[-1] == ' ' || p[-1] == ',' || p[-1] == '[';
    if (whole && p[n] == '=' && p[n + 1] == '"')
      return p + n + 2;
  }
  return nullptr;
}

using set_fn = bool (*)(const agent_target &t, const char *value);

/* Reads the listed elements in order into the fields; false at the first missing one. */
template <std::size_t N>
bool read_all(const char *value, const char *const (&names)[N], unsigned *(&&fields)[N])
{
  // Fields before the missing element have already been written by then. The callers send nothing
  // in that case, so the half-filled record is discarded.
  for (std::size_t i = 0; i < N; ++i)
    if (!parse_uint32(value, names[i], fields[i]))
      return false;
  return true;
}

int board(const agent_target &t)
{
  return static_cast<int>(t.adapter);
}

// The pattern of most setters here: the record starts zeroed, && holds back the management call
// until every element has been read, and only a result of 1 counts as success.
bool set_serial_ext_config(const agent_target &t, const char *value)
{
  getset_serial_ext_config_t e{};
  e.channel = t.channel;
  return read_all(value, {"UNPAUSE_RX", "UNPAUSE_TX", "RESET"},
                  {&e.config.unpause_rx, &e.config.unpause_tx, &e.config.reset}) &&
         SetSerialExtendedConfiguration(board(t), &e) == 1;
}

bool set_modem_config(const agent_target &t, const char *value)
{
  getset_modem_config_t e{};
  e.channel = t.channel;
  return read_all(value, {"HANGUP", "RESET"}, {&e.config.hangup, &e.config.reset}) &&
         SetModemConfiguration(board(t), &e) == 1;
}

bool set_modem_ext_config(const agent_target &t, const char *value)
{
  getset_modem_ext_config_t e{};
  e.channel = t.channel;
  return read_all(value, {"BUSY_OUT"}, {&e.config.busy_out}) &&
         SetModemExtendedConfiguration(board(t), &e) == 1;
}

// A negative CAUSECODE is accepted and stored modulo 2^32, as parse_uint32 does for every field.
bool set_bchan_ext_config(const agent_target &t, const char *value)
{
  getset_bchan_ext_config_t e{};
  e.channel = t.channel;
  return read_all(value, {"HANGUP", "CAUSECODE"}, {&e.config.hangup, &e.config.cause_code}) &&
         SetBChannelExtendedConfiguration(board(t), &e) == 1;
}

bool set_channel_mode(const agent_target &t, const char *value)
{
  getset_serial_channel_test_t e{};
  e.channel = t.channel;
  return read_all(value, {"MODE"}, {&e.mode.mode}) && SetSerialTestChannelMode(board(t), &e) == 1;
}

// All ten elements are required. Flow slot 0 holds XON/XOFF in both directions, slot 1 RTS in and
// CTS out, slot 2 DTR in and DSR out.
bool set_test_status(const agent_target &t, const char *value)
{
  getset_serial_test_status_t e{};
  e.channel = t.channel;
  serial_status_t &s = e.status;
  unsigned baud = 0;
  unsigned char *in = s.in_flow_type;
  unsigned char *out = s.out_flow_type;
  if (!parse_uint32(value, "BAUDRATE", &baud) || !parse_uint32(value, "DATA_BITS", &s.data_bits) ||
      !parse_uint32(value, "STOP_BITS", &s.stop_bits) ||
      !parse_uint32(value, "PARITY", &s.parity) || !parse_uint8(value, "XONXOFF_IN", &in[0]) ||
      !parse_uint8(value, "RTS", &in[1]) || !parse_uint8(value, "DTR", &in[2]) ||
      !parse_uint8(value, "XONXOFF_OUT", &out[0]) || !parse_uint8(value, "CTS", &out[1]) ||
      !parse_uint8(value, "DSR", &out[2]))
    return false;
  // The request carries one rate, which is set for both directions.
  s.in_speed = baud;
  s.out_speed = baud;
  return SetSerialTestStatus(board(t), &e) == 1;
}

bool set_test_config(const agent_target &t, const char *value)
{
  getset_serial_test_config_t e{};
  e.channel = t.channel;
  return read_all(value, {"ALT_PIN"}, {&e.config.alt_pin}) &&
         SetSerialTestConfiguration(board(t), &e) == 1;
}

struct set_handler {
  unsigned command;
  set_fn run;
};

// A command is settable only through a row here. The numbers are distinct, so the order of the
// rows does not matter.
constexpr set_handler set_handlers[] = {
    {19, set_serial_ext_config}, {23, set_modem_config}, {25, set_modem_ext_config},
    {30, set_bchan_ext_config},  {32, set_channel_mode}, {33, set_test_status},
    {34, set_test_config},
};

} // namespace

bool parse_uint32(const char *text, const char *name, unsigned *value)
{
  const char *p = find_element(text, name);
  if (p == nullptr)
    return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  // Rejects an empty value and a sign with no digit after it.
  if (*p < '0' || *p > '9')
    return false;
  unsigned long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so n is at most 2^32-1 before the next multiplication and a long
    // run of digits cannot wrap 64 bits. For "-1" the result is 2^32 - 1 = 4294967295; "-0" gives
    // 2^32, which the cast turns into 0.
    if (n > (negative ? 0x80000000ull : 0xFFFFFFFFull))
      return false;
  }
  *value = static_cast<unsigned>(negative ? 0x100000000ull - n : n);
  return true;
}

// A number above 255 is not refused: 300 gives 44, and -1 gives 255. On failure *value is left
// untouched.
bool parse_uint8(const char *text, const char *name, unsigned char *value)
{
  unsigned v;
  if (!parse_uint32(text, name, &v))
    return false;
  *value = static_cast<unsigned char>(v & 0xFF);
  return true;
}

agent_set_result agent_set(const agent_target &target, const char *value)
{
  const set_handler *h = vk_find(
      set_handlers, [&target](const set_handler &row) { return row.command == target.command; });
  if (h == nullptr)
    return agent_set_result::unknown_command;
  // A missing or malformed element and a failed management call both end as failed. An unknown
  // command is kept apart because the dispatcher answers it with a different status.
  return h->run(target, value) ? agent_set_result::done : agent_set_result::failed;
}
