/*
 * In-process fixture of the vkasy tests: vkdxb loaded for its exported tables and host
 * services, vkasy loaded after it and attached; one board record of the test's own in
 * vkdxb's tables, with a DXB object on a simulated DMA area, the adapter's DXB peer serving
 * "SERIAL" and "TXPRINT" through a scripted SDXB service that records every packet (or the
 * simulated firmware's serial services with their line model), and a
 * poll thread that stands in for vkdxb's poll timer. Opens run on user-context threads of
 * their own so that a test can signal them.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/ddi_types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dxbbrd.h"
#include "testhost.h"
#include "vka/dxb_peer.h"
#include "vka/serial_service.h"
#include "vkasy.h"
#include "vkk/kthread.h"
#include "vkk/modload.h"
#include "vkk/streamhead.h"

namespace vkasytest {

using Bytes = std::vector<uint8_t>;

/* One SDXB packet the adapter received (empty bytes: the channel's CLOSE), with its channel
 * and the clock tick of its arrival. */
struct Packet {
  int chan;
  Bytes bytes;
  int64_t tick;
};

/*
 * The adapter side of SERIAL and TXPRINT: answers the channel open as told, answers every
 * request that asks for a reply (flags bit 0x01) unless its command is withheld, and keeps
 * the modem status it reports (CD when `carrier`). Packets the test queues go out from the
 * peer's thread.
 */
class SdxbStub : public vka::DxbService {
 public:
  vka::DxbOpenReply on_open(vka::DxbChannel &ch, std::span<const uint8_t> extra) override;
  void on_cdata(vka::DxbChannel &ch, uint16_t flag, std::span<const uint8_t> ctrl,
                std::span<const uint8_t> data) override;
  void on_close(vka::DxbChannel &ch) override;
  /* Output data: its message sizes are kept. */
  void on_data(vka::DxbChannel &ch, std::span<const uint8_t> data) override;

  /* Sends the packets queued by send(); peer's thread. */
  void flush(vka::DxbPeer &peer);

  /* Test thread. */
  void set_open_reply(vka::DxbOpenReply r);
  void set_carrier(bool cd);
  /* Credits granted to the host with each later channel open (none by default). */
  void set_open_credits(uint32_t bytes);
  /* Sizes of the DATA messages received, in order. */
  std::vector<size_t> data_sizes() const;
  /* Waits (bound 20 s) until `n` bytes of DATA have arrived; false when more or fewer. */
  bool wait_data(size_t n);
  void withhold(int command, bool on);
  void send(int chan, Bytes packet);
  std::vector<Packet> packets() const;
  std::vector<int> opens() const; // channels opened, in order
  std::vector<int> closes() const;
  void clear();
  /* Waits (bound 20 s) until pred holds over the packets; false when it never does. */
  bool wait(const std::function<bool(const std::vector<Packet> &)> &pred);
  /* Waits until `n` packets of `command` have arrived. */
  bool wait_command(int command, size_t n);
  /* Waits until `n` closes have arrived. */
  bool wait_closes(size_t n);

 private:
  Bytes reply_to(const Bytes &req) const;

  mutable std::mutex lock_;
  std::condition_variable cv_;
  vka::DxbOpenReply open_reply_ = vka::DxbOpenReply::accept(0);
  bool carrier_ = false;
  uint32_t open_credits_ = 0;
  std::vector<size_t> data_sizes_;
  std::set<int> withheld_;
  std::vector<Packet> packets_;
  std::vector<int> opens_, closes_;
  std::vector<std::pair<int, Bytes>> outbox_;
};

/* Waits (bound 20 s) until the stream head of sf reports a hang-up. */
bool wait_hangup(vkk::StreamFile *sf);

/* Count of packets of `command`. */
size_t count(const std::vector<Packet> &pk, int command);
/* The packets of `command`, in order. */
std::vector<Bytes> of(const std::vector<Packet> &pk, int command);

/* An open on a user-context thread of its own; result() waits for it (bound 30 s). */
class AsyncOpen {
 public:
  AsyncOpen(dev_t dev, int oflag);
  ~AsyncOpen();
  /* The open's result, or -1 when it does not end within the bound. */
  int result();
  bool done() const;
  void signal();
  vkk::StreamFile *file() const { return sf_; }

 private:
  std::promise<int> rc_;
  std::shared_future<int> fut_;
  std::promise<vkk::UserContext *> ucp_;
  vkk::UserContext *uc_ = nullptr;
  vkk::StreamFile *sf_ = nullptr;
  std::thread thread_;
};

struct BoardSetup {
  int instance = 3;
  uint16_t device_id = 0x40;
  int nports = 8;
  uint32_t total_channels = 8;
  uint16_t magic = DXBBRD_MAGIC;
  bool running = true;
  bool firmware = false; // the simulated firmware's serial services instead of the stub
};

class Vkasy : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Creates the board record (and its DXB link) in vkdxb's tables. */
  void add_board(BoardSetup setup = {});
  /* Loads vkasy and attaches instance 0; attach's result. */
  int load_vkasy();
  void unload_vkasy();
  /* Marks the board booted and running as vkdxb does: its translation entry, then the
   * running entry under board_lock with a broadcast on board_cv. */
  void set_running();

  /* Clears the running entry under board_lock, as vkdxb's watchdog does. */
  void take_offline();

  dev_t dev(int kind, int chan) const;
  /* Opens in this thread (a user-context thread); 0 or the error. */
  int open(int kind, int chan, int oflag, vkk::StreamFile **sf);
  Port_t *port(int chan, int kind = PORT_SERIAL) const;
  /* Waits (bound 20 s) until pred() holds, reading the port under its lock. */
  bool wait_port(int chan, const std::function<bool(const Port_t &)> &pred, int kind = PORT_SERIAL);

  SdxbStub stub_;
  std::unique_ptr<vka::SerialFirmware> fw_; // with BoardSetup::firmware
  /* While set the adapter reads nothing the host sends (its ring fills up). */
  std::atomic<bool> adapter_paused_{false};
  /* Sets adapter_paused_ and returns once a whole round of the adapter has passed with it
   * set, so that no round that began before still reads the ring. */
  void pause_adapter();
  Dxbbrd_t *board_ = nullptr;
  BoardSetup setup_;

 private:
  void poll_loop();

  std::unique_ptr<vkk::UserContext> uc_;
  std::unique_ptr<vkk::Module> vkdxb_, vkasy_;
  std::unique_ptr<dxbtest::TestHost> host_;
  std::unique_ptr<vka::DxbPeer> peer_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0}; // rounds of poll_loop ended
  std::thread poller_;
};

} // namespace vkasytest
