// The family sets of the adapter type codes, with the types just outside each
// range beside the ones inside it.

#include <gtest/gtest.h>

#include "adapter_types.h"

namespace {

// Each table row sends its type code through family_of, which folds the answers of the five
// adapter predicates into one value for comparison with the expected family.
enum class family { none, t1, e1, bri, modem, serial };

family family_of(dxb_uint32 type)
{
  // The bool results add up as integers, so hits is 0 for a type outside every family; 2 would
  // mean overlapping sets, which the first-match chain below would hide.
  const int hits = adapter_is_t1(type) + adapter_is_e1(type) + adapter_is_bri(type) +
                   adapter_is_modem(type) + adapter_is_serial(type);
  EXPECT_LE(hits, 1) << type;
  if (adapter_is_t1(type))
    return family::t1;
  if (adapter_is_e1(type))
    return family::e1;
  if (adapter_is_bri(type))
    return family::bri;
  if (adapter_is_modem(type))
    return family::modem;
  if (adapter_is_serial(type))
    return family::serial;
  return family::none;
}

struct type_case {
  dxb_uint32 type;
  family expected;
};

TEST(AdapterTypes, FamilySets)
{
  // E1 and T1 alternate in pairs, 80-81 and 132-133 against 82-83 and 134-135, so neither family
  // is one contiguous range.
  const type_case cases[] = {
      {80, family::e1},      {81, family::e1},        {132, family::e1},
      {133, family::e1},     {82, family::t1},        {83, family::t1},
      {134, family::t1},     {135, family::t1},       {84, family::none},
      {128, family::none},   {129, family::none},     {131, family::none},
      {136, family::none},   {92, family::none},      {93, family::none},
      {95, family::none},    {96, family::modem},     {101, family::modem},
      {107, family::modem},  {108, family::none},     {111, family::none},
      {112, family::bri},    {113, family::bri},      {114, family::none},
      {0x180, family::none}, {0x181, family::serial}, {0x184, family::serial},
      {0x185, family::none},
  };
  // A failure prints the type in decimal, so 0x181 shows as 385.
  for (const type_case &c : cases)
    EXPECT_EQ(family_of(c.type), c.expected) << c.type;
}

} // namespace
