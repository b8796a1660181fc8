/*
 * The agent's request reader and reply builder: checks one datagram of the
 * SNMPv1 subset (one GetRequest or SetRequest with one variable binding whose
 * object identifier names a command, an adapter, a port and a channel),
 * dispatches it to the handlers and builds the reply.  Every read is bounded
 * by the datagram, every write by the reply buffer.  Called by the main loop
 * in user context, one datagram at a time.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent_settings.h"

/* Largest datagram the agent reads, and the room of a reply. */
inline constexpr std::size_t AGENT_DATAGRAM_MAX = 256;
inline constexpr std::size_t AGENT_REPLY_MAX = 8192;

/* SNMPv1 error status values the agent answers with. */
inline constexpr std::uint8_t SNMP_NO_ERROR = 0;
inline constexpr std::uint8_t SNMP_NO_SUCH_NAME = 2;
inline constexpr std::uint8_t SNMP_BAD_VALUE = 3;
inline constexpr std::uint8_t SNMP_GEN_ERR = 5;

/* Room of a Set request's value text, terminating NUL included. */
inline constexpr std::size_t AGENT_VALUE_MAX = 128;

/* How a datagram failed the checks, or passed them. */
enum class parse_outcome { ok, drop, gen_err, no_such_name };

/* What the checks learnt of a request; positions are offsets in the datagram. */
struct agent_request {
  std::uint8_t pdu;          /* SNMP_GET_REQUEST or SNMP_SET_REQUEST */
  std::size_t pdu_at;        /* the PDU tag */
  std::size_t request_id_at; /* the request id's INTEGER, whole */
  std::size_t request_id_len;
  std::size_t status_at;           /* the error status value byte */
  std::size_t index_at;            /* the error index value byte; 0 until read */
  std::uint8_t oid[AGENT_OID_MAX]; /* zeroed, then the identifier's bytes */
  std::size_t oid_len;
  char value[AGENT_VALUE_MAX]; /* Set: the value text, NUL-terminated */
};

/* Checks a datagram (validate_request); logs each failure. */
parse_outcome validate_request(const std::uint8_t *dgram, std::size_t len,
                               const agent_settings &settings, agent_request *req);

/*
 * Builds the reply to one datagram into reply (room bytes, at least
 * AGENT_DATAGRAM_MAX): the GetResponse of a Get, or the request turned into a
 * GetResponse carrying an error status.  The reply's length, or 0 when the
 * datagram is dropped.
 */
std::size_t build_response_string(const std::uint8_t *dgram, std::size_t len,
                                  const agent_settings &settings, std::uint8_t *reply,
                                  std::size_t room);
