/*
 * The agent's settings: the UDP port, the community it accepts and the
 * enterprise number of its object-identifier prefix.  Each comes from the
 * environment (VKAGENT_PORT, VKAGENT_COMMUNITY, VKAGENT_ENTERPRISE) or its
 * default; the port argument of the command line overrides VKAGENT_PORT.
 * Read once at start-up in the main thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t AGENT_DEFAULT_PORT = 1161;
inline constexpr const char AGENT_DEFAULT_COMMUNITY[] = "public";
inline constexpr std::uint32_t AGENT_DEFAULT_ENTERPRISE = 16000;

/* The community has exactly this many characters. */
inline constexpr std::size_t AGENT_COMMUNITY_LEN = 6;
/* Room of a request's object identifier; the prefix leaves four bytes for the
 * command, adapter, port and channel. */
inline constexpr std::size_t AGENT_OID_MAX = 16;
inline constexpr std::size_t AGENT_PREFIX_MAX = AGENT_OID_MAX - 4;

struct agent_settings {
  std::uint16_t port;
  char community[AGENT_COMMUNITY_LEN + 1];
  std::uint32_t enterprise;
  /* BER of 1.3.6.1.4.1.<enterprise>.57.2.1 */
  std::uint8_t prefix[AGENT_PREFIX_MAX];
  std::size_t prefix_len;
};

/*
 * Fills settings from the environment and port_arg (nullptr: none).  false
 * with a message on standard error when a value is malformed or out of range:
 * a port outside 1-65535, a community not of exactly six characters, an
 * enterprise number whose prefix would not fit.
 */
bool agent_settings_load(const char *port_arg, agent_settings *settings);

/* Settings from explicit values (the defaults where nullptr); as above. */
bool agent_settings_make(const char *port, const char *community, const char *enterprise,
                         agent_settings *settings);
