/*
 * The firmware directory of the download daemon: one chunk of a named image file, as the
 * driver asks for it. Called by vkdld's main loop.
 */
#pragma once

#include <stvelk.h>

#include <cstdint>
#include <string>

namespace vkdld {

/*
 * Fills `out` with chunk `chunk` (VELK_DL_CHUNK_MAX bytes each, from the start of the file)
 * of the file `name` (up to VELK_DL_NAME_MAX bytes, NUL-padded) in directory `dir`.
 * out->len: the bytes of the chunk, 0 past the end of the file, -1 when the daemon cannot
 * supply the file: it is missing or unreadable, or the name is not a plain file name
 * (empty, without its NUL, ".", "..", or with a '/').
 */
void read_chunk(const std::string& dir, const char (&name)[VELK_DL_NAME_MAX], uint32_t chunk,
                Dlchunk_t* out);

}  // namespace vkdld
