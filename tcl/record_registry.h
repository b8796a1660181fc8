/*
 * The records the extension allocated, process-wide: every address a script hands back
 * is used only inside one of them.
 *
 * Records come from one reservation of address space that is handed out from its front
 * to its back and never twice, so the address of a freed record is refused for the life
 * of the process, whatever is allocated after it: a stale pointer string can neither
 * reach nor free a later record.  The memory of freed records goes back to the system
 * page by page; their addresses stay reserved.  The bound: RECORD_SPACE bytes of records
 * (each rounded up to 16 bytes) over the life of the process, or less where the address
 * space is limited (down to 64 MiB); after that allocation fails, as when no memory is
 * left.
 *
 * Lookups take no lock and may run on any thread: an access that races the release of
 * its record by another interpreter's thread touches only that dead record's bytes.
 * Allocation and release take the registry's lock.
 */
#pragma once

#include <cstddef>

#include "mgmt_records.h"

namespace tclvkkm {

inline constexpr std::size_t RECORD_SPACE = std::size_t{64} << 30;

/* A live record: its first byte and its type. */
struct record_span {
  unsigned char *base;
  const mgmt_record_desc *type;
};

/* The live record that holds `address`; false when none does (the null address and a
 * freed record's included). */
bool record_find(const void *address, record_span *out);

/* Bytes from `address` to the end of the live record that holds it; 0 when none does. */
std::size_t record_extent(const void *address);

/* Whether [address, address + need) lies inside one live record. */
inline bool record_holds(const void *address, std::size_t need)
{
  const std::size_t room = record_extent(address);
  return room != 0 && need <= room;
}

/* A zero-filled record of `type` (one of mgmt_records), registered; null when the space
 * is used up or no memory is left. */
void *record_allocate(const mgmt_record_desc &type);

/* Frees the live record that begins at `base`; false (nothing freed) for any other
 * address: an interior or foreign one, or a record already freed. */
bool record_release(void *base);

} // namespace tclvkkm
