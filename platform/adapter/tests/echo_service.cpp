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
  echo(ch, kDxbData, 0, {}, data);
}

void EchoService::on_cdata(DxbChannel& ch, uint16_t flag, std::span<const uint8_t> ctrl,
                           std::span<const uint8_t> data)
{
  echo(ch, kDxbCdata, flag, ctrl, data);
}

void EchoService::on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data)
{
  echo(ch, kDxbIoctl, command, {}, data);
}

void EchoService::on_credit(DxbChannel& ch, int32_t)
{
  drain(ch);
}

void EchoService::on_close(DxbChannel& ch)
{
  backlog_[ch.number()].clear();
}

/* Sends one echo and returns the host's credits for the original; the send's result. */
[[gnu::always_inline]] inline int EchoService::send(DxbChannel& ch, uint8_t type, uint16_t arg,
                                                    std::span<const uint8_t> ctrl,
                                                    std::span<const uint8_t> data)
{
  int rc = type == kDxbData    ? ch.send_data(data)
           : type == kDxbCdata ? ch.send_cdata(arg, ctrl, data)
                               : ch.send_ioctlack(arg, DxbAck{}, data);
  bool charged = type == kDxbData || (type == kDxbCdata && arg == 0);
  if (rc == 0 && charged)
    ch.return_credits(uint32_t(ctrl.size() + data.size()) + fixed_cost_);
  return rc;
}

/* Echoes at once when nothing waits before it, else keeps a copy behind the others. */
[[gnu::always_inline]] inline void EchoService::echo(DxbChannel& ch, uint8_t type, uint16_t arg,
                                                     std::span<const uint8_t> ctrl,
                                                     std::span<const uint8_t> data)
{
  if (backlog_[ch.number()].empty() && send(ch, type, arg, ctrl, data) == 0)
    return;
  keep(ch, type, arg, ctrl, data);
}

void EchoService::keep(DxbChannel& ch, uint8_t type, uint16_t arg, std::span<const uint8_t> ctrl,
                       std::span<const uint8_t> data)
{
  backlog_[ch.number()].push_back(
      {type, arg, {ctrl.begin(), ctrl.end()}, {data.begin(), data.end()}});
}

void EchoService::drain(DxbChannel& ch)
{
  auto& q = backlog_[ch.number()];
  while (!q.empty() && send(ch, q.front().type, q.front().arg, q.front().ctrl, q.front().data) == 0)
    q.pop_front();  // on_credit runs again when credits or room come back
}

}  // namespace vka::test
