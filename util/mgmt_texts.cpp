/*
 * Value-to-text tables of the command tools.  One row per value; a value
 * that no row names reads "Unknown".
 */
#include "mgmt_texts.h"

#include "vk_table.h"

// Turns numeric codes into short texts for printing. Each public string function hands its value
// and one constexpr table from the unnamed namespace to text_of, so a new code needs only a new
// row in the right table. find_value_text is the bare search over a pointer and a row count: it
// goes by equality alone, so rows may stand in any order and the values may have gaps. check_ascii
// stands apart and uses no table. The code keeps no mutable state, so calls may come in any order.
const value_text *find_value_text(const value_text *rows, std::size_t count, dxb_uint32 value)
{
  return vk_find(rows, rows + count, [value](const value_text &r) { return r.value == value; });
}

namespace {

constexpr value_text ds1_coding[] = {
    {1, "b8zs"},
    {2, "ami"},
    {3, "hdb3"},
};

constexpr value_text ds1_framing[] = {
    {1, "esf"},
    {2, "d4"},
    {3, "cept (with crc4)"},
    {4, "cept (without crc4)"},
};

constexpr value_text ds1_lbo[] = {
    {1, "0"},
    {2, "7.5"},
    {3, "15"},
    {4, "22.5"},
};

constexpr value_text ds1_length[] = {
    {1, "0-133"}, {2, "133-266"}, {3, "266-399"}, {4, "399-533"}, {5, "533-655"},
};

// The values jump from 4 to 32, so the table has to be searched and cannot be indexed: 33 reads
// "pri (NI-2)", while 5 has no row and reads "Unknown".
constexpr value_text ds1_signalling[] = {
    {1, "loop start"},
    {2, "wink start"},
    {3, "ground start"},
    {4, "immediate start"},
    {32, "pri (No switch type selected)"},
    {33, "pri (NI-2)"},
    {34, "pri (5ESS)"},
    {35, "pri (DMS-100)"},
    {36, "pri (ETSI)"},
    {37, "pri (Japan)"},
};

constexpr value_text ds1_clocking[] = {
    {1, "loop"},
    {2, "local"},
    {3, "mvip"},
};

constexpr value_text ds1_jitter[] = {
    {1, "tx"},
    {2, "rx"},
    {3, "auto"},
    {4, "none"},
};

// Several codes share one text, for example 0x23, 0x61 and 0x82 all read "STATUS". The text
// therefore cannot be turned back into the code.
constexpr value_text data_types[] = {
    {0x21, "CONFIG"},     {0x81, "CONFIG"},     {0xE6, "CONFIG"},     {0x22, "EXT_CONFIG"},
    {0x83, "EXT_CONFIG"}, {0xA1, "EXT_CONFIG"}, {0xC2, "EXT_CONFIG"}, {0xE2, "EXT_CONFIG"},
    {0x23, "STATUS"},     {0x61, "STATUS"},     {0x82, "STATUS"},     {0xC1, "STATUS"},
    {0xE1, "STATUS"},     {0x24, "EXT_STATUS"}, {0x84, "EXT_STATUS"}, {0xA2, "EXT_STATUS"},
    {0xC3, "EXT_STATUS"}, {0xE3, "EXT_STATUS"}, {0xA3, "TX"},         {0xC4, "TX"},
    {0xE4, "TX"},         {0xA4, "RX"},         {0xC5, "RX"},         {0xE5, "RX"},
    {0xA5, "RXTX"},       {0xC6, "RXTX"},       {0xE7, "RXTX"},
};

// Names used by several rows are held once, so that those rows cannot drift apart in spelling.
constexpr const char KA1[] = "Vorhal Torvane DV KA1";
constexpr const char KB1[] = "Vorhal Torvane DV KB1";
constexpr const char Z8[] = "Tiskar Zentrix DV Z8";

// Rows are grouped by name, not sorted by number; keep each value in one row only, since one
// lookup yields a single row.
constexpr value_text board_types[] = {
    {1, KA1},
    {0x52, KA1},
    {0x5C, KA1},
    {0x86, KA1},
    {0x87, KA1},
    {2, KB1},
    {0x50, KB1},
    {0x84, KB1},
    {0x51, "Vorhal Torvane DV KB2"},
    {0x85, "Vorhal Torvane DV KB2"},
    {0x53, "Vorhal Torvane DV KA2"},
    {0x5D, "Vorhal Torvane DV/T1"},
    {3, "Quelby Torvane DV J/N"},
    {0x70, "Quelby Torvane DV J/N"},
    {4, "Quelby Torvane DV J/M"},
    {0x71, "Quelby Torvane DV J/M"},
    {5, Z8},
    {0x60, Z8},
    {0x62, Z8},
    {0x63, Z8},
    {0x64, Z8},
    {0x65, Z8},
    {0x66, Z8},
    {0x67, Z8},
    {0x68, Z8},
    {0x69, Z8},
    {0x6A, Z8},
    {0x6B, Z8},
    {0x61, "TiskarZentrix DV Z4"},
};

} // namespace

const char *ds1_coding_string(dxb_uint32 value)
{
  return text_of(ds1_coding, value);
}
const char *ds1_framing_string(dxb_uint32 value)
{
  return text_of(ds1_framing, value);
}
const char *ds1_lbo_string(dxb_uint32 value)
{
  return text_of(ds1_lbo, value);
}
const char *ds1_length_string(dxb_uint32 value)
{
  return text_of(ds1_length, value);
}
const char *ds1_signalling_string(dxb_uint32 value)
{
  return text_of(ds1_signalling, value);
}
const char *ds1_clocking_string(dxb_uint32 value)
{
  return text_of(ds1_clocking, value);
}
const char *ds1_jitter_string(dxb_uint32 value)
{
  return text_of(ds1_jitter, value);
}
const char *get_data_type(dxb_uint32 data_type)
{
  return text_of(data_types, data_type);
}
const char *getboard(dxb_uint32 board_type)
{
  return text_of(board_types, board_type);
}

// Keeps 32 to 126 and turns the rest into a dot: 0x41 gives 'A', 0x0A and 127 give '.'. The
// unsigned parameter matters, as bytes from 128 up then compare as large numbers, not negative
// ones.
char check_ascii(unsigned char byte)
{
  return byte < 32 || byte > 126 ? '.' : static_cast<char>(byte);
}
