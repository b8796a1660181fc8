/*
 * A test service that sends back every DATA, CDATA and IOCTL it receives on a channel, in
 * order, as DATA, CDATA (same flag) and IOCTL acknowledgement. It returns the host's credits
 * for a charged message only once its echo has gone out, so the host's traffic is bounded by
 * the window granted at open. Used by the soak test and the round-trip benchmark; its
 * callbacks run inside the peer's poll.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "vka/dxb_peer.h"

namespace vka::test {

class EchoService : public DxbService {
 public:
  EchoService(uint32_t window, uint8_t fixed_cost) : window_(window), fixed_cost_(fixed_cost) {}

  DxbOpenReply on_open(DxbChannel& ch, std::span<const uint8_t> extra) override;
  void on_data(DxbChannel& ch, std::span<const uint8_t> data) override;
  void on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                std::span<const uint8_t> data) override;
  void on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data) override;
  void on_credit(DxbChannel& ch, int32_t credits) override;
  void on_close(DxbChannel& ch) override;

 private:
  struct Msg {
    uint8_t type;
    uint16_t arg;  // CDATA flag, IOCTL command
    std::vector<uint8_t> ctrl;
    std::vector<uint8_t> data;
  };
  int send(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
           std::span<const uint8_t> data);
  void echo(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
            std::span<const uint8_t> data);
  void keep(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
            std::span<const uint8_t> data);
  void drain(DxbChannel& ch);

  uint32_t window_;
  uint8_t fixed_cost_;
  std::array<std::deque<Msg>, 256> backlog_;
};

}  // namespace vka::test
