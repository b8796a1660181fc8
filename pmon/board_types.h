/*
 * What pmon makes of a driver's board type (the bdtype of VELK_GETBD): the type text shown
 * in the adapter list, the board kind the screens switch on and the modem-signal layout;
 * and the state text of a board's status.
 */
#pragma once

#include <cstdint>
#include <string>

/* Board kinds (bd_kind). */
inline constexpr uint16_t BD_UNKNOWN = 0;
inline constexpr uint16_t BD_KJ_PZ = 1;   // Zentrix KJ and PZ, lmbd
inline constexpr uint16_t BD_NQ = 2;      // Zentrix NQ, lmbd
inline constexpr uint16_t BD_JNQ = 3;     // Zentrix JNQ, lmbd
inline constexpr uint16_t BD_WJ = 4;      // Zentrix WJ, lmaa
inline constexpr uint16_t BD_DXB = 5;     // the adapters of vkdxb
inline constexpr uint16_t BD_HALVORN = 7; // Halvorn, lmbd

struct BoardClass {
  std::string print_type; // with the bus suffix, or "UNKNOWN"
  uint16_t bd_kind;
  uint16_t sig_layout; // 1 or 2; 0 leaves the adapter's layout as it was
};

/* Family bits and model of a board type. */
constexpr uint16_t board_family(uint16_t bdtype)
{
  return bdtype & 0x38;
}
constexpr uint16_t board_model(uint16_t bdtype)
{
  return bdtype & 7;
}

/* The class of a board type. The KJ text is the one without the 610 variant, which only
 * the board's memory tells. */
BoardClass classify_board(uint16_t bdtype);

/* The state text of a VELK_GETBD status: "OK" for 0, else by its low 7 bits. */
const char *state_text(uint8_t status);
