/*
 * Value texts shared by the command tools: the T1/E1 line settings, the
 * board-type text of adapter_info_t, the record-kind names of trace data
 * types and the printable-character filter of the hex dumps.  Each routine
 * maps one value to a constant text ("Unknown" for a value outside its
 * list); none keeps state.  Used by km_admin, shim and chantrace, which
 * keep their own tables (chantrace's ISDN decoder too) of the same row type.
 */
#pragma once

#include <cstddef>

#include "mgmt_types.h"
#include "vk_table.h"

/* One row of a value-to-text table, the row type of every such table of the
 * tools: a value and its name alone, the label and layout being the line's
 * that shows the name. */
struct value_text {
  dxb_uint32 value;
  const char *text;
};

/* The row of rows[0, count) that names `value`, or nullptr. */
constexpr const value_text *find_value_text(const value_text *rows, std::size_t count,
                                            dxb_uint32 value)
{
  return vk_find(rows, rows + count, [value](const value_text &r) { return r.value == value; });
}

/* The text of `value` in a table, or `otherwise` when no row names it. */
template <std::size_t N>
constexpr const char *text_of(const value_text (&rows)[N], dxb_uint32 value,
                              const char *otherwise = "Unknown")
{
  const value_text *row = find_value_text(rows, N, value);
  return row != nullptr ? row->text : otherwise;
}

const char *ds1_coding_string(dxb_uint32 value);
const char *ds1_framing_string(dxb_uint32 value);
const char *ds1_lbo_string(dxb_uint32 value);
const char *ds1_length_string(dxb_uint32 value);
const char *ds1_signalling_string(dxb_uint32 value);
const char *ds1_clocking_string(dxb_uint32 value);
const char *ds1_jitter_string(dxb_uint32 value);

/* Record kind of a trace data type (CONFIG, EXT_CONFIG, STATUS, ...). */
const char *get_data_type(dxb_uint32 data_type);

/* Product text of an adapter_info_t board_type. */
const char *getboard(dxb_uint32 board_type);

/* A byte below 32 or above 126 becomes '.', others stay. */
char check_ascii(unsigned char byte);
