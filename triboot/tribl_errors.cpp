/*
 * Console texts of the boot library's error codes. Any context.
 */
#include <cstdio>
#include <cstring>

#include "triboot/triboot.h"

struct tribl_error_row {
  uint32_t code;
  const char *text;
};

// Searched from the top, so the order matters only if two rows share a code, when the first wins.
// Each text ends in a newline, as does the fallback, so callers can print the result as it is.
static const tribl_error_row tribl_errors[] = {
    {TRIBL_ERROR, "Unspecified error (TRIBL_ERROR).\n"},
    {TRIBL_CODE_ERROR, "Unspecified code error (TRIBL_CODE_ERROR).\n"},
    {TRIBL_EARLY_ERROR, "Unspecified early error (TRIBL_EARLY_ERROR).\n"},
    {TRIBL_PROTO_ERROR, "Unspecified protocol error (TRIBL_PROTO_ERROR).\n"},
    {TRIBL_UNSUPPORTED_HW, "Unspecified unsupported-hardware error (TRIBL_UNSUPPORTED_HW).\n"},
    {TRIBL_ERR_DXB_INIT, "Initialization of DXB failed.\n"},
    {TRIBL_ERR_BOOT, "BOOT error.\n"},
    {TRIBL_ERR_POST, "POST error.\n"},
    {TRIBL_ERR_FEP, "FEP error.\n"},
    {TRIBL_ERR_VERSION, "Incorrect version for this hardware.\n"},
    {TRIBL_ERR_MEMORY, "Memory error.\n"},
    {TRIBL_ERR_NO_BAR, "Necessary BAR is missing.\n"},
    {TRIBL_ERR_VENDOR, "PCI vendor ID not supported.\n"},
    {TRIBL_ERR_CRC, "CRC check failed.\n"},
    {TRIBL_ERR_PORT, "Port error.\n"},
    {TRIBL_ERR_NO_DEVICES, "Ran out of devices.\n"},
    {TRIBL_ERR_DEVICE, "PCI device ID not supported.\n"},
    {TRIBL_ERR_TOO_BIG, "Code too big.\n"},
    {TRIBL_ERR_MEM_SIZE, "Memory size error.\n"},
    {TRIBL_ERR_UNREGISTERED, "Attempted to use unregistered ID.\n"},
    {TRIBL_ERR_HEADER, "Header error.\n"},
    {TRIBL_ERR_DUP_ID, "Attempted to register a duplicate ID.\n"},
    {TRIBL_ERR_NO_VADDR, "No virtual addresses provided to TRIBL_MADDRS_DONE.\n"},
    {TRIBL_ERR_ORDER, "A packet was received out of order.\n"},
};

// `buf` must have room for TRIBL_ERRTEXT_MAX bytes; the array bound in the parameter is not
// enforced by the language. The result is always terminated, and a longer text is cut to fit.
void tribl_error_text(uint32_t code, char buf[TRIBL_ERRTEXT_MAX])
{
  for (const tribl_error_row &row : tribl_errors) {
    if (row.code == code) {
      snprintf(buf, TRIBL_ERRTEXT_MAX, "%s", row.text);
      return;
    }
  }
  // A code without a row is printed as a signed number, so 0xFFFFFFFF appears as -1.
  snprintf(buf, TRIBL_ERRTEXT_MAX, "Other error (%d).\n", static_cast<int>(code));
}
