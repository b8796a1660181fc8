/*
 * The adapter's end of the DXB transport: the firmware that finds the host's descriptor
 * through a bus address, reads the host-to-adapter ring `h2a`, writes the adapter-to-host ring
 * `a2h`, keeps the credit rules of its side and hands channels to services registered by name.
 *
 * Driven either by explicit poll() calls (deterministic tests) or by a thread of its own
 * (start/stop). Service callbacks run inside poll(), on the driving thread, with a hold of
 * the bus and the peer's lock taken in that order; a service sends on its channel from
 * there. A service that also sends from outside a round (its serve()) does so under a
 * vkk::BusSpace::Hold its driver took first, around the round and the serve() both, so
 * that its own lock always comes after the bus's. Everything else (registering services,
 * channel(), the fault hooks) is called while no other thread drives the peer.
 */
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vka/dxb_ring.h"
#include "vkk/bus.h"

namespace vka {

/* Message types, the same numbers in both rings. */
enum DxbType : uint8_t {
  kDxbData = 2,
  kDxbCdata = 3,
  kDxbIoctl = 4,
  kDxbLink = 5,
  kDxbCredit = 6,
  kDxbFlush = 7,
  kDxbOpen = 8,
  kDxbClose = 9,
  kDxbUnlink = 10,
  kDxbCancel = 11,
  kDxbPush = 12,
  kDxbPop = 13,
};

/* Results of the send calls, the codes the host library uses for the same conditions. */
constexpr int kDxbBadLength = -22;   // a block longer than 65535 bytes; protocol error in poll()
constexpr int kDxbNoSpace = -100;    // a2h lacks room for the message
constexpr int kDxbNoCredits = -101;  // the host has not granted enough credits

/* Messages and their blocks start on a multiple of the ring word. */
constexpr uint32_t kDxbWord = 4;
constexpr uint32_t dxb_round4(uint32_t n)
{
  return (n + 3) & ~3u;
}

/* Error words this peer puts into refusing acknowledgements. */
constexpr int16_t kDxbErrNoService = 2;  // OPEN names no registered service
constexpr int16_t kDxbErrNotOpen = 6;    // request on a channel that is not open
constexpr int16_t kDxbErrBadName = 22;   // service or module name without its NUL

/* The control block of every acknowledgement: status 0xFFFF refuses with `error`. */
struct DxbAck {
  static constexpr uint16_t kRefused = 0xFFFF;
  uint16_t status = 0;
  int16_t error = 0;

  static DxbAck refused(int16_t err) { return {kRefused, err}; }
};

/* A service's answer to an OPEN. */
struct DxbOpenReply {
  enum class Kind { accept, refuse, ignore };  // ignore: no acknowledgement is sent at all
  Kind kind = Kind::accept;
  uint8_t fixed_cost = 0;  // accept: the adapter's cost per received message
  int16_t error = 0;       // refuse: the error word of the acknowledgement

  static DxbOpenReply accept(uint8_t cost) { return {Kind::accept, cost, 0}; }
  static DxbOpenReply refuse(int16_t err) { return {Kind::refuse, 0, err}; }
  static DxbOpenReply ignore() { return {Kind::ignore, 0, 0}; }
};

/* A host request answered by an acknowledgement: LINK, UNLINK, FLUSH, PUSH or POP. */
struct DxbRequest {
  uint8_t type;                    // kDxbLink ... kDxbPop
  uint16_t arg;                    // first word's argument (FLUSH: byte 2 low, byte 3 high)
  std::string_view name;           // PUSH: the module name
  std::span<const uint8_t> extra;  // PUSH: the extra data
};

class DxbPeer;
class DxbService;

/*
 * One channel as the adapter sees it. Valid from the OPEN that named its service until the
 * CLOSE (or a refusing or ignoring answer to the OPEN). Calls come from service callbacks.
 */
class DxbChannel {
 public:
  uint8_t number() const { return number_; }

  /* Bytes the host still lets this side send on charged messages. */
  int32_t credits() const { return credits_; }

  /* The host's cost per message it receives, announced in its OPEN. */
  uint8_t host_fixed_cost() const { return host_cost_; }

  /*
   * Charged sends: each costs its control and data lengths plus the host's fixed cost, and
   * is refused with kDxbNoCredits unless the credits cover that. kDxbNoSpace when a2h lacks
   * room (the service's on_credit runs again at a later poll), kDxbBadLength for a block
   * above 65535 bytes. A CDATA with a non-zero flag is not charged.
   */
  int send_data(std::span<const uint8_t> data);
  int send_cdata(uint16_t flag, std::span<const uint8_t> ctrl, std::span<const uint8_t> data);

  /* Not charged: the answer to an IOCTL, and CANCEL. Results as above. */
  int send_ioctlack(uint16_t command, DxbAck ack, std::span<const uint8_t> data);
  int send_cancel(uint16_t code);

  /*
   * Grants the host `bytes` more credits. They go out as CREDIT messages (at most 65535
   * each) at the end of the current poll; what a2h has no room for stays owed.
   */
  void return_credits(uint32_t bytes) { owed_ += bytes; }

  /* Called from on_close: this CLOSE gets no acknowledgement (a fault for tests). */
  void withhold_close_ack() { close_withheld_ = true; }

 private:
  friend class DxbPeer;

  int send_charged(uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
                   std::span<const uint8_t> data, bool charged);

  DxbPeer* peer_ = nullptr;
  DxbService* service_ = nullptr;  // non-null while open
  uint8_t number_ = 0;
  uint8_t host_cost_ = 0;
  uint8_t own_cost_ = 0;   // this side's fixed cost, announced in the acknowledgement
  int32_t credits_ = 0;    // granted by the host, not yet spent
  uint64_t owed_ = 0;      // credits to grant the host, not yet sent
  int64_t allowance_ = 0;  // granted to the host minus what its charged messages cost
  bool credit_arrived_ = false;
  bool blocked_ = false;         // a send found a2h full
  bool close_withheld_ = false;  // the CLOSE being handled is not acknowledged
};

/*
 * A service that channels are opened to. One object serves all its channels; callbacks run
 * inside poll() with the bus and the peer's lock held. The data, control, IOCTL, cancel and credit
 * callbacks may send on the channel they are given; on_open, on_request and on_close must
 * not, as the room for the acknowledgement that follows them is set aside before they run.
 */
class DxbService {
 public:
  virtual ~DxbService() = default;

  /* OPEN with the host's extra data. The channel may already return credits here. */
  virtual DxbOpenReply on_open(DxbChannel& ch, std::span<const uint8_t> extra) = 0;

  virtual void on_data(DxbChannel&, std::span<const uint8_t> /*data*/) {}
  virtual void on_cdata(DxbChannel&, uint16_t /*flag*/, std::span<const uint8_t> /*ctrl*/,
                        std::span<const uint8_t> /*data*/)
  {
  }
  virtual void on_ioctl(DxbChannel&, uint16_t /*command*/, std::span<const uint8_t> /*data*/) {}
  virtual void on_cancel(DxbChannel&, uint16_t /*code*/) {}

  /* A CREDIT arrived, or a2h may have room again after a refused send. */
  virtual void on_credit(DxbChannel&, int32_t /*credits*/) {}

  /* LINK, UNLINK, FLUSH, PUSH, POP: the returned block is acknowledged at once. */
  virtual DxbAck on_request(DxbChannel&, const DxbRequest&) { return {}; }

  /* CLOSE: the channel is gone after this returns and its acknowledgement is sent, unless
   * withhold_close_ack() was called. */
  virtual void on_close(DxbChannel&) {}
};

class DxbPeer {
 public:
  /*
   * Reads the descriptor at `desc_bus` and checks both rings and the four index words.
   * Returns null when the descriptor is unreadable or describes no usable ring.
   */
  static std::unique_ptr<DxbPeer> attach(const vkk::BusSpace& bus, uint32_t desc_bus);

  ~DxbPeer();
  DxbPeer(const DxbPeer&) = delete;
  DxbPeer& operator=(const DxbPeer&) = delete;

  /* Serves OPENs naming `name` with `service`, which outlives the peer. */
  void register_service(std::string name, DxbService& service);

  /*
   * One round: processes the messages the host had published in h2a when the round looked
   * (fewer when a2h lacks room for an acknowledgement), then sends owed credits and wakes
   * services whose credits or room came back; it publishes both of its indices after every
   * few messages and at its end. The bound
   * lets credits flow back while the host keeps sending. Returns the number of h2a
   * messages processed, or
   * kDxbBadLength when the host broke the protocol (impossible index, unknown type, a message
   * longer than what is queued, an OPEN of an open channel, a bus fault); from then on the
   * peer is broken and every poll returns 0 at once.
   */
  int poll();

  /* Runs poll() on a thread of the peer's own until stop() or destruction. */
  void start();
  void stop();

  bool broken() const { return broken_; }

  /* The open channel `n`, or null. */
  DxbChannel* channel(uint8_t n);
  /* How many channels are open. On the thread that polls. */
  int open_channels() const;

  /* Messages this side has published in a2h so far. On the thread that polls. */
  uint64_t a2h_published() const { return published_; }

  /* Charged messages the host sent beyond the credits this side granted. */
  uint64_t credit_violations() const { return violations_; }

  /* Fault hooks for hostile-adapter tests: raw bytes at an a2h position, a raw a2h `in`. */
  bool inject_a2h(uint32_t pos, std::span<const uint8_t> bytes);
  bool inject_a2h_in(uint32_t value) const;

 private:
  friend class DxbChannel;

  struct Header;

  DxbPeer(const vkk::BusSpace& bus, const BusRing& h2a, const BusRing& a2h,
          const std::array<uint32_t, 4>& index_bus, const std::array<uint32_t, 4>& index);

  enum Index { kH2aIn, kH2aOut, kA2hIn, kA2hOut };

  void run();
  bool resolve();
  uint32_t load_index(Index i) const;
  void store_index(Index i, uint32_t value) const;
  void publish();
  int rx();
  bool read_header(uint32_t in, Header* h);
  int fail(const char* what, uint32_t value);
  const uint8_t* read_body(uint32_t pos, uint32_t len);
  bool dispatch(const Header& h, std::span<const uint8_t> ctrl, std::span<const uint8_t> data);
  void deliver(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
               std::span<const uint8_t> data);
  void on_open_msg(DxbChannel& ch, uint16_t arg, std::span<const uint8_t> name,
                   std::span<const uint8_t> extra);
  void on_close_msg(DxbChannel& ch);
  void on_request_msg(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> name,
                      std::span<const uint8_t> extra);
  void release(DxbChannel& ch);
  void tx_walk();
  void tx_channel(DxbChannel& ch);
  /* A message's first word: type, channel and argument. */
  static uint32_t first_word(uint8_t type, uint8_t chan, uint16_t arg)
  {
    return uint32_t(type) | uint32_t(chan) << 8 | uint32_t(arg) << 16;
  }
  int send(uint32_t first, bool two_words, std::span<const uint8_t> ctrl,
           std::span<const uint8_t> data);
  int send_alone(uint32_t first, bool two_words, std::span<const uint8_t> ctrl,
                 std::span<const uint8_t> data);
  bool put(uint32_t first, bool two_words, std::span<const uint8_t> ctrl,
           std::span<const uint8_t> data);
  static unsigned char* put_block(unsigned char* p, std::span<const uint8_t> block);
  void put_pieces(uint32_t pos, uint32_t first, uint32_t second, uint32_t header_len,
                  std::span<const uint8_t> ctrl, std::span<const uint8_t> data);
  int send_ack(uint8_t type, uint8_t chan, uint16_t arg, DxbAck ack);
  bool a2h_room(uint32_t bytes);
  bool a2h_room_now(uint32_t bytes);

  const vkk::BusSpace& bus_;
  BusRing h2a_;
  BusRing a2h_;
  uint32_t h2a_in_bus_, h2a_out_bus_, a2h_in_bus_, a2h_out_bus_;
  uint32_t h2a_in_;                    // the host's h2a `in` as last read
  uint32_t h2a_out_;                   // this side's copy of the word it owns
  uint32_t a2h_in_;                    // likewise
  uint32_t a2h_out_;                   // the host's a2h `out` as last read
  uint32_t h2a_out_shown_;             // h2a_out_ as last published
  uint64_t published_ = 0;             // messages written to a2h
  uint64_t published_shown_ = 0;       // published_ when a2h `in` was last published
  std::array<uint32_t*, 4> index_{};   // the index words in memory, by Index
  uint64_t index_generation_ = ~0ull;  // the bus generation index_ was resolved at
  bool in_round_ = false;  // a round runs (poll(), a send outside one): the bus is held and
                           // resolved, the indices published at its end
  bool broken_ = false;
  uint64_t violations_ = 0;
  std::array<DxbChannel, 256> chan_;
  std::array<uint32_t, 8> open_{};  // bit n: channel n held by a service
  std::map<std::string, DxbService*, std::less<>> services_;
  std::vector<uint8_t> body_;  // the blocks of the h2a message being processed

  std::mutex lock_;  // held around every poll round
  std::mutex run_lock_;
  std::condition_variable run_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

/*
 * The sends are the data path: inline down to the a2h writer, so that a service's callback
 * writes its message in place; a send outside a round and a message across separate pieces
 * of memory are calls.
 */

/* Whether a2h has `bytes` free; reads the host's `out` again only when the last one seen
 * leaves too little (it only moves forward, so an old value errs on the safe side). */
inline bool DxbPeer::a2h_room(uint32_t bytes)
{
  return a2h_.free_bytes(a2h_in_, a2h_out_) >= bytes || a2h_room_now(bytes);
}

/* A block and its pad cleared: the zero word goes first, as the bytes cover part of it. */
inline unsigned char* DxbPeer::put_block(unsigned char* p, std::span<const uint8_t> block)
{
  size_t n = block.size();
  if ((n & 3) != 0)
    std::memset(p + (n & ~size_t(3)), 0, kDxbWord);
  if (n != 0) [[likely]]
    std::memcpy(p, block.data(), n);
  return p + dxb_round4(uint32_t(n));
}

/* The message's bytes at a2h `in`, which moves past them; false when a2h lacks room. Every
 * byte is written before the caller publishes the new index. */
[[gnu::always_inline]] inline bool DxbPeer::put(uint32_t first, bool two_words,
                                                std::span<const uint8_t> ctrl,
                                                std::span<const uint8_t> data)
{
  uint32_t header_len = two_words ? 2 * kDxbWord : kDxbWord;
  uint32_t need =
      header_len + dxb_round4(uint32_t(ctrl.size())) + dxb_round4(uint32_t(data.size()));
  if (!a2h_room(need))
    return false;
  uint32_t second = uint32_t(ctrl.size() | data.size() << 16);
  uint32_t pos = a2h_in_;
  // Moved on before the copies, so that none of the peer's fields is read again after them.
  a2h_in_ = a2h_.wrap(uint64_t(pos) + need);
  published_++;  // publish() stores a2h `in` when this moved since it last did
  if (a2h_.in_one_piece(pos, need)) {  // the common case
    unsigned char* p = a2h_.at(pos);
    std::memcpy(p, &first, kDxbWord);
    if (two_words)
      std::memcpy(p + kDxbWord, &second, kDxbWord);
    put_block(put_block(p + header_len, ctrl), data);
  } else {
    put_pieces(pos, first, second, header_len, ctrl, data);
  }
  return true;
}

/*
 * Writes one message at a2h `in` and publishes it: the first word, the second {control
 * length, data length} when `two_words`, then each block cleared up to a multiple of 4. 0,
 * kDxbBadLength, or kDxbNoSpace when a2h lacks room or the peer is broken.
 */
[[gnu::always_inline]] inline int DxbPeer::send(uint32_t first, bool two_words,
                                                std::span<const uint8_t> ctrl,
                                                std::span<const uint8_t> data)
{
  if (ctrl.size() > 0xFFFF || data.size() > 0xFFFF)
    return kDxbBadLength;
  if (broken_)
    return kDxbNoSpace;
  if (!in_round_)
    return send_alone(first, two_words, ctrl, data);
  return put(first, two_words, ctrl, data) ? 0 : kDxbNoSpace;
}

/* The charged sends: their cost checked against the host's credits. */
[[gnu::always_inline]] inline int DxbChannel::send_charged(uint8_t type, uint16_t arg,
                                                           std::span<const uint8_t> ctrl,
                                                           std::span<const uint8_t> data,
                                                           bool charged)
{
  int64_t cost = int64_t(ctrl.size()) + int64_t(data.size()) + host_cost_;
  if (charged && cost > credits_)
    return kDxbNoCredits;
  int rc = peer_->send(DxbPeer::first_word(type, number_, arg), type != kDxbData, ctrl, data);
  if (rc == kDxbNoSpace)
    blocked_ = true;
  else if (rc == 0 && charged)
    credits_ -= int32_t(cost);
  return rc;
}

[[gnu::always_inline]] inline int DxbChannel::send_data(std::span<const uint8_t> data)
{
  if (data.size() > 0xFFFF)
    return kDxbBadLength;
  return send_charged(kDxbData, uint16_t(data.size()), {}, data, true);
}

}  // namespace vka
