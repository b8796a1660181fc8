/*
 * A client that speaks the host transport directly, for tests that must send what the
 * device-access library never sends (malformed messages, a client that stops mid-call).
 */
#pragma once

#include <vkdev/transport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

class RawClient {
 public:
  /* Connects to the node socket at `path`; connected() false on failure. */
  explicit RawClient(const std::string& path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /* Sends raw bytes as one record. */
  bool send_bytes(const std::vector<uint8_t>& bytes);
  /* Sends Open (seq 1) and returns the Reply's error, or -1 without a Reply. */
  int open_file(int oflag = 0);

  /* The next message from the host, within kBound; nothing at the end of the connection. */
  std::optional<std::vector<uint8_t>> receive();
  /* True when the host ends the connection (after at most one more message). */
  bool closed_by_host();

 private:
  int fd_ = -1;
};

/* The bytes of one message: header, fixed part, payload. */
std::vector<uint8_t> message(vkdev::wire::Op op, uint32_t seq, const void* fixed = nullptr,
                             size_t fixed_len = 0, const std::string& payload = "");

}  // namespace hosttest
