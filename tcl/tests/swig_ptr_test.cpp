/*
 * The pointer-string runtime in process: formatting, parsing, and the alias table with
 * its sorting, growth, cache and the rule that only registered pairs are accepted.  The
 * table is process-wide; each case registers names of its own, so that the cases hold
 * alone and in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "swig_ptr.h"
#include "tcl_families.h"

namespace {

using tclvkkm::SWIG_GetPtr;
using tclvkkm::SWIG_MakePtr;
using tclvkkm::SWIG_RegisterMapping;

// The tag goes straight after the hexadecimal digits, so it must bring its own leading underscore.
// The text is copied out of the local buffer on return.
std::string make(std::uintptr_t address, const char *tag)
{
  char text[tclvkkm::PTR_TEXT_MAX];
  SWIG_MakePtr(text, reinterpret_cast<void *>(address), tag);
  return text;
}

/* Whether text passes for expected; the address it carried. */
bool accepted(const std::string &text, const char *expected, std::uintptr_t *address = nullptr)
{
  // No failing parse case expects the address 1, so a 0 or 0xa10 seen after a refusal was written
  // by SWIG_GetPtr and is not left over from here.
  void *out = reinterpret_cast<void *>(1);
  // A null result means success; otherwise the call returns a non-null pointer.
  const bool ok = SWIG_GetPtr(text.c_str(), &out, expected) == nullptr;
  if (address != nullptr)
    *address = reinterpret_cast<std::uintptr_t>(out);
  return ok;
}

// One mapping works in one direction only: the first name is the expected one, the second is what
// is accepted for it. Mutual acceptance therefore takes two calls.
void register_both(const char *a, const char *b)
{
  SWIG_RegisterMapping(a, b, nullptr);
  SWIG_RegisterMapping(b, a, nullptr);
}

TEST(PointerStrings, FormatFullWidthAddressesAndNull)
{
  EXPECT_EQ(make(0xa10, "_getset_ds1_config_t_p"), "_a10_getset_ds1_config_t_p");
  EXPECT_EQ(make(0, "_getset_ds1_config_t_p"), "NULL");
  EXPECT_EQ(make(0x7fffdeadbeef1234, "_x_p"), "_7fffdeadbeef1234_x_p");
  EXPECT_EQ(make(UINTPTR_MAX, ""), "_ffffffffffffffff");
}

TEST(PointerStrings, ParseCases)
{
  struct parse_case {
    const char *text;
    const char *expected;
    bool ok;
    std::uintptr_t address;
  };
  // Without an expected type only the form is checked, so "_" passes as address 0. The digits are
  // lowercase only: "_A10_any_t_p" yields address 0 and leaves "A10_any_t_p", which is no match.
  // Reading stops at the first character that is no digit, so "_1_7fffdeadbeef1234_any_t_p" is
  // address 1. A wrong type still stores the address, as "_a10_other_t_p" shows with 0xa10.
  const parse_case cases[] = {
      {"NULL", "_any_t_p", true, 0},
      {"null", nullptr, false, 0},
      {"0", nullptr, false, 0},
      {"_0", nullptr, true, 0},
      {"_0", "_any_t_p", false, 0},
      {"_", nullptr, true, 0},
      {"_a10_any_t_p", "_any_t_p", true, 0xa10},
      {"_000a10_any_t_p", "_any_t_p", true, 0xa10},
      {"_A10_any_t_p", "_any_t_p", false, 0},
      {"_7fffdeadbeef1234_any_t_p", "_any_t_p", true, 0x7fffdeadbeef1234},
      {"_1_7fffdeadbeef1234_any_t_p", nullptr, true, 1},
      {"_a10_other_t_p", "_any_t_p", false, 0xa10},
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.text);
    std::uintptr_t address;
    EXPECT_EQ(accepted(c.text, c.expected, &address), c.ok);
    EXPECT_EQ(address, c.address);
  }
}

// A mapping replaces the start of a name and the rest must agree, so "_p_p" passes on both sides
// but "_q" against "_p" does not. Signed and unsigned each pair with _t1_int, yet neither is
// accepted for the other.
TEST(PointerStrings, AliasesApplyToAnySuffixAndAreNotTransitive)
{
  register_both("_t1_int", "_t1_signed_int");
  register_both("_t1_int", "_t1_unsigned_int");
  EXPECT_TRUE(accepted("_10_t1_signed_int_p", "_t1_int_p"));
  EXPECT_TRUE(accepted("_10_t1_int_p", "_t1_unsigned_int_p"));
  EXPECT_TRUE(accepted("_10_t1_int_p_p", "_t1_unsigned_int_p_p"));
  EXPECT_FALSE(accepted("_10_t1_signed_int_p", "_t1_unsigned_int_p"));
  EXPECT_FALSE(accepted("_10_t1_signed_int_q", "_t1_int_p"));
}

TEST(PointerStrings, OneWayRegistration)
{
  SWIG_RegisterMapping("_t2_a", "_t2_b", nullptr);
  EXPECT_TRUE(accepted("_1_t2_b_p", "_t2_a_p"));
  EXPECT_FALSE(accepted("_1_t2_a_p", "_t2_b_p"));
}

TEST(PointerStrings, RepeatedLookupsHitTheCacheWithTheSameAnswer)
{
  register_both("_t3_x", "_t3_y");
  // The type pair stays the same while the address changes, so an answer remembered with its first
  // address would fail from the second round on.
  for (std::uintptr_t i = 1; i <= 20; ++i) {
    std::uintptr_t address;
    ASSERT_TRUE(accepted(make(i, "_t3_y_p"), "_t3_x_p", &address));
    EXPECT_EQ(address, i);
  }
}

TEST(PointerStrings, ARegistrationAfterLookupsIsSeenByTheNextLookup)
{
  // The refusal comes first on purpose: if it were remembered past the registration, the next
  // lookup would fail.
  EXPECT_FALSE(accepted("_1_t4_new_p", "_t4_old_p"));
  SWIG_RegisterMapping("_t4_old", "_t4_new", nullptr);
  EXPECT_TRUE(accepted("_1_t4_new_p", "_t4_old_p"));
  // Registering the same pair twice must leave it accepted.
  SWIG_RegisterMapping("_t4_old", "_t4_new", nullptr);
  EXPECT_TRUE(accepted("_1_t4_new_p", "_t4_old_p"));
}

TEST(PointerStrings, TheTableGrowsPastItsFirstRoomAndKeepsEveryChain)
{
  // A deque leaves its existing strings in place on push_back; a vector would move them and leave
  // the table with dangling pointers. It is static because the table outlives this case.
  static std::deque<std::string> names; // the table refers to these texts
  for (int i = 0; i < 200; ++i) {
    names.push_back("_t5_head" + std::to_string(i));
    names.push_back(names.back() + "_alias");
    SWIG_RegisterMapping(names[names.size() - 2].c_str(), names.back().c_str(), nullptr);
  }
  // Even indexes hold the expected names and the odd ones after them their aliases. _t5_head1 is
  // also the start of _t5_head10, so similar names must not hide one another.
  for (std::size_t i = 0; i < names.size(); i += 2)
    EXPECT_TRUE(accepted("_1" + names[i + 1] + "_p", (names[i] + "_p").c_str())) << names[i];
}

TEST(PointerStrings, AnAliasOf255CharactersOrMoreEndsTheLookup)
{
  // The name has 264 characters, beyond the limit, so even an exact match with the registered
  // alias is refused.
  static const std::string long_name = "_t6_" + std::string(260, 'l');
  SWIG_RegisterMapping("_t6_short", long_name.c_str(), nullptr);
  EXPECT_FALSE(accepted("_1" + long_name + "_p", "_t6_short_p"));
}

TEST(PointerStrings, TheExtensionsPairsInBothDirections)
{
  for (const tcl_type_pair &pair : tcl_type_pairs)
    register_both(pair.a, pair.b);
  // The checks wait until every pair is registered, so a later pair that upset an earlier one
  // would show.
  for (const tcl_type_pair &pair : tcl_type_pairs) {
    SCOPED_TRACE(std::string(pair.a) + " " + pair.b);
    EXPECT_TRUE(accepted(std::string("_8") + pair.b + "_p", (std::string(pair.a) + "_p").c_str()));
    EXPECT_TRUE(accepted(std::string("_8") + pair.a + "_p", (std::string(pair.b) + "_p").c_str()));
  }
  EXPECT_FALSE(accepted("_8_signed_long_p", "_dxb_uint32_p"));
  EXPECT_FALSE(accepted("_8_signed_int_p", "_unsigned_int_p"));
  EXPECT_FALSE(accepted("_8_PTRACE_HEADER_T_p", "_TRACE_HEADER_T_p"));
  EXPECT_FALSE(accepted("_8_set_bri_and_dchan_ext_config_request_t_p",
                        "_getset_bri_and_dchan_ext_config_t_p"));
  // The expected name has no _p while the given one does: here the accepted names differ in their
  // endings too.
  EXPECT_TRUE(accepted("_8_struct_TRACE_HEADER_TYPE_p", "_PTRACE_HEADER_T"));
}

} // namespace
