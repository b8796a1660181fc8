/*
 * The record of every management command the simulated MGMT firmware receives: the code,
 * the address word of its envelope and the envelope's bytes, in arrival order. It records
 * nothing until a test asks for it: kept in memory after keep(), or written to a file, one
 * line per command, after mirror_to() (for tests in another process than the board's, vkhost
 * --mgmt-record). The MGMT service appends from the thread that drives the board's DXB
 * peer; tests read it from any thread. One lock guards it.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vka {

struct MgmtCommandRecord {
  uint16_t command;
  uint32_t address;  // port or flat channel of the envelope; 0 for adapter-level commands
  std::vector<uint8_t> envelope;
};

class MgmtLog {
 public:
  MgmtLog() = default;
  ~MgmtLog();
  MgmtLog(const MgmtLog&) = delete;
  MgmtLog& operator=(const MgmtLog&) = delete;

  /* Records `command` with the request bytes it came with, where the record is asked for. */
  void add(uint16_t command, std::span<const uint8_t> request);

  /* From now on, records are kept in memory, for records(). */
  void keep();
  std::vector<MgmtCommandRecord> records() const;

  /* From now on, every record is appended to the file at `path` (created or emptied) as
   * the line "CODE ADDRESS BYTES" in hexadecimal. False when it cannot be opened. */
  bool mirror_to(const std::string& path);

  /* The records of a file written by mirror_to, in order; nullopt when it cannot be read
   * or holds a malformed line. */
  static std::optional<std::vector<MgmtCommandRecord>> read_file(const std::string& path);

 private:
  mutable std::mutex lock_;
  bool keep_ = false;
  std::vector<MgmtCommandRecord> records_;
  std::FILE* mirror_ = nullptr;
};

}  // namespace vka
