/*
 * The adapter's end of the DXB transport: descriptor attach, the h2a reader with its message
 * dispatch to services, the a2h writer, and this side's credit accounting.
 *
 * Runs on the thread that calls poll() (a test, or the peer's own thread from start()); a
 * hold of the bus and then the peer's lock are kept for a whole poll round, service callbacks
 * included: the ring pages and index words are resolved once per bus generation, and an
 * unmap of the host's area waits for the round to end (the next one finds the pages gone).
 * The bus comes before every other lock: services take theirs inside callbacks, and their
 * drivers hold the bus around a round and the serve() after it (a hold nests).
 * h2a messages are read in place where they lie in adjacent memory. Index words are read
 * with acquire loads and published with release stores, once per batch of h2a messages and
 * at the round's end: h2a bytes are read only after the acquire load of h2a `in`, h2a `out`
 * is published after the batch's last message was read, and a2h bytes are all written
 * before the release store of a2h `in` that makes them visible. A send outside a round
 * publishes at once.
 */
#include "vka/dxb_peer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vka {

namespace {

constexpr uint32_t kAckBytes = 12;       // two words and the {status, error} block
constexpr uint32_t kMaxCredit = 0xFFFF;  // the CREDIT argument is 16 bits
constexpr size_t kDescBytes = 0x850;     // both rings and the four index words
constexpr size_t kA2hOffset = 0x420;
constexpr size_t kIndexOffset = 0x840;
constexpr unsigned kSpinRounds = 256;  // idle polls before the thread starts to wait
constexpr std::chrono::microseconds kIdleWait{50};
constexpr int kBatch = 8;  // h2a messages between publications in a round

/* What the reader needs to know per h2a type: header length and the room its answer takes. */
struct TypeRow {
  uint8_t type;
  bool two_words;     // a second word {control length, data length} follows the first
  uint32_t ack_room;  // a2h bytes the acknowledgement needs; 0 when none is sent here
};

constexpr TypeRow kTypes[] = {
    {kDxbData, false, 0},  // data length in the argument
    {kDxbCdata, true, 0},         {kDxbIoctl, true, 0},          {kDxbLink, true, kAckBytes},
    {kDxbCredit, false, 0},       {kDxbFlush, true, kAckBytes},  {kDxbOpen, true, kAckBytes},
    {kDxbClose, false, kDxbWord}, {kDxbUnlink, true, kAckBytes}, {kDxbCancel, false, 0},
    {kDxbPush, true, kAckBytes},  {kDxbPop, true, kAckBytes},
};

/* The rows run from kDxbData on without a gap, so a type is its row's index. */
constexpr bool types_in_order()
{
  for (size_t i = 0; i < std::size(kTypes); i++) {
    if (kTypes[i].type != kDxbData + i)
      return false;
  }
  return true;
}
static_assert(types_in_order());

const TypeRow* find_type(uint8_t type)
{
  size_t i = size_t(type) - kDxbData;
  return i < std::size(kTypes) ? &kTypes[i] : nullptr;
}

/* The 4-byte control block of an acknowledgement. */
std::array<uint8_t, 4> ack_block(DxbAck ack)
{
  std::array<uint8_t, 4> block;
  std::memcpy(block.data(), &ack.status, 2);
  std::memcpy(block.data() + 2, &ack.error, 2);
  return block;
}

/* A NUL-terminated name filling the whole block, as OPEN and PUSH carry it. */
bool block_name(std::span<const uint8_t> block, std::string_view* name)
{
  if (block.empty() || block.back() != 0 || std::memchr(block.data(), 0, block.size() - 1))
    return false;
  *name = std::string_view(reinterpret_cast<const char*>(block.data()), block.size() - 1);
  return true;
}

}  // namespace

struct DxbPeer::Header {
  const unsigned char* head;  // the first word in memory
  uint32_t first;             // and its value
  const TypeRow* row;
  uint32_t ctrl_len;
  uint32_t data_len;
  uint32_t header_len;
  uint32_t total;  // the whole message, blocks padded

  uint8_t type() const { return uint8_t(first); }
  uint8_t chan() const { return uint8_t(first >> 8); }
  uint16_t arg() const { return uint16_t(first >> 16); }
};

/* ---- channel sends ---- */

int DxbChannel::send_cdata(uint16_t flag, std::span<const uint8_t> ctrl,
                           std::span<const uint8_t> data)
{
  return send_charged(kDxbCdata, flag, ctrl, data, flag == 0);
}

int DxbChannel::send_ioctlack(uint16_t command, DxbAck ack, std::span<const uint8_t> data)
{
  return send_charged(kDxbIoctl, command, ack_block(ack), data, false);
}

int DxbChannel::send_cancel(uint16_t code)
{
  int rc = peer_->send(DxbPeer::first_word(kDxbCancel, number_, code), false, {}, {});
  if (rc == kDxbNoSpace)
    blocked_ = true;
  return rc;
}

/* ---- attach and life cycle ---- */

std::unique_ptr<DxbPeer> DxbPeer::attach(const vkk::BusSpace& bus, uint32_t desc_bus)
{
  unsigned char raw[kDescBytes];
  if (!bus.read(desc_bus, raw, sizeof raw))
    return nullptr;
  BusRing h2a, a2h;
  if (!h2a.decode(bus, raw) || !a2h.decode(bus, raw + kA2hOffset))
    return nullptr;
  std::array<uint32_t, 4> index_bus;  // h2a in, h2a out, a2h in, a2h out
  std::array<uint32_t, 4> index;      // their values now
  std::memcpy(index_bus.data(), raw + kIndexOffset, sizeof index_bus);
  for (size_t i = 0; i < index_bus.size(); i++) {
    const BusRing& ring = i < 2 ? h2a : a2h;
    if (!bus.load32_acquire(index_bus[i], &index[i]) || !ring.valid_index(index[i]))
      return nullptr;
  }
  return std::unique_ptr<DxbPeer>(new DxbPeer(bus, h2a, a2h, index_bus, index));
}

DxbPeer::DxbPeer(const vkk::BusSpace& bus, const BusRing& h2a, const BusRing& a2h,
                 const std::array<uint32_t, 4>& index_bus, const std::array<uint32_t, 4>& index)
    : bus_(bus),
      h2a_(h2a),
      a2h_(a2h),
      h2a_in_bus_(index_bus[0]),
      h2a_out_bus_(index_bus[1]),
      a2h_in_bus_(index_bus[2]),
      a2h_out_bus_(index_bus[3]),
      h2a_in_(index[0]),
      h2a_out_(index[1]),
      a2h_in_(index[2]),
      a2h_out_(index[3]),
      h2a_out_shown_(index[1]),
      body_(h2a.size())
{
  for (size_t i = 0; i < chan_.size(); i++) {
    chan_[i].peer_ = this;
    chan_[i].number_ = uint8_t(i);
  }
}

DxbPeer::~DxbPeer()
{
  stop();
}

void DxbPeer::register_service(std::string name, DxbService& service)
{
  services_[std::move(name)] = &service;
}

DxbChannel* DxbPeer::channel(uint8_t n)
{
  return chan_[n].service_ != nullptr ? &chan_[n] : nullptr;
}

int DxbPeer::open_channels() const
{
  int n = 0;
  for (uint32_t word : open_)
    n += std::popcount(word);
  return n;
}

void DxbPeer::start()
{
  stop();
  thread_ = std::thread([this] { run(); });
}

void DxbPeer::stop()
{
  if (!thread_.joinable())
    return;
  {
    std::lock_guard guard(run_lock_);
    stopping_ = true;
  }
  run_cv_.notify_all();
  thread_.join();
  stopping_ = false;
}

/* The peer's own thread: polls back to back while the host keeps it busy, yields the CPU
 * for a while when idle, then waits a little between rounds. */
void DxbPeer::run()
{
  unsigned idle = 0;
  std::unique_lock guard(run_lock_);
  while (!stopping_) {
    guard.unlock();
    idle = poll() > 0 ? 0 : idle + 1;
    if (idle > 0 && idle < kSpinRounds)
      std::this_thread::yield();
    guard.lock();
    if (idle >= kSpinRounds)
      run_cv_.wait_for(guard, kIdleWait, [this] { return stopping_; });
  }
}

/* ---- the poll round ---- */

int DxbPeer::poll()
{
  vkk::BusSpace::Hold hold(bus_);  // first, as the thread that drives the peer takes it
  std::lock_guard guard(lock_);
  if (broken_)
    return 0;
  if (!resolve())
    return fail("host area unmapped at", h2a_in_bus_);
  in_round_ = true;
  int rc = rx();
  if (rc >= 0)
    tx_walk();
  if (!broken_)
    publish();
  in_round_ = false;
  return rc;
}

/* Under a hold of the bus: the rings' pages and the index words, resolved again when a
 * mapping went away since the last time; false when one is no longer mapped. */
bool DxbPeer::resolve()
{
  if (!h2a_.resolve() || !a2h_.resolve())
    return false;
  uint64_t now = bus_.generation();
  if (now == index_generation_)
    return true;
  const uint32_t buses[] = {h2a_in_bus_, h2a_out_bus_, a2h_in_bus_, a2h_out_bus_};
  for (size_t i = 0; i < index_.size(); i++) {
    index_[i] = static_cast<uint32_t*>(bus_.translate_held(buses[i], kDxbWord));
    if (index_[i] == nullptr)
      return false;
  }
  index_generation_ = now;
  return true;
}

inline uint32_t DxbPeer::load_index(Index i) const
{
  return std::atomic_ref<uint32_t>(*index_[i]).load(std::memory_order_acquire);
}

inline void DxbPeer::store_index(Index i, uint32_t value) const
{
  std::atomic_ref<uint32_t>(*index_[i]).store(value, std::memory_order_release);
}

/* The round's end: the host sees what it consumed of h2a and what it wrote to a2h. */
void DxbPeer::publish()
{
  if (h2a_out_ != h2a_out_shown_)  // a round consumes less than the ring between two of these
    store_index(kH2aOut, h2a_out_);
  if (published_ != published_shown_)
    store_index(kA2hIn, a2h_in_);
  h2a_out_shown_ = h2a_out_;
  published_shown_ = published_;
}

/* Marks the peer broken (logged once) and returns the protocol-error code. */
int DxbPeer::fail(const char* what, uint32_t value)
{
  if (!broken_)
    std::fprintf(stderr, "dxb peer: %s %#x, stopped\n", what, value);
  broken_ = true;
  return kDxbBadLength;
}

inline bool DxbPeer::read_header(uint32_t in, Header* h)
{
  uint32_t queued = h2a_.queued_bytes(in, h2a_out_);
  h->head = h2a_.at(h2a_out_);
  std::memcpy(&h->first, h->head, sizeof h->first);
  h->row = find_type(h->type());
  if (h->row == nullptr)
    return fail("unknown h2a message", h->first), false;
  h->header_len = kDxbWord;  // always queued: `in` and `out` are multiples of 4
  h->ctrl_len = 0;
  h->data_len = h->type() == kDxbData ? h->arg() : 0;
  if (h->row->two_words) {
    h->header_len = 2 * kDxbWord;
    if (h->header_len > queued)
      return fail("h2a message beyond in at", h2a_out_), false;
    uint32_t second = h2a_.word(h2a_out_ + kDxbWord);
    h->ctrl_len = second & 0xFFFF;
    h->data_len = second >> 16;
  }
  h->total = h->header_len + dxb_round4(h->ctrl_len) + dxb_round4(h->data_len);
  if (h->total > queued)
    return fail("h2a message beyond in at", h2a_out_), false;
  return true;
}

/*
 * Processes the messages at h2a `out` up to `in`, publishing both indices after every few:
 * their number (it stops early when a2h has no room to answer one), or -22. Out of line,
 * apart from the round's set-up, so that its loop keeps its values in registers.
 */
[[gnu::noinline]] int DxbPeer::rx()
{
  bool loaded = false;
  int n = 0;
  for (;;) {
    if (h2a_in_ == h2a_out_) {
      // Everything seen so far is consumed: look for more, once a round. The acquire load
      // makes the bytes of every message up to the new `in` visible.
      if (loaded)
        return n;
      loaded = true;
      uint32_t in = load_index(kH2aIn);
      if (!h2a_.valid_index(in))
        return fail("impossible h2a in", in);
      h2a_in_ = in;
      continue;
    }
    Header h;
    if (!read_header(h2a_in_, &h))
      return kDxbBadLength;
    // In place where it can: the host leaves the bytes alone until `out` moves.
    const uint8_t* bytes = h2a_.in_one_piece(h2a_out_, h.total)
                               ? h.head + h.header_len
                               : read_body(h2a_out_ + h.header_len, h.total - h.header_len);
    if (!dispatch(h, std::span(bytes, h.ctrl_len),
                  std::span(bytes + dxb_round4(h.ctrl_len), h.data_len)))
      return broken_ ? kDxbBadLength : n;
    // Consumed: the host may reuse the bytes once the round publishes it.
    h2a_out_ = h2a_.wrap(uint64_t(h2a_out_) + h.total);
    if (broken_)
      return kDxbBadLength;
    if (++n % kBatch == 0)
      publish();  // the host goes on with what is done while the round goes on
  }
}

/* A message's blocks that lie in separate pieces of memory, copied out; off the common path. */
[[gnu::noinline]] const uint8_t* DxbPeer::read_body(uint32_t pos, uint32_t len)
{
  h2a_.read(pos, body_.data(), len);
  return body_.data();
}

/* Hands a message to its channel; false, leaving it unprocessed, when a2h has no room for
 * the acknowledgement it needs. */
inline bool DxbPeer::dispatch(const Header& h, std::span<const uint8_t> ctrl,
                              std::span<const uint8_t> data)
{
  DxbChannel& ch = chan_[h.chan()];
  uint8_t type = h.type();
  if (h.row->ack_room == 0) {  // traffic for a channel this side does not hold is dropped
    if (ch.service_ != nullptr)
      deliver(ch, type, h.arg(), ctrl, data);
    return true;
  }
  if (!a2h_room(h.row->ack_room))
    return false;
  if (type == kDxbOpen)
    on_open_msg(ch, h.arg(), ctrl, data);
  else if (type == kDxbClose)
    on_close_msg(ch);
  else
    on_request_msg(ch, type, h.arg(), ctrl, data);
  return true;
}

/* A message for the channel's service: charged ones counted against the host's allowance. */
inline void DxbPeer::deliver(DxbChannel& ch, uint8_t type, uint16_t arg,
                             std::span<const uint8_t> ctrl, std::span<const uint8_t> data)
{
  DxbService* svc = ch.service_;
  if (type == kDxbData || (type == kDxbCdata && arg == 0)) {
    ch.allowance_ -= int64_t(ctrl.size()) + int64_t(data.size()) + ch.own_cost_;
    if (ch.allowance_ < 0)
      violations_++;
  }
  switch (type) {
    case kDxbData:
      svc->on_data(ch, data);
      break;
    case kDxbCdata:
      svc->on_cdata(ch, arg, ctrl, data);
      break;
    case kDxbIoctl:
      svc->on_ioctl(ch, arg, data);
      break;
    case kDxbCredit:
      ch.credits_ += arg;
      ch.credit_arrived_ = true;
      break;
    case kDxbCancel:
      svc->on_cancel(ch, arg);
      break;
  }
}

[[gnu::noinline]] void DxbPeer::on_open_msg(DxbChannel& ch, uint16_t arg,
                                            std::span<const uint8_t> name,
                                            std::span<const uint8_t> extra)
{
  if (ch.service_ != nullptr) {
    fail("OPEN of open channel", ch.number_);
    return;
  }
  std::string_view service_name;
  if (!block_name(name, &service_name)) {
    send_ack(kDxbOpen, ch.number_, 0, DxbAck::refused(kDxbErrBadName));
    return;
  }
  auto it = services_.find(service_name);
  if (it == services_.end()) {
    send_ack(kDxbOpen, ch.number_, 0, DxbAck::refused(kDxbErrNoService));
    return;
  }
  ch.service_ = it->second;
  open_[ch.number_ / 32] |= 1u << (ch.number_ % 32);
  ch.host_cost_ = uint8_t(arg);
  ch.own_cost_ = 0;
  ch.credits_ = 0;
  ch.allowance_ = 0;
  DxbOpenReply reply = ch.service_->on_open(ch, extra);
  switch (reply.kind) {
    case DxbOpenReply::Kind::accept:
      ch.own_cost_ = reply.fixed_cost;
      send_ack(kDxbOpen, ch.number_, reply.fixed_cost, DxbAck{});
      break;
    case DxbOpenReply::Kind::refuse:
      release(ch);
      send_ack(kDxbOpen, ch.number_, 0, DxbAck::refused(reply.error));
      break;
    case DxbOpenReply::Kind::ignore:
      release(ch);
      break;
  }
}

[[gnu::noinline]] void DxbPeer::on_close_msg(DxbChannel& ch)
{
  bool withheld = false;
  if (ch.service_ != nullptr) {
    ch.service_->on_close(ch);
    withheld = ch.close_withheld_;
    release(ch);
  }
  if (!withheld)
    send(first_word(kDxbClose, ch.number_, 0), false, {}, {});
}

[[gnu::noinline]] void DxbPeer::on_request_msg(DxbChannel& ch, uint8_t type, uint16_t arg,
                                               std::span<const uint8_t> name,
                                               std::span<const uint8_t> extra)
{
  DxbRequest req{type, arg, {}, extra};
  DxbAck ack;
  if (ch.service_ == nullptr)
    ack = DxbAck::refused(kDxbErrNotOpen);
  else if (type == kDxbPush && !block_name(name, &req.name))
    ack = DxbAck::refused(kDxbErrBadName);
  else
    ack = ch.service_->on_request(ch, req);
  send_ack(type, ch.number_, arg, ack);
}

void DxbPeer::release(DxbChannel& ch)
{
  ch.service_ = nullptr;
  open_[ch.number_ / 32] &= ~(1u << (ch.number_ % 32));
  ch.owed_ = 0;
  ch.credit_arrived_ = false;
  ch.blocked_ = false;
  ch.close_withheld_ = false;
}

/* Per open channel: sends owed credits, then wakes the service if its credits or a2h room
 * came back. */
void DxbPeer::tx_walk()
{
  for (size_t word = 0; word < open_.size(); word++) {
    for (uint32_t bits = open_[word]; bits != 0; bits &= bits - 1)
      tx_channel(chan_[32 * word + size_t(std::countr_zero(bits))]);
  }
}

/* Out of line, so that the walk keeps its place in registers. */
[[gnu::noinline]] void DxbPeer::tx_channel(DxbChannel& ch)
{
  while (ch.owed_ > 0) {
    uint32_t n = uint32_t(std::min<uint64_t>(ch.owed_, kMaxCredit));
    if (send(first_word(kDxbCredit, ch.number_, uint16_t(n)), false, {}, {}) != 0)
      break;
    ch.owed_ -= n;
    ch.allowance_ += n;
  }
  if (ch.credit_arrived_ || ch.blocked_) {
    ch.credit_arrived_ = false;
    ch.blocked_ = false;
    ch.service_->on_credit(ch, ch.credits_);
  }
}

/* ---- the a2h writer ---- */

/* a2h_room() with the host's `out` read again. */
bool DxbPeer::a2h_room_now(uint32_t bytes)
{
  uint32_t out = load_index(kA2hOut);
  if (!a2h_.valid_index(out)) {
    fail("impossible a2h out", out);
    return false;
  }
  a2h_out_ = out;
  return a2h_.free_bytes(a2h_in_, out) >= bytes;
}

/* put() of a message that spans separate pieces of memory, at a2h position `pos`: at the
 * ring's end, or at a page's end when the pages lie apart; off the common path. */
[[gnu::noinline]] void DxbPeer::put_pieces(uint32_t pos, uint32_t first, uint32_t second,
                                           uint32_t header_len, std::span<const uint8_t> ctrl,
                                           std::span<const uint8_t> data)
{
  static constexpr uint8_t kZero[4] = {};
  const uint32_t header[2] = {first, second};
  auto copy = [&](const void* src, size_t len) {
    if (len == 0)  // an empty block or no pad
      return;
    a2h_.write(pos, src, len);
    pos = a2h_.wrap(uint64_t(pos) + len);
  };
  copy(header, header_len);
  copy(ctrl.data(), ctrl.size());
  copy(kZero, dxb_round4(uint32_t(ctrl.size())) - ctrl.size());
  copy(data.data(), data.size());
  copy(kZero, dxb_round4(uint32_t(data.size())) - data.size());
}

/* A send outside a poll round is a round of its own: under a hold of the bus, published at
 * once. Off the data path, out of line. */
[[gnu::cold]] int DxbPeer::send_alone(uint32_t first, bool two_words, std::span<const uint8_t> ctrl,
                                      std::span<const uint8_t> data)
{
  vkk::BusSpace::Hold hold(bus_);
  if (!resolve())
    return fail("host area unmapped at", a2h_in_bus_), kDxbNoSpace;
  in_round_ = true;
  int rc = send(first, two_words, ctrl, data);
  in_round_ = false;
  publish();
  return rc;
}

int DxbPeer::send_ack(uint8_t type, uint8_t chan, uint16_t arg, DxbAck ack)
{
  return send(first_word(type, chan, arg), true, ack_block(ack), {});
}

/* ---- fault hooks ---- */

bool DxbPeer::inject_a2h(uint32_t pos, std::span<const uint8_t> bytes)
{
  vkk::BusSpace::Hold hold(bus_);
  if (!resolve())
    return false;
  a2h_.write(pos, bytes.data(), bytes.size());
  return true;
}

bool DxbPeer::inject_a2h_in(uint32_t value) const
{
  return bus_.store32_release(a2h_in_bus_, value);
}

}  // namespace vka
