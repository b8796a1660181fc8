/*
 * The one lookup helper behind every constant table of the shared headers
 * (command tables, error codes, records, Tcl families, countries): a linear
 * search from the first row, as the tables' users expect.  Usable in constant
 * expressions and in any context; takes no lock and allocates nothing.
 */
#pragma once

#include <cstddef>

/* First row of [first, last) for which pred(row) holds, or nullptr. */
template <class Row, class Pred>
constexpr const Row *vk_find(const Row *first, const Row *last, Pred pred)
{
  for (; first != last; ++first)
    if (pred(*first))
      return first;
  return nullptr;
}

/* First row of a table for which pred(row) holds, or nullptr. */
template <class Row, std::size_t N, class Pred>
constexpr const Row *vk_find(const Row (&rows)[N], Pred pred)
{
  return vk_find(rows, rows + N, pred);
}

/* Equality of two NUL-terminated texts; a null text equals nothing. */
constexpr bool vk_streq(const char *a, const char *b)
{
  if (a == nullptr || b == nullptr)
    return false;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

/* Number of rows of a table. */
template <class Row, std::size_t N>
constexpr std::size_t vk_rows(const Row (&)[N])
{
  return N;
}
