/*
 * The tools' text of a management error code.
 */
#include "error_codes.h"

#include "mgmt_errors.h"

void decode_error_codes(std::FILE *out, int code)
{
  const mgmt_error *e = mgmt_error_find(code);
  if (code >= MGMT_OK && code <= MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL && e != nullptr)
    std::fprintf(out, "Error code is %s%s", e->name,
                 code == MGMT_SHIM_ERROR_OPERATION_TIMEOUT ? " " : "");
  std::fprintf(out, "\n\n");
}
