/*
 * The serial firmware's record of received messages: counted and the latest kept under its
 * lock, waited on through a condition variable.
 */
#include "vka/serial_service_log.h"

#include <algorithm>

#include "vka/dxb_peer.h"

namespace vka {

// The control part is tested for emptiness before its first byte is read, so a CDATA record
// without one is simply no match.
bool SerialRecord::is_sdxb(uint8_t command) const
{
  return type == kDxbCdata && !ctrl.empty() && ctrl[0] == command;
}

void SerialLog::add(SerialRecord r)
{
  {
    std::lock_guard guard(lock_);
    // Counted before the move below, which may empty r.data; the bool factor adds 0 for other
    // types.
    data_bytes_ += r.data.size() * (r.type == kDxbData || r.type == kDxbCdata);
    kept_.push_back(std::move(r));
    if (kept_.size() > kKept) {
      kept_.pop_front();
      dropped_++;
    }
  }
  added_.notify_all();
}

size_t SerialLog::size() const
{
  std::lock_guard guard(lock_);
  // Dropped records still count, so this is also the index the next record will get, fit as
  // wait_for's start.
  return dropped_ + kept_.size();
}

uint64_t SerialLog::data_bytes() const
{
  std::lock_guard guard(lock_);
  return data_bytes_;
}

std::vector<SerialRecord> SerialLog::records() const
{
  std::lock_guard guard(lock_);
  return {kept_.begin(), kept_.end()};
}

std::optional<SerialRecord> SerialLog::wait_for(size_t from, const Match& match,
                                                std::chrono::milliseconds bound) const
{
  std::unique_lock guard(lock_);
  std::optional<SerialRecord> found;
  added_.wait_for(guard, bound, [&] {
    // Indexes count from the first record ever added: with 3 dropped, from = 1 moves up to 3,
    // which is kept_[0]. As from is captured by reference, a later wake-up resumes after the
    // records already tested.
    for (from = std::max(from, dropped_); from < dropped_ + kept_.size(); from++) {
      if (match(kept_[from - dropped_])) {
        found = kept_[from - dropped_];
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vka
