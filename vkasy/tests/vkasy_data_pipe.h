/*
 * Test and benchmark helpers of the serial data paths: pattern data and a non-blocking
 * stream file whose writes and reads wait for its readiness changes with a bound, never
 * for wall time.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vkk/streamhead.h"

namespace vkasytest {

constexpr auto kBound = std::chrono::seconds(30);

/* Pattern bytes, different per stream so that a mix-up shows. */
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 7 + seed + (i >> 9));
  return b;
}

/* A non-blocking stream file with waits on its readiness (bounded, no wall-time sleeps). */
class Pipe {
 public:
  explicit Pipe(vkk::StreamFile *sf) : sf_(sf)
  {
    vkk::sh_set_notify(sf_, [this] {
      std::lock_guard<std::mutex> g(lock_);
      events_++;
      cv_.notify_all();
    });
  }
  ~Pipe() { vkk::sh_set_notify(sf_, {}); }

  /* Writes all of `data`; false when the stream stays blocked for the bound. */
  bool write_all(const std::vector<uint8_t> &data)
  {
    size_t off = 0;
    while (off < data.size()) {
      uint64_t seen = events();
      size_t done = 0;
      int rc = vkk::sh_write(sf_, data.data() + off, data.size() - off, &done);
      off += done;
      if (rc != 0 && rc != EAGAIN)
        return false;
      if (done == 0 && !wait_event(seen))
        return false;
    }
    return true;
  }

  /* Reads what is there, or waits for the next readiness change. */
  void read_some()
  {
    uint8_t buf[4096];
    uint64_t seen = events();
    size_t done = 0;
    vkk::sh_read(sf_, buf, sizeof buf, &done);
    if (done == 0)
      wait_event(seen);
  }

  /* Reads exactly n bytes; what came when the bound passes first. */
  std::vector<uint8_t> read_n(size_t n)
  {
    std::vector<uint8_t> out(n);
    size_t off = 0;
    while (off < n) {
      uint64_t seen = events();
      size_t done = 0;
      int rc = vkk::sh_read(sf_, out.data() + off, n - off, &done);
      off += done;
      if ((rc != 0 && rc != EAGAIN) || (done == 0 && !wait_event(seen)))
        break;
    }
    out.resize(off);
    return out;
  }

 private:
  uint64_t events()
  {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  bool wait_event(uint64_t seen)
  {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, kBound, [&] { return events_ != seen; });
  }

  vkk::StreamFile *sf_;
  std::mutex lock_;
  std::condition_variable cv_;
  uint64_t events_ = 0;
};

} // namespace vkasytest
