/*
 * In-process harness of the vkdxb tests: the module loaded on the kernel stand-in,
 * simulated boards attached as its instances, an in-test download daemon that keeps a
 * VELK_DLREQ_GET pending on "download" through the stream head, and the opens of the
 * driver's nodes as a user program makes them. The test thread is a user-context thread.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/ddi_types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boards/board.h"
#include "dxbbrd.h"
#include "stvelk.h"
#include "vkk/kthread.h"
#include "vkk/modload.h"
#include "vkk/pci.h"
#include "vkk/streamhead.h"

namespace vkdxbtest {

/* What the daemon answers to one GET: a SET with `len` and `bytes`, or nothing. */
struct Answer {
  bool silent = false; // send no SET: go straight back to a new GET
  int32_t len = 0;
  std::vector<uint8_t> bytes;
  int late_ms = 0; // clock milliseconds to wait before the SET, which then gives up after
                   // 2 clock seconds without an answer, as the daemon does
};

/* One GET the driver completed: the file and the chunks accepted so far. */
struct Request {
  std::string name;
  uint32_t chunk;
};

/*
 * The download daemon: a user-context thread on "download". By default it serves the
 * files it was given in 768-byte chunks, -1 for a file it does not have; a test's policy
 * gets that answer to change (return false to keep the default).
 */
class Daemon {
 public:
  using Policy = std::function<bool(const Request &req, int nth, Answer *answer)>;

  Daemon(dev_t download, std::map<std::string, std::vector<uint8_t>> files, Policy policy = {});
  ~Daemon();
  Daemon(const Daemon &) = delete;
  Daemon &operator=(const Daemon &) = delete;

  std::vector<Request> requests() const;
  /* The result of the open of "download". */
  int open_result();

 private:
  void run();
  Answer serve(const Request &req) const;

  const dev_t dev_;
  const std::map<std::string, std::vector<uint8_t>> files_;
  const Policy policy_;
  mutable std::mutex lock_;
  std::vector<Request> requests_;
  std::promise<vkk::UserContext *> context_;
  std::promise<int> opened_;
  std::shared_future<int> open_rc_;
  vkk::UserContext *uc_ = nullptr;
  std::thread thread_;
};

/* The firmware files of both families, as the image tool makes them. */
std::map<std::string, std::vector<uint8_t>> firmware();

/* Position and exact text of `line` among the console lines, -1 when absent. */
int console_index(const std::string &line);
/* How many console lines contain `needle`. */
int console_count(const std::string &needle);

/*
 * The fixture: vkdxb loaded, boards attached through it. TearDown detaches every instance,
 * stops the daemon and unloads the module; it checks that no callout and no bus mapping
 * is left behind.
 */
class Vkdxb : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Makes a board of the ids (a bare PCI device for unknown ones) and attaches it as
   * `instance`. Returns attach_instance's result. */
  int attach(int instance, uint16_t device, uint16_t subsys, vka::BoardFaults faults = {},
             uint16_t vendor = 0x7E3C);
  int detach(int instance);
  vka::Board *board(int instance) const;

  /* The driver's tables. */
  Dxbbrd_t *attached(int instance) const;
  Dxbbrd_t *polling(int instance) const;
  Xlate_t &xlate(int instance) const;
  template <typename T>
  T *sym(const char *name) const
  {
    return reinterpret_cast<T *>(module_->symbol(name));
  }

  dev_t dev(minor_t minor) const;
  /* Opens the node of `minor` as a user program would; 0 or the open's error. */
  int open_node(minor_t minor, vkk::StreamFile **sf = nullptr);
  /* Opens "dload_start" (one boot pass) and closes it again. */
  int boot_pass();

  void start_daemon(Daemon::Policy policy = {},
                    std::map<std::string, std::vector<uint8_t>> files = firmware());
  void stop_daemon() { daemon_.reset(); }
  Daemon *daemon() const { return daemon_.get(); }

  std::unique_ptr<vkk::UserContext> uc_;
  std::unique_ptr<vkk::Module> module_;
  std::map<int, std::unique_ptr<vkk::PciDevice>> devices_;
  std::unique_ptr<Daemon> daemon_;
  size_t bus_mappings_ = 0;
};

} // namespace vkdxbtest
