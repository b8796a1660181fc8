/*
 * The pointer-string runtime (see swig_ptr.h).  The table holds one head per type name
 * that has aliases, each with the chain of names accepted in its place; heads are sorted
 * lazily before the first alias lookup after a registration, and an index by the name's
 * second character narrows a lookup to the heads that can be prefixes of the expected
 * tag; every head of that run is tried.  Eight cache slots answer repeated alias matches.  An exact tag match takes no
 * lock; everything else runs under table_lock.
 */
#include "swig_ptr.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace tclvkkm {
namespace {

constexpr std::size_t NAME_MAX_LEN = 255;
constexpr int CACHE_SLOTS = 8;

struct SwigPtrType {
  const char *name;
  std::size_t len;
  ptr_conversion cast;
  SwigPtrType *next;
};

struct SwigCacheType {
  int stat; // 0: free; else 1 + hits
  SwigPtrType *tp;
  char name[NAME_MAX_LEN + 1];   // expected tag
  char mapped[NAME_MAX_LEN + 1]; // received tag
};

std::mutex table_lock;
// Everything below is under table_lock.  The table lives until the process ends (it is
// never destroyed, not even by the exit) with its chain entries; moving the heads leaves
// the chain entries where they are.
std::size_t SwigPtrMax = 64;
std::vector<SwigPtrType> &SwigPtrTable = *new std::vector<SwigPtrType>;
int SwigPtrSort = 0;
std::size_t SwigStart[256];
SwigCacheType SwigCache[CACHE_SLOTS];
int SwigCacheIndex = 0;
int SwigLastCache = 0;

bool swigsort(const SwigPtrType &a, const SwigPtrType &b)
{
  return std::strcmp(a.name, b.name) < 0;
}

/* 0 when the head's name is a prefix of the expected tag. */
int swigcmp(const char *expected, const SwigPtrType &head)
{
  return std::strncmp(expected, head.name, head.len);
}

void sort_table_locked()
{
  std::sort(SwigPtrTable.begin(), SwigPtrTable.end(), swigsort);
  const std::size_t n = SwigPtrTable.size();
  std::fill(std::begin(SwigStart), std::end(SwigStart), n);
  for (std::size_t i = n; i-- > 0;)
    SwigStart[static_cast<unsigned char>(SwigPtrTable[i].name[1])] = i;
  for (int c = 255; c > 0; --c)
    if (SwigStart[c - 1] > SwigStart[c])
      SwigStart[c - 1] = SwigStart[c];
  SwigPtrSort = 1;
  for (SwigCacheType &slot : SwigCache)
    slot.stat = 0;
}

void *converted(const SwigPtrType *entry, void *address)
{
  return entry->cast != nullptr ? entry->cast(address) : address;
}

bool cache_lookup_locked(const char *expected, const char *received, void **out)
{
  for (int tries = 0; tries < CACHE_SLOTS; ++tries) {
    SwigCacheType &slot = SwigCache[SwigLastCache];
    if (slot.stat != 0 && std::strcmp(expected, slot.name) == 0 &&
        std::strcmp(received, slot.mapped) == 0) {
      ++slot.stat;
      *out = converted(slot.tp, *out);
      return true;
    }
    SwigLastCache = (SwigLastCache + 1) % CACHE_SLOTS;
  }
  return false;
}

void cache_store_locked(const char *expected, const char *received, SwigPtrType *entry)
{
  SwigCacheType &slot = SwigCache[SwigCacheIndex];
  slot.stat = 1;
  slot.tp = entry;
  std::strncpy(slot.name, expected, NAME_MAX_LEN);
  slot.name[NAME_MAX_LEN] = '\0';
  std::strncpy(slot.mapped, received, NAME_MAX_LEN);
  slot.mapped[NAME_MAX_LEN] = '\0';
  SwigCacheIndex = (SwigCacheIndex + 1) % CACHE_SLOTS;
}

bool table_lookup_locked(const char *expected, const char *received, void **out)
{
  const unsigned char c = static_cast<unsigned char>(expected[0] != '\0' ? expected[1] : 0);
  const std::size_t end = c < 255 ? SwigStart[c + 1] : SwigPtrTable.size();
  // Every head of the run can be a prefix of the expected tag, not only adjacent ones:
  // "_a1" and "_a11" are both prefixes of "_a11_p" with "_a10" sorted between them.
  for (std::size_t i = SwigStart[c]; i < end; ++i) {
    const SwigPtrType &head = SwigPtrTable[i];
    if (swigcmp(expected, head) != 0)
      continue;
    for (SwigPtrType *entry = head.next; entry != nullptr; entry = entry->next) {
      if (entry->len >= NAME_MAX_LEN)
        return false;
      char candidate[NAME_MAX_LEN + 1];
      std::memcpy(candidate, entry->name, entry->len);
      std::strncpy(candidate + entry->len, expected + head.len, NAME_MAX_LEN - entry->len);
      candidate[NAME_MAX_LEN] = '\0';
      if (std::strcmp(candidate, received) == 0) {
        cache_store_locked(expected, received, entry);
        *out = converted(entry, *out);
        return true;
      }
    }
  }
  return false;
}

/* The value of each lowercase hexadecimal digit by its character, -1 for any other. */
constexpr auto hex_digits = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    t[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    t[c] = static_cast<signed char>(c - 'a' + 10);
  return t;
}();

int hex_digit(char c)
{
  return hex_digits[static_cast<unsigned char>(c)];
}

} // namespace

void SWIG_MakePtr(char *buffer, const void *address, const char *tag)
{
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
  if (value == 0) {
    std::strcpy(buffer, "NULL");
    return;
  }
  static constexpr char digits[] = "0123456789abcdef";
  char reversed[2 * sizeof value];
  std::size_t n = 0;
  for (; value != 0; value >>= 4)
    reversed[n++] = digits[value & 0xf];
  char *p = buffer;
  *p++ = '_';
  while (n > 0)
    *p++ = reversed[--n];
  std::strcpy(p, tag);
}

const char *SWIG_GetPtr(const char *text, void **out, const char *expected)
{
  if (*text != '_') {
    *out = nullptr;
    return std::strcmp(text, "NULL") == 0 ? nullptr : text;
  }
  const char *p = text + 1;
  std::uintptr_t value = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p)
    value = value << 4 | static_cast<std::uintptr_t>(d);
  *out = reinterpret_cast<void *>(value);
  if (expected == nullptr || std::strcmp(p, expected) == 0)
    return nullptr;

  std::lock_guard<std::mutex> hold(table_lock);
  if (SwigPtrSort == 0)
    sort_table_locked();
  if (cache_lookup_locked(expected, p, out) || table_lookup_locked(expected, p, out))
    return nullptr;
  return p;
}

void SWIG_RegisterMapping(const char *origtype, const char *newtype, ptr_conversion conversion)
{
  std::lock_guard<std::mutex> hold(table_lock);
  if (SwigPtrTable.capacity() < SwigPtrMax)
    SwigPtrTable.reserve(SwigPtrMax);
  if (SwigPtrTable.size() >= SwigPtrMax) {
    SwigPtrMax *= 2;
    SwigPtrTable.reserve(SwigPtrMax);
  }
  auto head =
      std::find_if(SwigPtrTable.begin(), SwigPtrTable.end(),
                   [origtype](const SwigPtrType &h) { return std::strcmp(h.name, origtype) == 0; });
  if (head == SwigPtrTable.end()) {
    SwigPtrTable.push_back({origtype, std::strlen(origtype), nullptr, nullptr});
    head = SwigPtrTable.end() - 1;
  }
  SwigPtrType **link = &head->next;
  for (; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->name, newtype) == 0) {
      if (conversion != nullptr)
        (*link)->cast = conversion;
      return;
    }
  }
  *link = new SwigPtrType{newtype, std::strlen(newtype), conversion, nullptr};
  SwigPtrSort = 0;
}

} // namespace tclvkkm
