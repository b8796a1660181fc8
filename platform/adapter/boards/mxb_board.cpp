/*
 * The simulated mxb boards (multiport serial): a big-endian MIPS board with RAM at base
 * register 0 and the register window at 1. The host holds the processor in reset while it
 * writes an image, plants a jump to the entry point at RAM 0 and releases the reset; the
 * processor then runs what it finds there. Interrupt-driven boards raise their line after
 * DXB work, at most once per interrupt period of the host descriptor page; work done within
 * the period is signalled once the period has passed. The host takes an event by reading
 * the acknowledge register, which shows the status idle at once; the next event waits
 * until the host has read that idle status, which ends its clear loop.
 *
 * Board thread (watch); the register reads in the host's thread that makes them; the
 * factory in board_models.cpp.
 */
#include "boards/mxb_board.h"

#include <algorithm>

#include "vkk/clock.h"

namespace vka {

namespace {

constexpr unsigned kRegsBar = 1;
constexpr size_t kRegsSize = 0x10000;

/* Register window (big-endian words). */
constexpr uint32_t kIntAck = 0x0;      // a read takes the pending interrupt event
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

/* How often an interrupt-driven FEP looks at h2a: a command waits for its look, and the
 * interrupt answers it at once. */
constexpr std::chrono::microseconds kLookInterrupting{200};

}  // namespace

MxbBoard::MxbBoard(const Model& model, const BoardFaults& faults) : Board(model, faults, true)
{
  add_window(kRamBar, model.ram_size);
  add_window(kRegsBar, kRegsSize);
  put32(window(kRegsBar), kIntStatus, kIntIdle);
  if (faults.no_interrupt_line)
    return;
  watch_register(kRegsBar, kIntAck, [this](bool store) {
    if (!store)
      ack_read();
  });
  watch_register(kRegsBar, kIntStatus, [this](bool store) {
    if (!store)
      status_read();
  });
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

void MxbBoard::ack_read()
{
  int raised = kRaised;
  if (event_.compare_exchange_strong(raised, kTaken))
    put32(window(kRegsBar), kIntStatus, kIntIdle);
}

void MxbBoard::status_read()
{
  int taken = kTaken;
  event_.compare_exchange_strong(taken, kNoEvent);
}

/* A processor in reset drops its event. */
void MxbBoard::clear_event()
{
  put32(window(kRegsBar), kIntStatus, kIntIdle);
  event_ = kNoEvent;
  intr_owed_ = false;
  room_since_ = -1;
  look_every_ = kLookEvery;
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
  // Work done within the period, or before the host has taken the last event, is not
  // dropped: the event it owes is raised at the first look after both.
  if (!intr_owed_ || event_ != kNoEvent || now < next_intr_)
    return;
  event_ = kRaised;  // before the status shows it: the host's acknowledgement finds it
  put32(window(kRegsBar), kIntStatus, 0);
  intr_owed_ = false;
  room_since_ = -1;
  next_intr_ = now + intr_period_ms_ / 1000.0;
  raise_interrupt();
}

/* An interrupt-driven FEP looks every kLookInterrupting, and once more when the period of an
 * owed event ends. */
std::chrono::microseconds MxbBoard::next_look() const
{
  using namespace std::chrono;
  if (intr_period_ms_ == 0 || !has_interrupt())
    return kLookEvery;
  if (!intr_owed_ || event_ != kNoEvent)
    return kLookInterrupting;
  auto left = duration<double>((next_intr_ - clock_now()) / vkk::clock_timescale());
  return std::clamp(duration_cast<microseconds>(left), microseconds(0), kLookInterrupting);
}

void MxbBoard::watch()
{
  uint8_t* regs = window(kRegsBar);
  uint32_t ctl = get32(regs, kReset);
  if (ctl & kResetHold) {
    if (stage() != Stage::reset) {
      halt();
      clear_event();
    }
    return;
  }
  if (!(ctl & kRunning)) {  // out of reset (or just powered up)
    if (exchange32(regs, kReset, __builtin_bswap32(ctl), __builtin_bswap32(ctl | kRunning)))
      start_cpu();
    return;
  }
  if (stage() != Stage::fep)
    return;
  interrupt_after(serve_fep());
  look_every_ = next_look();
}

}  // namespace vka
