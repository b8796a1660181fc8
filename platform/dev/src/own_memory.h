/*
 * Checked access to this process's own memory, as a kernel reaches a caller's memory:
 * a range that is not wholly mapped with the needed access gives EFAULT instead of a
 * fault. Used by the device-access calls for every buffer a caller passes and for the
 * host's copy requests. Any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkdev {

/* 0, or EFAULT when [uaddr, uaddr + len) cannot be read (nothing copied then counts). */
int copy_from_own(uintptr_t uaddr, void* dst, size_t len);
/* 0, or EFAULT when [uaddr, uaddr + len) cannot be written. */
int copy_to_own(const void* src, uintptr_t uaddr, size_t len);

template <typename T>
int read_own(const T* user, T* value)
{
  return copy_from_own(reinterpret_cast<uintptr_t>(user), value, sizeof *value);
}

template <typename T>
int write_own(const T& value, T* user)
{
  return copy_to_own(&value, reinterpret_cast<uintptr_t>(user), sizeof value);
}

}  // namespace vkdev
