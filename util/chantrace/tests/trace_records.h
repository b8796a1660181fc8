/*
 * Trace events and binary trace records for the chantrace tests: an event
 * as the adapter sends it (TRACE_HEADER_T, then the data) and the record
 * chantrace builds from it.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgmt_codes.h"
#include "mgmt_records.h"
#include "trace_file.h"

namespace chantrace_test {

using bytes = std::vector<std::uint8_t>;

struct event_fields {
  std::uint32_t data_type = DCHAN_RXTX_DATA;
  std::uint32_t sequence = 7;
  std::uint32_t seconds = 3723;
  std::uint32_t mseconds = 456;
  std::uint32_t channel = 0;
  std::uint32_t port = 2;
};

/* The event bytes: the 32 fixed header bytes, the data, never shorter than the header. */
inline bytes trace_event(const bytes &data, const event_fields &f = {})
{
  TRACE_HEADER_T h{};
  h.data_type = f.data_type;
  h.sequence = f.sequence;
  h.time_stamp.seconds = f.seconds;
  h.time_stamp.mseconds = f.mseconds;
  h.channel = f.channel;
  h.port = f.port;
  h.length = static_cast<std::uint32_t>(data.size());
  constexpr std::size_t fixed = offsetof(TRACE_HEADER_T, payload);
  bytes e(std::max(sizeof h, fixed + data.size()));
  std::memcpy(e.data(), &h, fixed);
  if (!data.empty())
    std::memcpy(e.data() + fixed, data.data(), data.size());
  return e;
}

/* The record of a D-channel frame, exactly as long as its length field says. */
inline bytes frame_record(const bytes &frame, const event_fields &f = {})
{
  bytes event = trace_event(frame, f);
  bytes r(TRC_RECORD_MAX);
  std::size_t n = 0;
  if (trace_record_from_event(event.data(), event.size(), r.data(), &n) != TRC_EVENT_OK)
    return {};
  r.resize(n);
  return r;
}

/* A stream that writes to memory, and the text written to it so far. */
class memory_stream {
 public:
  memory_stream() : file_(open_memstream(&text_, &size_)) {}
  ~memory_stream()
  {
    std::fclose(file_);
    std::free(text_);
  }
  memory_stream(const memory_stream &) = delete;
  memory_stream &operator=(const memory_stream &) = delete;

  std::FILE *file() const { return file_; }
  std::string text()
  {
    std::fflush(file_);
    return std::string(text_, size_);
  }

 private:
  char *text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE *file_;
};

} // namespace chantrace_test
