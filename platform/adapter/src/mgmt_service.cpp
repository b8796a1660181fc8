/*
 * The MGMT service: commands in, acknowledgements out in order per channel (held back by a
 * delay fault or a full a2h ring), trace events paced by the host clock. Callbacks run in
 * the peer's poll with the bus and its lock held and take the service lock after them;
 * serve() takes it under its driver's hold of the bus, the fault hooks take only the
 * service lock.
 */
#include "vka/mgmt_service.h"

#include <sys/cmn_err.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "vka/mgmt_model_trace.h"

namespace vka {

namespace {

const MgmtBoardModel& board_of(uint16_t device, uint16_t subsystem)
{
  const MgmtBoardModel* m = mgmt_board_model(device, subsystem);
  if (m == nullptr)
    throw std::invalid_argument("no board with these PCI ids");
  return *m;
}

/* The trace event of an unsolicited fault: its header, then `size` payload bytes counting
 * up from 'A'. */
MgmtBytes fault_event(const MgmtFault& f, uint32_t sequence, double now)
{
  TRACE_HEADER_T h{};
  h.data_type = f.data_type;
  h.port = 1;
  h.sequence = sequence;
  h.time_stamp.seconds = uint32_t(now);
  h.time_stamp.mseconds = uint32_t((now - double(h.time_stamp.seconds)) * 1000);
  h.length = f.length;
  MgmtBytes event(offsetof(TRACE_HEADER_T, payload) + f.size);
  std::memcpy(event.data(), &h, offsetof(TRACE_HEADER_T, payload));
  for (uint32_t i = 0; i < f.size; i++)
    event[offsetof(TRACE_HEADER_T, payload) + i] = uint8_t('A' + i % 26);
  return event;
}

}  // namespace

MgmtService::MgmtService(uint16_t device, uint16_t subsystem) : model_(board_of(device, subsystem))
{
}

DxbOpenReply MgmtService::on_open(DxbChannel& ch, std::span<const uint8_t>)
{
  std::lock_guard guard(lock_);
  held_[ch.number()].clear();
  sequence_[ch.number()] = 0;
  if (open_reply_.kind == DxbOpenReply::Kind::accept)
    open_[ch.number()] = &ch;
  return open_reply_;
}

void MgmtService::on_ioctl(DxbChannel& ch, uint16_t command, std::span<const uint8_t> data)
{
  std::lock_guard guard(lock_);
  if (log_ != nullptr)
    log_->add(command, data);
  Reply r{command, {}, {}, now_};
  int err = model_.execute(command, data, ch.number(), now_, &r.data);
  if (err != MGMT_OK)
    r.ack = DxbAck::refused(int16_t(err));
  bool dropped = false;
  apply_fault(ch, command, &r, &dropped);
  if (std::find(withheld_.begin(), withheld_.end(), command) != withheld_.end()) {
    cmn_err(CE_NOTE, "MGMT: reply to command 0x%x withheld", command);
    dropped = true;
  }
  if (dropped)
    return;
  held_[ch.number()].push_back(std::move(r));
  flush_locked(ch);
}

void MgmtService::on_credit(DxbChannel& ch, int32_t)
{
  std::lock_guard guard(lock_);
  flush_locked(ch);
}

void MgmtService::on_close(DxbChannel& ch)
{
  std::lock_guard guard(lock_);
  held_[ch.number()].clear();
  std::erase_if(due_events_, [&ch](const DueEvent& e) { return e.chan == ch.number(); });
  model_.drop_traces(ch.number());
  open_[ch.number()] = nullptr;
  if (!close_acked_)
    ch.withhold_close_ack();
}

void MgmtService::serve(double now)
{
  std::lock_guard guard(lock_);
  now_ = now;
  for (DxbChannel* ch : open_)
    if (ch != nullptr)
      flush_locked(*ch);
  while (!due_events_.empty() && due_events_.front().due <= now) {
    DueEvent& e = due_events_.front();
    if (open_[e.chan]->send_data(e.event) == 0)
      model_.count_a2h();
    due_events_.pop_front();
  }
  for (auto& [key, trace] : model_.data_traces()) {
    if (trace.next_due > now)
      continue;
    MgmtTraceFault fault = mgmt_trace_fault(trace_fault_period_, trace.step);
    if (fault == MgmtTraceFault::gap)
      sequence_[trace.dxb_chan] += kMgmtTraceGap;
    MgmtBytes event = mgmt_trace_event(model_, trace, ++sequence_[trace.dxb_chan], now, fault);
    if (open_[trace.dxb_chan]->send_data(event) == 0)
      model_.count_a2h();
    trace.step++;
    // Keeps the trace's phase; a trace more than a period late starts a new one from now.
    trace.next_due += kMgmtTracePeriod;
    if (trace.next_due <= now)
      trace.next_due = now + kMgmtTracePeriod;
  }
}

void MgmtService::attach_serial(SerialPortSource* ports)
{
  std::lock_guard guard(lock_);
  model_.set_serial_ports(ports);
}

void MgmtService::inject(const MgmtFault& fault)
{
  std::lock_guard guard(lock_);
  faults_.push_back(fault);
}

void MgmtService::set_open_reply(DxbOpenReply reply)
{
  std::lock_guard guard(lock_);
  open_reply_ = reply;
}

void MgmtService::set_trace_faults(uint32_t period)
{
  std::lock_guard guard(lock_);
  trace_fault_period_ = period;
}

void MgmtService::set_close_acked(bool acked)
{
  std::lock_guard guard(lock_);
  close_acked_ = acked;
}

void MgmtService::withhold_replies(uint16_t command)
{
  std::lock_guard guard(lock_);
  withheld_.push_back(command);
}

void MgmtService::set_log(MgmtLog* log)
{
  std::lock_guard guard(lock_);
  log_ = log;
}

MgmtBytes MgmtService::read(uint16_t object, uint32_t index)
{
  std::lock_guard guard(lock_);
  return model_.read(object, index, now_);
}

/* Applies and removes the first fault that matches `command`. Service lock held. */
void MgmtService::apply_fault(DxbChannel& ch, uint16_t command, Reply* r, bool* dropped)
{
  auto f = std::find_if(faults_.begin(), faults_.end(), [command](const MgmtFault& x) {
    return x.command == 0 || x.command == command;
  });
  if (f == faults_.end())
    return;
  switch (f->kind) {
    case MgmtFault::Kind::error:
      r->ack = DxbAck::refused(f->error);
      r->data.clear();
      break;
    case MgmtFault::Kind::wrong_command:
      r->command = uint16_t(command + 1);
      break;
    case MgmtFault::Kind::long_reply:
      r->data.resize(r->data.size() + 4, 0xEE);
      break;
    case MgmtFault::Kind::no_reply:
      *dropped = true;
      break;
    case MgmtFault::Kind::delay:
      r->due = now_ + f->delay;
      break;
    case MgmtFault::Kind::unsolicited: {
      MgmtBytes event = fault_event(*f, ++sequence_[ch.number()], now_);
      if (f->delay > 0)
        due_events_.push_back({ch.number(), now_ + f->delay, std::move(event)});
      else if (ch.send_data(event) == 0)
        model_.count_a2h();
      break;
    }
    case MgmtFault::Kind::patch:
      for (uint32_t i = f->offset; i < f->offset + f->count && i < r->data.size(); i++)
        r->data[i] = f->byte;
      break;
  }
  faults_.erase(f);
}

/* Sends the channel's held acknowledgements that are due, in order, as far as a2h has room;
 * what stays is sent from a later on_credit or serve(). Service lock held. */
void MgmtService::flush_locked(DxbChannel& ch)
{
  auto& q = held_[ch.number()];
  while (!q.empty() && q.front().due <= now_ &&
         ch.send_ioctlack(q.front().command, q.front().ack, q.front().data) == 0) {
    model_.count_a2h();
    q.pop_front();
  }
}

}  // namespace vka
