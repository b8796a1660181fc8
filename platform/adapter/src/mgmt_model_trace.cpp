/*
 * Trace events of the management firmware, seen from the adapter as the user side of the
 * line. A D-channel trace first brings its data link up (on a basic-rate line TEI
 * assignment and check around SABME/UA, on a primary-rate line SABME/UA with TEI 0), then
 * plays one incoming call after another: SETUP from the network, CALL PROCEEDING, ALERTING
 * and CONNECT back, CONNECT ACKNOWLEDGE, a status enquiry answered with STATUS, the network
 * busy for a moment (RNR, then RR), DISCONNECT, RELEASE and RELEASE COMPLETE, each I frame
 * with the running N(S) and N(R) of its direction; each call takes the next B channel of
 * the line, whose call record shows it inbound until it is released. B-channel traces (and
 * serial traces of ISDN boards) carry framed data both ways, serial traces of modem boards
 * a fax session (AT commands, CONNECT, DLE-coded page data ending in DLE ETX), serial
 * traces of serial boards a terminal session; one-way data traces carry the steps of their
 * direction only. Runs with the MGMT service's lock held.
 */
#include "vka/mgmt_model_trace.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "mgmt_records.h"

namespace vka {

namespace {

/* Q.931 message types and information elements of the calls. */
constexpr uint8_t kQ931Discriminator = 0x08;
constexpr uint8_t kSetup = 0x05, kCallProceeding = 0x02, kAlerting = 0x01, kConnect = 0x07,
                  kConnectAck = 0x0F, kStatusEnquiry = 0x75, kStatus = 0x7D, kDisconnect = 0x45,
                  kRelease = 0x4D, kReleaseComplete = 0x5A;
constexpr uint8_t kIeBearer = 0x04, kIeCause = 0x08, kIeCallState = 0x14, kIeChannelId = 0x18,
                  kIeProgress = 0x1E, kIeDisplay = 0x28, kIeDateTime = 0x29,
                  kIeCallingNumber = 0x6C, kIeCalledNumber = 0x70;
constexpr uint8_t kShiftToCodeset6 = 0x9E;  // non-locking: the next element only
constexpr uint8_t kIeNetworkCharge = 0x7B;  // an element of the network's own codeset
constexpr uint8_t kCauseNormalClearing = 0x90, kCauseStatusEnquiry = 0x9E;
constexpr uint8_t kStateActive = 0x0A;

/* LAPD: control fields, SAPIs and the TEI management entity. */
constexpr uint8_t kSabmeP = 0x7F, kUaF = 0x73, kUi = 0x03, kRr = 0x01, kRnr = 0x05;
constexpr uint8_t kSapiCalls = 0, kSapiTeiManagement = 63, kTeiGroup = 127;
constexpr uint8_t kTeiEntity = 0x0F;
constexpr uint8_t kTeiRequest = 1, kTeiAssigned = 2, kTeiCheckRequest = 4, kTeiCheckResponse = 5;

/* Bit 0 of an event's status word: the frame or data was received. */
constexpr uint32_t kStatusReceived = 0x1;

/* One step of a script: its direction and what it is. */
enum class Kind : uint8_t { i_frame, rr, rnr, sabme, ua, tei, data };
struct Step {
  bool received;
  Kind kind;
  uint8_t what;  // message type of an I frame, TEI message type, or the data item
};

/* A script: steps played once, then steps that repeat. */
struct Script {
  std::span<const Step> prefix;
  std::span<const Step> body;
};

constexpr Step kBriLinkUp[] = {
    {false, Kind::tei, kTeiRequest},
    {true, Kind::tei, kTeiAssigned},
    {false, Kind::sabme, 0},
    {true, Kind::ua, 0},
    {true, Kind::tei, kTeiCheckRequest},
    {false, Kind::tei, kTeiCheckResponse},
};
constexpr Step kPriLinkUp[] = {{false, Kind::sabme, 0}, {true, Kind::ua, 0}};
constexpr Step kCall[] = {
    {true, Kind::i_frame, kSetup},
    {false, Kind::i_frame, kCallProceeding},
    {true, Kind::rr, 0},
    {false, Kind::i_frame, kAlerting},
    {false, Kind::i_frame, kConnect},
    {true, Kind::i_frame, kConnectAck},
    {false, Kind::rr, 0},
    {true, Kind::i_frame, kStatusEnquiry},
    {false, Kind::i_frame, kStatus},
    {true, Kind::rnr, 0},
    {true, Kind::rr, 0},
    {true, Kind::i_frame, kDisconnect},
    {false, Kind::i_frame, kRelease},
    {true, Kind::i_frame, kReleaseComplete},
    {false, Kind::rr, 0},
};

/* Data items: the fax session of a modem's serial trace. */
enum FaxItem : uint8_t {
  kFaxClass,
  kFaxOk,
  kFaxReceive,
  kFaxConnect,
  kFaxPage,
  kFaxEnd,
  kFaxHangup
};
constexpr Step kFaxSession[] = {
    {false, Kind::data, kFaxClass},  {true, Kind::data, kFaxOk},   {false, Kind::data, kFaxReceive},
    {true, Kind::data, kFaxConnect}, {true, Kind::data, kFaxPage}, {true, Kind::data, kFaxPage},
    {true, Kind::data, kFaxPage},    {true, Kind::data, kFaxPage}, {true, Kind::data, kFaxEnd},
    {false, Kind::data, kFaxHangup}, {true, Kind::data, kFaxOk},
};
/* A terminal session on a serial board, framed data on ISDN channels: both ways in turn. */
constexpr Step kBothWays[] = {{true, Kind::data, 0}, {false, Kind::data, 1}};

std::span<const Step> none()
{
  return {};
}

Script dchan_script(const MgmtBoardModel& b)
{
  return {b.family == kFamilyBri ? std::span<const Step>(kBriLinkUp) : kPriLinkUp, kCall};
}

Script data_script(const MgmtBoardModel& b, uint16_t object)
{
  bool serial = object == SERIAL_TX_DATA || object == SERIAL_RX_DATA || object == SERIAL_RXTX_DATA;
  if (serial && b.family == kFamilyModem)
    return {none(), kFaxSession};
  return {none(), kBothWays};
}

/* Steps of `span` with direction `received` (all of them when `only` is false). */
uint32_t count_of(std::span<const Step> span, bool only, bool received, Kind* kind = nullptr,
                  size_t end = SIZE_MAX)
{
  uint32_t n = 0;
  for (size_t i = 0; i < span.size() && i < end; i++)
    n += (!only || span[i].received == received) && (kind == nullptr || span[i].kind == *kind);
  return n;
}

/* Index in `span` of its n-th step (from 0) of direction `received`. */
size_t nth_of(std::span<const Step> span, bool received, uint32_t n)
{
  for (size_t i = 0; i < span.size(); i++)
    if (span[i].received == received && n-- == 0)
      return i;
  return span.size();
}

/* The script position of event `k`: every step, or the steps of one direction. */
uint64_t position_of(const Script& s, uint32_t k, bool one_way, bool received)
{
  if (!one_way)
    return k;
  uint32_t in_prefix = count_of(s.prefix, true, received);
  if (k < in_prefix)
    return nth_of(s.prefix, received, k);
  k -= in_prefix;
  uint32_t per_body = count_of(s.body, true, received);
  return s.prefix.size() + uint64_t(k / per_body) * s.body.size() +
         nth_of(s.body, received, k % per_body);
}

const Step& step_at(const Script& s, uint64_t pos, uint64_t* round, size_t* index)
{
  if (pos < s.prefix.size()) {
    *round = 0;
    *index = size_t(pos);
    return s.prefix[size_t(pos)];
  }
  pos -= s.prefix.size();
  *round = pos / s.body.size();
  *index = size_t(pos % s.body.size());
  return s.body[*index];
}

/* I frames of one direction before position `pos`. */
uint64_t i_frames_before(const Script& s, uint64_t pos, bool received)
{
  Kind i = Kind::i_frame;
  if (pos <= s.prefix.size())
    return count_of(s.prefix, true, received, &i, size_t(pos));
  uint64_t round;
  size_t index;
  step_at(s, pos, &round, &index);
  return count_of(s.prefix, true, received, &i) + round * count_of(s.body, true, received, &i) +
         count_of(s.body, true, received, &i, index);
}

void put_ie(MgmtBytes& f, uint8_t id, std::initializer_list<uint8_t> contents)
{
  f.push_back(id);
  f.push_back(uint8_t(contents.size()));
  f.insert(f.end(), contents);
}

void put_text(MgmtBytes& f, uint8_t id, std::initializer_list<uint8_t> head, const char* text)
{
  size_t n = std::strlen(text);
  f.push_back(id);
  f.push_back(uint8_t(head.size() + n));
  f.insert(f.end(), head);
  f.insert(f.end(), text, text + n);
}

/* The channel identification of the B channel in timeslot `ts` of the line. */
void put_channel_id(MgmtBytes& f, const MgmtBoardModel& b, uint32_t ts)
{
  if (b.family == kFamilyBri)
    put_ie(f, kIeChannelId, {uint8_t(0x88 | ts)});  // basic rate, exclusive, B1 or B2
  else
    put_ie(f, kIeChannelId, {0xA9, 0x83, uint8_t(0x80 | ts)});  // primary rate, exclusive
}

/* The layer-3 part of message `message` of call number `call` in timeslot `ts` at `now`. */
void put_q931(MgmtBytes& f, const MgmtBoardModel& b, const Step& st, uint64_t call, uint32_t ts,
              double now)
{
  uint16_t ref = uint16_t(1 + call % 0x7FFF);
  f.push_back(kQ931Discriminator);
  f.push_back(2);
  // The flag marks messages from the side that did not start the call: the user side.
  f.push_back(uint8_t((st.received ? 0x00 : 0x80) | ref >> 8));
  f.push_back(uint8_t(ref));
  f.push_back(st.what);
  char text[32];
  switch (st.what) {
    case kSetup: {
      if (call % 3 == 2)
        put_ie(f, kIeBearer, {0x88, 0x90});  // unrestricted digital, 64 kbit/s
      else
        put_ie(f, kIeBearer, {0x80, 0x90, uint8_t(b.family == kFamilyE1 ? 0xA3 : 0xA2)});
      put_channel_id(f, b, ts);
      if (call % 2 == 1)
        put_ie(f, kIeProgress, {0x81, 0x83});  // the call comes from a non-ISDN network
      std::snprintf(text, sizeof text, "Call from 5559%03u", unsigned(call % 1000));
      put_text(f, kIeDisplay, {}, text);
      uint32_t s = uint32_t(now);
      put_ie(f, kIeDateTime,
             {26, 12, 26, uint8_t(s / 3600 % 24), uint8_t(s / 60 % 60), uint8_t(s % 60)});
      std::snprintf(text, sizeof text, "5559%03u", unsigned(call % 1000));
      put_text(f, kIeCallingNumber, {0x21, 0x81}, text);  // national, ISDN plan, presented
      std::snprintf(text, sizeof text, "55501%02u", ts);
      put_text(f, kIeCalledNumber, {0xA1}, text);
      f.push_back(kShiftToCodeset6);
      put_ie(f, kIeNetworkCharge, {0x01, uint8_t(call % 100)});
      break;
    }
    case kCallProceeding:
      put_channel_id(f, b, ts);
      break;
    case kStatus:
      put_ie(f, kIeCause, {0x80, kCauseStatusEnquiry});
      put_ie(f, kIeCallState, {kStateActive});
      break;
    case kDisconnect:
      put_ie(f, kIeCause, {0x80, kCauseNormalClearing});
      put_ie(f, kIeProgress, {0x80, 0x88});  // in-band information available
      break;
    default:
      break;
  }
}

/* The TEI management message of line `port`: address, UI, entity, reference, type, TEI. */
MgmtBytes tei_frame(const Step& st, uint8_t tei, uint32_t port)
{
  bool network = st.received;  // network messages are commands with C/R 1
  uint16_t ref = st.what == kTeiCheckRequest ? 0 : uint16_t(0x1200 + port * 0x11);
  uint8_t action = st.what == kTeiRequest ? kTeiGroup : tei;
  return {uint8_t(kSapiTeiManagement << 2 | (network ? 0x02 : 0)),
          uint8_t(kTeiGroup << 1 | 1),
          kUi,
          kTeiEntity,
          uint8_t(ref >> 8),
          uint8_t(ref),
          st.what,
          uint8_t(action << 1 | 1)};
}

/*
 * The D-channel frame of event `k` of a trace on line `port`. A call takes the timeslot its
 * B channel's call record gives, and that record follows the call.
 */
MgmtBytes dchan_frame(MgmtModel& model, const MgmtDataTrace& t, double now, uint32_t* status)
{
  const MgmtBoardModel& b = model.board();
  Script s = dchan_script(b);
  uint64_t pos = t.step;
  uint64_t call;
  size_t index;
  const Step& st = step_at(s, pos, &call, &index);
  uint32_t port = t.index;
  uint8_t tei = b.family == kFamilyBri ? uint8_t(64 + port) : 0;
  *status = st.received ? kStatusReceived : 0;
  if (st.kind == Kind::tei)
    return tei_frame(st, tei, port);

  auto rec = model.record(CALL_STATUS,
                          (port - 1) * b.channels_per_port + uint32_t(call % b.channels_per_port));
  call_status_t record;
  std::memcpy(&record, rec.data(), sizeof record);
  bool command = st.kind == Kind::i_frame || st.kind == Kind::sabme;
  bool cr = command == st.received;  // network commands and user responses
  uint64_t rx = i_frames_before(s, pos, true), tx = i_frames_before(s, pos, false);
  uint64_t ns = st.received ? rx : tx, nr = st.received ? tx : rx;

  MgmtBytes f = {uint8_t(kSapiCalls << 2 | (cr ? 0x02 : 0x00)), uint8_t(tei << 1 | 1)};
  switch (st.kind) {
    case Kind::i_frame:
      f.push_back(uint8_t((ns % 128) << 1));
      f.push_back(uint8_t((nr % 128) << 1));
      put_q931(f, b, st, call, record.timeslot, now);
      break;
    case Kind::rr:
    case Kind::rnr:
      f.push_back(st.kind == Kind::rr ? kRr : kRnr);
      f.push_back(uint8_t((nr % 128) << 1));
      break;
    default:
      f.push_back(st.kind == Kind::sabme ? kSabmeP : kUaF);
      break;
  }
  if (st.what == kSetup || st.what == kReleaseComplete) {
    record.call_state = st.what == kSetup ? CALL_INBOUND : CALL_NEUTRAL;
    std::memcpy(rec.data(), &record, sizeof record);
  }
  return f;
}

MgmtBytes text_bytes(const std::string& s)
{
  return MgmtBytes(s.begin(), s.end());
}

/* A block of fax page data, DLE bytes doubled. */
MgmtBytes fax_page(uint64_t round, size_t index)
{
  constexpr uint8_t kDle = 0x10;
  MgmtBytes d;
  for (uint32_t i = 0; i < 40; i++) {
    uint8_t b = uint8_t(round * 31 + index * 7 + i * 13);
    d.push_back(b);
    if (b == kDle)
      d.push_back(kDle);
  }
  return d;
}

/* The data of event `k` of a B-channel or serial trace. */
MgmtBytes channel_data(const MgmtModel& model, const MgmtDataTrace& t, uint32_t* status)
{
  const MgmtBoardModel& b = model.board();
  Script s = data_script(b, t.object);
  bool tx_only = t.object == BCHAN_TX_DATA || t.object == SERIAL_TX_DATA;
  bool rx_only = t.object == BCHAN_RX_DATA || t.object == SERIAL_RX_DATA;
  uint64_t round;
  size_t index;
  const Step& st = step_at(s, position_of(s, t.step, tx_only || rx_only, rx_only), &round, &index);
  *status = st.received ? kStatusReceived : 0;
  char line[64];
  if (s.body.data() == kFaxSession) {
    switch (st.what) {
      case kFaxClass:
        return text_bytes("AT+FCLASS=1\r");
      case kFaxOk:
        return text_bytes("\r\nOK\r\n");
      case kFaxReceive:
        return text_bytes("AT+FRM=96\r");
      case kFaxConnect:
        return text_bytes("\r\nCONNECT\r\n");
      case kFaxPage:
        return fax_page(round, index);
      case kFaxEnd:
        return {0x10, 0x03, '\r', '\n', 'O', 'K', '\r', '\n'};
      default:
        return text_bytes("ATH\r");
    }
  }
  bool serial =
      t.object == SERIAL_TX_DATA || t.object == SERIAL_RX_DATA || t.object == SERIAL_RXTX_DATA;
  if (serial && b.family == kFamilySerial) {
    if (st.received)
      std::snprintf(line, sizeof line, "show port %u\r", t.index);
    else
      std::snprintf(line, sizeof line, "\r\nport %u: up, %llu blocks\r\n> ", t.index,
                    static_cast<unsigned long long>(round));
    return text_bytes(line);
  }
  // PPP in HDLC-like framing: flag, address, control, protocol, a counted payload, flag.
  MgmtBytes d = {0x7E, 0xFF, 0x03, 0x00, 0x21};
  for (uint32_t i = 0; i < 20 + round % 8; i++)
    d.push_back(uint8_t(t.index * 16 + round + i + (st.received ? 0x80 : 0)));
  d.push_back(0x7E);
  return d;
}

/* A frame cut short, or whose last element claims more bytes than the frame holds. */
void spoil(MgmtBytes& f, MgmtTraceFault fault)
{
  if (fault == MgmtTraceFault::truncated && f.size() > 2) {
    f.resize(f.size() - (f.size() > 9 ? 3 : 1));
  } else if (fault == MgmtTraceFault::overrun) {
    // one element: the byte after the frame's end would be its contents
    f.push_back(kIeDisplay);
    f.push_back(40);
    f.push_back('x');
  }
}

}  // namespace

MgmtTraceFault mgmt_trace_fault(uint32_t period, uint32_t step)
{
  constexpr MgmtTraceFault kTurns[] = {MgmtTraceFault::gap, MgmtTraceFault::truncated,
                                       MgmtTraceFault::overrun, MgmtTraceFault::long_length};
  if (period == 0 || (step + 1) % period != 0)
    return MgmtTraceFault::none;
  return kTurns[((step + 1) / period - 1) % 4];
}

MgmtBytes mgmt_trace_event(MgmtModel& model, const MgmtDataTrace& trace, uint32_t sequence,
                           double now, MgmtTraceFault fault)
{
  const MgmtBoardModel& b = model.board();
  TRACE_HEADER_T h{};
  MgmtBytes data;
  h.data_type = trace.object;
  if (trace.object == DCHAN_RXTX_DATA) {
    h.channel = 0;
    h.port = trace.index;
    data = dchan_frame(model, trace, now, &h.status);
    spoil(data, fault);
  } else {
    h.channel = trace.index;
    h.port = trace.index / b.channels_per_port + 1;
    data = channel_data(model, trace, &h.status);
  }
  h.sequence = sequence;
  h.time_stamp.seconds = uint32_t(now);
  h.time_stamp.mseconds = uint32_t((now - double(h.time_stamp.seconds)) * 1000);
  h.length =
      uint32_t(data.size()) + (fault == MgmtTraceFault::long_length ? kMgmtTraceOverclaim : 0);

  constexpr size_t kFixed = offsetof(TRACE_HEADER_T, payload);
  MgmtBytes event(std::max(sizeof h, kFixed + data.size()));
  std::memcpy(event.data(), &h, kFixed);
  std::memcpy(event.data() + kFixed, data.data(), data.size());
  return event;
}

}  // namespace vka
