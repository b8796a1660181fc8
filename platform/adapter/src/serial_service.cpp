/*
 * The serial services: one session per open channel, SDXB requests answered from the
 * session and its port, output moved on the lines by serve(). Callbacks run in the peer's
 * poll with the bus and its lock held and take the service lock after them; serve() takes
 * it under its driver's hold of the bus, the wiring and the
 * fault hooks take only the service lock. Packets for the host wait in the session's queue
 * and are sent from its own callbacks and from serve().
 */
#include "vka/serial_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdxb.h"
#include "vk_table.h"

namespace vka {

namespace {

using Bytes = std::vector<uint8_t>;

/* Packet fields the firmware reads or fills beyond those of sdxb.h. */
constexpr size_t kMstatMint = 2;    // MSTAT request: change-report mask
constexpr size_t kMstatMout = 3;    // MSTAT request: DTR and RTS
constexpr size_t kMstatStatus = 2;  // MSTAT reply: status byte
constexpr size_t kWordArg = 2;      // EVENT mask, LERR value, BREAK length; EVENT reply word
constexpr size_t kSciChar = 1;      // SCIMMED: the character
constexpr size_t kPauseBits = 1;    // PAUSE: bits paused
constexpr size_t kResumeBits = 2;   // PAUSE: bits resumed
constexpr size_t kReplyWord1 = 4;   // BUFSIZE input size, SEQ RIN, first LERR counter
constexpr size_t kReplyWord2 = 8;   // BUFSIZE output size, SEQ TOUT

constexpr uint8_t kPauseOutput = 0x01;
constexpr uint8_t kPauseInput = 0x10;
constexpr uint8_t kClearCounters = 0x04;  // LERR flags: counters start again after the reply

constexpr uint8_t kInputSignals = SDXB_M_CTS | SDXB_M_DSR | SDXB_M_RI | SDXB_M_CD;

/* The requests this firmware takes, with their exact lengths. */
struct RequestRow {
  uint8_t command;
  uint8_t length;
};

constexpr RequestRow kRequests[] = {
    {SDXB_SYNC, SDXB_SHORT_LEN},  {SDXB_BUFSIZE, SDXB_SHORT_LEN}, {SDXB_MSTAT, SDXB_SHORT_LEN},
    {SDXB_EVENT, SDXB_SHORT_LEN}, {SDXB_LERR, SDXB_SHORT_LEN},    {SDXB_PARAM, SDXB_PARAM_LEN},
    {SDXB_SEQ, SDXB_SEQ_LEN},     {SDXB_SCIMMED, SDXB_SHORT_LEN}, {SDXB_BREAK, SDXB_SHORT_LEN},
    {SDXB_FLUSH, SDXB_SHORT_LEN}, {SDXB_PAUSE, SDXB_SHORT_LEN},   {SDXB_TXPRINT, SDXB_TXPRINT_LEN},
};

constexpr const char* kServiceNames[] = {"SERIAL", "TXPRINT", "LIQUOR"};  // by SerialKind

uint16_t get16(std::span<const uint8_t> b, size_t off)
{
  return uint16_t(b[off] | b[off + 1] << 8);
}

uint32_t get32(std::span<const uint8_t> b, size_t off)
{
  uint32_t v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

void put16(Bytes& b, size_t off, uint16_t v)
{
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}

void put32(Bytes& b, size_t off, uint32_t v)
{
  std::memcpy(b.data() + off, &v, sizeof v);
}

/* A packet of `len` zero bytes with its command and flags. */
Bytes packet(uint8_t command, uint8_t flags, size_t len)
{
  Bytes b(len, 0);
  b[0] = command;
  b[1] = flags;
  return b;
}

}  // namespace

/* One open channel. */
struct SerialFirmware::Session {
  DxbChannel* ch;
  SerialKind kind;
  int port;
  uint8_t mint = 0;      // input signals whose changes are reported
  uint8_t reported = 0;  // status byte the host was last told
  uint16_t event_mask = 0;
  uint16_t events = 0;  // events not yet reported
  uint32_t rin = 0;     // bytes received from the line
  uint32_t tout = 0;    // output bytes done with: sent on the line or flushed
  bool out_paused = false;
  bool in_paused = false;
  bool seq_armed = false;        // a SEQ request came: report the end of each burst
  std::deque<uint8_t> out = {};  // host output not yet on the line
  std::deque<uint8_t> in = {};   // line input not yet sent to the host
  std::deque<Bytes> syncs = {};  // SYNC replies held until `out` is empty
  std::deque<Bytes> tx = {};     // packets for the host, in order
};

/* One physical port. */
struct SerialFirmware::Port {
  int terminal = -1;  // channel of its SERIAL or LIQUOR session, -1 none
  int print = -1;     // channel of its TXPRINT session
  uint32_t speed = kFirstSpeed;
  uint32_t tx_bytes = 0;  // bytes that left on the line, and that arrived from it
  uint32_t rx_bytes = 0;
  double budget = 0;  // bytes the line may still send in this serve
  std::array<uint32_t, SDXB_NLERR> lerr{};
  std::vector<uint8_t> withheld;  // commands whose next reply is lost
  bool piggyback = false;         // its terminal's packets wait for received bytes to go with
};

/* The DxbService registered under one name; forwards to the firmware. */
class SerialFirmware::Endpoint : public DxbService {
 public:
  Endpoint(SerialFirmware& fw, SerialKind kind) : fw_(fw), kind_(kind) {}

  DxbOpenReply on_open(DxbChannel& ch, std::span<const uint8_t> extra) override
  {
    return fw_.on_open(kind_, ch, extra);
  }
  void on_data(DxbChannel& ch, std::span<const uint8_t> data) override { fw_.on_data(ch, data); }
  void on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                std::span<const uint8_t> data) override
  {
    fw_.on_cdata(ch, flag, ctrl, data);
  }
  void on_credit(DxbChannel& ch, int32_t) override { fw_.on_credit(ch); }
  void on_close(DxbChannel& ch) override { fw_.on_close(ch); }

 private:
  SerialFirmware& fw_;
  SerialKind kind_;
};

SerialFirmware::SerialFirmware(int nports) : lines_(nports), ports_(size_t(lines_.nports()))
{
  for (size_t k = 0; k < endpoints_.size(); k++)
    endpoints_[k] = std::make_unique<Endpoint>(*this, SerialKind(k));
}

SerialFirmware::~SerialFirmware() = default;

void SerialFirmware::register_services(DxbPeer& peer)
{
  for (size_t k = 0; k < endpoints_.size(); k++)
    peer.register_service(kServiceNames[k], *endpoints_[k]);
}

uint32_t SerialFirmware::speed_in_effect(uint32_t requested)
{
  if (requested == 0)
    return 0;
  double divisor = std::max(1.0, std::round(double(kUartClock) / requested));
  return uint32_t(std::lround(kUartClock / divisor));
}

/* ---- channel callbacks ---- */

DxbOpenReply SerialFirmware::on_open(SerialKind kind, DxbChannel& ch,
                                     std::span<const uint8_t> extra)
{
  std::lock_guard guard(lock_);
  int16_t err = 0;
  int port = bind_port(kind, extra, &err);
  log_.add({port, kind, ch.number(), kDxbOpen, 0, {}, {extra.begin(), extra.end()}});
  if (open_reply_.kind != DxbOpenReply::Kind::accept)
    return open_reply_;
  if (port < 0)
    return DxbOpenReply::refuse(err);
  auto s = std::make_unique<Session>(Session{&ch, kind, port});
  s->reported = lines_.status(port, now_);
  Port& p = ports_[size_t(port)];
  (kind == SerialKind::print ? p.print : p.terminal) = ch.number();
  sessions_[ch.number()] = std::move(s);
  ch.return_credits(kOutputBuffer);
  return open_reply_;
}

void SerialFirmware::on_close(DxbChannel& ch)
{
  std::lock_guard guard(lock_);
  Session& s = *sessions_[ch.number()];
  log_.add({s.port, s.kind, ch.number(), kDxbClose});
  Port& p = ports_[size_t(s.port)];
  (s.kind == SerialKind::print ? p.print : p.terminal) = -1;
  sessions_[ch.number()].reset();
}

void SerialFirmware::on_data(DxbChannel& ch, std::span<const uint8_t> data)
{
  std::lock_guard guard(lock_);
  Session& s = *sessions_[ch.number()];
  log_.add({s.port, s.kind, ch.number(), kDxbData, 0, {}, {data.begin(), data.end()}});
  ch.return_credits(kFixedCost);
  output_locked(s, data);
  send_locked(s);
}

void SerialFirmware::on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                              std::span<const uint8_t> data)
{
  std::lock_guard guard(lock_);
  Session& s = *sessions_[ch.number()];
  log_.add({s.port,
            s.kind,
            ch.number(),
            kDxbCdata,
            flag,
            {ctrl.begin(), ctrl.end()},
            {data.begin(), data.end()}});
  if (flag == 0)
    ch.return_credits(uint32_t(ctrl.size()) + kFixedCost);
  output_locked(s, data);
  request_locked(s, ctrl);
  report_signals_locked();
  send_locked(s);
}

void SerialFirmware::on_credit(DxbChannel& ch)
{
  std::lock_guard guard(lock_);
  send_locked(*sessions_[ch.number()]);
}

/*
 * The port an open binds to, or -1 with the refusal's error word. The extra data is one
 * u32: the port for "SERIAL" and "TXPRINT", a selector 1 to 3 for "LIQUOR", which takes
 * the lowest port without a terminal channel. Service lock held.
 */
int SerialFirmware::bind_port(SerialKind kind, std::span<const uint8_t> extra, int16_t* err) const
{
  *err = kSerialErrBadOpen;
  if (extra.size() != sizeof(uint32_t))
    return -1;
  uint32_t word = get32(extra, 0);
  if (kind == SerialKind::liquor) {
    if (word < 1 || word > 3)
      return -1;
    auto free =
        std::find_if(ports_.begin(), ports_.end(), [](const Port& p) { return p.terminal < 0; });
    *err = kSerialErrNoPort;
    return free == ports_.end() ? -1 : int(free - ports_.begin());
  }
  *err = kSerialErrNoPort;
  if (word >= ports_.size())
    return -1;
  const Port& p = ports_[word];
  *err = kSerialErrBusy;
  return (kind == SerialKind::print ? p.print : p.terminal) >= 0 ? -1 : int(word);
}

/* ---- SDXB requests ---- */

/*
 * Carries out one request and queues its reply. A packet of an unknown command or of a
 * length other than its command's is dropped (the log keeps it). Only the terminal channel
 * moves the port's signals and speed; the print channel's MSTAT and PARAM are answered
 * with the port's state. Service lock held.
 */
void SerialFirmware::request_locked(Session& s, std::span<const uint8_t> pkt)
{
  const RequestRow* row =
      pkt.empty() ? nullptr
                  : vk_find(kRequests, [&](const RequestRow& r) { return r.command == pkt[0]; });
  if (row == nullptr || pkt.size() != row->length)
    return;
  uint8_t flags = pkt[1];
  Port& port = ports_[size_t(s.port)];
  bool terminal = s.kind != SerialKind::print;
  switch (row->command) {
    case SDXB_SYNC:
      s.syncs.push_back(packet(SDXB_SYNC, flags, SDXB_SYNC_REPLY_LEN));
      if (s.out.empty())
        drained_locked(s);
      break;
    case SDXB_BUFSIZE: {
      Bytes r = packet(SDXB_BUFSIZE, flags, SDXB_BUFSIZE_REPLY_LEN);
      put32(r, kReplyWord1, kInputBuffer);
      put32(r, kReplyWord2, kOutputBuffer);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_MSTAT: {
      s.mint = pkt[kMstatMint];
      if (terminal)
        lines_.set_outputs(s.port, pkt[kMstatMout], now_);
      Bytes r = packet(SDXB_MSTAT, flags, SDXB_MSTAT_REPLY_LEN);
      s.reported = r[kMstatStatus] = lines_.status(s.port, now_);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_EVENT: {
      s.event_mask = get16(pkt, kWordArg);
      Bytes r = packet(SDXB_EVENT, flags, SDXB_EVENT_REPLY_LEN);
      put16(r, kWordArg, s.events & s.event_mask);
      s.events &= uint16_t(~s.event_mask);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_LERR: {
      Bytes r = packet(SDXB_LERR, flags, SDXB_LERR_REPLY_LEN);
      for (size_t i = 0; i < port.lerr.size(); i++)
        put32(r, kReplyWord1 + 4 * i, port.lerr[i]);
      if (flags & kClearCounters)
        port.lerr.fill(0);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_PARAM: {
      if (terminal)
        port.speed = speed_in_effect(get32(pkt, SDXB_PARAM_SPEED));
      Bytes r(pkt.begin(), pkt.end());
      put32(r, SDXB_PARAM_SPEED, port.speed);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_SEQ: {
      s.seq_armed = true;
      Bytes r = packet(SDXB_SEQ, flags, SDXB_SEQ_REPLY_LEN);
      put32(r, kReplyWord1, s.rin);
      put32(r, kReplyWord2, s.tout);
      reply_locked(s, std::move(r));
      break;
    }
    case SDXB_SCIMMED:
      deliver_locked(lines_.receiver(s.port), pkt.subspan(kSciChar, 1));
      break;
    case SDXB_BREAK:
      break_locked(lines_.receiver(s.port));
      break;
    case SDXB_FLUSH:
      if (flags & SDXB_FLUSH_INPUT)
        s.in.clear();
      if (flags & SDXB_FLUSH_OUTPUT)
        flush_output_locked(s);
      break;
    case SDXB_PAUSE: {
      uint8_t pause = pkt[kPauseBits];
      uint8_t resume = pkt[kResumeBits];
      s.out_paused = (s.out_paused || (pause & kPauseOutput)) && !(resume & kPauseOutput);
      s.in_paused = (s.in_paused || (pause & kPauseInput)) && !(resume & kPauseInput);
      break;
    }
    case SDXB_TXPRINT:
      reply_locked(s, packet(SDXB_TXPRINT, flags, SDXB_SHORT_LEN));
      break;
  }
}

/* Queues a reply unless a fault withholds it. Service lock held. */
void SerialFirmware::reply_locked(Session& s, Bytes pkt)
{
  auto& withheld = ports_[size_t(s.port)].withheld;
  auto it = std::find(withheld.begin(), withheld.end(), pkt[0]);
  if (it != withheld.end()) {
    withheld.erase(it);
    return;
  }
  s.tx.push_back(std::move(pkt));
}

/* ---- output, input and the lines ---- */

/* Output from the host joins the session's buffer. Service lock held. */
void SerialFirmware::output_locked(Session& s, std::span<const uint8_t> data)
{
  s.out.insert(s.out.end(), data.begin(), data.end());
}

/* Drops the session's unsent output; the host counts it as done. Service lock held. */
void SerialFirmware::flush_output_locked(Session& s)
{
  if (s.out.empty())
    return;
  uint32_t n = uint32_t(s.out.size());
  s.out.clear();
  s.tout += n;
  s.ch->return_credits(n);
  drained_locked(s);
}

/* The session's output has all left: held SYNCs are answered and, once the host asked for
 * the counts, a SEQ report tells how far the line got. Service lock held. */
void SerialFirmware::drained_locked(Session& s)
{
  while (!s.syncs.empty()) {
    reply_locked(s, std::move(s.syncs.front()));
    s.syncs.pop_front();
  }
  if (!s.seq_armed)
    return;
  Bytes r = packet(SDXB_SEQ, 0, SDXB_SEQ_REPLY_LEN);
  put32(r, kReplyWord1, s.rin);
  put32(r, kReplyWord2, s.tout);
  s.tx.push_back(std::move(r));
}

/*
 * Sends what the port's line can in `seconds`: terminal output first, then print output,
 * ten bits a byte at the speed in effect, no more than the receiving port's input buffer
 * takes. Service lock held.
 */
void SerialFirmware::transmit_locked(int port, double seconds)
{
  Port& p = ports_[size_t(port)];
  Session* senders[] = {p.terminal >= 0 ? sessions_[size_t(p.terminal)].get() : nullptr,
                        p.print >= 0 ? sessions_[size_t(p.print)].get() : nullptr};
  size_t queued = 0;
  for (Session* s : senders)
    if (s != nullptr && !s->out_paused)
      queued += s->out.size();
  if (queued == 0 || p.speed == 0) {
    p.budget = 0;
    return;
  }
  int to = lines_.receiver(port);
  Session* rx = to >= 0 ? terminal_locked(to) : nullptr;
  size_t room =
      rx != nullptr ? kInputBuffer - std::min<size_t>(rx->in.size(), kInputBuffer) : queued;
  p.budget = std::min(p.budget + seconds * p.speed / 10, double(queued));
  size_t n = std::min(size_t(p.budget), room);
  p.budget -= double(n);
  for (Session* s : senders) {
    if (s == nullptr || s->out_paused || n == 0 || s->out.empty())
      continue;
    size_t k = std::min(n, s->out.size());
    Bytes line(s->out.begin(), s->out.begin() + ptrdiff_t(k));
    s->out.erase(s->out.begin(), s->out.begin() + ptrdiff_t(k));
    s->tout += uint32_t(k);
    p.tx_bytes += uint32_t(k);
    s->ch->return_credits(uint32_t(k));
    n -= k;
    if (s->out.empty())
      drained_locked(*s);
    deliver_locked(to, line);
  }
}

/* Bytes arrive at `port`'s receiver; without a terminal channel nobody hears them.
 * Service lock held. */
void SerialFirmware::deliver_locked(int port, std::span<const uint8_t> bytes)
{
  if (port >= 0)
    ports_[size_t(port)].rx_bytes += uint32_t(bytes.size());
  Session* s = port >= 0 ? terminal_locked(port) : nullptr;
  if (s == nullptr)
    return;
  s->in.insert(s->in.end(), bytes.begin(), bytes.end());
  s->rin += uint32_t(bytes.size());
}

/* `port` receives a break: an event, reported at once when the host asked for it. Service
 * lock held. */
void SerialFirmware::break_locked(int port)
{
  Session* s = port >= 0 ? terminal_locked(port) : nullptr;
  if (s == nullptr)
    return;
  s->events |= SDXB_EV_BREAK;
  if (!(s->event_mask & SDXB_EV_BREAK))
    return;
  s->events &= uint16_t(~SDXB_EV_BREAK);
  Bytes r = packet(SDXB_EVENT, 0, SDXB_EVENT_REPLY_LEN);
  put16(r, kWordArg, SDXB_EV_BREAK);
  s->tx.push_back(std::move(r));
}

/* Queues an unsolicited MSTAT for every session whose port's input signals changed in its
 * report mask since the host was last told. Service lock held. */
void SerialFirmware::report_signals_locked()
{
  for (auto& s : sessions_) {
    if (s == nullptr)
      continue;
    uint8_t status = lines_.status(s->port, now_);
    if ((status ^ s->reported) & s->mint & kInputSignals) {
      Bytes r = packet(SDXB_MSTAT, 0, SDXB_MSTAT_REPLY_LEN);
      r[kMstatStatus] = status;
      s->tx.push_back(std::move(r));
    }
    s->reported = status;
  }
}

/* Sends the session's queued packets, then received bytes as far as the host's credits go.
 * Service lock held, on the thread that drives the peer. */
void SerialFirmware::send_locked(Session& s)
{
  bool piggyback = s.kind != SerialKind::print && ports_[size_t(s.port)].piggyback;
  while (!piggyback && !s.tx.empty() && s.ch->send_cdata(SDXB_CDATA_FLAG, s.tx.front(), {}) == 0)
    s.tx.pop_front();
  if (!piggyback && !s.tx.empty())
    return;  // on_credit runs again when a2h has room
  while (!s.in_paused && !s.in.empty()) {
    const Bytes* ctrl = piggyback && !s.tx.empty() ? &s.tx.front() : nullptr;
    int64_t fit = int64_t(s.ch->credits()) - s.ch->host_fixed_cost() -
                  (ctrl != nullptr ? int64_t(ctrl->size()) : 0);
    size_t n = std::min({s.in.size(), size_t(kDataChunk), size_t(std::max<int64_t>(fit, 0))});
    if (n == 0)
      return;  // on_credit runs again when the host grants more
    Bytes chunk(s.in.begin(), s.in.begin() + ptrdiff_t(n));
    /* A packet riding with data is charged like the data it rides with. */
    if ((ctrl != nullptr ? s.ch->send_cdata(0, *ctrl, chunk) : s.ch->send_data(chunk)) != 0)
      return;
    s.in.erase(s.in.begin(), s.in.begin() + ptrdiff_t(n));
    if (ctrl != nullptr)
      s.tx.pop_front();
  }
}

SerialFirmware::Session* SerialFirmware::terminal_locked(int port)
{
  int chan = ports_[size_t(port)].terminal;
  return chan >= 0 ? sessions_[size_t(chan)].get() : nullptr;
}

/* ---- serve, wiring, faults ---- */

void SerialFirmware::serve(double now)
{
  std::lock_guard guard(lock_);
  double seconds = std::max(0.0, now - now_);
  now_ = std::max(now_, now);
  for (int port = 0; port < lines_.nports(); port++)
    transmit_locked(port, seconds);
  report_signals_locked();
  for (auto& s : sessions_)
    if (s != nullptr)
      send_locked(*s);
}

void SerialFirmware::unplug(int port)
{
  std::lock_guard guard(lock_);
  lines_.unplug(port);
}

void SerialFirmware::plug_loopback(int port)
{
  std::lock_guard guard(lock_);
  lines_.plug_loopback(port);
}

void SerialFirmware::plug_null_modem(int a, int b)
{
  std::lock_guard guard(lock_);
  lines_.plug_null_modem(a, b);
}

void SerialFirmware::plug_modem(int port, double cd_delay)
{
  std::lock_guard guard(lock_);
  lines_.plug_modem(port, cd_delay);
}

bool SerialFirmware::port_state(int port, double now, SerialPortState* out)
{
  std::lock_guard guard(lock_);
  if (port < 0 || port >= lines_.nports())
    return false;
  const Port& p = ports_[size_t(port)];
  *out = {p.terminal >= 0, p.speed,    lines_.status(port, now),
          p.tx_bytes,      p.rx_bytes, lines_.receiver(port) == port};
  return true;
}

void SerialFirmware::force_signals(int port, uint8_t mask, uint8_t value)
{
  std::lock_guard guard(lock_);
  lines_.force_inputs(port, mask, value);
}

void SerialFirmware::inject_break(int port)
{
  std::lock_guard guard(lock_);
  if (port >= 0 && port < lines_.nports())
    break_locked(port);
}

void SerialFirmware::inject_line_errors(int port, int counter, uint32_t count)
{
  std::lock_guard guard(lock_);
  if (port >= 0 && port < lines_.nports() && counter >= 0 && counter < SDXB_NLERR)
    ports_[size_t(port)].lerr[size_t(counter)] += count;
}

void SerialFirmware::withhold_reply(int port, uint8_t command)
{
  std::lock_guard guard(lock_);
  if (port >= 0 && port < lines_.nports())
    ports_[size_t(port)].withheld.push_back(command);
}

bool SerialFirmware::inject_packet(int port, SerialKind service, std::span<const uint8_t> pkt)
{
  std::lock_guard guard(lock_);
  if (port < 0 || port >= lines_.nports())
    return false;
  const Port& p = ports_[size_t(port)];
  int chan = service == SerialKind::print ? p.print : p.terminal;
  if (chan < 0 || sessions_[size_t(chan)]->kind != service)
    return false;
  sessions_[size_t(chan)]->tx.emplace_back(pkt.begin(), pkt.end());
  return true;
}

void SerialFirmware::piggyback_packets(int port, bool on)
{
  std::lock_guard guard(lock_);
  if (port >= 0 && port < lines_.nports())
    ports_[size_t(port)].piggyback = on;
}

void SerialFirmware::set_open_reply(DxbOpenReply reply)
{
  std::lock_guard guard(lock_);
  open_reply_ = reply.kind == DxbOpenReply::Kind::accept ? DxbOpenReply::accept(kFixedCost) : reply;
}

}  // namespace vka
