/*
 * The simulated adapters of both families as PCI devices on the simulated bus: their
 * windows, the registers the boot library writes and reads, the boot monitor and POST, the
 * check of each started image, and the FEP (signature "glbl", a heartbeat counted on the
 * host clock, the DXB peer on the rings the host describes through RAM 0x1004, serving "MGMT" and
 * the serial services).
 *
 * The driver reaches the windows with plain loads and stores through mapped addresses, so
 * each board runs a thread of its own that watches its register words about every
 * millisecond (an interrupt-driven FEP more often; at high clock factors at least ten times
 * per clock-second, so that the heartbeat keeps changing as long as the thread gets to run;
 * the host clock waits for a thread that does not, see vkk::ClockPace); a register whose
 * reads the board must see is watched through the driver's mapping
 * (vkk::PciDevice::watch_register). A register the host only pulses (a reset asserted and
 * released at once) carries a "running" bit that the board sets when it comes out of reset
 * and every host write clears, so that a board sees each reset however short.
 *
 * Callers: the host program (make_board, one per --board), tests. Everything here may be
 * called from any thread; fault injection at any time.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vka/dxb_peer.h"
#include "vka/mgmt_service.h"
#include "vka/serial_service.h"
#include "vkk/pci.h"

namespace vka {

/* The image kinds the firmware runs: the u16 at offset 0 of an image, in the adapter's
 * byte order. */
enum ImageKind : uint16_t { kImagePost = 1, kImageFep = 2 };

/* Faults chosen when the board is made. */
struct BoardFaults {
  bool no_interrupt_line = false;  // a multiport serial board whose interrupt cannot be added
  bool post_never_comes = false;   // POST never shows its signature
};

/*
 * A simulated adapter of either family. Windows, configuration space and the interrupt line
 * are set up at construction; the board thread runs from power_up() to destruction.
 */
class Board : public vkk::PciDevice {
 public:
  /* What the firmware is doing. */
  enum class Stage { reset, booting, post, fep, hung };  // booting: monitor or POST runs

  struct Model {
    uint16_t device;
    uint16_t subsystem;
    uint32_t channels;  // channel count reported by POST
    uint32_t ram_size;
  };

  ~Board() override;

  /* Starts the board thread: the board powers up. Called once, by make_board. */
  void power_up();
  /* Stops the board thread; every family's destructor calls it first. */
  void power_down();

  /* The running FEP stops counting its heartbeat (it keeps serving DXB); an FEP started
   * after a reset counts again. */
  void stop_heartbeat() { heartbeat_stopped_ = true; }
  /* The board thread stops at the end of its current look, as on a machine too loaded to
   * run it, until resume_thread(); pause_thread() returns once it has stopped. */
  void pause_thread();
  void resume_thread();
  /* Keeps `wire` (a plug on the serial firmware's lines) for every FEP start from now on:
   * each new FEP's serial firmware gets the kept wirings in the order they were added,
   * before it serves its first channel. Any thread. */
  void add_serial_wiring(std::function<void(SerialFirmware&)> wire);
  /* Keeps `fault` for every FEP start from now on: each new FEP's MGMT service gets the
   * kept faults, in the order they were added, before it serves its first channel. Any
   * thread. */
  void add_mgmt_fault(const MgmtFault& fault);
  /* The running FEP's "MGMT" service, for its fault hooks; null before the FEP runs. Call
   * it only while the FEP keeps running (the board thread replaces it at each start). */
  MgmtService* mgmt() const { return mgmt_.get(); }
  /* The record of the management commands every FEP of this board receives, across
   * restarts; it records once a test asks it to (MgmtLog::keep, MgmtLog::mirror_to). */
  MgmtLog& mgmt_log() { return mgmt_log_; }
  /* Every FEP started from now on spoils every `period`-th trace event (MgmtService::
   * set_trace_faults); 0 spoils none. Any thread. */
  void set_trace_faults(uint32_t period) { trace_fault_period_ = period; }

  Stage stage() const { return stage_.load(); }
  /* The channel count its POST reports: the ports of a serial or modem board. */
  uint32_t channels() const { return model_.channels; }
  /* Images the board was told to start, and those it refused (bad header or CRC). */
  uint32_t images_started() const { return started_.load(); }
  uint32_t images_refused() const { return refused_.load(); }
  /* True while the FEP serves DXB rings the host described. */
  bool dxb_attached() const { return dxb_attached_.load(); }
  /* DXB channels the running FEP holds open, as of its last poll round (0 without one). */
  int dxb_channels_open() const { return channels_open_.load(); }

  /* RAM offsets the firmware uses. */
  static constexpr uint32_t kGlobalArea = 0x1200;  // the global area (and POST header)
  static constexpr uint32_t kPostTable = 0x1400;   // the POST entry table

 protected:
  Board(const Model& model, const BoardFaults& faults, bool big_endian);

  /* One look at the family's registers; the board thread calls it every look_every_ at
   * most. */
  virtual void watch() = 0;

  uint8_t* ram() const { return window(kRamBar); }
  uint32_t ram_size() const { return model_.ram_size; }

  /* Words of a window in the adapter's byte order; loads acquire, stores release. */
  uint32_t get32(const uint8_t* base, uint32_t off) const;
  void put32(uint8_t* base, uint32_t off, uint32_t value) const;
  /* Sets the register word at `off` from `expected` to `value` unless the host wrote it
   * meanwhile; both raw. */
  static bool exchange32(uint8_t* base, uint32_t off, uint32_t expected, uint32_t value);
  static bool exchange16(uint8_t* base, uint32_t off, uint16_t expected, uint16_t value);

  /* The boot monitor starts: "boot" in the global area; with `runs_post`, POST from the
   * board's own memory follows after a while. */
  void start_monitor(bool runs_post);
  /* The processor stops: the FEP and its DXB peer end. */
  void halt();
  /* Checks the image at the load address for a start at RAM offset `entry`, then runs it:
   * an FEP image starts the FEP; a POST image (when `runs_post`) shows POST after a while.
   * A bad image never gets there: the processor hangs, or with `runs_post` false the board
   * stays in POST. */
  void start_image(uint32_t entry, bool runs_post);
  /* What a step of the FEP did: messages taken from h2a, and messages published in a2h
   * since the last step. */
  struct FepWork {
    int taken = 0;
    int published = 0;
  };
  /* The FEP's part of a step: heartbeat and one DXB round. */
  FepWork serve_fep();

  void set_stage(Stage s) { stage_.store(s); }
  /* Seconds on the host clock. */
  static double clock_now();

  uint32_t intr_period_ms_ = 0;  // the host descriptor page's interrupt period; 0: polled;
                                 // board thread

  /* The board thread looks at its registers this often (real time, at most); a family
   * that answers by interrupt looks more often. Board thread. */
  static constexpr std::chrono::microseconds kLookEvery{1000};
  std::chrono::microseconds look_every_ = kLookEvery;

  static constexpr unsigned kRamBar = 0;

 private:
  void run();
  void show_post();
  void start_fep();
  bool image_ok(uint32_t entry, ImageKind kind) const;
  void put_le32(uint32_t off, uint32_t value) const;

  const Model model_;
  const BoardFaults faults_;
  const bool big_endian_;

  std::mutex lock_;  // guards stopping_, paused_, parked_, wirings_ and mgmt_faults_
  std::condition_variable wake_;
  bool stopping_ = false;
  bool paused_ = false;  // pause_thread() asks the board thread to stop
  bool parked_ = false;  // it has
  std::vector<std::function<void(SerialFirmware&)>> wirings_;
  MgmtLog mgmt_log_;
  std::atomic<uint32_t> trace_fault_period_{0};
  std::vector<MgmtFault> mgmt_faults_;

  /* Owned by the board thread. */
  double post_due_ = 0;  // clock second at which a pending POST shows, 0 none
  double next_beat_ = 0;
  uint32_t heartbeat_ = 0;
  std::unique_ptr<MgmtService> mgmt_;  // services of the running FEP; they outlive peer_
  std::unique_ptr<SerialFirmware> serial_;
  std::unique_ptr<DxbPeer> peer_;
  uint64_t published_seen_ = 0;  // peer_'s a2h_published() at the last step

  std::atomic<Stage> stage_{Stage::reset};
  std::atomic<bool> heartbeat_stopped_{false};
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> refused_{0};
  std::atomic<bool> dxb_attached_{false};
  std::atomic<int> channels_open_{0};
  std::atomic<uint32_t> interrupts_{0};
  std::thread thread_;
};

/*
 * The device of vendor:device:subsystem: a simulated board of its family for every model of
 * the maker's T1/E1, BRI, modem and multiport serial boards; any other identification gets
 * a bare PCI device that carries the ids and nothing else (for the driver to refuse).
 */
std::unique_ptr<vkk::PciDevice> make_board(uint16_t vendor, uint16_t device, uint16_t subsystem,
                                           BoardFaults faults = {});

}  // namespace vka
