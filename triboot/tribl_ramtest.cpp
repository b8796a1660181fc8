/*
 * The RAM test of the boot library: a pattern pass and an index pass over adapter RAM
 * through the RAM window. Booting thread; the adapter is held in reset or idle meanwhile.
 */
#include "triboot/tribl_impl.h"

#define TRIBL_RAMTEST_PATTERN 0x11223344u

int ramtest(uint8_t *base, uint32_t offset, uint32_t length)
{
  uint32_t *w = reinterpret_cast<uint32_t *>(base + (offset & ~3u));
  uint32_t n = length / 4;

  for (uint32_t i = 0; i < n; i++)
    __atomic_store_n(&w[i], TRIBL_RAMTEST_PATTERN, __ATOMIC_RELAXED);
  for (uint32_t i = 0; i < n; i++)
    __atomic_store_n(&w[i], i, __ATOMIC_RELAXED);
  for (uint32_t i = 0; i < n; i++)
    if (__atomic_load_n(&w[i], __ATOMIC_RELAXED) != i)
      return 0;
  return 1;
}
