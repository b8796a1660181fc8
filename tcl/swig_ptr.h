/*
 * Pointer strings: the text by which every command of the extension passes an address
 * ("_" + lowercase hexadecimal address + type tag, or "NULL"), and the process-wide table
 * of type names accepted for one another.  Called from the commands of any interpreter on
 * that interpreter's thread; the table, its sort index and the lookup cache are shared by
 * every interpreter of the process and guarded by one lock.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tclvkkm {

/* Room for the pointer string of any address with a tag of up to 255 characters. */
inline constexpr std::size_t PTR_TEXT_MAX = 1 + 2 * sizeof(std::uintptr_t) + 255 + 1;

/* A conversion applied to an address accepted under an alias (none is registered). */
using ptr_conversion = void *(*)(void *);

/* Writes the pointer string of `address` with `tag` into `buffer` (PTR_TEXT_MAX bytes
 * suffice for tags of up to 255 characters); "NULL" for address 0. */
void SWIG_MakePtr(char *buffer, const void *address, const char *tag);

/* Parses `text`.  With `expected` null any tag passes.  Result: null on success with the
 * address in *out; on failure the part of `text` that did not match (*out then holds the
 * number read, 0 when the text does not begin with "_"). */
const char *SWIG_GetPtr(const char *text, void **out, const char *expected);

/* From now on a tag `newtype` + S is accepted where `origtype` + S is expected.  Both
 * names carry their leading "_" and must live as long as the process. */
void SWIG_RegisterMapping(const char *origtype, const char *newtype, ptr_conversion conversion);

} // namespace tclvkkm
