/*
 * The serial firmware's record of received messages: appended under its lock, waited on
 * through a condition variable.
 */
#include "vka/serial_service_log.h"

#include "vka/dxb_peer.h"

namespace vka {

bool SerialRecord::is_sdxb(uint8_t command) const
{
  return type == kDxbCdata && !ctrl.empty() && ctrl[0] == command;
}

void SerialLog::add(SerialRecord r)
{
  {
    std::lock_guard guard(lock_);
    records_.push_back(std::move(r));
  }
  added_.notify_all();
}

size_t SerialLog::size() const
{
  std::lock_guard guard(lock_);
  return records_.size();
}

std::vector<SerialRecord> SerialLog::records() const
{
  std::lock_guard guard(lock_);
  return records_;
}

std::optional<SerialRecord> SerialLog::wait_for(size_t from, const Match& match,
                                                std::chrono::milliseconds bound) const
{
  std::unique_lock guard(lock_);
  std::optional<SerialRecord> found;
  added_.wait_for(guard, bound, [&] {
    for (; from < records_.size(); from++) {
      if (match(records_[from])) {
        found = records_[from];
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vka
