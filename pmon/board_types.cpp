/*
 * Board types, kinds and state texts (see board_types.h), as tables.
 */
#include "board_types.h"

#include "vk_table.h"

namespace {

/* One row of the type table: family, models first..last, text, kind, layout. */
struct TypeRow {
  uint16_t family;
  uint16_t first, last;
  const char *text;
  uint16_t bd_kind;
  uint16_t sig_layout;
};

// Ranges overlap: model 2 of family 0x08 and model 3 of 0x20 each fit two rows, so the specific
// row must stand before the general one.
constexpr TypeRow kTypes[] = {
    {0x08, 2, 2, "Zentrix WJ", BD_WJ, 2},      {0x08, 0, 7, "Zentrix W?", BD_WJ, 2},
    {0x10, 0, 7, "Zentrix NQ ", BD_NQ, 1},     {0x18, 0, 7, "Zentrix JNQ ", BD_JNQ, 1},
    {0x20, 3, 3, "Zentrix KJ ", BD_KJ_PZ, 1},  {0x20, 0, 7, "Zentrix PZ ", BD_KJ_PZ, 1},
    {0x30, 0, 7, "Halvorn", BD_HALVORN, 1},    {0x38, 0, 0, "Zentrix MJ ", BD_DXB, 2},
    {0x38, 1, 2, "Torvane DV ", BD_DXB, 2},    {0x38, 3, 3, "Zentrix DV ", BD_DXB, 2},
    {0x38, 4, 7, "T_DXB:UNKNOWN ", BD_DXB, 2},
};

constexpr TypeRow kUnknown = {0x00, 0, 7, "Unknown", BD_UNKNOWN, 0};

/* The bus suffixes by the bus bits (type and 0x1C0). */
struct BusRow {
  uint16_t bits;
  const char *suffix;
};

constexpr BusRow kBuses[] = {
    {0x100, "(PCI)"},
    {0x040, "(MC)"},
    {0x080, "(EISA)"},
    {0x000, "(ISA)"},
};

constexpr const char *kStates[] = {
    "OK", "NOT FOUND", "  NO IO  ", "NO MEMORY", " NO BIOS ", "NO FEP/OS", "HD/W FAIL",
};

} // namespace

BoardClass classify_board(uint16_t bdtype)
{
  uint16_t family = board_family(bdtype), model = board_model(bdtype);
  // Type 0x123 splits into family 0x20, model 3 and bus 0x100, which gives "Zentrix KJ (PCI)".
  const TypeRow *row = vk_find(kTypes, [=](const TypeRow &r) {
    return r.family == family && model >= r.first && model <= r.last;
  });
  if (row == nullptr)
    row = &kUnknown;
  BoardClass c{row->text, row->bd_kind, row->sig_layout};
  uint16_t bus = bdtype & 0x1C0;
  const BusRow *b = vk_find(kBuses, [bus](const BusRow &r) { return r.bits == bus; });
  // Two bus bits together, as in 0x180, match no row: the text is replaced but kind and layout
  // stay. An unknown board without bus bits keeps the bare "Unknown", with no "(ISA)".
  if (b == nullptr)
    c.print_type = "UNKNOWN";
  else if (bus != 0 || c.bd_kind != BD_UNKNOWN)
    c.print_type += b->suffix;
  return c;
}

const char *state_text(uint8_t status)
{
  // Tests the whole byte, so 0x80 is not "OK": its low bits are 0 and it ends as " UNKNOWN ".
  if (status == 0)
    return kStates[0];
  uint8_t s = status & 0x7F;
  // 0x83 gives index 3, "NO MEMORY"; 7 and above lie past the table.
  return s >= 1 && s < sizeof kStates / sizeof kStates[0] ? kStates[s] : " UNKNOWN ";
}
