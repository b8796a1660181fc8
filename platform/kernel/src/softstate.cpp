/*
 * Soft state: a set of zero-filled records of one size, indexed by instance number.
 * ddi_get_soft_state may run in any context, concurrently with zalloc and free of
 * other items.
 */
#include <sys/kmem.h>
#include <sys/sunddi.h>

#include <mutex>
#include <new>
#include <vector>

namespace {

// The table holds pointers to separately allocated records, so growing it moves only the pointers:
// an address from ddi_get_soft_state stays valid until its item is freed or the set is torn down.
struct SoftState {
  size_t size;
  std::mutex lock;  // guards items
  std::vector<void*> items;
};

SoftState* set_of(void* state)
{
  return static_cast<SoftState*>(state);
}

}  // namespace

extern "C" {

int ddi_soft_state_init(void** state_p, size_t size, size_t n_items)
{
  if (state_p == nullptr || size == 0)
    return EINVAL;
  auto* s = new SoftState;
  s->size = size;
  // Only capacity is reserved; the table still has no slots, and n_items is no upper limit.
  s->items.reserve(n_items);
  *state_p = s;
  return 0;
}

int ddi_soft_state_zalloc(void* state, int item)
{
  SoftState* s = set_of(state);
  if (s == nullptr || item < 0)
    return DDI_FAILURE;
  std::lock_guard guard(s->lock);
  // Item 5 in an empty table grows it to 6 slots, with 0 to 4 left null.
  if (size_t(item) >= s->items.size())
    s->items.resize(size_t(item) + 1, nullptr);
  // An occupied slot fails the call and keeps its record.
  if (s->items[size_t(item)] != nullptr)
    return DDI_FAILURE;
  s->items[size_t(item)] = kmem_zalloc(s->size, KM_SLEEP);
  return DDI_SUCCESS;
}

void* ddi_get_soft_state(void* state, int item)
{
  SoftState* s = set_of(state);
  if (s == nullptr || item < 0)
    return nullptr;
  std::lock_guard guard(s->lock);
  return size_t(item) < s->items.size() ? s->items[size_t(item)] : nullptr;
}

void ddi_soft_state_free(void* state, int item)
{
  SoftState* s = set_of(state);
  if (s == nullptr || item < 0)
    return;
  void* record = nullptr;
  {
    // The swap leaves null in the slot, so later look-ups miss the record before its memory is
    // released outside the lock.
    std::lock_guard guard(s->lock);
    if (size_t(item) < s->items.size())
      std::swap(record, s->items[size_t(item)]);
  }
  kmem_free(record, s->size);
}

void ddi_soft_state_fini(void** state_p)
{
  if (state_p == nullptr || *state_p == nullptr)
    return;
  SoftState* s = set_of(*state_p);
  // The lock is not taken here, so no other call may still be using the set.
  for (void* record : s->items)
    kmem_free(record, s->size);
  delete s;
  *state_p = nullptr;
}

}  // extern "C"
