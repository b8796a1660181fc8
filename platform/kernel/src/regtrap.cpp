/*
 * Watched register pages (see regtrap.h). An access to an armed page faults (SIGSEGV); the
 * handler opens the page and sets the trap flag, so that the access completes and the very
 * next instruction traps (SIGTRAP); that handler closes the page again and reports the
 * access. Signals that are not ours go to the handlers that were installed before.
 *
 * Any thread; the handlers run in the accessing thread. Several threads on one page at a
 * time may see some of their accesses go unreported while the page is open.
 */
#include "regtrap.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#if !defined(__x86_64__)
#error "watched register pages single-step the access, which is done for x86-64 only"
#endif

namespace vkk::regtrap {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kSlots = 64;
constexpr greg_t kTrapFlag = 0x100;  // EFLAGS.TF: trap after the next instruction
constexpr greg_t kStoreFault = 0x2;  // page-fault error code: the access was a store

struct Slot {
  std::atomic<uint8_t*> page{nullptr};
  std::atomic<Seen> seen{nullptr};
  std::atomic<void*> owner{nullptr};
};

Slot slots[kSlots];
std::mutex arm_lock;  // guards taking and freeing slots

/* This thread's access that was let through and is not yet reported. */
struct Pending {
  Slot* slot;
  uint32_t offset;
  bool store;
};
__attribute__((tls_model("initial-exec"))) thread_local Pending pending = {nullptr, 0, false};

struct sigaction prior_segv;
struct sigaction prior_trap;

int protect(uint8_t* page, int prot)
{
  return int(syscall(SYS_mprotect, page, kPage, prot));
}

Slot* slot_of(const void* addr)
{
  auto* page = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(addr) & ~(kPage - 1));
  for (Slot& s : slots) {
    if (s.page.load(std::memory_order_acquire) == page)
      return &s;
  }
  return nullptr;
}

/* A signal that is not ours: the prior handler, or the default action (a fault repeats at
 * once; a trap is raised again). */
void pass_on(int sig, siginfo_t* info, void* ctx, const struct sigaction& prior)
{
  if (prior.sa_flags & SA_SIGINFO) {
    prior.sa_sigaction(sig, info, ctx);
  } else if (prior.sa_handler != SIG_DFL && prior.sa_handler != SIG_IGN) {
    prior.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    if (sig == SIGTRAP)
      raise(sig);
  }
}

void on_fault(int sig, siginfo_t* info, void* ctx)
{
  Slot* s = info->si_code == SEGV_ACCERR ? slot_of(info->si_addr) : nullptr;
  uint8_t* page = s != nullptr ? s->page.load(std::memory_order_acquire) : nullptr;
  if (page == nullptr)
    return pass_on(sig, info, ctx, prior_segv);
  auto* uc = static_cast<ucontext_t*>(ctx);
  pending = {s, uint32_t(static_cast<uint8_t*>(info->si_addr) - page),
             (uc->uc_mcontext.gregs[REG_ERR] & kStoreFault) != 0};
  protect(page, PROT_READ | PROT_WRITE);
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void on_trap(int sig, siginfo_t* info, void* ctx)
{
  Pending p = pending;
  if (p.slot == nullptr)
    return pass_on(sig, info, ctx, prior_trap);
  pending.slot = nullptr;
  static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  uint8_t* page = p.slot->page.load(std::memory_order_acquire);
  if (page == nullptr)
    return;  // disarmed meanwhile
  protect(page, PROT_NONE);
  p.slot->seen.load(std::memory_order_acquire)(p.slot->owner.load(std::memory_order_acquire),
                                               p.offset, p.store);
}

void install()
{
  struct sigaction sa = {};
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_fault;
  sigaction(SIGSEGV, &sa, &prior_segv);
  sa.sa_sigaction = on_trap;
  sigaction(SIGTRAP, &sa, &prior_trap);
}

}  // namespace

bool arm(uint8_t* page, Seen seen, void* owner)
{
  static std::once_flag installed;
  std::call_once(installed, install);
  std::lock_guard guard(arm_lock);
  for (Slot& s : slots) {
    if (s.page.load(std::memory_order_relaxed) != nullptr)
      continue;
    s.seen.store(seen, std::memory_order_relaxed);
    s.owner.store(owner, std::memory_order_relaxed);
    if (protect(page, PROT_NONE) != 0)
      return false;
    s.page.store(page, std::memory_order_release);
    return true;
  }
  return false;
}

void disarm(uint8_t* page)
{
  std::lock_guard guard(arm_lock);
  for (Slot& s : slots) {
    if (s.page.load(std::memory_order_relaxed) == page) {
      s.page.store(nullptr, std::memory_order_release);
      protect(page, PROT_READ | PROT_WRITE);
    }
  }
}

}  // namespace vkk::regtrap
