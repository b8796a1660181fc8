/*
 * The echo test service: a FIFO per channel of what came in, drained as credits and a2h
 * room allow. Runs inside the peer's poll.
 */
#include "echo_service.h"

namespace vka::test {

DxbOpenReply EchoService::on_open(DxbChannel& ch, std::span<const uint8_t>)
{
  backlog_[ch.number()].clear();
  ch.return_credits(window_);
  return DxbOpenReply::accept(fixed_cost_);
}

void EchoService::on_data(DxbChannel& ch, std::span<const uint8_t> data)
{
  queue(ch, {kDxbData, 0, {}, {data.begin(), data.end()}});
}

void EchoService::on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                           std::span<const uint8_t> data)
{
  queue(ch, {kDxbCdata, flag, {ctrl.begin(), ctrl.end()}, {data.begin(), data.end()}});
}

void EchoService::on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data)
{
  queue(ch, {kDxbIoctl, command, {}, {data.begin(), data.end()}});
}

void EchoService::on_credit(DxbChannel& ch, int32_t)
{
  drain(ch);
}

void EchoService::on_close(DxbChannel& ch)
{
  backlog_[ch.number()].clear();
}

void EchoService::queue(DxbChannel& ch, Msg msg)
{
  backlog_[ch.number()].push_back(std::move(msg));
  drain(ch);
}

void EchoService::drain(DxbChannel& ch)
{
  auto& q = backlog_[ch.number()];
  while (!q.empty()) {
    const Msg& m = q.front();
    int rc;
    bool charged = false;  // whether the host paid credits for the original
    switch (m.type) {
      case kDxbData:
        rc = ch.send_data(m.data);
        charged = true;
        break;
      case kDxbCdata:
        rc = ch.send_cdata(m.arg, m.ctrl, m.data);
        charged = m.arg == 0;
        break;
      default:
        rc = ch.send_ioctlack(m.arg, DxbAck{}, m.data);
        break;
    }
    if (rc != 0)
      return;  // on_credit runs again when credits or room come back
    if (charged)
      ch.return_credits(uint32_t(m.ctrl.size() + m.data.size()) + fixed_cost_);
    q.pop_front();
  }
}

}  // namespace vka::test
