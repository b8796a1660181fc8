/*
 * The record of everything the simulated serial firmware receives: channel opens and
 * closes, SDXB packets and output data, in arrival order. The serial service appends from
 * the thread that drives the board's DXB peer; tests read it, and wait for a record with a
 * bound, from any thread. One lock guards it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vka {

/* The services a serial channel may be opened to. */
enum class SerialKind : uint8_t { serial, print, liquor };  // "SERIAL", "TXPRINT", "LIQUOR"

/* One received message. */
struct SerialRecord {
  int port;  // the port the channel serves; -1 for a refused open
  SerialKind service;
  uint8_t chan;                    // DXB channel
  uint8_t type;                    // kDxbOpen, kDxbData, kDxbCdata or kDxbClose
  uint16_t flag = 0;               // CDATA flag
  std::vector<uint8_t> ctrl = {};  // CDATA: the SDXB packet
  std::vector<uint8_t> data = {};  // DATA and CDATA: the data block; OPEN: the extra data

  /* True for an SDXB packet of `command`. */
  bool is_sdxb(uint8_t command) const;
};

class SerialLog {
 public:
  using Match = std::function<bool(const SerialRecord&)>;

  void add(SerialRecord r);

  /* Records so far; a record's index never changes. */
  size_t size() const;
  std::vector<SerialRecord> records() const;

  /*
   * The first record at index `from` or later that `match` accepts, waiting for it up to
   * `bound`; nullopt when none came in time.
   */
  std::optional<SerialRecord> wait_for(size_t from, const Match& match,
                                       std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<SerialRecord> records_;
};

}  // namespace vka
