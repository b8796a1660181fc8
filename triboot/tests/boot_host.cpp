/*
 * The in-process boot host of the boot tests (boot_host.h).
 */
#include "boot_host.h"

#include <sys/ddi.h>

#include <algorithm>
#include <cstring>

namespace tribltest {

namespace {

constexpr uint32_t kGhdMagic = 0x74736F68;

BootHost *current; // the callback's host: one BootHost at a time per process

/* Base registers of the windows, by window type (RAM, register window, third window). */
unsigned bar_of(bool mxb, uint32_t type)
{
  // The numbers returned here must agree with the slots the constructor gives each type: RAM in 0,
  // registers in 1 on mxb and 4 otherwise, the third window in 3.
  switch (type) {
  case TRIBL_BAR_RAM:
    return 0;
  case TRIBL_BAR_REGS:
    return mxb ? 1 : 4;
  default:
    return 3;
  }
}

} // namespace

BootHost::BootHost(uint16_t device, uint16_t subsystem, vka::BoardFaults faults)
    : dev_(vka::make_board(0x7E3C, device, subsystem, faults)),
      board_(dynamic_cast<vka::Board *>(dev_.get()))
{
  bool mxb = device == 0x40;
  for (unsigned n = 0; n < TRIBL_NBARS; n++)
    bars_[n].base = dev_->config_read32(vkk::PciDevice::kBarOffset + 4 * n);
  bars_[0].type = TRIBL_BAR_RAM;
  if (mxb) {
    bars_[1].type = TRIBL_BAR_REGS;
  } else {
    bars_[3].type = TRIBL_BAR_THIRD;
    bars_[4].type = TRIBL_BAR_REGS;
  }
  ctx.id = 1;
  ctx.step = TRIBL_REGISTER;
  ctx.vendor = 0x7E3C;
  ctx.device = device;
  ctx.instance = 0;
  ctx.data = bars_;
  ctx.callback = callback;
  current = this;
}

// Unregisters through a fresh context that carries only the id, so whatever step or error the boot
// left in ctx plays no part.
BootHost::~BootHost()
{
  tribl_ctx_t c{};
  c.id = ctx.id;
  c.step = TRIBL_UNREGISTER;
  tri_boot(&c);
  dev_.reset(); // the board stops before the DMA area goes
  current = nullptr;
}

void BootHost::wait_ticks(clock_t ticks)
{
  waited += double(ticks) / HZ;
  delay(ticks);
}

void BootHost::callback(int op, void *arg, uint32_t *)
{
  if (op == TRIBL_CB_WAIT)
    current->wait_ticks(*static_cast<int32_t *>(arg));
  else if (op == TRIBL_CB_MAP)
    *static_cast<uintptr_t *>(arg) = 0;
}

// Replaces the bus addresses read from config space with pointers into this process. A slot whose
// type is outside the RAM to third range gets base 0.
void BootHost::map_windows()
{
  bool mxb = ctx.device == 0x40;
  for (tribl_bar_t &b : bars_) {
    uint8_t *v = b.type >= TRIBL_BAR_RAM && b.type <= TRIBL_BAR_THIRD
                     ? dev_->window(bar_of(mxb, b.type))
                     : nullptr;
    b.base = reinterpret_cast<uintptr_t>(v);
  }
  ctx.data = bars_;
  ctx.step = TRIBL_MADDRS_DONE;
}

// On entry ctx.chunk counts the chunks already handed over, so it gives the file offset; after the
// increment it is the 1-based number the library sees. A 1000-byte file goes out as chunk 1 with
// 768 bytes, chunk 2 with 232 and chunk 3 with length 0, which marks the end.
void BootHost::fetch_chunk()
{
  const char *name = ctx.step == TRIBL_DL_POST ? "mxbpost.bin"
                     : ctx.device == 0x40      ? "mxb2fep.bin"
                                               : "vor2fep.bin";
  auto it = files.find(name);
  if (it == files.end()) {
    ctx.chunk = 1;
    ctx.data = nullptr;
    ctx.length = 0;
    return;
  }
  // Clamping to the file size keeps the subtraction below from wrapping once the offset passes the
  // end.
  size_t off = std::min<size_t>(size_t{ctx.chunk} * sizeof chunk_, it->second.size());
  size_t len = std::min(sizeof chunk_, it->second.size() - off);
  if (len > 0)
    std::memcpy(chunk_, it->second.data() + off, len);
  ctx.chunk++;
  ctx.data = chunk_;
  ctx.length = uint32_t(len);
  chunks++;
}

void BootHost::dxb_setup()
{
  if (dma_.setup(1) != 0) {
    ctx.error = TRIBL_ERR_DXB_INIT;
    ctx.step = TRIBL_DONE;
    return;
  }
  std::memcpy(dma_.ghd(), &kGhdMagic, 4);
  std::memset(dma_.ghd() + 4, 0, 28); // polled: no interrupt period
  // The library gets the bus address of the area, not a pointer this process could follow.
  ctx.data = reinterpret_cast<void *>(uintptr_t{dma_.ghd_bus()});
}

uint32_t BootHost::boot()
{
  tri_boot(&ctx);
  while (ctx.step != TRIBL_DONE) {
    switch (ctx.step) {
    case TRIBL_MAP_ADDRS:
      map_windows();
      break;
    case TRIBL_DL_FEP:
      // The FEP step returns for each chunk, so only its first arrival records the count; -1 means
      // not yet seen.
      if (polls_before_fep < 0)
        polls_before_fep = polls;
      fetch_chunk();
      break;
    case TRIBL_DL_POST:
      fetch_chunk();
      break;
    case TRIBL_DELAY:
      // ctx.delay is in milliseconds and drv_usectohz takes microseconds: a delay of 1000 becomes
      // 1000000, one second.
      wait_ticks(drv_usectohz(clock_t{ctx.delay} * 1000));
      ctx.step = TRIBL_WAIT_SIG;
      polls++;
      break;
    case TRIBL_DXB_SETUP:
      dxb_setup();
      // A failed setup has already set the error and the final step, so the library is not called
      // again.
      if (ctx.step == TRIBL_DONE)
        return ctx.error;
      break;
    default:
      return ctx.error = TRIBL_ERROR; // a step this host does not perform
    }
    tri_boot(&ctx);
  }
  return ctx.error;
}

} // namespace tribltest
