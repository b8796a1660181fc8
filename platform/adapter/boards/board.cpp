/*
 * The part of a simulated adapter that both families share: the board thread, the boot
 * monitor and POST, the check of a started image, and the FEP with its heartbeat and its
 * DXB peer. The family files watch their own registers and call in here.
 *
 * Board thread, except construction, power_up/power_down and the fault and state accessors.
 */
#include "boards/board.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "triboot/tribl_image.h"
#include "vkk/bus.h"
#include "vkk/clock.h"

namespace vka {

namespace {

/* RAM words the host and the firmware share (always little-endian). */
constexpr uint32_t kRamGlobalOffset = 0x1000;
constexpr uint32_t kRamGhdBus = 0x1004;
constexpr uint32_t kLoadAddress = 0x2000;

/* Global area. */
constexpr uint32_t kSignature = 0;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kHeartbeat = 12;
constexpr uint32_t kVersionOk = 0x10000;
constexpr uint32_t kSigBoot = 0x746F6F62;  // "boot"
constexpr uint32_t kSigPost = 0x74736F70;  // "post"
constexpr uint32_t kSigFep = 0x6C626C67;   // "glbl"

/* POST header. */
constexpr uint32_t kPostHeader = 288;
constexpr uint32_t kPostMemSize = 0xE4;
constexpr uint32_t kPostRevision = 0xE8;
constexpr uint32_t kPostChannels = 0xF0;
constexpr uint32_t kPostTableWord = 0xF8;
constexpr uint32_t kRevision = 1;

/* POST entries: {u16 test, u16 result, three u32}, the last test 0xFFFF. */
constexpr uint16_t kPostTests[] = {1 /* RAM */, 2 /* DMA */, 3 /* timer */, 0xFFFF};

/* Host descriptor page. */
constexpr uint32_t kGhdMagic = 0x74736F68;  // "host"
constexpr uint32_t kGhdIntrPeriod = 4;
constexpr uint32_t kGhdDxb = 32;

/* Times on the host clock, in seconds. */
constexpr double kMonitorToPost = 2.0;  // from the reset to the POST signature
constexpr double kPostImageRun = 0.5;   // a downloaded POST image
constexpr double kBeat = 0.1;           // heartbeat period

}  // namespace

Board::Board(const Model& model, const BoardFaults& faults, bool big_endian)
    : model_(model), faults_(faults), big_endian_(big_endian)
{
}

Board::~Board()
{
  power_down();
}

void Board::power_up()
{
  thread_ = std::thread([this] { run(); });
}

void Board::power_down()
{
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
  peer_.reset();
}

double Board::clock_now()
{
  return vkk::clock_seconds();
}

void Board::run()
{
  vkk::ClockPace pace;  // the host clock waits for this thread when it lags
  std::unique_lock guard(lock_);
  while (!stopping_) {
    guard.unlock();
    pace.keep_up();
    watch();
    if (post_due_ != 0 && clock_now() >= post_due_)
      show_post();
    guard.lock();
    /* At least ten looks per clock-second, so that the heartbeat keeps changing. */
    auto step = std::chrono::duration<double>(kBeat / vkk::clock_timescale());
    wake_.wait_for(guard, std::min<std::chrono::duration<double>>(step, look_every_),
                   [this] { return stopping_ || paused_; });
    if (paused_) {
      parked_ = true;
      wake_.notify_all();
      wake_.wait(guard, [this] { return stopping_ || !paused_; });
      parked_ = false;
    }
  }
}

void Board::pause_thread()
{
  std::unique_lock guard(lock_);
  paused_ = true;
  wake_.notify_all();
  wake_.wait(guard, [this] { return parked_ || stopping_; });
}

void Board::resume_thread()
{
  {
    std::lock_guard guard(lock_);
    paused_ = false;
  }
  wake_.notify_all();
}

uint32_t Board::get32(const uint8_t* base, uint32_t off) const
{
  auto* p = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(base + off));
  uint32_t v = std::atomic_ref<uint32_t>(*p).load(std::memory_order_acquire);
  return big_endian_ ? __builtin_bswap32(v) : v;
}

void Board::put32(uint8_t* base, uint32_t off, uint32_t value) const
{
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off))
      .store(big_endian_ ? __builtin_bswap32(value) : value, std::memory_order_release);
}

bool Board::exchange32(uint8_t* base, uint32_t off, uint32_t expected, uint32_t value)
{
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off))
      .compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

bool Board::exchange16(uint8_t* base, uint32_t off, uint16_t expected, uint16_t value)
{
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(base + off))
      .compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

void Board::put_le32(uint32_t off, uint32_t value) const
{
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ram() + off))
      .store(value, std::memory_order_release);
}

void Board::halt()
{
  peer_.reset();
  dxb_attached_ = false;
  channels_open_ = 0;
  post_due_ = 0;
  stage_ = Stage::reset;
}

void Board::start_monitor(bool runs_post)
{
  halt();
  std::memset(ram() + kGlobalArea, 0, kPostHeader);
  put_le32(kRamGlobalOffset, kGlobalArea);
  put_le32(kGlobalArea + kVersion, kVersionOk);
  put_le32(kGlobalArea + kSignature, kSigBoot);
  if (runs_post && !faults_.post_never_comes)
    post_due_ = clock_now() + kMonitorToPost;
  stage_ = Stage::booting;
}

void Board::show_post()
{
  post_due_ = 0;
  uint8_t* area = ram() + kGlobalArea;
  std::memset(area, 0, kPostHeader);
  put_le32(kGlobalArea + kVersion, kVersionOk);
  put_le32(kGlobalArea + kPostMemSize, ram_size());
  put_le32(kGlobalArea + kPostRevision, kRevision);
  put_le32(kGlobalArea + kPostChannels, model_.channels);
  put_le32(kGlobalArea + kPostTableWord, kPostTable);
  uint32_t off = kPostTable;
  for (uint16_t test : kPostTests) {
    std::memset(ram() + off, 0, 16);
    std::memcpy(ram() + off, &test, sizeof test);
    off += 16;
  }
  put_le32(kRamGlobalOffset, kGlobalArea);
  put_le32(kGlobalArea + kSignature, kSigPost);  // last: the header is complete
  stage_ = Stage::post;
}

bool Board::image_ok(uint32_t entry, ImageKind kind) const
{
  const uint8_t* h = ram() + kLoadAddress;
  auto u16 = [this, h](uint32_t off) {
    uint16_t v;
    std::memcpy(&v, h + off, 2);
    return big_endian_ ? __builtin_bswap16(v) : v;
  };
  uint32_t crc;
  std::memcpy(&crc, h + TRIBL_IMG_CRC, 4);
  crc = big_endian_ ? __builtin_bswap32(crc) : crc;

  uint64_t start = uint64_t{u16(TRIBL_IMG_START_PAGE)} * TRIBL_PAGE;
  uint32_t pages = u16(TRIBL_IMG_PAGE_COUNT);
  return u16(0) == kind && start == kLoadAddress && start + u16(TRIBL_IMG_ENTRY) == entry &&
         pages > 0 && start + uint64_t{pages} * TRIBL_PAGE <= ram_size() &&
         tribl_image_crc(ram() + start, pages) == crc;
}

void Board::start_image(uint32_t entry, bool runs_post)
{
  if (image_ok(entry, kImageFep)) {
    start_fep();
  } else if (runs_post && image_ok(entry, kImagePost)) {
    if (!faults_.post_never_comes)
      post_due_ = clock_now() + kPostImageRun;
    stage_ = Stage::booting;
  } else {
    refused_++;
    if (runs_post)
      stage_ = Stage::hung;
  }
  started_++;  // last: a watcher of the count sees the outcome
}

void Board::add_serial_wiring(std::function<void(SerialFirmware&)> wire)
{
  std::lock_guard<std::mutex> hold(lock_);
  wirings_.push_back(std::move(wire));
}

void Board::add_mgmt_fault(const MgmtFault& fault)
{
  std::lock_guard<std::mutex> hold(lock_);
  mgmt_faults_.push_back(fault);
}

void Board::start_fep()
{
  uint8_t* area = ram() + kGlobalArea;
  std::memset(area, 0, kPostHeader);
  heartbeat_ = 0;
  heartbeat_stopped_ = false;
  intr_period_ms_ = 0;
  next_beat_ = clock_now() + kBeat;
  put_le32(kRamGlobalOffset, kGlobalArea);
  put_le32(kGlobalArea + kVersion, kVersionOk);
  put_le32(kGlobalArea + kSignature, kSigFep);

  const vkk::BusSpace& bus = vkk::BusSpace::instance();
  uint32_t ghd = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ram() + kRamGhdBus))
                     .load(std::memory_order_acquire);
  uint32_t magic = 0;
  if (bus.read(ghd, &magic, 4) && magic == kGhdMagic &&
      bus.read(ghd + kGhdIntrPeriod, &intr_period_ms_, 4))
    peer_ = DxbPeer::attach(bus, ghd + kGhdDxb);
  published_seen_ = 0;
  if (peer_ != nullptr) {
    mgmt_ = std::make_unique<MgmtService>(model_.device, model_.subsystem);
    mgmt_->set_log(&mgmt_log_);
    mgmt_->set_trace_faults(trace_fault_period_.load());
    peer_->register_service("MGMT", *mgmt_);
    serial_ = std::make_unique<SerialFirmware>(int(model_.channels));
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const MgmtFault& fault : mgmt_faults_)
        mgmt_->inject(fault);
      for (const auto& wire : wirings_)
        wire(*serial_);
    }
    serial_->register_services(*peer_);
    mgmt_->attach_serial(serial_.get());
  }
  dxb_attached_ = peer_ != nullptr;  // without a host descriptor page the FEP runs alone
  stage_ = Stage::fep;
}

Board::FepWork Board::serve_fep()
{
  if (!heartbeat_stopped_ && clock_now() >= next_beat_) {
    put_le32(kGlobalArea + kHeartbeat, ++heartbeat_);
    next_beat_ = clock_now() + kBeat;
  }
  if (peer_ == nullptr)
    return {};
  // The services take their locks inside the round's callbacks, after the bus: their serve()
  // sends under the same hold, so that every path takes the bus first.
  vkk::BusSpace::Hold hold(vkk::BusSpace::instance());
  int taken = peer_->poll();
  channels_open_ = peer_->open_channels();
  double now = clock_now();
  mgmt_->serve(now);
  serial_->serve(now);
  uint64_t published = peer_->a2h_published();
  FepWork work{std::max(taken, 0), int(published - published_seen_)};
  published_seen_ = published;
  return work;
}

}  // namespace vka
