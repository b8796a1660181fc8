/*
 * Checked copies within this process without a system call: the bytes are moved by plain
 * loads and stores while a fault handler of this library stands ready to end the copy
 * instead of the process. A fault outside a copy goes on to the handler that was there
 * before (or ends the process as it would have).
 */
#include "own_memory.h"

#include <setjmp.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vkdev {

namespace {

thread_local sigjmp_buf* t_copying = nullptr;  // set while this thread copies
struct sigaction g_prev_segv;
struct sigaction g_prev_bus;

void on_fault(int sig, siginfo_t* info, void* context)
{
  if (sigjmp_buf* copy = t_copying) {
    t_copying = nullptr;
    siglongjmp(*copy, 1);
  }
  const struct sigaction& prev = sig == SIGBUS ? g_prev_bus : g_prev_segv;
  if (prev.sa_flags & SA_SIGINFO) {
    prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);  // the faulting access runs again and ends the process
  }
}

void install_fault_handler()
{
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;  // no mask to restore on the jump
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prev_segv);
    sigaction(SIGBUS, &sa, &g_prev_bus);
  });
}

/* Plain loads and stores (never a library call, which a sanitizer would check first). */
__attribute__((no_sanitize("address"))) void move_bytes(uint8_t* dst, const uint8_t* src,
                                                        size_t len)
{
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, src + i, 8);
    __builtin_memcpy(dst + i, &w, 8);
    asm volatile("" ::: "memory");  // keeps the loop a loop
  }
  for (; i < len; i++) {
    dst[i] = src[i];
    asm volatile("" ::: "memory");
  }
}

/* 0, or EFAULT when a byte of either range faulted (the copy stops there). */
int guarded_move(void* dst, const void* src, size_t len)
{
  if (len == 0)
    return 0;
  install_fault_handler();
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0)
    return EFAULT;
  t_copying = &jump;
  move_bytes(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), len);
  t_copying = nullptr;
  return 0;
}

}  // namespace

int copy_from_own(uintptr_t uaddr, void* dst, size_t len)
{
  return guarded_move(dst, reinterpret_cast<const void*>(uaddr), len);
}

int copy_to_own(const void* src, uintptr_t uaddr, size_t len)
{
  return guarded_move(reinterpret_cast<void*>(uaddr), src, len);
}

}  // namespace vkdev
