/*
 * Checked copies through the kernel's cross-memory calls aimed at this process: they
 * report a bad range instead of faulting.
 */
#include "own_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vkdev {

namespace {

/* Moves len bytes between local and remote (both in this process) with `op`, which is
 * process_vm_readv (remote read) or process_vm_writev (remote written). */
int transfer(decltype(&process_vm_readv) op, void* local, uintptr_t remote, size_t len)
{
  if (len == 0)
    return 0;
  iovec l{local, len};
  iovec r{reinterpret_cast<void*>(remote), len};
  ssize_t n = op(getpid(), &l, 1, &r, 1, 0);
  return n == static_cast<ssize_t>(len) ? 0 : EFAULT;
}

}  // namespace

int copy_from_own(uintptr_t uaddr, void* dst, size_t len)
{
  return transfer(process_vm_readv, dst, uaddr, len);
}

int copy_to_own(const void* src, uintptr_t uaddr, size_t len)
{
  return transfer(process_vm_writev, const_cast<void*>(src), uaddr, len);
}

}  // namespace vkdev
