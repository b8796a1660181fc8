/*
 * One open file of a host node, served over its connection (see connection.h).
 *
 * The worker receives its own messages; while it sleeps in the driver (the notice of its
 * user context) or waits in a poll, the reader receives for it, so that a signal, a
 * cancellation or the client's end is seen at once, and hands the socket back with the
 * next message for the worker.
 *
 * Locks: lock_ guards the hand-over between the reader and the worker; no stream-head
 * call is made with it held, and the file's readiness notification takes it alone.
 */
#include "connection.h"

#include <poll.h>
#include <sys/cmn_err.h>
#include <sys/socket.h>
#include <sys/stream.h>
#include <vkk/ttydisc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vkhost {

using vkdev::wire::kMaxPart;
using vkdev::wire::Op;
using vkdev::wire::Reply;
using vkdev::wire::View;

namespace {

bool is_call(Op op)
{
  return op <= Op::Poll;
}

}  // namespace

/* The memory of the client of a transparent ioctl, in pieces of at most kMaxPart. */
class ClientMemory : public vkk::UserMemory {
 public:
  ClientMemory(Connection& c, uint32_t seq) : c_(c), seq_(seq) {}

  int copyin(uintptr_t uaddr, void* kbuf, size_t len) override
  {
    for (size_t done = 0; done < len;) {
      size_t n = std::min(len - done, kMaxPart);
      if (int rc = c_.copy_in(seq_, uaddr + done, static_cast<char*>(kbuf) + done, n))
        return rc;
      done += n;
    }
    return 0;
  }

  int copyout(const void* kbuf, uintptr_t uaddr, size_t len) override
  {
    for (size_t done = 0; done < len;) {
      size_t n = std::min(len - done, kMaxPart);
      if (int rc = c_.copy_out(seq_, static_cast<const char*>(kbuf) + done, uaddr + done, n))
        return rc;
      done += n;
    }
    return 0;
  }

 private:
  Connection& c_;
  uint32_t seq_;
};

Connection::Connection(int sock, vkk::MinorNode node, bool terminal, std::function<void()> opened,
                       std::function<void()> done)
    : sock_(sock),
      node_(std::move(node)),
      terminal_(terminal),
      opened_(std::move(opened)),
      done_(std::move(done))
{
  reader_ = std::thread([this] { read_loop(); });
  worker_ = std::thread([this] { serve(); });
}

Connection::~Connection()
{
  if (worker_.joinable())
    worker_.join();
  close(sock_);
}

void Connection::hang_up()
{
  {
    std::lock_guard g(lock_);
    killed_ = true;
    if (uctx_ != nullptr)
      uctx_->post_signal();
  }
  shutdown(sock_, SHUT_RDWR);
}

bool Connection::finished() const
{
  std::lock_guard g(lock_);
  return finished_;
}

/* ---- reader thread ---------------------------------------------------------------- */

/* Watches the socket for the worker while it sleeps in the driver or waits for its file
 * to become ready; gives the socket back with the first message it hands over. */
void Connection::read_loop()
{
  std::vector<uint8_t> buf(vkdev::wire::kMaxMessage + 1);
  for (;;) {
    {
      std::unique_lock lk(lock_);
      watch_cv_.wait(lk, [this] { return watching_ || gone_ || ending_; });
      if (gone_ || ending_)
        return;
    }
    if (!receive_one(buf))
      return;
  }
}

/* Takes one message off the socket and acts on it or hands it over; false (and the client
 * gone) when the client has gone or broke the protocol. Never with lock_ held. */
bool Connection::receive_one(std::vector<uint8_t>& buf)
{
  ssize_t n;
  do {
    n = recv(sock_, buf.data(), buf.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  // A record of 0 bytes ends the connection too.
  bool ok = n > 0 && static_cast<size_t>(n) <= vkdev::wire::kMaxMessage &&
            take(std::vector<uint8_t>(buf.begin(), buf.begin() + n));
  if (!ok) {
    std::lock_guard g(lock_);
    gone_ = true;
    if (running_seq_ != 0 && uctx_ != nullptr)
      uctx_->post_signal();  // the process died in the call
    cv_.notify_all();
    watch_cv_.notify_all();
  }
  return ok;
}

/* The worker is about to wait: the reader watches the socket meanwhile. */
void Connection::watch_socket()
{
  std::lock_guard g(lock_);
  if (!watching_ && !inbox_.has_value()) {
    watching_ = true;
    watch_cv_.notify_one();
  }
}

/*
 * Checks one message against the state of the file and acts on it or hands it over.
 * False after a protocol violation, which is refused (outside lock_: the refusal may
 * wait for room on the socket).
 */
bool Connection::take(std::vector<uint8_t>&& raw)
{
  auto view = vkdev::wire::parse(raw.data(), raw.size(), vkdev::wire::Sender::Client);
  if (!view || !admit(*view, std::move(raw))) {
    refuse(view ? view->seq : 0);
    return false;
  }
  return true;
}

/* Acts on or hands over a well-formed message; false when it does not fit the state of
 * the file. Takes lock_. */
bool Connection::admit(const View& view, std::vector<uint8_t>&& raw)
{
  std::lock_guard g(lock_);
  bool ok;
  if (is_call(view.op))
    ok = view.seq != 0 && pending_seq_ == 0 && open_seen_ == (view.op != Op::Open);
  else if (view.op == Op::CopyinData || view.op == Op::CopyoutDone)
    ok = awaiting_copy_ && view.seq == pending_seq_;
  else
    ok = true;
  if (!ok)
    return false;
  switch (view.op) {
    case Op::Signal:
      if (view.seq == pending_seq_) {
        signalled_seq_ = view.seq;
        if (running_seq_ == view.seq && uctx_ != nullptr)
          uctx_->post_signal();
      }
      return true;
    case Op::CancelPoll:
      if (view.seq == pending_seq_) {
        cancel_seq_ = view.seq;
        cv_.notify_all();
      }
      return true;
    case Op::CopyinData:
    case Op::CopyoutDone:
      awaiting_copy_ = false;
      break;
    default:
      open_seen_ = true;
      pending_seq_ = view.seq;
      break;
  }
  inbox_ = Message{std::move(raw), view};  // moving keeps the bytes where view points
  watching_ = false;                       // the worker receives for itself again
  cv_.notify_all();
  return true;
}

void Connection::refuse(uint32_t seq)
{
  cmn_err(CE_NOTE, "vkhost: malformed request on %s refused; connection closed",
          node_.name.c_str());
  vkdev::wire::Refused r{EPROTO};
  vkdev::wire::send_message(sock_, Op::Refused, seq, r);
}

/* ---- worker thread ---------------------------------------------------------------- */

void Connection::serve()
{
  buffer_.resize(vkdev::wire::kMaxPayload);
  vkk::UserContext uc;
  uc.set_sleep_notice([this] { watch_socket(); });
  {
    std::lock_guard g(lock_);
    uctx_ = &uc;
    if (killed_)
      uc.post_signal();
  }
  std::optional<Message> first = next_message();
  if (first && open_file(*first)) {
    opened_();
    bool closed = false;
    while (!closed) {
      std::optional<Message> m = next_message();
      if (!m)
        break;
      closed = m->view.op == Op::Close;
      run_call(*m);
    }
    if (!closed)
      close_on_exit();
  }
  shutdown(sock_, SHUT_RDWR);
  {
    std::lock_guard g(lock_);
    ending_ = true;
    watch_cv_.notify_one();
  }
  reader_.join();
  {
    std::lock_guard g(lock_);
    uctx_ = nullptr;
    finished_ = true;
  }
  done_();
}

/* The next call or copy answer: received here, or from the reader while it watches. */
std::optional<Connection::Message> Connection::next_message()
{
  std::unique_lock lk(lock_);
  for (;;) {
    if (inbox_.has_value()) {
      std::optional<Message> m = std::move(inbox_);
      inbox_.reset();
      return m;
    }
    if (gone_)
      return std::nullopt;
    if (watching_) {
      cv_.wait(lk);
      continue;
    }
    lk.unlock();
    receive_one(receive_buffer_);
    lk.lock();
  }
}

/* The worker starts the call `seq`: a signal reported for it before counts now. */
void Connection::begin_call(uint32_t seq)
{
  std::lock_guard g(lock_);
  running_seq_ = seq;
  uctx_->clear_signal();
  if (signalled_seq_ == seq || killed_)
    uctx_->post_signal();
}

/* Ends the running call with its Reply. The call is over before the Reply leaves, so that
 * the client's next request is never taken for one out of turn. */
void Connection::reply(uint32_t seq, const Reply& r, const void* payload, size_t len)
{
  {
    std::lock_guard g(lock_);
    running_seq_ = 0;
    pending_seq_ = 0;
  }
  vkdev::wire::send_message(sock_, Op::Reply, seq, r, payload, len);
}

bool Connection::open_file(const Message& m)
{
  auto req = m.view.get<vkdev::wire::OpenReq>();
  begin_call(m.view.seq);
  dev_t newdev;
  int rc = vkk::sh_open(node_.dev, req.oflag, node_.clone ? CLONEOPEN : 0, &sf_, &newdev);
  if (rc == 0)
    vkk::sh_set_notify(sf_, [this] { readiness_changed(); });
  else
    sf_ = nullptr;
  reply(m.view.seq, Reply{rc, 0, 0, 0, 0});
  return rc == 0;
}

/* The client ended without Close: the file is closed as at the exit of its process. */
void Connection::close_on_exit()
{
  {
    std::lock_guard g(lock_);
    if (killed_)
      uctx_->post_signal();
    else
      uctx_->clear_signal();
  }
  vkk::sh_close(sf_);
  sf_ = nullptr;
}

void Connection::run_call(const Message& m)
{
  const View& v = m.view;
  begin_call(v.seq);
  switch (v.op) {
    case Op::Close: {
      int rc = vkk::sh_close(sf_);
      sf_ = nullptr;
      reply(v.seq, Reply{rc, 0, 0, 0, 0});
      return;
    }
    case Op::IoctlStr:
      do_ioctl_str(v);
      return;
    case Op::IoctlTransparent:
      do_ioctl_transparent(v);
      return;
    case Op::Flush:
      reply(v.seq, Reply{vkk::sh_flush(sf_, v.get<vkdev::wire::FlushReq>().flag), 0, 0, 0, 0});
      return;
    case Op::Putmsg:
      do_putmsg(v);
      return;
    case Op::Getmsg:
      do_getmsg(v);
      return;
    case Op::Read:
      do_read(v);
      return;
    case Op::Write: {
      size_t done = 0;
      int rc = vkk::sh_write(sf_, v.payload, v.payload_len, &done);
      reply(v.seq, Reply{rc, static_cast<int32_t>(done), 0, 0, 0});
      return;
    }
    default:  // Op::Poll; Open came first and is not taken again
      do_poll(v);
      return;
  }
}

void Connection::do_ioctl_str(const View& v)
{
  auto req = v.get<vkdev::wire::IoctlStrReq>();
  if (v.payload_len > kMaxPart) {
    protocol_violation(v.seq);
    return;
  }
  char* buf = buffer_.data();
  std::copy_n(v.payload, v.payload_len, buf);
  int out_len = 0, rval = 0;
  int rc = vkk::sh_ioctl_str(sf_, req.cmd, req.timeout, buf, static_cast<int>(v.payload_len),
                             static_cast<int>(kMaxPart), &out_len, &rval);
  reply(v.seq, Reply{rc, rval, 0, 0, 0}, buf, rc == 0 ? static_cast<size_t>(out_len) : 0);
}

void Connection::do_ioctl_transparent(const View& v)
{
  auto req = v.get<vkdev::wire::IoctlTransparentReq>();
  ClientMemory mem(*this, v.seq);
  int rval = 0;
  auto arg = static_cast<intptr_t>(req.arg);
  int rc = terminal_ && vkk::ttydisc_takes(req.cmd)
               ? vkk::ttydisc_ioctl(sf_, req.cmd, arg, mem, &rval)
               : vkk::sh_ioctl_transparent(sf_, req.cmd, arg, mem, &rval);
  reply(v.seq, Reply{rc, rval, 0, 0, 0});
}

void Connection::do_putmsg(const View& v)
{
  auto req = v.get<vkdev::wire::PutmsgReq>();
  size_t ctl_bytes = static_cast<size_t>(std::max(req.ctl_len, 0));
  size_t data_bytes = static_cast<size_t>(std::max(req.data_len, 0));
  if (ctl_bytes > kMaxPart || data_bytes > kMaxPart || ctl_bytes + data_bytes != v.payload_len) {
    protocol_violation(v.seq);
    return;
  }
  auto* bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(v.payload));
  strbuf ctl{0, req.ctl_len, bytes};
  strbuf data{0, req.data_len, bytes + ctl_bytes};
  reply(v.seq, Reply{vkk::sh_putmsg(sf_, &ctl, &data, req.flags), 0, 0, 0, 0});
}

void Connection::do_getmsg(const View& v)
{
  auto req = v.get<vkdev::wire::GetmsgReq>();
  if (req.ctl_maxlen > static_cast<int32_t>(kMaxPart) ||
      req.data_maxlen > static_cast<int32_t>(kMaxPart)) {
    protocol_violation(v.seq);
    return;
  }
  size_t ctl_room = static_cast<size_t>(std::max(req.ctl_maxlen, 0));
  char* buf = buffer_.data();
  strbuf ctl{req.ctl_maxlen, -1, buf};
  strbuf data{req.data_maxlen, -1, buf + ctl_room};
  int flags = req.flags, more = 0;
  int rc = vkk::sh_getmsg(sf_, &ctl, &data, &flags, &more);
  if (rc != 0) {
    reply(v.seq, Reply{rc, 0, 0, 0, 0});
    return;
  }
  // The data part follows the control bytes actually taken.
  size_t ctl_len = static_cast<size_t>(std::max(ctl.len, 0));
  std::copy_n(buf + ctl_room, std::max(data.len, 0), buf + ctl_len);
  reply(v.seq, Reply{0, flags, more, ctl.len, data.len}, buf,
        ctl_len + static_cast<size_t>(std::max(data.len, 0)));
}

void Connection::do_read(const View& v)
{
  auto req = v.get<vkdev::wire::ReadReq>();
  if (req.len > kMaxPart) {
    protocol_violation(v.seq);
    return;
  }
  size_t done = 0;
  int rc = vkk::sh_read(sf_, buffer_.data(), req.len, &done);
  reply(v.seq, Reply{rc, 0, 0, 0, 0}, buffer_.data(), rc == 0 ? done : 0);
}

/* Answers when the file is ready for what was asked (errors and hang-up always count),
 * or when the client cancels, with the readiness of that moment. */
void Connection::do_poll(const View& v)
{
  short want = v.get<vkdev::wire::PollReq>().events | POLLERR | POLLHUP | POLLNVAL;
  short ready;
  std::unique_lock lk(lock_);
  for (;;) {
    uint64_t seen = changes_;
    lk.unlock();
    ready = static_cast<short>(vkk::sh_poll(sf_) & want);
    lk.lock();
    if (ready != 0 || cancel_seq_ == v.seq || gone_)
      break;
    if (!watching_ && !inbox_.has_value()) {
      watching_ = true;
      watch_cv_.notify_one();
    }
    cv_.wait(lk, [&] { return changes_ != seen || cancel_seq_ == v.seq || gone_; });
  }
  lk.unlock();
  reply(v.seq, Reply{0, ready, 0, 0, 0});
}

void Connection::readiness_changed()
{
  std::lock_guard g(lock_);
  changes_++;
  cv_.notify_all();
}

/* ---- copies for transparent ioctls ------------------------------------------------ */

std::optional<Connection::Message> Connection::await_copy_answer(uint32_t seq, Op op,
                                                                 const void* fixed,
                                                                 size_t fixed_len,
                                                                 const void* payload, size_t len)
{
  {
    std::lock_guard g(lock_);
    awaiting_copy_ = true;
  }
  if (vkdev::wire::send_message(sock_, op, seq, fixed, fixed_len, payload, len) != 0) {
    std::lock_guard g(lock_);
    awaiting_copy_ = false;
    return std::nullopt;
  }
  std::optional<Message> m = next_message();
  std::lock_guard g(lock_);
  awaiting_copy_ = false;
  return m;
}

int Connection::copy_in(uint32_t seq, uintptr_t uaddr, void* kbuf, size_t len)
{
  vkdev::wire::CopyinReq req{uaddr, static_cast<uint32_t>(len), 0};
  std::optional<Message> m = await_copy_answer(seq, Op::Copyin, &req, sizeof req, nullptr, 0);
  if (!m || m->view.op != Op::CopyinData) {
    if (m)
      protocol_violation(seq);
    return EFAULT;
  }
  int error = m->view.get<vkdev::wire::CopyAnswer>().error;
  if (error != 0)
    return EFAULT;
  if (m->view.payload_len != len) {
    protocol_violation(seq);
    return EFAULT;
  }
  std::copy_n(m->view.payload, len, static_cast<uint8_t*>(kbuf));
  return 0;
}

int Connection::copy_out(uint32_t seq, const void* kbuf, uintptr_t uaddr, size_t len)
{
  vkdev::wire::CopyoutReq req{uaddr};
  std::optional<Message> m = await_copy_answer(seq, Op::Copyout, &req, sizeof req, kbuf, len);
  if (!m || m->view.op != Op::CopyoutDone) {
    if (m)
      protocol_violation(seq);
    return EFAULT;
  }
  return m->view.get<vkdev::wire::CopyAnswer>().error != 0 ? EFAULT : 0;
}

/* A well-formed message that does not fit the call: refused, and the client is cut off. */
void Connection::protocol_violation(uint32_t seq)
{
  refuse(seq);
  shutdown(sock_, SHUT_RDWR);
}

}  // namespace vkhost
