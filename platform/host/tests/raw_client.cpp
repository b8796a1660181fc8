/*
 * The raw transport client of the tests (see raw_client.h).
 */
#include "raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "host_process.h"

namespace hosttest {

RawClient::RawClient(const std::string& path)
{
  // The zeroed address supplies the NUL after the path, since copy() writes none and leaves the
  // last byte of sun_path alone.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // SOCK_SEQPACKET keeps record boundaries, so one send is one message and one recv takes one
  // whole message.
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient()
{
  if (fd_ >= 0)
    close(fd_);
}

bool RawClient::send_bytes(const std::vector<uint8_t>& bytes)
{
  // MSG_NOSIGNAL turns a connection the host has closed into a false result instead of a SIGPIPE
  // that would end the test.
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

int RawClient::open_file(int oflag)
{
  vkdev::wire::OpenReq req{oflag};
  if (!send_bytes(message(vkdev::wire::Op::Open, 1, &req, sizeof req)))
    return -1;
  auto m = receive();
  if (!m)
    return -1;
  auto v = vkdev::wire::parse(m->data(), m->size(), vkdev::wire::Sender::Host);
  if (!v || v->op != vkdev::wire::Op::Reply)
    return -1;
  return v->get<vkdev::wire::Reply>().error;
}

std::optional<std::vector<uint8_t>> RawClient::receive()
{
  pollfd p{fd_, POLLIN, 0};
  // A timeout (0) and a failed poll (-1) both come back as no message.
  if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1)
    return std::nullopt;
  std::vector<uint8_t> buf(vkdev::wire::kMaxMessage);
  ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
  if (n <= 0)
    return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool RawClient::closed_by_host()
{
  // Two rounds: the first may find a message still queued, the second must then find the end.
  for (int i = 0; i < 2; i++) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1)
      return false;
    char c;
    // Peeking leaves the record queued for receive() to take whole; a plain one-byte recv would
    // discard its rest. An error such as a reset counts as closed too.
    if (recv(fd_, &c, 1, MSG_PEEK | MSG_TRUNC) <= 0)
      return true;
    receive();
  }
  return false;
}

std::vector<uint8_t> message(vkdev::wire::Op op, uint32_t seq, const void* fixed, size_t fixed_len,
                             const std::string& payload)
{
  vkdev::wire::Header h{static_cast<uint16_t>(op), 0, seq};
  std::vector<uint8_t> out(sizeof h + fixed_len + payload.size());
  std::memcpy(out.data(), &h, sizeof h);
  // With no fixed part `fixed` may be null, which memcpy must not be given.
  if (fixed_len > 0)
    std::memcpy(out.data() + sizeof h, fixed, fixed_len);
  std::memcpy(out.data() + sizeof h + fixed_len, payload.data(), payload.size());
  return out;
}

}  // namespace hosttest
