/*
 * The records the extension allocated, process-wide: every address a script hands back
 * is used only inside one of them.  A record_access holds the registry's lock for as long
 * as it lives, so that a record cannot be freed (by a command of another interpreter's
 * thread) between the test of an address and the access through it.  Commands take it
 * after parsing their pointer strings and keep it only around the memory access.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tclvkkm {

class record_access {
 public:
  record_access();
  record_access(const record_access &) = delete;
  record_access &operator=(const record_access &) = delete;

  /* Bytes from `address` to the end of the live record that holds it; 0 when no live
   * record holds it (the null address included). */
  std::size_t extent(const void *address) const;
  /* Whether [address, address + need) lies inside one live record. */
  bool holds(const void *address, std::size_t need) const
  {
    const std::size_t room = extent(address);
    return room != 0 && need <= room;
  }

  /* A zero-filled record of `size` bytes, registered; null when no memory is left. */
  void *allocate(std::size_t size);
  /* Frees the live record that begins at `base`; false (nothing freed) for any other
   * address: an interior or foreign one, or a record already freed. */
  bool release(void *base);

 private:
  std::lock_guard<std::mutex> hold_;
};

} // namespace tclvkkm
