/*
 * One open file of a host node: the connection of one client open (see
 * vkdev/transport.h). Two threads serve it: the worker is the open file's user-context
 * thread, which receives the calls, runs the driver's open and then each call through the
 * stream head, answering on the socket; the reader takes the messages off the socket while
 * the worker sleeps in the driver or waits for readiness, acts on them at once (Signal,
 * CancelPoll) or hands them to the worker.
 *
 * When the client goes away without Close, or breaks the protocol, the call in progress is
 * interrupted as a dying process's call is and the worker closes the file as a kernel does
 * at exit. Created and hung up by the node server; the threads end on their own and then
 * call `done`.
 */
#pragma once

#include <vkdev/transport.h>
#include <vkk/devtree.h>
#include <vkk/kthread.h>
#include <vkk/streamhead.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vkhost {

class Connection {
 public:
  /* Serves the accepted socket `sock` (owned from now on) as an open of `node`; the stream
   * of a `terminal` node has the terminal line discipline (vkk/ttydisc.h). `opened` runs
   * in the worker thread once the driver's open has succeeded, `done` as the worker's last
   * act. */
  Connection(int sock, vkk::MinorNode node, bool terminal, std::function<void()> opened,
             std::function<void()> done);
  /* Waits for both threads; the connection must have ended (finished()) or be hung up. */
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /* Host shutdown: the client is cut off as a killed process; its file is closed with the
   * signal still posted, so that interruptible waits of the close end at once. */
  void hang_up();
  bool finished() const;

 private:
  /* A message handed from the reader to the worker. */
  struct Message {
    std::vector<uint8_t> raw;
    vkdev::wire::View view;  // into raw
  };

  // reader thread (receive_one: either thread, the one that owns the socket)
  void read_loop();
  bool receive_one(std::vector<uint8_t>& buf);
  void watch_socket();
  bool take(std::vector<uint8_t>&& raw);
  bool admit(const vkdev::wire::View& view, std::vector<uint8_t>&& raw);
  void refuse(uint32_t seq);

  // worker thread
  void serve();
  std::optional<Message> next_message();
  void begin_call(uint32_t seq);
  void reply(uint32_t seq, const vkdev::wire::Reply& r, const void* payload = nullptr,
             size_t len = 0);
  bool open_file(const Message& m);
  void run_call(const Message& m);
  void close_on_exit();
  void do_ioctl_str(const vkdev::wire::View& m);
  void do_ioctl_transparent(const vkdev::wire::View& m);
  void do_putmsg(const vkdev::wire::View& m);
  void do_getmsg(const vkdev::wire::View& m);
  void do_read(const vkdev::wire::View& m);
  void do_poll(const vkdev::wire::View& m);

  /* The caller's memory of a transparent ioctl, reached through copy requests. Worker
   * thread. 0, or EFAULT when the client refuses or cannot answer. */
  friend class ClientMemory;
  int copy_in(uint32_t seq, uintptr_t uaddr, void* kbuf, size_t len);
  int copy_out(uint32_t seq, const void* kbuf, uintptr_t uaddr, size_t len);
  std::optional<Message> await_copy_answer(uint32_t seq, vkdev::wire::Op op, const void* fixed,
                                           size_t fixed_len, const void* payload, size_t len);
  void protocol_violation(uint32_t seq);
  void readiness_changed();

  const int sock_;
  const vkk::MinorNode node_;
  const bool terminal_;
  const std::function<void()> opened_;
  const std::function<void()> done_;
  vkk::StreamFile* sf_ = nullptr;  // worker only
  std::vector<char> buffer_;       // worker only: the parts of one call
  std::vector<uint8_t> receive_buffer_ = std::vector<uint8_t>(vkdev::wire::kMaxMessage + 1);
  // worker only

  mutable std::mutex lock_;
  std::condition_variable cv_;        // for the worker: inbox_, gone_, changes_, cancel_seq_
  std::condition_variable watch_cv_;  // for the reader: watching_, gone_, ending_
  // Under lock_:
  vkk::UserContext* uctx_ = nullptr;  // the worker's, while it runs
  bool open_seen_ = false;            // the first message (Open) was taken
  uint32_t pending_seq_ = 0;          // the call taken and not yet answered
  uint32_t running_seq_ = 0;          // the call the worker runs
  uint32_t signalled_seq_ = 0;        // the call the client reported a signal for
  uint32_t cancel_seq_ = 0;           // the Poll the client cancelled
  bool awaiting_copy_ = false;        // the worker waits for a copy answer
  std::optional<Message> inbox_;      // a call or a copy answer for the worker
  bool gone_ = false;                 // the client can no longer be reached
  bool watching_ = false;             // the reader receives for the worker
  bool ending_ = false;               // the worker is done: the reader ends
  bool killed_ = false;               // hung up by the host
  bool finished_ = false;
  uint64_t changes_ = 0;  // readiness notifications of the file

  std::thread reader_;
  std::thread worker_;
};

}  // namespace vkhost
