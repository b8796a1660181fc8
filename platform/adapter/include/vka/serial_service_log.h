/*
 * The record of what the simulated serial firmware receives: channel opens and closes,
 * SDXB packets and output data, in arrival order. It counts every message and keeps the
 * last kKept of them, so that a port moving data for ever does not grow it. The serial
 * service appends from the thread that drives the board's DXB peer; tests read it, and
 * wait for a record with a bound, from any thread. One lock guards it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

  static constexpr size_t kKept = 1024;  // records kept, the latest ones

  void add(SerialRecord r);

  /* Messages received so far (a record's index never changes), and how many DATA and
   * CDATA data bytes they carried. */
  size_t size() const;
  uint64_t data_bytes() const;
  /* The kept records: all of them while size() <= kKept, else the last kKept. */
  std::vector<SerialRecord> records() const;

  /*
   * The first kept record at index `from` or later that `match` accepts, waiting for it up
   * to `bound`; nullopt when none came in time.
   */
  std::optional<SerialRecord> wait_for(size_t from, const Match& match,
                                       std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::deque<SerialRecord> kept_;
  size_t dropped_ = 0;  // records received before kept_.front()
  uint64_t data_bytes_ = 0;
};

}  // namespace vka
