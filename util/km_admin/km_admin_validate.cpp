/*
 * km_admin's value tests, country tests, E1 R2 switch names and the PRI and
 * BRI rules.  Pure functions of their arguments; the caller prints.
 */
#include "km_admin_validate.h"

#include <cctype>
#include <cstring>

#include "adapter_types.h"
#include "country_table.h"
#include "km_admin_build.h"
#include "km_admin_text.h"
#include "mgmt_constants.h"

namespace km {

namespace {

/* What a passed value is kept as. */
enum class kept {
  // An option kept plain has a lowest legal value of 1, which leaves 0 free to mean "not given" in
  // km_options.
  plain,  /* the value */
  // Used where 0 can be a real setting. With the extra bit, -F 0 is kept as a nonzero word, so the
  // later "!= 0" tests still see that the option was given.
  modify, /* the value with the modify bit */
  signal, /* the backward signal code with the modify bit */
};

/* One option's range test and its message, "km_admin: <label> = <value> is invalid!<tail>\n\n". */
struct value_rule {
  km_value which;
  // Inclusive bounds, compared as signed numbers. A typed value above 0x7FFFFFFF turns negative
  // and so falls below every lo in the table.
  std::int32_t lo, hi;
  kept keep;
  // Goes into the message word for word, so it carries the option letter the user typed.
  const char *label;
  const char *tail;
  bool hex; /* the value shows as 0%x */
  // When set, lo and hi are not looked at; the three delay and time options hold 0, 0 there only
  // as filler.
  bool any; /* every value passes */
};

// Looked up by the which field and not by position, so rows may stand in any order. The range is
// only the first test: switch_type also has gaps, and whether a value suits the line type is
// decided later by the T1, E1 and BRI rules.
constexpr value_rule value_rules[] = {
    {km_value::jitter_atten, 1, 4, kept::plain, "jitter (-j)", "", false, false},
    {km_value::long_haul_lbo, 1, 4, kept::plain, "long haul level (-O)", "", false, false},
    {km_value::short_haul_len, 1, 5, kept::plain, "short haul length (-o)", "", false, false},
    {km_value::framing, 1, 4, kept::plain, "framing (-f)", "", false, false},
    {km_value::eq_gain_limit, 1, 2, kept::plain, "eq_gain (-e)", "", false, false},
    {km_value::nfas_master_port, 0, 2, kept::modify, "NFAS master port (-F)", "", false, false},
    {km_value::nfas_interface_id, 0, 127, kept::modify, "NFAS interface ID (-R)",
     " Must be 0 - 127", false, false},
    {km_value::if_type, 1, 3, kept::plain, "interface type (-i)", "", false, false},
    {km_value::back2back, 1, 3, kept::plain, "back-to-back (-I)", "", false, false},
    {km_value::address_type, 1, 6, kept::plain, "address type (-Y)", "", false, false},
    {km_value::subaddress_type, 1, 2, kept::plain, "subaddress type (-y)", "", false, false},
    {km_value::numbering_plan, 1, 6, kept::plain, "numbering plan (-P)", "", false, false},
    {km_value::coding, 1, 3, kept::plain, "coding (-l)", "", false, false},
    {km_value::loopback, 1, 4, kept::plain, "loopback (-L)", "", false, false},
    {km_value::switch_type, 1, 38, kept::plain, "switch (-s)", "", false, false},
    {km_value::clocking, 1, 2, kept::plain, "clocking (-t)", "", false, false},
    {km_value::tx_special, 1, 11, kept::plain, "tx special (-T)", "", false, false},
    {km_value::modem_lock, 1, 3, kept::plain, "modem busy-out (-m)", "", false, false},
    {km_value::wink_digits, 1, 20, kept::plain, "wink digits (-w)", " Must be 1 - 20", false,
     false},
    {km_value::bri_msn_option, 1, 2, kept::plain, "msn (-x)", "", false, false},
    {km_value::bri_alert_option, 1, 2, kept::plain, "autoalert (-X)", "", false, false},
    {km_value::cd_bits, 0, 3, kept::modify, "--cd_bits", "", false, false},
    {km_value::r2_method, 1, 3, kept::modify, "--r2_method", "", false, false},
    {km_value::min_dnis, 0, 64, kept::modify, "--min_dnis", "", false, false},
    {km_value::max_dnis, 0, 64, kept::modify, "--max_dnis", "", false, false},
    {km_value::min_ani, 0, 64, kept::modify, "--min_ani", "", false, false},
    {km_value::max_ani, 0, 64, kept::modify, "--max_ani", "", false, false},
    {km_value::send_ani, 0, 1, kept::modify, "--send_ani", "", false, false},
    {km_value::ani_sig, 1, 15, kept::signal, "--ani_sig", "", false, false},
    {km_value::answer_sig, 1, 15, kept::signal, "--answer_sig", "", false, false},
    {km_value::congest_sig, 1, 15, kept::signal, "--congest_sig", "", false, false},
    {km_value::end_dnis_sig, 1, 15, kept::signal, "--end_dnis_sig", "", false, false},
    {km_value::busy_sig, 1, 15, kept::signal, "--busy_sig", "", false, false},
    {km_value::incoming_allow, 0, 0x7FFFFFFF, kept::modify, "--incoming_allow", "", true, false},
    {km_value::group2_type, 1, 9, kept::modify, "--group2_type", "", false, false},
    {km_value::sz_ack_delay, 0, 0, kept::modify, "--sz_ack_delay", "", false, true},
    {km_value::answer_delay, 0, 0, kept::modify, "--answer_delay", "", false, true},
    {km_value::linesig_min, 0, 0, kept::modify, "--linesig_min", "", false, true},
};

// Compares counts only, taking linesig_min as the last enumerator. A new km_value must come before
// it or replace it here. A value listed twice in place of another would still pass this check, and
// validate_value would then find no row for the missing one.
static_assert(vk_rows(value_rules) == static_cast<std::size_t>(km_value::linesig_min) + 1,
              "a rule for every option value");

/* The switch types -s accepts within 1..38. */
bool known_switch_type(std::int32_t v)
{
  // The numbers come in blocks: 1-4, 12, 16-21 and 32-38. So 5 or 22 lies within the rule's 1..38
  // and is still refused here.
  return (v >= 1 && v <= 4) || v == 12 || (v >= 16 && v <= 21) || (v >= 32 && v <= 38);
}

/* E1 R2 switch names, by number from 1. */
constexpr const char *r2_switch_names[] = {
    "ITU",           "ABACUS",        "ARGENTINA",
    "AUSTRALIA",     "BRAZIL",        "CHINA",
    "COLUMBIA",      "COSTA_RICA",    "CZECH",
    "EAST_EUROPE",   "ECUADOR_ITU",   "ECUADOR_LME",
    "GREECE",        "GUATEMALA",     "HONG_KONG",
    "INDIA",         "INDONESIA",     "ISRAEL",
    "KOREA",         "MALAYSIA",      "NEW_ZEALAND",
    "PARAGUAY",      "PERU",          "PHILLIPPINES",
    "SAUDI_ARABIA",  "SINGAPORE",     "SOUTH_AFRICA_PANAFTEL",
    "MEXICO_TELMEX", "MEXICO_TELNOR", "THAILAND",
    "URUGUAY",       "VENEZUELA",     "VIETNAM",
};
// Both lookups index with number - 1 up to R2_LAST_SWITCH_TYPE, so a missing name would make them
// read past the table.
static_assert(sizeof r2_switch_names / sizeof r2_switch_names[0] == R2_LAST_SWITCH_TYPE);

/* Names that match as a prefix. */
struct r2_prefix {
  // Must be written in capitals with underscores, since it is compared after switch_to_num has
  // converted the text.
  const char *prefix;
  int number;
};
constexpr r2_prefix r2_prefixes[] = {
    {"CZECH", static_cast<int>(R2_CZECH)},
    {"SOUTH_AFRICA", static_cast<int>(R2_SOUTH_AFRICA_PANAFTEL)},
};

// True for the channelized T1 start types. A signalling of 0, which is what an absent -s gives,
// counts as not robbed-bit.
bool robbed_bit(dxb_uint32 signalling)
{
  return signalling >= CT1_LOOP_START && signalling <= 4;
}

/* Leased-mask bits a T1 line may not use: bit 23 only on robbed-bit lines. */
dxb_uint32 t1_invalid_bits(bool robbed)
{
  // The masks differ only in bit 23, timeslot 24: 0x7F800000 minus 0x00800000 is 0x7F000000.
  // Without robbed-bit signalling that slot is the D channel of a PRI line. Bit 31 is in neither
  // mask and so is never reported.
  return robbed ? 0x7F000000u : 0x7F800000u;
}

// Every other board type takes the two-port path in validate_t1_settings, so a new single-port T1
// model has to be added here.
bool is_single_port_t1(dxb_uint32 type)
{
  return type == ADAPTER_VOR24 || type == ADAPTER_VOR24cpci;
}

// Shared by the three string options. An empty result means the text fits, and a text of exactly
// DN_LIMIT characters still does.
std::string too_long(const char *what, const char *option, int n, const char *text)
{
  if (std::strlen(text) <= DN_LIMIT)
    return "";
  return textf("km_admin: %s (--%s%d %s) is too long, max length is %d!\n\n", what, option, n, text,
               static_cast<int>(DN_LIMIT));
}

/* The T1 rules from the line options to the wink digits. */
std::string t1_line_rules(const km_options &o, ds1_config_t *rec)
{
  // The switch type goes into rec first because the wink test below, and the leased-mask and NFAS
  // rules that run afterwards, judge the signalling as it will be and not as it was.
  if (o.switch_type != 0) {
    dxb_uint32 s = o.switch_type;
    if (s == E1_R2 || s == PRI_ETSI || s == PRI_MSA)
      return "km_admin: Attempting to set E1 only switch type (-s) on a T1 adapter, invalid\n\n";
    if (s >= BRI_NONE && s <= BRI_JAPAN)
      return "km_admin: Attempting to set BRI only switch type (-s) on a T1 adapter, invalid\n\n";
    rec->signalling = s;
  }
  // Must precede the two length tests. They read rec->if_type, so -i together with -O or -o is
  // judged by the new type, and without -i by the one the line already has.
  if (o.if_type != 0)
    rec->if_type = o.if_type;
  if (o.long_haul_lbo != 0) {
    // Only the opposite type is refused. An interface type that is neither long nor short haul
    // passes this test and the one for -o.
    if (rec->if_type == SHORT_HAUL)
      return "km_admin: Long haul decibel level (-O) valid only with if_type=Long Haul\n\n";
    rec->long_haul_lbo = o.long_haul_lbo;
  }
  if (o.short_haul_len != 0) {
    if (rec->if_type == LONG_HAUL)
      return "km_admin: Short haul length (-o) valid only with if_type=Short Haul\n\n";
    rec->short_haul_len = o.short_haul_len;
  }
  if (o.wink_digits != 0) {
    // Tests the merged signalling, so -w is accepted either with the wink start type in the same
    // run or on a line already set to it.
    if (rec->signalling != CT1_WINK_START)
      return "km_admin: Wink digits (-w) valid only with switch type=Wink Start\n\n";
    rec->wink_digits = o.wink_digits;
  }
  if (o.framing != 0) {
    // validate_value has already limited framing to 1..4; 3 and 4 are the CEPT framings of E1,
    // leaving 1 and 2 for T1.
    if (o.framing >= 3)
      return textf("km_admin: Framing (-f) = %d valid only for E1 adapter\n\n",
                   static_cast<int>(o.framing));
    rec->framing = o.framing;
  }
  if (o.coding != 0) {
    if (o.coding == 3)
      return textf("km_admin: Coding (-l) = %d valid only for E1 adapter\n\n",
                   static_cast<int>(o.coding));
    rec->coding = o.coding;
  }
  if (o.clocking != 0)
    rec->clocking = o.clocking;
  if (o.jitter_atten != 0)
    rec->jitter_atten = o.jitter_atten;
  if (o.eq_gain_limit != 0)
    rec->eq_gain_limit = o.eq_gain_limit;
  return "";
}

std::string t1_single_port_rules(const km_options &o, ds1_config_t *rec, std::string *warnings)
{
  // The kept value carries the modify bit, so even -F 0 is nonzero and is refused here, as is -R 0
  // below.
  if (o.nfas_master_port != 0)
    return "km_admin: NFAS master port (-F) valid only for two port T1 adapter\n\n";
  if (o.nfas_interface_id != 0)
    return "km_admin: NFAS interface ID (-R) valid only for two port T1 adapter\n\n";
  if (o.leased_mask != 0) {
    /* Only this run's -s counts here, not the line's signalling. */
    dxb_uint32 bad = o.leased_mask & t1_invalid_bits(robbed_bit(o.switch_type));
    // Without -s the wider mask applies: -M 0x00800000 and 0x7F800000 give 0x00800000, a refusal.
    // With -s 1 the mask is 0x7F000000, the result is 0 and the value is stored.
    if (bad != 0)
      return textf("km_admin: Bits 0x%08x invalid in leased mask (-M)\n\n", bad);
    rec->leased_mask = o.leased_mask;
  }
  // A second look at the mask now in the record, this time against the merged signalling. It may
  // be an old mask that a new switch type has made partly invalid, so it only warns and changes
  // nothing.
  dxb_uint32 bad = rec->leased_mask & t1_invalid_bits(robbed_bit(rec->signalling));
  if (bad != 0)
    *warnings +=
        textf("km_admin: WARNING: Bits 0x%08x invalid in current leased mask, ignored\n\n", bad);
  return "";
}

std::string t1_two_port_rules(const km_options &o, ds1_config_t *rec, ds1_config_t other,
                              std::int32_t other_port, std::string *warnings)
{
  // other is a copy passed by value, so stripping the modify bit here affects the comparisons
  // below and not the other port's settings.
  other.nfas_master_port &= NFAS_MODIFY_MASK;
  other.nfas_interface_id &= NFAS_MODIFY_MASK;
  // NFAS shares one D channel among ports, so a channelized port on either side rules it out for
  // both.
  bool channelized = robbed_bit(rec->signalling) || robbed_bit(other.signalling);
  dxb_uint32 invalid = t1_invalid_bits(robbed_bit(rec->signalling));
  if (o.nfas_master_port != 0) {
    // Only a nonzero port number is refused. -F 0, which turns NFAS off, leaves 0 after the mask
    // and is allowed on a channelized line too.
    if (channelized && (o.nfas_master_port & NFAS_MODIFY_MASK) != 0)
      return "km_admin: NFAS master port invalid if either of the T1 ports on adapter is channelized T1\n\n";
    rec->nfas_master_port = o.nfas_master_port;
  }
  // Taken from the record after -F was merged, so the checks below cover a newly given port as
  // well as a stored one. The record keeps the modify bit; the comparisons need the bare number.
  dxb_uint32 master = rec->nfas_master_port & NFAS_MODIFY_MASK;
  // One call changes one port, so the two ports must differ for a while during setup. With -F 1 on
  // port 1 and 0 still on port 2 this warns, and it falls silent once port 2 is given the same
  // master.
  if (master != other.nfas_master_port)
    *warnings += textf(
        "km_admin: WARNING: NFAS master port(%d) on this port(%d) is not the same as NFAS master port(%d) on the other port(%d).\n\tNFAS will not be enabled until they are configured to be the same.\n\n",
        static_cast<int>(master), static_cast<int>(o.port),
        static_cast<int>(other.nfas_master_port), static_cast<int>(other_port));
  // With the D channel on the other port, bit 23 of this port is free for use, so the smaller mask
  // applies whatever the signalling.
  if (master == static_cast<dxb_uint32>(other_port))
    invalid = 0x7F000000u;
  if (o.nfas_interface_id != 0) {
    if (channelized)
      return "km_admin: NFAS interface id invalid if either of the T1 ports on adapter is channelized T1\n\n";
    // Reads the merged master, so -F and -R can be given together, while -F 0 with any -R is
    // refused.
    if (master == 0)
      return "km_admin: NFAS interface id invalid if NFAS master port is disabled\n\n";
    rec->nfas_interface_id = o.nfas_interface_id;
  }
  dxb_uint32 id = rec->nfas_interface_id & NFAS_MODIFY_MASK;
  // Equal ids matter only once one of the ports has a master; two ports without NFAS may both hold
  // 0 without a warning.
  if ((master != 0 || other.nfas_master_port != 0) && id == other.nfas_interface_id)
    *warnings += textf(
        "km_admin: WARNING: NFAS interface id(%d) on this port(%d) is the same as NFAS interface id(%d) on the other port(%d).\n\tNFAS will not function correctly until they are unique.\n\n",
        static_cast<int>(id), static_cast<int>(o.port), static_cast<int>(id),
        static_cast<int>(other_port));
  // Comes after the NFAS steps because invalid depends on the master port chosen there.
  if (o.leased_mask != 0) {
    dxb_uint32 bad = o.leased_mask & invalid;
    if (bad != 0)
      return textf("km_admin: Bits 0x%08x invalid in leased mask (-M)\n\n", bad);
    rec->leased_mask = o.leased_mask;
  }
  dxb_uint32 bad = rec->leased_mask & invalid;
  if (bad != 0)
    *warnings +=
        textf("km_admin: WARNING: Bits 0x%08x invalid in current leased mask, ignored\n\n", bad);
  return "";
}

/* How many directory entries a BRI switch type takes, and of which kinds. */
struct bri_limits {
  int entries;
  bool sub_addresses;
  bool spids;
};

// Reads the record and not the options, so it must be called after -s and -x have been merged. An
// msn setting counts only for BRI_ETSI, where it raises the limit from 1 to 8 entries.
bri_limits bri_limits_of(const bri_config_t &rec)
{
  dxb_uint32 s = rec.switch_type;
  if (s >= BRI_NONE && s <= BRI_DMS100)
    return {2, false, true};
  if (s == BRI_ETSI)
    return {rec.msn == BRI_MSN_ON ? 8 : 1, true, false};
  if (s == BRI_JAPAN)
    return {1, true, false};
  // A stored type outside the known groups gets one entry and may have both a sub-address and a
  // SPID.
  return {1, true, true};
}

bool empty(const dxb_uint8 (&field)[DN_MAX])
{
  // A number field counts as empty when its first byte is 0; the bytes after it are not looked at.
  return field[0] == 0;
}

/* The T1 settings an E1 adapter refuses, in the order they are tested. */
struct t1_only_option {
  // A pointer to member lets one loop test fields of the same type; a field of another type cannot
  // be added to this table.
  dxb_uint32 km_options::*option;
  const char *refusal;
};

constexpr t1_only_option e1_refused_options[] = {
    {&km_options::long_haul_lbo, "km_admin: long_haul_lbo (-O) valid only for T1 adapter\n\n"},
    {&km_options::short_haul_len, "km_admin: Short haul length (-o) valid only for T1 adapter\n\n"},
    {&km_options::wink_digits, "km_admin: Wink digits (-w) valid only for T1 adapter\n\n"},
    {&km_options::eq_gain_limit,
     "km_admin: Equalization gain limit (-e) valid only for T1 adapter\n\n"},
    {&km_options::nfas_master_port,
     "km_admin: NFAS master port (-F) valid only for two port T1 adapter\n\n"},
    {&km_options::nfas_interface_id,
     "km_admin: NFAS interface ID (-R) valid only for two port T1 adapter\n\n"},
};

} // namespace

// The caller tells success by the empty message and not by the value. A refused NFAS option comes
// back as all ones and other refused options as 0, which for some of them is also a legal number.
km_checked validate_value(km_value which, std::uint32_t value)
{
  const value_rule *r =
      vk_find(value_rules, [which](const value_rule &x) { return x.which == which; });
  std::int32_t v = static_cast<std::int32_t>(value);
  // The order matters: any skips the range, and the gap test for switch types runs only on a value
  // already within 1..38.
  bool ok = r->any ||
            (v >= r->lo && v <= r->hi && (which != km_value::switch_type || known_switch_type(v)));
  if (!ok) {
    bool nfas = which == km_value::nfas_master_port || which == km_value::nfas_interface_id;
    std::string shown = r->hex ? textf("0%x", value) : textf("%d", v);
    return {nfas ? 0xFFFFFFFFu : 0u,
            textf("km_admin: %s = %s is invalid!%s\n\n", r->label, shown.c_str(), r->tail)};
  }
  switch (r->keep) {
  case kept::plain:
    return {value, ""};
  case kept::modify:
    return {value | E1R2_MODIFY_BIT, ""};
  case kept::signal:
    return {value | MF_R2_BW_BASE | E1R2_MODIFY_BIT, ""};
  }
  return {value, ""};
}

int switch_to_num(char *text)
{
  // Rewrites the caller's buffer, so it must be writable, and messages printed afterwards show the
  // converted form. "hong kong" becomes "HONG_KONG" and gives 15. The cast is needed because
  // toupper is undefined for negative char values.
  for (char *c = text; *c != '\0'; ++c)
    *c = *c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  // Prefixes are tried before the full names, so "south africa" already matches and gives the
  // SOUTH_AFRICA_PANAFTEL number.
  for (const r2_prefix &p : r2_prefixes)
    if (std::strncmp(text, p.prefix, std::strlen(p.prefix)) == 0)
      return p.number;
  for (int n = 1; n <= static_cast<int>(R2_LAST_SWITCH_TYPE); ++n)
    if (std::strcmp(text, r2_switch_names[n - 1]) == 0)
      return n;
  return -1;
}

const char *num_to_switch(dxb_uint32 value)
{
  // Never returns null: 0, 1 and numbers beyond the table all give "ITU", so the result can go
  // straight into a %s.
  return value >= 2 && value <= R2_LAST_SWITCH_TYPE ? r2_switch_names[value - 1] : "ITU";
}

km_checked validate_e1r2_sw_type(char *text)
{
  // 64 bits hold both the -1 for "not recognised" and any unsigned 32-bit number typed, so neither
  // can be mistaken for the other in the range test.
  std::int64_t n = -1;
  std::uint32_t typed;
  if (std::isalpha(static_cast<unsigned char>(text[0])))
    n = switch_to_num(text);
  else if (km_number(text, &typed))
    n = typed;
  if (n < R2_ITU || n > R2_LAST_SWITCH_TYPE)
    return {0, textf("km_admin: --e1r2_sw_type = %s is invalid!\n\n", text)};
  return {static_cast<dxb_uint32>(n), ""};
}

std::string validate_number(const char *text, int n)
{
  return too_long("directory number", "A", n, text);
}

std::string validate_sub_address(const char *text, int n)
{
  return too_long("sub-address", "s", n, text);
}

std::string validate_spid(const char *text, int n)
{
  return too_long("spid", "S", n, text);
}

km_checked validate_country_code(const char *text)
{
  // Exactly two characters are needed because the next step reads text[0] and text[1] and nothing
  // else.
  if (std::strlen(text) != 2)
    return {0, textf("km_admin: Modem nationality=\"%s\" invalid, must be 2 chars\n\n", text)};
  dxb_uint32 code = cc_code(text[0], text[1]);
  if (cc_name(code) == nullptr)
    return {0, textf("km_admin: Modem nationality=\"%s\" is not suppoerted\n\n", text)};
  return {code, ""};
}

// The second stage for -C: validate_country_code shows that the nationality exists, and this shows
// that the board's model lists it. A board without a row is refused.
std::string validate_adapter_country_code(dxb_uint32 code, dxb_uint32 board_type)
{
  const board_cc_list *row = board_cc_find(board_type);
  if (row == nullptr)
    return "km_admin: Unknkown adapter, unable to set modem nationality\n\n";
  for (dxb_uint32 i = 0; i < row->count; ++i)
    if (row->codes[i] == code)
      return "";
  cc_letters letters = cc_letters_of(code);
  return textf("km_admin: Modem Nationality=\"%c%c\" not supported by %s adapter\n\n",
               letters.first, letters.second, row->model);
}

// rec holds the current settings on entry and the merged ones on return. Fields are written as the
// rules go along, so after a refusal it may be half changed and must not be sent to the adapter.
std::string validate_t1_settings(const km_options &o, dxb_uint32 board_type, ds1_config_t *rec,
                                 const std::function<ds1_config_t(std::int32_t)> &read_other,
                                 std::string *warnings)
{
  std::string refusal = t1_line_rules(o, rec);
  if (!refusal.empty())
    return refusal;
  if (is_single_port_t1(board_type))
    return t1_single_port_rules(o, rec, warnings);
  // read_other is called only for a two-port board and only after the line rules have passed, so a
  // refused option costs no read of the other port.
  std::int32_t other_port = o.port == 1 ? 2 : 1;
  return t1_two_port_rules(o, rec, read_other(other_port), other_port, warnings);
}

std::string validate_e1_settings(km_options *o, dxb_uint32 board_type, ds1_config_t *rec)
{
  if (o->switch_type != 0) {
    dxb_uint32 s = o->switch_type;
    if (s == PRI_MSA) {
      if (board_type != ADAPTER_VOR30cpci && board_type != ADAPTER_VOR60cpci)
        return "km_admin: Attempting to set E1 cpci only switch type on a non-cpci adapter, invalid\n\n";
      // MSA needs one of the two cPCI boards; the remaining E1 types in the next branch are
      // accepted on any board that reaches this function.
      rec->signalling = s;
    } else if (s == E1_R2 || s == PRI_NONE || s == PRI_ETSI) {
      rec->signalling = s;
    } else if (s >= BRI_NONE && s <= BRI_JAPAN) {
      return "km_admin: Attempting to set BRI only switch type on an E1 adapter, invalid\n\n";
    } else {
      return "km_admin: Attempting to set T1 only switch type on an E1 adapter, invalid\n\n";
    }
  }
  // Taken from the merged signalling, so an MSA line refuses framing, coding, clocking and jitter
  // even when this run has no -s. The flags are only raised here, never cleared, and the caller
  // sees them through o.
  if (rec->signalling == PRI_MSA)
    o->msa_switch = true;
  if (rec->signalling == E1_R2)
    o->e1r2_switch = true;
  if (o->framing != 0) {
    if (o->msa_switch)
      return "km_admin: framing is not valid if switch type is MSA\n";
    if (o->framing <= 2)
      return textf("km_admin: Framing (-f) = %d valid only for T1 adapter\n\n",
                   static_cast<int>(o->framing));
    rec->framing = o->framing;
  }
  if (o->coding != 0) {
    if (o->msa_switch)
      return "km_admin: coding is not valid if switch type is MSA\n";
    if (o->coding <= 2)
      return textf("km_admin: Coding (-l) = %d valid only for T1 adapter\n\n",
                   static_cast<int>(o->coding));
    rec->coding = o->coding;
  }
  if (o->clocking != 0) {
    if (o->msa_switch)
      return "km_admin: clocking is not valid if switch type is MSA\n";
    rec->clocking = o->clocking;
  }
  if (o->jitter_atten != 0) {
    if (o->msa_switch)
      return "km_admin: jitter is not valid if switch type is MSA\n";
    rec->jitter_atten = o->jitter_atten;
  }
  if (o->if_type != 0)
    return textf("km_admin: if_type = %d (-i) valid only for T1 adapter\n\n",
                 static_cast<int>(o->if_type));
  // Stops at the first option given, so the table order decides which message appears when several
  // are wrong. The modify bit makes -F 0 and -R 0 count as given.
  for (const t1_only_option &row : e1_refused_options)
    if (o->*row.option != 0)
      return row.refusal;
  if (o->leased_mask != 0) {
    if (o->e1r2_switch)
      return "km_admin: leased_mask is not valid if switch type is E1 R2\n";
    /* Timeslot 16 carries the signalling. */
    if ((o->leased_mask & 0x00008000u) != 0)
      return textf("km_admin: Bits 0x%08x invalid in leased mask (-M)\n\n", 0x00008000u);
    rec->leased_mask = o->leased_mask;
  }
  return "";
}

// Merges in stages that build on each other: switch type and msn fix the limits, the numbers fix
// the entry count, and sub-addresses and SPIDs are checked against that count. As with T1, a
// refusal may leave rec partly changed.
std::string validate_bri_record(const km_options &o, bri_config_t *rec, std::string *warnings)
{
  if (o.switch_type != 0) {
    if (o.switch_type < BRI_NONE || o.switch_type > BRI_JAPAN)
      return textf("PRI switch type (-s %d) not valid for BRI adapter\n",
                   static_cast<int>(o.switch_type));
    rec->switch_type = o.switch_type;
  }
  if (o.leased_mask != 0) {
    // The update bit may already be set in the option value, so it is let through here and removed
    // again for the message.
    if ((o.leased_mask & ~(BRI_LEASED_UPDATE | 0x3u)) != 0)
      return textf("Invalid Leased Mask (-M 0x%08x), only bits 0x03 may be set\n",
                   o.leased_mask & ~BRI_LEASED_UPDATE);
    rec->leased_mask = o.leased_mask;
  }
  if (o.bri_msn_option != 0) {
    if (rec->switch_type != BRI_ETSI)
      return textf("msn option (-x %d) valid only for switch_type=EURODSS1 (20)\n",
                   static_cast<int>(o.bri_msn_option));
    rec->msn = o.bri_msn_option;
  }
  if (o.bri_alert_option != 0)
    rec->autoalert = o.bri_alert_option;

  // Computed once, after the last change to switch_type and msn; moving it up would apply the
  // limits of the old settings.
  const bri_limits lim = bri_limits_of(*rec);
  int changes = 0;
  if (o.clear_directory && rec->dir_count != 0) {
    rec->dir_count = 0;
    changes++;
  }
  // A new switch type may allow fewer entries than are stored. Going from BRI_ETSI with msn on and
  // 5 numbers to BRI_JAPAN cuts the count to 1, and the loop below blanks entries 2 and up.
  if (rec->dir_count > static_cast<dxb_uint32>(lim.entries)) {
    rec->dir_count = static_cast<dxb_uint32>(lim.entries);
    changes++;
  }
  for (dxb_uint32 i = rec->dir_count; i < MSN_MAX; ++i)
    rec->directory[i] = bri_directory_t{};

  // Numbers may be given with gaps. With one stored entry and only --A3 given, highest is 3 and
  // the count becomes 3; entry 2 stays blank and is reported by the warning loop.
  int highest = 0;
  for (int n = 1; n <= BRI_STRINGS; ++n) {
    const bri_string &a = o.number[n - 1];
    if (!a.given)
      continue;
    if (n > lim.entries)
      return textf(
          "Directory number option (--A%d %s) is beyond max entries (%d) for this switch type\n", n,
          a.text, lim.entries);
    copy_text(rec->directory[n - 1].number, a.text);
    changes++;
    highest = n;
  }
  if (static_cast<dxb_uint32>(highest) > rec->dir_count)
    rec->dir_count = static_cast<dxb_uint32>(highest);
  dxb_uint32 before = rec->dir_count;
  // Drops blank entries from the end only, so a count of 3 with an empty third number becomes 2.
  // It stops at 1, so a single blank entry is kept and later warned about.
  while (rec->dir_count > 1 && empty(rec->directory[rec->dir_count - 1].number))
    rec->dir_count--;
  if (rec->dir_count != before)
    changes++;

  for (int n = 1; n <= BRI_STRINGS; ++n) {
    // Uses the trimmed count, so a sub-address or SPID needs a number at or after its own
    // position. An empty string is let through beyond the count, since it sets nothing.
    bool beyond_count = static_cast<dxb_uint32>(n) > rec->dir_count;
    const bri_string &s = o.sub_address[n - 1];
    if (s.given) {
      if (!lim.sub_addresses)
        return textf("Sub-address option (--a%d %s) invalid for this switch type, spid only\n", n,
                     s.text);
      if (n > lim.entries)
        return textf(
            "Sub-address option (--a%d %s) is beyond max entries (%d) for this switch type\n", n,
            s.text, lim.entries);
      if (s.text[0] != '\0' && beyond_count)
        return textf("Sub-address option (--a%d %s) has no directory number, required\n", n,
                     s.text);
      copy_text(rec->directory[n - 1].sub_address, s.text);
      changes++;
    }
    const bri_string &p = o.spid[n - 1];
    if (p.given) {
      if (!lim.spids)
        return textf("Spid option (--S%d %s) invalid for this switch type, sub-address only\n", n,
                     p.text);
      if (n > lim.entries)
        return textf("Spid option (--S%d %s) is beyond max entries (%d) for this switch type\n", n,
                     p.text, lim.entries);
      if (p.text[0] != '\0' && beyond_count)
        return textf("Spid option (--a%d %s) has no directory number, required\n", n, p.text);
      copy_text(rec->directory[n - 1].spid, p.text);
      changes++;
    }
  }
  // Runs from the highest entry down. A count of 0 skips the loop, and the test n >= 1 ends it
  // before the unsigned counter could wrap.
  for (dxb_uint32 n = rec->dir_count; n >= 1; --n)
    if (empty(rec->directory[n - 1].number))
      *warnings +=
          textf("km_admin: Warning, Directory Number %d is empty\n\n", static_cast<int>(n));
  // Must come last: the flag shares the word with the count, and setting it earlier would spoil
  // the comparisons and the indexing above. Without any change the count stays as it is,
  // unflagged.
  if (changes > 0)
    rec->dir_count |= BRI_DIR_UPDATE;
  return "";
}

} // namespace km
