// The command codes and both command tables against the code scheme: the
// form bits of each name, and the request and response sizes that follow
// from each object's envelope, apart from the listed exceptions.

#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "mgmt_command_table.h"
#include "mgmt_header.h"

namespace {

struct named_code {
  const char *name;
  dxb_uint32 value;
};

constexpr named_code object_codes[] = {
#define MGMT_INT(name, value) {#name, name},
#include "mgmt_objects.def"
#undef MGMT_INT
};

constexpr named_code command_codes[] = {
#define MGMT_INT(name, value) {#name, name},
#include "mgmt_commands.def"
#undef MGMT_INT
};

// The seven configuration objects whose write form is 0x9000 + object.
constexpr dxb_uint32 set_config_objects[] = {
    MODEM_NATIONALITY, DS1_CONFIG,   DS1_E1R2_CONFIG, BRI_CONFIG,
    DCHAN_EXT_CONFIG,  DCHAN_CONFIG, SERIAL_CONFIG,
};

bool is_set_config_object(dxb_uint32 object)
{
  return vk_find(set_config_objects, [object](dxb_uint32 o) { return o == object; }) != nullptr;
}

// Names that do not repeat their object's name.
struct name_exception {
  const char *name;
  dxb_uint32 object;
  dxb_uint32 form;
};

constexpr name_exception name_exceptions[] = {
    {"GET_DCHAN_DATA_TRC", DCHAN_RXTX_DATA, MGMT_FORM_GET_TRC},
    {"SET_DCHAN_DATA_TRC", DCHAN_RXTX_DATA, MGMT_FORM_SET_TRC},
    {"GET_SERIAL_TEST_RESULTS", SERIAL_CHANNEL_MODE, 0},
    {"SET_BLACKBOX_DATA_TRC", BLACKBOX_DATA_TRC, MGMT_FORM_SET_TRC},
};

const named_code *object_named(std::string_view name)
{
  return vk_find(object_codes, [name](const named_code &o) { return name == o.name; });
}

// The value a command name stands for under the code scheme.
dxb_uint32 code_by_scheme(std::string_view name)
{
  const name_exception *x =
      vk_find(name_exceptions, [name](const name_exception &e) { return name == e.name; });
  if (x != nullptr)
    return x->form | x->object;

  const bool set = name.starts_with("SET_");
  const bool trc = name.ends_with("_TRC");
  std::string_view object = name.substr(4);
  if (trc)
    object.remove_suffix(4);
  const named_code *o = object_named(object);
  if (o == nullptr)
    return 0;
  if (trc)
    return (set ? MGMT_FORM_SET_TRC : MGMT_FORM_GET_TRC) | o->value;
  if (set)
    return (is_set_config_object(o->value) ? MGMT_FORM_SET_CONFIG : MGMT_FORM_SET) | o->value;
  return o->value;
}

TEST(MgmtCodes, EveryNamedCodeFollowsTheScheme)
{
  for (const named_code &c : command_codes) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::string_view(c.name).starts_with("GET_") ||
                std::string_view(c.name).starts_with("SET_"));
    EXPECT_EQ(c.value, code_by_scheme(c.name));
    EXPECT_FALSE(mgmt_is_driver_local(c.value));
  }
}

TEST(MgmtCodes, SetFormsAreNotInterchangeable)
{
  // 0x1021 is no command, nor is 0x9022: each object has one write form.
  for (dxb_uint32 code : {0x1021u, 0x9022u, 0x10E6u, 0x9081u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vkdxb_ioctl_find(code), nullptr);
    EXPECT_EQ(mgmt_tbl_find(code), nullptr);
  }
}

TEST(MgmtCodes, DriverLocalCodes)
{
  for (dxb_uint32 code :
       {GET_MGMT_BOARD_NO, GET_MGMT_BOARD_INFO, GET_MGMT_SHIM_VER, GET_MGMT_DRV_VERS})
    EXPECT_TRUE(mgmt_is_driver_local(code));
  // No relayed row carries the driver-local bit.
  for (const vkdxb_ioctl_entry &e : vkdxb_ioctl_table)
    EXPECT_FALSE(mgmt_is_driver_local(e.code)) << std::hex << e.code;
  for (const mgmt_tbl_entry &e : mgmtTbl)
    EXPECT_FALSE(mgmt_is_driver_local(e.code)) << std::hex << e.code;
}

struct sizes {
  dxb_uint32 req_len;
  dxb_uint32 rsp_len;
  dxb_uint32 rsp_off;
  bool operator==(const sizes &) const = default;
};

std::ostream &operator<<(std::ostream &os, const sizes &s)
{
  return os << "request " << s.req_len << ", response " << s.rsp_len << " at " << s.rsp_off;
}

// Rules 1 to 4: a read sends the prefix and receives the payload right after
// it; a write, a trace write and a data-trace write send the whole envelope.
sizes sizes_by_rule(dxb_uint32 code)
{
  const mgmt_envelope *env = mgmt_envelope_find(mgmt_object(code));
  if (env == nullptr)
    return {~0u, ~0u, ~0u};
  const dxb_uint32 prefix = mgmt_prefix_length(env->prefix);
  const dxb_uint32 form = code & 0xF000;
  if (form == 0 || form == MGMT_FORM_GET_TRC)
    return {prefix, env->size - prefix, prefix};
  return {env->size, 0, 0};
}

struct size_exception {
  dxb_uint32 code;
  sizes expected;
};

constexpr size_exception driver_exceptions[] = {
    {GET_DS1_EXT_STATUS_TRC, {4, 48, 4}},
    {GET_DCHAN_DATA_TRC, {8, 8, 0}},
    {GET_BCHAN_TX_DATA_TRC, {4, 8, 0}},
    {GET_BCHAN_RX_DATA_TRC, {4, 8, 0}},
    {GET_SERIAL_TX_DATA_TRC, {4, 8, 0}},
    {GET_SERIAL_RX_DATA_TRC, {4, 8, 0}},
    {0x0100, {0, 120, 0}},
    {0x1100, {120, 0, 0}},
};

constexpr size_exception client_exceptions[] = {
    {GET_NVRAM_CONFIG, {0, 0, 0}},
    {SET_NVRAM_CONFIG, {0, 0, 0}},
};

template <std::size_t N>
sizes expected_sizes(dxb_uint32 code, const size_exception (&exceptions)[N])
{
  const size_exception *x =
      vk_find(exceptions, [code](const size_exception &e) { return e.code == code; });
  return x != nullptr ? x->expected : sizes_by_rule(code);
}

TEST(MgmtCommandTable, DriverRowsFollowTheSizeRules)
{
  for (std::size_t i = 0; i < VKDXB_IOCTL_ROWS; ++i) {
    const vkdxb_ioctl_entry &e = vkdxb_ioctl_table[i];
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << e.code);
    EXPECT_EQ(e.req_off, 0u);
    EXPECT_EQ((sizes{e.req_len, e.rsp_len, e.rsp_off}), expected_sizes(e.code, driver_exceptions));
  }
  EXPECT_EQ(vkdxb_ioctl_table[VKDXB_IOCTL_ROWS].code, 0u);
}

TEST(MgmtCommandTable, ClientRowsFollowTheSizeRules)
{
  for (const mgmt_tbl_entry &e : mgmtTbl) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << e.code);
    const sizes want = expected_sizes(e.code, client_exceptions);
    EXPECT_EQ((sizes{e.req_len, e.rsp_len, want.rsp_off}), want);
  }
}

TEST(MgmtCommandTable, EveryCodeHasOneRowPerTable)
{
  for (std::size_t i = 0; i < VKDXB_IOCTL_ROWS; ++i)
    EXPECT_EQ(vkdxb_ioctl_find(vkdxb_ioctl_table[i].code), &vkdxb_ioctl_table[i]);
  for (const mgmt_tbl_entry &e : mgmtTbl)
    EXPECT_EQ(mgmt_tbl_find(e.code), &e);
}

TEST(MgmtCommandTable, DriverLookupComparesTheLow16Bits)
{
  const vkdxb_ioctl_entry *e = vkdxb_ioctl_find(0x30000 | GET_DS1_CONFIG);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, GET_DS1_CONFIG);
  EXPECT_EQ(vkdxb_ioctl_find(0), nullptr);
  EXPECT_EQ(vkdxb_ioctl_find(0x10000), nullptr);
}

TEST(MgmtCommandTable, PathDifferences)
{
  // Relayed by the driver only, not passed by the client library.
  for (dxb_uint32 code : {GET_DS1_CONFIG_TRC, SET_DCHAN_DATA_TRC, SET_BLACKBOX_DATA_TRC, 0x0100u}) {
    EXPECT_NE(vkdxb_ioctl_find(code), nullptr) << std::hex << code;
    EXPECT_EQ(mgmt_tbl_find(code), nullptr) << std::hex << code;
  }
  // Passed by the client library, then refused by the driver.
  for (dxb_uint32 code : {GET_NVRAM_CONFIG, SET_NVRAM_CONFIG, GET_SERIAL_TEST_CONFIG,
                          SET_SERIAL_TEST_CONFIG, GET_SERIAL_TEST_STATUS, SET_SERIAL_TEST_STATUS}) {
    EXPECT_EQ(vkdxb_ioctl_find(code), nullptr) << std::hex << code;
    EXPECT_NE(mgmt_tbl_find(code), nullptr) << std::hex << code;
  }
  // Sent by km_admin, refused by both.
  for (dxb_uint32 code : {GET_DS1_E1R2_CONFIG, SET_DS1_E1R2_CONFIG}) {
    EXPECT_EQ(vkdxb_ioctl_find(code), nullptr);
    EXPECT_EQ(mgmt_tbl_find(code), nullptr);
  }
  // Responses above the STREAMS limit travel only through ioctl.
  EXPECT_GT(vkdxb_ioctl_find(GET_BRI_CONFIG)->rsp_len, MGMT_MAX_RESPONSE);
}

} // namespace
