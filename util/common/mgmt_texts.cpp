/*
 * Value-to-text tables of the command tools.  One row per value; a value
 * that no row names reads "Unknown".
 */
#include "mgmt_texts.h"

#include "adapter_types.h"
#include "mgmt_codes.h"

namespace {

// The row count is part of each array's type, so a row can be added here without touching the
// routine that reads the table. Keep each value in one row, since a lookup returns a single text.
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

// The values are setting codes, not the quantities shown: code 2 reads "7.5", and 7 reads
// "Unknown".
constexpr value_text ds1_lbo[] = {
    {1, "0"},
    {2, "7.5"},
    {3, "15"},
    {4, "22.5"},
};

constexpr value_text ds1_length[] = {
    {1, "0-133"}, {2, "133-266"}, {3, "266-399"}, {4, "399-533"}, {5, "533-655"},
};

// The codes have a gap: 5 to 31 have no row and read "Unknown", as does 38.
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

// Several data types share one text because the channel family is dropped: DS1_STATUS and
// CALL_STATUS both read "STATUS". A caller that must tell them apart needs the number itself.
constexpr value_text data_types[] = {
    {DS1_CONFIG, "CONFIG"},
    {MODEM_CONFIG, "CONFIG"},
    {SERIAL_CONFIG, "CONFIG"},
    {DS1_EXT_CONFIG, "EXT_CONFIG"},
    {MODEM_EXT_CONFIG, "EXT_CONFIG"},
    {DCHAN_EXT_CONFIG, "EXT_CONFIG"},
    {BCHAN_EXT_CONFIG, "EXT_CONFIG"},
    {SERIAL_EXT_CONFIG, "EXT_CONFIG"},
    {DS1_STATUS, "STATUS"},
    {CALL_STATUS, "STATUS"},
    {MODEM_STATUS, "STATUS"},
    {BCHAN_STATUS, "STATUS"},
    {SERIAL_STATUS, "STATUS"},
    {DS1_EXT_STATUS, "EXT_STATUS"},
    {MODEM_EXT_STATUS, "EXT_STATUS"},
    {DCHAN_EXT_STATUS, "EXT_STATUS"},
    {BCHAN_EXT_STATUS, "EXT_STATUS"},
    {SERIAL_EXT_STATUS, "EXT_STATUS"},
    {DCHAN_TX_DATA, "TX"},
    {BCHAN_TX_DATA, "TX"},
    {SERIAL_TX_DATA, "TX"},
    {DCHAN_RX_DATA, "RX"},
    {BCHAN_RX_DATA, "RX"},
    {SERIAL_RX_DATA, "RX"},
    {DCHAN_RXTX_DATA, "RXTX"},
    {BCHAN_RXTX_DATA, "RXTX"},
    {SERIAL_RXTX_DATA, "RXTX"},
};

// Texts that several board types share are named once, so that their rows cannot drift apart in
// spelling.
constexpr const char KA1[] = "Vorhal Torvane DV KA1";
constexpr const char KB1[] = "Vorhal Torvane DV KB1";
constexpr const char Z8[] = "Tiskar Zentrix DV Z8";

// Two numberings share this table: the plain numbers 1 to 5 and the ADAPTER_ constants. Both 1 and
// ADAPTER_VOR24 give KA1, so a new constant must not collide with a value already listed.
constexpr value_text board_types[] = {
    {1, KA1},
    {ADAPTER_VOR24, KA1},
    {ADAPTER_VOR2, KA1},
    {ADAPTER_VOR24cpci, KA1},
    {ADAPTER_VOR48cpci, KA1},
    {2, KB1},
    {ADAPTER_VOR30, KB1},
    {ADAPTER_VOR30cpci, KB1},
    {ADAPTER_VOR60, "Vorhal Torvane DV KB2"},
    {ADAPTER_VOR60cpci, "Vorhal Torvane DV KB2"},
    {ADAPTER_VOR48, "Vorhal Torvane DV KA2"},
    {ADAPTER_DAUGHTER, "Vorhal Torvane DV/T1"},
    {3, "Quelby Torvane DV J/N"},
    {ADAPTER_QBY_U, "Quelby Torvane DV J/N"},
    {4, "Quelby Torvane DV J/M"},
    {ADAPTER_QBY_ST, "Quelby Torvane DV J/M"},
    {5, Z8},
    {ADAPTER_TISKAR80, Z8},
    {ADAPTER_TISKAR81, Z8},
    {ADAPTER_TISKAR41, Z8},
    {ADAPTER_TISKAR82, Z8},
    {ADAPTER_TISKAR42, Z8},
    {ADAPTER_TISKAR83, Z8},
    {ADAPTER_TISKAR43, Z8},
    {ADAPTER_TISKAR84, Z8},
    {ADAPTER_TISKAR44, Z8},
    {ADAPTER_TISKAR85, Z8},
    {ADAPTER_TISKAR45, Z8},
    {ADAPTER_TISKAR40, "TiskarZentrix DV Z4"},
};

} // namespace

// This and the routines below hand their table to text_of, which deduces its size and supplies
// "Unknown". The result points to constant text, which the caller must not free.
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

// The parameter is unsigned, so bytes from 0x80 up compare as above 126 and not as negative
// numbers. 0x41 stays 'A'; 0x0A and 0x7F become '.'.
char check_ascii(unsigned char byte)
{
  return byte < 32 || byte > 126 ? '.' : static_cast<char>(byte);
}
