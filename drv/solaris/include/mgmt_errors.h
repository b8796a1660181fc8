/*
 * Management error codes: the error byte of a reply on the STREAMS path and the
 * int result of the client library and the typed calls.  Each code has its
 * name and, where the agent shows one, its ERROR_STRING text.  The driver
 * produces 1, 10, 11, 12, 15, 16, 22 and 99 itself; 5 and 7 come from the
 * client library, 4096 and 4097 from the typed calls, the others from the
 * adapter firmware.  Codes 17 to 20 carry the names the Tcl extension
 * publishes while the agent shows texts of an older meaning.
 */
#pragma once

#include "mgmt_types.h"
#include "vk_table.h"

/* MGMT_ERR(name, code, agent text or nullptr) */
#define MGMT_ERROR_ROWS(MGMT_ERR)                                            \
  MGMT_ERR(MGMT_OK, 0, "OK")                                                 \
  MGMT_ERR(BAD_COMMAND, 1, "BAD COMMAND")                                    \
  MGMT_ERR(BAD_DFC, 2, "BAD DFC")                                            \
  MGMT_ERR(BAD_PARAMETER, 3, "BAD PARAMETER")                                \
  MGMT_ERR(BAD_DEVICE, 4, "BAD DEVICE")                                      \
  MGMT_ERR(OUT_OF_MEMORY, 5, "OUT OF MEMORY")                                \
  MGMT_ERR(MGMT_SHIM_ERROR_UNKNOWN, 6, "UNKNOWN")                            \
  MGMT_ERR(MGMT_SHIM_ERROR_BAD_PACKET_SIZE, 7, "BAD PACKET SIZE")            \
  MGMT_ERR(MGMT_SHIM_ERROR_NO_BOARDS, 8, "NO BOARDS")                        \
  MGMT_ERR(MGMT_SHIM_ERROR_NOT_INITIALIZED, 9, "NOT INITIALIZED")            \
  MGMT_ERR(MGMT_SHIM_ERROR_OPERATION_TIMEOUT, 10, "OPERATION TIMEOUT")       \
  MGMT_ERR(MGMT_SHIM_ERROR_INTERNAL, 11, "INTERNAL ERROR")                   \
  MGMT_ERR(MGMT_SHIM_ERROR_SERIALIZE_FAIL, 12, "SERIALIZE FAIL")             \
  MGMT_ERR(MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL, 13, "BOARD NON FUNCTIONAL") \
  MGMT_ERR(NO_MANAGEMENT_CHANNEL, 14, "NO MANAGEMENT CHANNEL")               \
  MGMT_ERR(REPLY_OVERRUN, 15, "REPLY OVERRUN")                               \
  MGMT_ERR(NO_SUCH_BOARD, 16, "NO SUCH BOARD")                               \
  MGMT_ERR(NAT_NOT_SUPPORTED, 17, "NO SUCH TRACE")                           \
  MGMT_ERR(WRONG_BOARD_TYPE, 18, "DUPLICATE TRACE HANDLE")                   \
  MGMT_ERR(NO_CONNECTION, 19, "CANNOT OPEN TRACE CHANNEL")                   \
  MGMT_ERR(NO_SWITCH_SUPPORT, 20, nullptr)                                   \
  MGMT_ERR(MGMT_SIZE_INVALID, 22, nullptr)                                   \
  MGMT_ERR(MGMT_UNSOLICITED, 99, nullptr)                                    \
  MGMT_ERR(UNABLE_TO_LOAD_SHIM, 4096, "UNABLE TO LOAD SHIM")                 \
  MGMT_ERR(INVALID_SHIM_VERSION, 4097, "INVALID SHIM VERSION")

#define MGMT_ERR_DEFINE(name, code, text) inline constexpr int name = code;
MGMT_ERROR_ROWS(MGMT_ERR_DEFINE)
#undef MGMT_ERR_DEFINE

/* The agent's text for every code without one of its own (and for -1). */
inline constexpr const char MGMT_UNKNOWN_ERROR_TEXT[] = "UNKNOWN ERROR CODE";

struct mgmt_error {
  int code;
  const char *name;
  const char *text; /* nullptr: shown as MGMT_UNKNOWN_ERROR_TEXT */
};

inline constexpr mgmt_error mgmt_errors[] = {
#define MGMT_ERR_ROW(name, code, text) {code, #name, text},
    MGMT_ERROR_ROWS(MGMT_ERR_ROW)
#undef MGMT_ERR_ROW
};

/* The row of an error code, or nullptr for a code that has no name. */
constexpr const mgmt_error *mgmt_error_find(int code)
{
  return vk_find(mgmt_errors, [code](const mgmt_error &e) { return e.code == code; });
}

/* The agent's ERROR_STRING text of an error code; never nullptr. */
constexpr const char *mgmt_error_text(int code)
{
  const mgmt_error *e = mgmt_error_find(code);
  return e != nullptr && e->text != nullptr ? e->text : MGMT_UNKNOWN_ERROR_TEXT;
}
