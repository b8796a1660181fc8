// Lookups by code and by name over the error, record, Tcl constant, family
// and type-pair tables, and the properties the Tcl extension relies on when
// it registers them (no name twice, the pairs it needs).

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mgmt_errors.h"
#include "mgmt_records.h"
#include "tcl_constants.h"
#include "tcl_families.h"

namespace {

// Checks the lookup functions with known keys and with near misses, then walks whole tables where
// a property must hold for each row. The lookups hand back pointers into static tables, so some
// tests compare addresses to prove that two names reach the same row or different ones. Duplicate
// checks copy names into a std::set, which compares text rather than pointers. No test changes a
// table or leaves state behind, so the order in which they run does not matter.
struct error_case {
  int code;
  const char *text;
};

TEST(MgmtErrors, AgentTexts)
{
  // Unknown and negative codes are listed on purpose: mgmt_error_text must return a printable
  // string for them, whereas mgmt_error_find returns null for 21 and -1.
  const error_case cases[] = {
      {0, "OK"},
      {7, "BAD PACKET SIZE"},
      {13, "BOARD NON FUNCTIONAL"},
      {15, "REPLY OVERRUN"},
      {17, "NO SUCH TRACE"}, // named NAT_NOT_SUPPORTED
      {19, "CANNOT OPEN TRACE CHANNEL"},
      {20, "UNKNOWN ERROR CODE"},
      {21, "UNKNOWN ERROR CODE"}, // no such code
      {22, "UNKNOWN ERROR CODE"},
      {99, "UNKNOWN ERROR CODE"},
      {-1, "UNKNOWN ERROR CODE"}, // failed ioctl in the client library
      {4096, "UNABLE TO LOAD SHIM"},
      {4097, "INVALID SHIM VERSION"},
  };
  // One expectation serves all rows, so the code is streamed to tell which row failed.
  for (const error_case &c : cases)
    EXPECT_STREQ(mgmt_error_text(c.code), c.text) << c.code;
}

TEST(MgmtErrors, NamesByCode)
{
  // ASSERT rather than EXPECT, because the next line dereferences the result of a lookup for the
  // same row.
  ASSERT_NE(mgmt_error_find(MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL), nullptr);
  EXPECT_STREQ(mgmt_error_find(13)->name, "MGMT_SHIM_ERROR_BOARD_NON_FUNCTIONAL");
  EXPECT_STREQ(mgmt_error_find(18)->name, "WRONG_BOARD_TYPE");
  // Code 99 has a name here although its text is the fallback "UNKNOWN ERROR CODE", so having a
  // name does not imply having a text.
  EXPECT_STREQ(mgmt_error_find(99)->name, "MGMT_UNSOLICITED");
  EXPECT_EQ(mgmt_error_find(21), nullptr);
  EXPECT_EQ(mgmt_error_find(-1), nullptr);
}

TEST(MgmtRecords, LookupByName)
{
  const mgmt_record_desc *bri = mgmt_record_find("bri_config_t");
  ASSERT_NE(bri, nullptr);
  EXPECT_EQ(bri->size, sizeof(bri_config_t));
  const mgmt_field_desc *dir = mgmt_field_find(*bri, "directory");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->kind, mgmt_field_kind::records);
  EXPECT_EQ(dir->count, MSN_MAX);
  // Compares addresses: the nested pointer must be the shared descriptor of bri_directory_t, not
  // an equal copy.
  EXPECT_EQ(dir->nested, &mgmt_record<bri_directory_t>::desc);
  // Pins the layout. Adding or resizing a field ahead of dir_count moves this offset and fails the
  // test.
  EXPECT_EQ(mgmt_field_find(*bri, "dir_count")->offset, 588u);
  // Near misses on both sides: one character too many here, a missing "_t" on the next line. A
  // lookup that compared only prefixes would accept one of them.
  EXPECT_EQ(mgmt_field_find(*bri, "dir_countx"), nullptr);
  EXPECT_EQ(mgmt_record_find("bri_config"), nullptr);
  EXPECT_EQ(mgmt_record_find("TRACE_HEADER_T"), &mgmt_record<trace_header_t>::desc);
}

TEST(MgmtRecords, DeclaredFieldTypes)
{
  const mgmt_record_desc &nv = mgmt_record<getset_nvram_config_t>::desc;
  // type keeps the declared type name while kind gives the representation, so an nvram_config_t
  // field is still handled as a u32.
  EXPECT_STREQ(nv.fields[0].type, "nvram_config_t");
  EXPECT_EQ(nv.fields[0].kind, mgmt_field_kind::u32);
  const mgmt_record_desc &th = mgmt_record<TRACE_HEADER_T>::desc;
  EXPECT_STREQ(mgmt_field_find(th, "time_stamp")->type, "timestamp_t");
  EXPECT_STREQ(mgmt_field_find(th, "payload")->type, "dxb_uint8");
  EXPECT_EQ(mgmt_field_find(th, "payload")->size, TRC_HDR_PAYLOAD_LEN);
}

const tcl_constant *tcl_constant_named(const char *name)
{
  // The result points into tcl_constants itself, which lets a test compare two results to learn
  // which row comes first.
  return vk_find(tcl_constants, [name](const tcl_constant &c) { return vk_streq(c.name, name); });
}

TEST(TclConstants, LinkOrderAndValues)
{
  // First and last rows are pinned because row order is part of what is tested, not only the set
  // of names.
  EXPECT_STREQ(tcl_constants[0].name, "MGMT_PROTOCOL_VERSION_VALUE");
  EXPECT_STREQ(tcl_constants[vk_rows(tcl_constants) - 1].name, "SET_BCHAN_RXTX_DATA_TRC");
  EXPECT_EQ(tcl_constant_named("FRAME_ESF")->value, 1u);
  EXPECT_EQ(tcl_constant_named("SET_DS1_CONFIG")->value, 36897u);
  EXPECT_EQ(tcl_constant_named("SET_DS1_EXT_CONFIG")->value, 4130u);
  // The value has only bit 31 set, which reads as the lowest int once cast. That number is written
  // as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(static_cast<int>(tcl_constant_named("DS1_LEASED_UPDATE")->value), -2147483647 - 1);
  EXPECT_EQ(tcl_constant_named("NO_SWITCH_SUPPORT")->value, 20u);
  // Two names may share one value; only names have to be unique.
  EXPECT_EQ(tcl_constant_named("GET_SERIAL_TEST_RESULTS")->value,
            tcl_constant_named("GET_SERIAL_CHANNEL_MODE")->value);
  const tcl_constant *name = tcl_constant_named("VELK_ZX2K_NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->kind, tcl_constant_kind::string);
  EXPECT_STREQ(name->text, "Zentrix 2y PCI");
  // Not published.
  EXPECT_EQ(tcl_constant_named("MGMT_OK"), nullptr);
  EXPECT_EQ(tcl_constant_named("GET_MGMT_BOARD_INFO"), nullptr);
  // The on value of clid_enable is linked before the off value.
  EXPECT_LT(tcl_constant_named("MODEM_CLID_ON"), tcl_constant_named("MODEM_CLID_OFF"));
}

TEST(TclConstants, NoNameTwice)
{
  // insert().second is false when the name is already in the set, so a repeat fails at its second
  // row and prints the name.
  std::set<std::string> names;
  for (const tcl_constant &c : tcl_constants)
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

TEST(TclFamilies, RegistrationOrderAndLayouts)
{
  EXPECT_STREQ(tcl_families[0].type, "get_mgmt_protocol_version_t");
  EXPECT_STREQ(tcl_families[vk_rows(tcl_families) - 1].type, "bchan_ext_status_t");
  EXPECT_EQ(tcl_family_find("lapd_status_t")->record->field_count, 50u);
  // Same layout as the envelope, a family of its own.
  const tcl_family *req = tcl_family_find("set_bri_and_dchan_ext_config_request_t");
  ASSERT_NE(req, nullptr);
  EXPECT_NE(req, tcl_family_find("getset_bri_and_dchan_ext_config_t"));
  EXPECT_EQ(req->record->size, 640u);
  // Records without a family of their own.
  for (const char *type : {"timestamp_t", "serial_channel_test_t", "adapter_ext_info_t",
                           "daughter_serialid_t", "serial_dxb_config_t", "mgmt_drv_ver_t"})
    EXPECT_EQ(tcl_family_find(type), nullptr) << type;
  std::set<std::string> types;
  for (const tcl_family &f : tcl_families)
    EXPECT_TRUE(types.insert(f.type).second) << f.type;
}

TEST(TclTypePairs, DistinctPairsOverSeventyFourNames)
{
  // Each table row stands for two registrations, (a, b) and (b, a). Listing a pair again, in
  // either order, therefore makes an insert fail.
  std::set<std::pair<std::string, std::string>> registrations;
  std::set<std::string> names;
  for (const tcl_type_pair &p : tcl_type_pairs) {
    EXPECT_NE(std::string(p.a), std::string(p.b));
    EXPECT_TRUE(registrations.insert({p.a, p.b}).second) << p.a << " " << p.b;
    EXPECT_TRUE(registrations.insert({p.b, p.a}).second) << p.b << " " << p.a;
    names.insert(p.a);
    names.insert(p.b);
  }
  // When all inserts succeed this is twice the number of rows, so adding one pair means raising
  // TCL_TYPE_REGISTRATIONS by 2.
  EXPECT_EQ(registrations.size(), TCL_TYPE_REGISTRATIONS);
  EXPECT_EQ(names.size(), 74u);
  // Acceptance does not chain: _signed_long pairs with _long alone.
  EXPECT_EQ(registrations.count({"_dxb_uint32", "_signed_long"}), 0u);
  // The direct pair must be present, which also shows that the zero count above does not come from
  // a misspelt "_signed_long".
  EXPECT_EQ(registrations.count({"_long", "_signed_long"}), 1u);
  // The two layouts of the combined BRI request do not accept each other.
  EXPECT_EQ(registrations.count(
                {"_getset_bri_and_dchan_ext_config_t", "_set_bri_and_dchan_ext_config_request_t"}),
            0u);
}

} // namespace
