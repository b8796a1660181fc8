/*
 * Opening pmon's own files (the debug file and the screen-save file) for writing: only a
 * regular file is written, never one reached through a symbolic link, and a file that
 * exists as anything else (a device, a FIFO, a directory) is left untouched.
 */
#pragma once

#include <cstdio>

/*
 * Opens `path` for writing, created with mode 0600 when missing; truncated when `append`
 * is false, written at its end when true. The stream, or nullptr with errno set: ELOOP for
 * a symbolic link, EINVAL for a file that is not regular, or the open's own error.
 */
FILE *open_regular(const char *path, bool append);
