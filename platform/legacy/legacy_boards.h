/*
 * The older board families as the lmaa and lmbd driver stand-ins see them: boards read
 * from a fixture file, each with the memory of the board itself and of its concentrators,
 * and the board-memory request VELK_KME served on that memory. A channel may carry a
 * plug that moves what the host writes into its transmit buffer into its own receive
 * buffer (the loopback plug), and knobs for a stalled channel, a channel that garbles
 * the data and a board whose memory cannot be read at all.
 *
 * Fixture lines ('#' starts a comment):
 *   board DRIVER BDTYPE NPORTS [status=N] [failing]   a board of lmaa or lmbd
 *   mem CONC ADDR BYTE...                             bytes (hex) at ADDR of memory CONC
 *   chan N TXSEG TXMAX RXSEG RXMAX [loop|stalled|bad] channel structure N of the board
 * Numbers are read as C numbers (0x for hex); mem and chan apply to the last board.
 * Called from the drivers' put procedures; one lock guards every board.
 */
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stvelk.h"

namespace vklegacy {

enum class Plug { none, loop, stalled, bad };

struct LegacyBoard {
  std::string driver;
  uint16_t bdtype = 0;
  uint16_t nports = 0;
  uint8_t status = 0;
  bool failing = false;                        // every request fails
  std::map<int, std::vector<uint8_t>> memory;  // by rw_conc, 64 KB each
  std::map<int, Plug> plugs;                   // by channel
};

inline constexpr uint32_t kMemorySize = 0x10000;
inline constexpr uint32_t kChannelBase = 0x1000;
inline constexpr uint32_t kChannelSize = 128;

class LegacyBoards {
 public:
  /* Reads `path`; false with the line and reason in *error. */
  bool load(const std::string& path, std::string* error);
  /* Parses fixture text. */
  bool parse(const std::string& text, std::string* error);

  /* The number of boards of `driver`. */
  uint32_t count(const std::string& driver) const;
  /* Fills `bd` for its bdnum of `driver`; false when there is no such board. */
  bool describe(const std::string& driver, Bdinfo_t* bd) const;
  /* One VELK_KME request on `driver`'s boards: 0, or an errno. */
  int kme(const std::string& driver, Rwreq_t* rw);

 private:
  LegacyBoard* board(const std::string& driver, unsigned number);
  void after_write(LegacyBoard& b, const Rwreq_t& rw);
  void run_plug(LegacyBoard& b, unsigned ch, Plug plug);

  mutable std::mutex lock_;
  std::vector<LegacyBoard> boards_;
};

}  // namespace vklegacy
