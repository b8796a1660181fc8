// The country table and the per-model nationality lists: unique codes, every
// listed code named, the list of every adapter type as the nationality
// commands of km_admin and of the Tcl extension expect it.

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "country_table.h"

namespace {

TEST(CountryTable, UniqueCodesFromAfghanistanToZimbabwe)
{
  std::set<dxb_uint32> codes;
  for (const cc_name_entry &e : cc_2_name) {
    EXPECT_TRUE(codes.insert(e.code).second) << e.name;
    EXPECT_NE(e.name[0], '\0');
  }
  EXPECT_EQ(codes.size(), 238u);
  EXPECT_STREQ(cc_2_name[0].name, "Afghanistan");
  EXPECT_EQ(cc_2_name[0].code, 0x4146u);
  EXPECT_STREQ(cc_2_name[237].name, "Zimbabwe");
}

// Every row, name and code, against the table written out in a data file of its
// own, so that a slip in either shows.
TEST(CountryTable, EveryRowAsWrittenOut)
{
  std::ifstream in(COUNTRY_ROWS_FILE);
  ASSERT_TRUE(in.is_open()) << COUNTRY_ROWS_FILE;
  std::size_t row = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    ASSERT_LT(row, vk_rows(cc_2_name)) << line;
    ASSERT_GT(line.size(), 3u);
    ASSERT_EQ(line[2], '\t') << line;
    const dxb_uint32 code = static_cast<dxb_uint32>(static_cast<unsigned char>(line[0])) << 8 |
                            static_cast<unsigned char>(line[1]);
    EXPECT_EQ(cc_2_name[row].code, code) << "row " << row << ": " << line;
    EXPECT_EQ(std::string(cc_2_name[row].name), line.substr(3)) << "row " << row;
    ++row;
  }
  EXPECT_EQ(row, vk_rows(cc_2_name));
}

TEST(CountryTable, NamesByCode)
{
  EXPECT_EQ(cc_pack("US"), 0x5553u);
  EXPECT_EQ(cc_pack("CA"), 17217u);
  EXPECT_STREQ(cc_name(0x5553), "United States");
  EXPECT_STREQ(cc_name(cc_pack("GB")), "United Kingdom");
  EXPECT_STREQ(cc_name(cc_pack("VA")), "Vatican City");
  EXPECT_EQ(cc_name(cc_pack("ZZ")), nullptr);
  EXPECT_EQ(cc_name(0), nullptr);
}

TEST(CountryTable, EveryListedCodeIsNamed)
{
  for (const board_cc_list &row : board2list)
    for (dxb_uint32 i = 0; i < row.count; ++i)
      EXPECT_NE(cc_name(row.codes[i]), nullptr)
          << "type 0x" << std::hex << row.board_type << " code 0x" << row.codes[i];
}

// List sizes by adapter type; 0 for a type that accepts no nationality.
struct list_case {
  dxb_uint32 board_type;
  dxb_uint32 count;
};

TEST(CountryTable, ListOfEveryAdapterType)
{
  const list_case cases[] = {
      {80, 29},   {81, 29},   {132, 29}, {133, 29}, // E1 PRI
      {82, 3},    {83, 3},    {134, 3},  {135, 3},  // T1 PRI
      {112, 3},   {113, 32},                        // BRI U, S/T
      {96, 20},   {97, 20},   {98, 16},  {99, 16},  // modem variants 0 and 1
      {100, 2},   {101, 2},   {102, 3},  {103, 3},  // modem variants 2 and 3
      {104, 0},   {105, 0},   {106, 0},  {107, 0},  // modem variants 4 and 5
      {128, 0},   {129, 0},   {92, 0},   {93, 0},   // other PRI types
      {0x181, 0}, {0x184, 0},                       // multiport serial
  };
  for (const list_case &c : cases) {
    const board_cc_list *row = board_cc_find(c.board_type);
    EXPECT_EQ(row != nullptr ? row->count : 0u, c.count) << c.board_type;
  }
}

TEST(CountryTable, ModelRowsInListingOrder)
{
  const dxb_uint32 counts[] = {3, 3, 3, 3, 29, 29, 29, 29, 3, 32, 20, 16, 2, 3, 20, 16, 2, 3};
  ASSERT_EQ(vk_rows(board2list), vk_rows(counts));
  for (std::size_t i = 0; i < vk_rows(counts); ++i)
    EXPECT_EQ(board2list[i].count, counts[i]) << "row " << i;
  EXPECT_STREQ(board2list[1].model, "Torvane QZ 24 KA1 cPCI");
  EXPECT_STREQ(board2list[17].model, "Zentrix DV 8");
}

bool accepts(dxb_uint32 board_type, const char (&alpha2)[3])
{
  const board_cc_list *row = board_cc_find(board_type);
  const dxb_uint32 code =
      static_cast<dxb_uint32>(alpha2[0]) << 8 | static_cast<dxb_uint32>(alpha2[1]);
  for (dxb_uint32 i = 0; row != nullptr && i < row->count; ++i)
    if (row->codes[i] == code)
      return true;
  return false;
}

TEST(CountryTable, AcceptedNationalities)
{
  EXPECT_TRUE(accepts(ADAPTER_TISKAR41, "GB"));
  EXPECT_FALSE(accepts(ADAPTER_TISKAR41, "JP"));
  EXPECT_TRUE(accepts(ADAPTER_TISKAR40, "JP"));
  EXPECT_FALSE(accepts(ADAPTER_TISKAR40, "GB"));
  EXPECT_FALSE(accepts(ADAPTER_TISKAR84, "US"));
  EXPECT_TRUE(accepts(ADAPTER_QBY_ST, "US"));
  EXPECT_FALSE(accepts(ADAPTER_QBY_U, "JP"));
}

} // namespace
