/*
 * Trace events of the management firmware. The D-channel trace plays one incoming call per
 * ten frames, seen from the adapter as the user side of the line: SETUP from the network,
 * CALL PROCEEDING, ALERTING and CONNECT back, CONNECT ACKNOWLEDGE, a receiver-ready, then
 * DISCONNECT, RELEASE, RELEASE COMPLETE and a last receiver-ready; each call takes the next
 * B channel of the line, whose call record shows it inbound until it is released. B-channel
 * and serial traces send a block of data per event. Runs with the MGMT service's lock held.
 */
#include "vka/mgmt_model_trace.h"

#include <cstdio>
#include <cstring>

#include "mgmt_records.h"

namespace vka {

namespace {

/* Q.931 message types and information elements the call uses. */
constexpr uint8_t kQ931Discriminator = 0x08;
constexpr uint8_t kSetup = 0x05, kCallProceeding = 0x02, kAlerting = 0x01, kConnect = 0x07,
                  kConnectAck = 0x0F, kDisconnect = 0x45, kRelease = 0x4D,
                  kReleaseComplete = 0x5A;
constexpr uint8_t kIeBearer = 0x04, kIeCause = 0x08, kIeChannelId = 0x18,
                  kIeCallingNumber = 0x6C, kIeCalledNumber = 0x70;

/* LAPD control fields. */
constexpr uint8_t kLapdRr = 0x01;

/* Bit 0 of an event's status word: the frame or data was received. */
constexpr uint32_t kStatusReceived = 0x1;

/* One frame of the call: its direction and message type; 0 is a receiver-ready. */
struct CallFrame {
  bool received;
  uint8_t message;
};

constexpr CallFrame kCall[] = {
    {true, kSetup},     {false, kCallProceeding}, {false, kAlerting}, {false, kConnect},
    {true, kConnectAck}, {false, 0},              {true, kDisconnect}, {false, kRelease},
    {true, kReleaseComplete}, {false, 0},
};
constexpr uint32_t kCallFrames = sizeof kCall / sizeof kCall[0];

/* I frames in one direction before position `pos` of a call, over all calls before. */
uint32_t i_frames_before(uint32_t step, bool received)
{
  uint32_t per_call = 0, in_call = 0;
  for (uint32_t i = 0; i < kCallFrames; i++) {
    bool counts = kCall[i].message != 0 && kCall[i].received == received;
    per_call += counts;
    in_call += counts && i < step % kCallFrames;
  }
  return step / kCallFrames * per_call + in_call;
}

void put_ie(MgmtBytes& f, uint8_t id, std::initializer_list<uint8_t> contents)
{
  f.push_back(id);
  f.push_back(uint8_t(contents.size()));
  f.insert(f.end(), contents);
}

void put_number(MgmtBytes& f, uint8_t id, std::initializer_list<uint8_t> head, const char* digits)
{
  f.push_back(id);
  f.push_back(uint8_t(head.size() + std::strlen(digits)));
  f.insert(f.end(), head);
  f.insert(f.end(), digits, digits + std::strlen(digits));
}

/* The channel identification of the B channel in timeslot `ts` of the line. */
void put_channel_id(MgmtBytes& f, const MgmtBoardModel& b, uint32_t ts)
{
  if (b.family == kFamilyBri)
    put_ie(f, kIeChannelId, {uint8_t(0x88 | ts)});  // basic rate, exclusive, B1 or B2
  else
    put_ie(f, kIeChannelId, {0xA9, 0x83, uint8_t(0x80 | ts)});  // primary rate, exclusive
}

/* The layer-3 part of a call frame for call number `call` in timeslot `ts`. */
void put_q931(MgmtBytes& f, const MgmtBoardModel& b, const CallFrame& cf, uint32_t call,
              uint32_t ts)
{
  uint16_t ref = uint16_t(1 + call % 0x7FFF);
  f.push_back(kQ931Discriminator);
  f.push_back(2);
  // The flag marks messages from the side that did not start the call: the user side.
  f.push_back(uint8_t((cf.received ? 0x00 : 0x80) | ref >> 8));
  f.push_back(uint8_t(ref));
  f.push_back(cf.message);
  char digits[16];
  switch (cf.message) {
    case kSetup:
      put_ie(f, kIeBearer, {0x80, 0x90, uint8_t(b.family == kFamilyE1 ? 0xA3 : 0xA2)});
      put_channel_id(f, b, ts);
      std::snprintf(digits, sizeof digits, "5559%03u", call % 1000);
      put_number(f, kIeCallingNumber, {0x21, 0x81}, digits);
      std::snprintf(digits, sizeof digits, "55501%02u", ts);
      put_number(f, kIeCalledNumber, {0xA1}, digits);
      break;
    case kCallProceeding:
      put_channel_id(f, b, ts);
      break;
    case kDisconnect:
      put_ie(f, kIeCause, {0x80, 0x90});  // normal call clearing
      break;
    default:
      break;
  }
}

/*
 * The D-channel frame of `step` on line `port`: LAPD address (SAPI 0; command frames from
 * the network carry C/R 1), control, and for I frames the Q.931 message. The call takes
 * the timeslot its B channel's call record gives, and that record follows the call.
 */
MgmtBytes dchan_frame(MgmtModel& model, uint32_t port, uint32_t step, uint32_t* status)
{
  const MgmtBoardModel& b = model.board();
  const CallFrame& cf = kCall[step % kCallFrames];
  uint32_t call = step / kCallFrames;
  auto rec = model.record(CALL_STATUS, (port - 1) * b.channels_per_port + call % b.channels_per_port);
  call_status_t record;
  std::memcpy(&record, rec.data(), sizeof record);
  uint8_t tei = b.family == kFamilyBri ? uint8_t(64 + port) : 0;
  bool command = cf.message != 0;
  bool cr = command == cf.received;  // network commands and user responses
  uint32_t rx = i_frames_before(step, true), tx = i_frames_before(step, false);
  uint32_t ns = cf.received ? rx : tx, nr = cf.received ? tx : rx;

  MgmtBytes f = {uint8_t(cr ? 0x02 : 0x00), uint8_t(tei << 1 | 1)};
  if (command) {
    f.push_back(uint8_t((ns % 128) << 1));
    f.push_back(uint8_t((nr % 128) << 1));
    put_q931(f, b, cf, call, record.timeslot);
  } else {
    f.push_back(kLapdRr);
    f.push_back(uint8_t((nr % 128) << 1));
  }
  *status = cf.received ? kStatusReceived : 0;

  if (cf.message == kSetup || cf.message == kReleaseComplete) {
    record.call_state = cf.message == kSetup ? CALL_INBOUND : CALL_NEUTRAL;
    std::memcpy(rec.data(), &record, sizeof record);
  }
  return f;
}

/* A block of channel data: a line of text on serial channels, bytes on B channels. */
MgmtBytes channel_data(const MgmtDataTrace& t)
{
  char line[40];
  int n = std::snprintf(line, sizeof line, "channel %u block %06u\r\n", t.index, t.step);
  if (t.object == SERIAL_TX_DATA || t.object == SERIAL_RX_DATA || t.object == SERIAL_RXTX_DATA)
    return MgmtBytes(line, line + n);
  MgmtBytes d(24);
  for (size_t i = 0; i < d.size(); i++)
    d[i] = uint8_t(t.index * 16 + t.step + i);
  return d;
}

/* Whether the step's data was received: fixed for one-way traces, alternating otherwise. */
bool data_received(const MgmtDataTrace& t)
{
  switch (t.object) {
    case BCHAN_TX_DATA:
    case SERIAL_TX_DATA:
      return false;
    case BCHAN_RX_DATA:
    case SERIAL_RX_DATA:
      return true;
    default:
      return t.step % 2 == 0;
  }
}

}  // namespace

MgmtBytes mgmt_trace_event(MgmtModel& model, const MgmtDataTrace& trace, uint32_t sequence,
                           double now)
{
  const MgmtBoardModel& b = model.board();
  TRACE_HEADER_T h{};
  MgmtBytes data;
  h.data_type = trace.object;
  if (trace.object == DCHAN_RXTX_DATA) {
    h.channel = 0;
    h.port = trace.index;
    data = dchan_frame(model, trace.index, trace.step, &h.status);
  } else {
    h.channel = trace.index;
    h.port = trace.index / b.channels_per_port + 1;
    data = channel_data(trace);
    h.status = data_received(trace) ? kStatusReceived : 0;
  }
  h.sequence = sequence;
  h.time_stamp.seconds = uint32_t(now);
  h.time_stamp.mseconds = uint32_t((now - double(h.time_stamp.seconds)) * 1000);
  h.length = uint32_t(data.size());

  constexpr size_t kFixed = offsetof(TRACE_HEADER_T, payload);
  MgmtBytes event(std::max(sizeof h, kFixed + data.size()));
  std::memcpy(event.data(), &h, kFixed);
  std::memcpy(event.data() + kFixed, data.data(), data.size());
  return event;
}

}  // namespace vka
