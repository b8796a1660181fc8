/*
 * Window access of the boot library: kernel addresses of the board's windows (asking the
 * host callback to map one the record lacks), bounds-checked register and RAM words in the
 * order the adapter needs, byte order, and the adapter's global area and POST area.
 *
 * Booting thread, and the interrupt handler for the clear-interrupt words.
 */
#include <cstring>

#include "triboot/tribl_impl.h"

// Finds a usable kernel address for a window. A known address is returned with *mapped at 0;
// otherwise the host maps the window and *mapped becomes 1, which the caller must pass on to
// win_release. Null means no callback, no bus address or a failed mapping.
uint8_t *win_acquire(tribl_board_t *b, const tribl_win_t *w, int *mapped)
{
  *mapped = 0;
  if (w->vaddr != nullptr)
    return w->vaddr;
  if (b->callback == nullptr || w->bus == 0)
    return nullptr;
  uintptr_t addr = w->bus;
  uint32_t size = w->size;
  // The callback works in place: addr goes in as the bus address and comes back as the kernel
  // address, or 0 on failure.
  b->callback(TRIBL_CB_MAP, &addr, &size);
  if (addr == 0)
    return nullptr;
  *mapped = 1;
  return reinterpret_cast<uint8_t *>(addr);
}

void win_release(tribl_board_t *b, uint8_t *vaddr, int mapped)
{
  // Only win_acquire sets mapped, and only after using the callback, so the call below needs no
  // null test.
  if (!mapped)
    return;
  uintptr_t addr = reinterpret_cast<uintptr_t>(vaddr);
  b->callback(TRIBL_CB_UNMAP, &addr, nullptr);
}

static bool inside(uint32_t size, uint32_t off, uint32_t width)
{
  // Subtracting after the first test avoids the wrap that off + width could have. With size 0x100,
  // off 0xFE and width 4, only 2 bytes remain and the access is refused.
  return off <= size && size - off >= width;
}

// A null base or an offset outside the window reads as 0, which callers cannot tell from a stored
// 0. The word comes back in the adapter's order, unswapped.
uint32_t io_get32(const uint8_t *base, uint32_t size, uint32_t off)
{
  if (base == nullptr || !inside(size, off, 4))
    return 0;
  return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + off), __ATOMIC_ACQUIRE);
}

void io_put32(uint8_t *base, uint32_t size, uint32_t off, uint32_t value)
{
  if (base == nullptr || !inside(size, off, 4))
    return;
  // Release order keeps earlier writes ahead of this one; vqt_start relies on it to store the
  // entry point before the start command.
  __atomic_store_n(reinterpret_cast<uint32_t *>(base + off), value, __ATOMIC_RELEASE);
}

uint16_t io_get16(const uint8_t *base, uint32_t size, uint32_t off)
{
  if (base == nullptr || !inside(size, off, 2))
    return 0;
  return __atomic_load_n(reinterpret_cast<const uint16_t *>(base + off), __ATOMIC_ACQUIRE);
}

void io_put16(uint8_t *base, uint32_t size, uint32_t off, uint16_t value)
{
  if (base == nullptr || !inside(size, off, 2))
    return;
  __atomic_store_n(reinterpret_cast<uint16_t *>(base + off), value, __ATOMIC_RELEASE);
}

uint16_t swap16(const tribl_board_t *b, uint16_t v)
{
  return b->big_endian ? __builtin_bswap16(v) : v;
}

uint32_t swap32(const tribl_board_t *b, uint32_t v)
{
  // For a big-endian board 0x60 becomes 0x60000000.
  return b->big_endian ? __builtin_bswap32(v) : v;
}

uint16_t swap_le16(uint16_t v)
{
  return v;
}

uint32_t swap_le32(uint32_t v)
{
  return v;
}

uint8_t *global_area(const tribl_board_t *b)
{
  uint32_t off = swap_le32(io_get32(b->ram.vaddr, b->ram.size, TRIBL_RAM_GC_OFFSET));
  if (b->ram.vaddr == nullptr || !inside(b->ram.size, off, TRIBL_POST_HEADER))
    return nullptr;
  return b->ram.vaddr + off;
}

// An offset word of 0 puts the area at the window base, which counts as no area here.
uint8_t *get_gc_ptr(const tribl_board_t *b)
{
  uint8_t *gc = global_area(b);
  return gc == b->ram.vaddr ? nullptr : gc;
}

int gc_shows(const tribl_board_t *b, uint32_t signature)
{
  const uint8_t *gc = global_area(b);
  return gc != nullptr &&
         swap_le32(io_get32(gc, TRIBL_POST_HEADER, TRIBL_GC_SIGNATURE)) == signature;
}

void copy_post_area(tribl_board_t *b)
{
  const uint8_t *gc = global_area(b);
  if (gc == nullptr)
    return;
  uint8_t *post = b->post->bytes;
  memcpy(post, gc, TRIBL_POST_HEADER);

  uint32_t table;
  memcpy(&table, post + TRIBL_POST_TABLE, 4);
  table = swap_le32(table);
  for (uint32_t n = 0; n < TRIBL_POST_ENTRIES; n++) {
    uint32_t off = table + n * TRIBL_POST_ENTRY;
    // The first test catches a sum that wrapped past 32 bits.
    if (off < table || !inside(b->ram.size, off, TRIBL_POST_ENTRY))
      break;
    uint8_t *entry = post + TRIBL_POST_HEADER + n * TRIBL_POST_ENTRY;
    memcpy(entry, b->ram.vaddr + off, TRIBL_POST_ENTRY);
    uint16_t first;
    memcpy(&first, entry, 2);
    // The 0xFFFF end mark is itself copied before the loop stops.
    if (swap_le16(first) == 0xFFFF)
      break;
  }
}

int tribl_postmap(tribl_board_t *b)
{
  if (!gc_shows(b, TRIBL_SIG_POST))
    return 0;
  copy_post_area(b);
  return 1;
}
