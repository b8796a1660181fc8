/*
 * The simulated vqt boards (T1/E1, BRI and modem): RAM at base register 0, the third window
 * at 3, the register window at 4. The boot monitor runs at power-up and after every reset
 * and reaches POST by itself; the host then downloads the FEP and starts it through two
 * words of the global area.
 *
 * Board thread (watch), and the factory in board_models.cpp.
 */
#include "boards/vqt_board.h"

namespace vka {

namespace {

constexpr unsigned kThirdBar = 3;
constexpr unsigned kRegsBar = 4;
constexpr size_t kThirdSize = 0x100000;
constexpr size_t kRegsSize = 0x10000;

/* Third window: the reset control word. Bit 15 holds the processor in reset; bit 0 is set
 * by the board when it leaves reset, and every host write clears it. */
constexpr uint32_t kResetWord = 0x8040A;
constexpr uint16_t kResetHold = 0x8000;
constexpr uint16_t kRunning = 0x0001;

/* Global area: the host's start command. */
constexpr uint32_t kCommand = 32;
constexpr uint32_t kEntry = 44;
constexpr uint32_t kCmdStart = 3;
constexpr uint32_t kEntryValid = 0x80000000u;

}  // namespace

VqtBoard::VqtBoard(const Model& model, const BoardFaults& faults) : Board(model, faults, false)
{
  add_window(kRamBar, model.ram_size);
  add_window(kThirdBar, kThirdSize);
  add_window(kRegsBar, kRegsSize);
}

VqtBoard::~VqtBoard()
{
  power_down();
}

void VqtBoard::watch()
{
  uint8_t* third = window(kThirdBar);
  uint16_t ctl = std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(third + kResetWord))
                     .load(std::memory_order_acquire);
  if (ctl & kResetHold) {
    if (stage() != Stage::reset)
      halt();
    return;
  }
  if (!(ctl & kRunning)) {  // out of reset (or just powered up)
    if (exchange16(third, kResetWord, ctl, ctl | kRunning))
      start_monitor(true);
    return;
  }

  uint8_t* gc = ram() + kGlobalArea;
  switch (stage()) {
    case Stage::post:
      if (get32(gc, kCommand) == kCmdStart) {
        uint32_t entry = get32(gc, kEntry);
        put32(gc, kCommand, 0);
        if (entry & kEntryValid)
          start_image(entry & ~kEntryValid, false);
      }
      break;
    case Stage::fep:
      serve_fep();
      break;
    default:
      break;
  }
}

}  // namespace vka
