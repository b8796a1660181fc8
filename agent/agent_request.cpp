/*
 * The request reader, the dispatcher and the reply builder (see
 * agent_request.h).  User context.
 */
#include "agent_request.h"

#include <cstring>

#include "agent_handlers.h"
#include "agent_log.h"
#include "ber.h"

namespace {

constexpr std::uint8_t VERSION_0[] = {BER_INTEGER, 0x01, 0x00};
// Stands for both the error status and the error index, which must be 0 in a request and are 0 in
// a successful Get's reply.
constexpr std::uint8_t ZERO_INTEGER[] = {BER_INTEGER, 0x01, 0x00};
constexpr std::uint8_t NULL_VALUE[] = {BER_NULL, 0x00};

/* Sizes of a request id's value. */
constexpr std::size_t REQUEST_ID_MIN = 1;
constexpr std::size_t REQUEST_ID_MAX = 4;

/* Steps 1 to 6: the message, the community and the PDU up to its error status. */
bool read_header(ber_reader &r, const agent_settings &s, agent_request *req)
{
  // The checks are chained with ||, so reading stops at the first mismatch and the later ones
  // never run from a wrong position.
  if (!r.expect(BER_SEQUENCE) || !r.length_to_end() || !r.expect(VERSION_0, sizeof VERSION_0))
    return false;
  if (!r.expect(BER_OCTET_STRING) || !r.expect(AGENT_COMMUNITY_LEN) ||
      !r.expect(reinterpret_cast<const std::uint8_t *>(s.community), AGENT_COMMUNITY_LEN))
    return false;
  // Offsets are noted before the bytes are read, because error_reply later patches a copy of the
  // datagram at these places.
  req->pdu_at = r.pos();
  if (!r.take(&req->pdu) || (req->pdu != SNMP_GET_REQUEST && req->pdu != SNMP_SET_REQUEST) ||
      !r.length_to_end())
    return false;

  req->request_id_at = r.pos();
  std::size_t id_len;
  const std::uint8_t *id;
  // The length is checked before the bytes are taken. The id's value is not interpreted, only
  // stepped over.
  if (!r.expect(BER_INTEGER) || !r.length(&id_len) || id_len < REQUEST_ID_MIN ||
      id_len > REQUEST_ID_MAX || !r.take(id_len, &id))
    return false;
  // Covers tag, length and value, so the reply can copy the id unchanged: a 4-byte id with a
  // one-byte length gives 6.
  req->request_id_len = r.pos() - req->request_id_at;

  if (!r.expect(ZERO_INTEGER, sizeof ZERO_INTEGER))
    return false;
  // The reader now stands just after the three bytes of the INTEGER, so one back is its value
  // byte.
  req->status_at = r.pos() - 1;
  return true;
}

/* Steps 7 and 8: the error index and the two sequences around the binding. */
bool read_binding_frame(ber_reader &r, agent_request *req)
{
  if (!r.expect(ZERO_INTEGER, sizeof ZERO_INTEGER))
    return false;
  // Set before the sequences are checked, so a failure in those still lets error_reply fill in the
  // index. Failing earlier leaves 0, which cannot be a real position since offset 0 holds the
  // outer tag.
  req->index_at = r.pos() - 1;
  return r.expect(BER_SEQUENCE) && r.length_to_end() && r.expect(BER_SEQUENCE) && r.length_to_end();
}

/* Whether every sub-identifier after the prefix is a single byte (below 128):
 * a manager's multi-byte encoding of a larger number names no object here. */
bool single_byte_subidentifiers(const std::uint8_t *oid, std::size_t n, std::size_t prefix_len)
{
  for (std::size_t i = prefix_len; i < n; ++i)
    if (oid[i] & BER_OID_MORE)
      return false;
  return true;
}

/* Steps 9 and 10: the object identifier and the value. */
bool read_binding(ber_reader &r, const agent_settings &s, agent_request *req)
{
  std::uint8_t n;
  const std::uint8_t *oid;
  // The order matters: n is held between the prefix length and AGENT_OID_MAX before memcmp reads
  // the prefix and before the copy into req->oid.
  if (!r.expect(BER_OID) || !r.take(&n) || n < s.prefix_len || n > AGENT_OID_MAX ||
      !r.take(n, &oid) || std::memcmp(oid, s.prefix, s.prefix_len) != 0 ||
      !single_byte_subidentifiers(oid, n, s.prefix_len))
    return false;
  std::memcpy(req->oid, oid, n);
  req->oid_len = n;

  if (req->pdu == SNMP_GET_REQUEST)
    return r.expect(NULL_VALUE, sizeof NULL_VALUE);
  std::uint8_t m;
  const std::uint8_t *text;
  // A length of at most 127 leaves room for the NUL stored below, which the Set handlers rely on
  // when they search the text.
  if (!r.expect(BER_OCTET_STRING) || !r.take(&m) || m >= AGENT_VALUE_MAX || !r.take(m, &text))
    return false;
  std::memcpy(req->value, text, m);
  req->value[m] = '\0';
  return true;
}

/* The request itself as a GetResponse with an error status (and index). */
std::size_t error_reply(const std::uint8_t *dgram, std::size_t len, const agent_request &req,
                        std::uint8_t status, std::uint8_t index, std::uint8_t *reply)
{
  // Only single bytes are replaced, so all lengths in the copy stay valid. reply must have room
  // for len bytes, which build_response_string checks first.
  std::memcpy(reply, dgram, len);
  reply[req.pdu_at] = SNMP_GET_RESPONSE;
  reply[req.status_at] = status;
  if (req.index_at != 0)
    reply[req.index_at] = index;
  return len;
}

// Each sub-identifier is one byte, as read_binding has checked. Those the request leaves out read
// as 0 because req.oid starts zeroed. The prefix must leave at least four bytes of the array free.
agent_target target_of(const agent_request &req, const agent_settings &s)
{
  const std::uint8_t *sub = req.oid + s.prefix_len;
  return {sub[0], sub[1], sub[2], sub[3]};
}

/* Bytes of a GetResponse around its text. */
std::size_t response_overhead(const agent_request &req)
{
  // Adds up the same pieces that get_response writes, without the text. A change to the reply's
  // layout must be made in both places.
  return ber_writer::HEADER + sizeof VERSION_0 + 2 + AGENT_COMMUNITY_LEN + ber_writer::HEADER +
         req.request_id_len + 2 * sizeof ZERO_INTEGER + 2 * ber_writer::HEADER + 2 + req.oid_len +
         ber_writer::HEADER;
}

/* The GetResponse of a Get: the request's id and identifier, the text. */
std::size_t get_response(const std::uint8_t *dgram, const agent_request &req,
                         const agent_settings &s, std::string_view text, std::uint8_t *reply,
                         std::size_t room)
{
  // Sizes are worked out from the innermost part outwards, since each header is written before its
  // contents and has to state their length.
  const std::size_t binding = 2 + req.oid_len + ber_writer::HEADER + text.size();
  const std::size_t list = ber_writer::HEADER + binding;
  const std::size_t pdu = req.request_id_len + 2 * sizeof ZERO_INTEGER + ber_writer::HEADER + list;
  const std::size_t message = sizeof VERSION_0 + 2 + AGENT_COMMUNITY_LEN + ber_writer::HEADER + pdu;

  ber_writer w(reply, room);
  w.header(BER_SEQUENCE, message);
  w.bytes(VERSION_0, sizeof VERSION_0);
  w.byte(BER_OCTET_STRING);
  w.byte(AGENT_COMMUNITY_LEN);
  w.bytes(s.community, AGENT_COMMUNITY_LEN);
  w.header(SNMP_GET_RESPONSE, pdu);
  w.bytes(dgram + req.request_id_at, req.request_id_len);
  w.bytes(ZERO_INTEGER, sizeof ZERO_INTEGER);
  w.bytes(ZERO_INTEGER, sizeof ZERO_INTEGER);
  w.header(BER_SEQUENCE, list);
  w.header(BER_SEQUENCE, binding);
  w.byte(BER_OID);
  w.byte(static_cast<std::uint8_t>(req.oid_len));
  w.bytes(req.oid, req.oid_len);
  w.header(BER_OCTET_STRING, text.size());
  w.bytes(text.data(), text.size());
  // A writer that is not ok gives 0, which the main loop takes as nothing to send.
  return w.ok() ? w.size() : 0;
}

} // namespace

// The stage that fails decides the answer. Until read_header succeeds the status position is not
// known, so no error reply can be built and the datagram is dropped.
parse_outcome validate_request(const std::uint8_t *dgram, std::size_t len,
                               const agent_settings &settings, agent_request *req)
{
  *req = agent_request{};
  ber_reader r(dgram, len);
  if (!read_header(r, settings, req)) {
    agent_log("[ BXMA ] genErr parse error\n");
    return parse_outcome::drop;
  }
  if (!read_binding_frame(r, req)) {
    agent_log("[ BXMA ] genErr parse error\n");
    return parse_outcome::gen_err;
  }
  if (!read_binding(r, settings, req)) {
    agent_log("[ BXMA ] noSuchName parse error\n");
    return parse_outcome::no_such_name;
  }
  return parse_outcome::ok;
}

std::size_t build_response_string(const std::uint8_t *dgram, std::size_t len,
                                  const agent_settings &settings, std::uint8_t *reply,
                                  std::size_t room)
{
  // Ensures that the whole datagram fits in reply, as error_reply copies it there.
  if (len > AGENT_DATAGRAM_MAX || room < AGENT_DATAGRAM_MAX)
    return 0;
  agent_request req;
  switch (validate_request(dgram, len, settings, &req)) {
  case parse_outcome::drop:
    return 0;
  case parse_outcome::gen_err:
    return error_reply(dgram, len, req, SNMP_GEN_ERR, 0, reply);
  case parse_outcome::no_such_name:
    // Index 1 points at the request's one binding; the genErr and badValue replies name none and
    // use 0.
    return error_reply(dgram, len, req, SNMP_NO_SUCH_NAME, 1, reply);
  case parse_outcome::ok:
    break;
  }

  const agent_target target = target_of(req, settings);
  if (req.pdu == SNMP_GET_REQUEST) {
    const std::size_t overhead = response_overhead(req);
    // The text gets only the room that is left once the bytes around it are counted.
    element_text text(room - overhead);
    if (!agent_get(target, text)) {
      agent_log("[ BXMA ] unknown get command %u\n", target.command);
      return error_reply(dgram, len, req, SNMP_NO_SUCH_NAME, 1, reply);
    }
    return get_response(dgram, req, settings, text.view(), reply, room);
  }
  switch (agent_set(target, req.value)) {
  case agent_set_result::done:
    // A successful Set is answered with the request itself, value text included, under the
    // response tag and status 0.
    return error_reply(dgram, len, req, SNMP_NO_ERROR, 0, reply);
  case agent_set_result::failed:
    return error_reply(dgram, len, req, SNMP_GEN_ERR, 0, reply);
  case agent_set_result::unknown_command:
    agent_log("[ BXMA ] unknown set command %u\n", target.command);
    return error_reply(dgram, len, req, SNMP_BAD_VALUE, 0, reply);
  }
  return 0;
}
