/*
 * The simulated mxb boards (multiport serial): a big-endian MIPS board with RAM at base
 * register 0 and the register window at 1. The host holds the processor in reset while it
 * writes an image, plants a jump to the entry point at RAM 0 and releases the reset; the
 * processor then runs what it finds there. Interrupt-driven boards raise their line after
 * DXB work, at most once per interrupt period of the host descriptor page; work done within
 * the period is signalled once the period has passed.
 *
 * Board thread (watch), and the factory in board_models.cpp.
 */
#include "boards/mxb_board.h"

#include <chrono>

#include "vkk/clock.h"

namespace vka {

namespace {

constexpr unsigned kRegsBar = 1;
constexpr size_t kRegsSize = 0x10000;

/* Register window (big-endian words). */
constexpr uint32_t kIntStatus = 0x10;  // bit 0 set: no interrupt event pending
constexpr uint32_t kIntIdle = 0x1;
constexpr uint32_t kReset = 0x8158;    // 0x60 holds the processor; bit 0: set by the board
constexpr uint32_t kResetHold = 0x60;  //   when it leaves reset, cleared by every host write
constexpr uint32_t kRunning = 0x1;

/* The jump at RAM 0: lui k0, hi; ori k0, k0, lo; jr k0; nop; nop. */
constexpr uint32_t kLuiK0 = 0x3C1A0000;
constexpr uint32_t kOriK0 = 0x375A0000;
constexpr uint32_t kJrK0 = 0x03400008;
constexpr uint32_t kKseg1 = 0xA0000000;

/* How long an event stays pending for the host's interrupt handler to take (real time). */
constexpr double kIntrPending = 0.002;

double real_seconds()
{
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MxbBoard::MxbBoard(const Model& model, const BoardFaults& faults) : Board(model, faults, true)
{
  add_window(kRamBar, model.ram_size);
  add_window(kRegsBar, kRegsSize);
  put32(window(kRegsBar), kIntStatus, kIntIdle);
  if (!faults.no_interrupt_line)
    enable_interrupt();
}

MxbBoard::~MxbBoard()
{
  power_down();
}

void MxbBoard::start_cpu()
{
  const uint8_t* r = ram();
  uint32_t w0 = get32(r, 0), w1 = get32(r, 4);
  bool jump = (w0 & 0xFFFF0000) == kLuiK0 && (w1 & 0xFFFF0000) == kOriK0 && get32(r, 8) == kJrK0 &&
              get32(r, 12) == 0 && get32(r, 16) == 0;
  uint32_t target = (w0 << 16) | (w1 & 0xFFFF);
  if (!jump || target < kKseg1) {
    start_monitor(false);  // nothing planted: the boot monitor in ROM runs
    return;
  }
  start_image(target - kKseg1, true);
}

void MxbBoard::expire_interrupt()
{
  if (intr_pending_since_ >= 0 && real_seconds() - intr_pending_since_ >= kIntrPending) {
    put32(window(kRegsBar), kIntStatus, kIntIdle);
    intr_pending_since_ = -1;
  }
}

void MxbBoard::interrupt_after(FepWork work)
{
  if (intr_period_ms_ == 0 || !has_interrupt())
    return;
  double now = clock_now();
  // What the host must see (messages in a2h) is signalled as soon as the period allows;
  // room made in h2a alone only once a period has passed without another event.
  if (work.published > 0)
    intr_owed_ = true;
  if (work.taken > 0 && room_since_ < 0)
    room_since_ = now;
  if (room_since_ >= 0 && now - room_since_ >= intr_period_ms_ / 1000.0)
    intr_owed_ = true;
  // Work done within the period, or while the last event is still pending, is not dropped:
  // the event it owes is raised at the first look after both have passed.
  if (!intr_owed_ || intr_pending_since_ >= 0 || now < next_intr_)
    return;
  put32(window(kRegsBar), kIntStatus, 0);
  intr_owed_ = false;
  room_since_ = -1;
  intr_pending_since_ = real_seconds();
  next_intr_ = now + intr_period_ms_ / 1000.0;
  raise_interrupt();
}

void MxbBoard::watch()
{
  expire_interrupt();
  uint8_t* regs = window(kRegsBar);
  uint32_t ctl = get32(regs, kReset);
  if (ctl & kResetHold) {
    if (stage() != Stage::reset)
      halt();
    return;
  }
  if (!(ctl & kRunning)) {  // out of reset (or just powered up)
    if (exchange32(regs, kReset, __builtin_bswap32(ctl), __builtin_bswap32(ctl | kRunning)))
      start_cpu();
    return;
  }
  if (stage() == Stage::fep)
    interrupt_after(serve_fep());
}

}  // namespace vka
