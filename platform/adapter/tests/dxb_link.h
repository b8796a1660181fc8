/*
 * Test kit for the DXB peer: one host DXB object and the adapter's peer on one simulated DMA
 * area (one link per process at a time, as the host services serve one area), a recorder of the host's channel callbacks, a scripted adapter-side service and the
 * host-side send helpers. Used by the peer's tests and the round-trip benchmark, from one
 * thread at a time per side.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dxb/dxb.h"
#include "testhost.h"
#include "vka/dxb_peer.h"

namespace vka::test {

using Bytes = std::vector<uint8_t>;

/* Ring geometry of both rings of a link. */
struct Geometry {
  const char* name;
  int npages;
  int pagesize;
  bool scattered = false;  // each pair of ring pages swapped in memory: no two ring-adjacent
                           // pages lie next to each other
};

constexpr Geometry kRealPages = {"real_pages", 32, 4096};   // the 128 KB rings in use
constexpr Geometry kSmallPages = {"small_pages", 128, 16};  // 2 KB rings: wraps everywhere
constexpr Geometry kScatteredPages = {"scattered_pages", 32, 4096, true};
constexpr Geometry kScatteredSmallPages = {"scattered_small_pages", 128, 16, true};

/* `n` bytes of a pattern that depends on `seed` and on each byte's index. */
Bytes pattern(size_t n, uint32_t seed);

class Link {
 public:
  explicit Link(Geometry g = kRealPages);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Dxb_t* dxb() { return dxb_; }
  DxbPeer& peer() { return *peer_; }
  Dxbq_t& h2a() { return dxb_->q[0]; }
  Dxbq_t& a2h() { return dxb_->q[1]; }
  uint32_t ring_size() const { return dxb_->q[0].buf.size; }
  Dxbphys_t* desc() { return host_.desc(); }
  uint32_t desc_bus() const { return host_.desc_bus(); }
  /* The host's DMA area (both rings, then the descriptor page), and its bus mapping. */
  std::span<const uint8_t> area() const
  {
    return {host_.page(0), size_t(2 * host_.npages() + 1) * size_t(host_.page_size())};
  }
  uint32_t area_bus() const { return host_.bus(host_.page(0)); }

  /*
   * Polls the adapter, then the host, until both rings are empty after a round. False when
   * that does not happen within `rounds` rounds (or a poll reports a protocol error).
   */
  bool settle(int rounds = 1000);

  /* dxb_open of `service` followed by settle(); the channel number or dxb_open's code. */
  int open(const char* service, int host_cost = 0, std::span<const uint8_t> extra = {});

 private:
  dxbtest::TestHost host_;
  Dxb_t* dxb_;
  std::unique_ptr<DxbPeer> peer_;
};

/* Host-side block messages: space check, start call, blocks, dxb_write_done; 0 or the code. */
int host_data(Dxb_t* dxb, int chan, std::span<const uint8_t> data);
int host_cdata(Dxb_t* dxb, int chan, int flag, std::span<const uint8_t> ctrl,
               std::span<const uint8_t> data);
int host_ioctl(Dxb_t* dxb, int chan, int command, std::span<const uint8_t> data);

/* One host callback: its slot, channel and integer arguments, and the blocks it read. */
struct HostEvent {
  int slot;
  int chan;
  int a = 0, b = 0, c = 0;
  Bytes ctrl = {};
  Bytes data = {};
  bool operator==(const HostEvent&) const = default;
};

/*
 * Registers itself in every slot the opening side calls and records each call. Data and
 * cdata callbacks read both blocks in full; with `grant_back` they return the credits of
 * what they read (bytes plus the host's fixed cost) for a charged message.
 */
class HostRecorder {
 public:
  void watch(Dxb_t* dxb, int chan);
  std::vector<HostEvent> events;
  bool grant_back = true;
};

/* One event seen by ScriptService: the message type (kDxbCredit for on_credit, kDxbClose for
 * on_close), channel, argument (credits for on_credit), name and blocks. */
struct PeerEvent {
  uint8_t type;
  int chan;
  int arg = 0;
  std::string name = {};
  Bytes ctrl = {};
  Bytes data = {};
  bool operator==(const PeerEvent&) const = default;
};

/* An adapter-side service that records what arrives and answers as scripted. */
class ScriptService : public DxbService {
 public:
  DxbOpenReply open_reply = DxbOpenReply::accept(0);
  uint32_t grant = 0;       // credits returned to the host at open
  DxbAck request_ack = {};  // answer to LINK, UNLINK, FLUSH, PUSH, POP
  std::vector<PeerEvent> events;

  DxbOpenReply on_open(DxbChannel& ch, std::span<const uint8_t> extra) override;
  void on_data(DxbChannel& ch, std::span<const uint8_t> data) override;
  void on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                std::span<const uint8_t> data) override;
  void on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data) override;
  void on_cancel(DxbChannel& ch, uint16_t code) override;
  void on_credit(DxbChannel& ch, int32_t credits) override;
  DxbAck on_request(DxbChannel& ch, const DxbRequest& req) override;
  void on_close(DxbChannel& ch) override;
};

}  // namespace vka::test
