/*
 * The text of a management error code as the tools print it after a refused
 * command: "Error code is NAME" for the codes up to
 * MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL, nothing for others, then an empty
 * line.  shim writes it on standard output, chantrace on standard error.
 */
#pragma once

#include <cstdio>

void decode_error_codes(std::FILE *out, int code);
