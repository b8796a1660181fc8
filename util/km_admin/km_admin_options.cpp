/*
 * km_admin's command line: the short option string, the table of 44 long
 * options (reported by their index), and what each option does to the run's
 * state as it is read.  User context, at start.
 */
#include "km_admin_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "km_admin_usage.h"
#include "km_admin_validate.h"
#include "mgmt_constants.h"

namespace km {

namespace {

// A colon marks a letter that takes an argument. A letter without one must be handled in the first
// switch of short_option, because what comes after that reads optarg.
constexpr char short_options[] =
    "F:R:I:L:T:b:c:C:d:e:j:Y:y:P:o:O:f:hi:l:M:Nnp:qrs:t:vEDgSGBm:w:Z:x:X:z";

/* Indexes of the long options. */
enum long_index {
  // The gaps of 8 hold the numbered options, so index minus the group's start is the table
  // position: --a3 is index 10, and 10 - 8 = 2. From opt_e1r2_sw_type on, the names count up in
  // the order of long_options.
  opt_A1 = 0,
  opt_a1 = 8,
  opt_S1 = 16,
  opt_e1r2_sw_type = 24,
  opt_cd_bits,
  opt_r2_method,
  opt_min_dnis,
  opt_max_dnis,
  opt_min_ani,
  opt_max_ani,
  opt_send_ani,
  opt_ani_sig,
  opt_answer_sig,
  opt_congest_sig,
  opt_end_dnis_sig,
  opt_busy_sig,
  opt_sz_ack_delay,
  opt_answer_delay,
  opt_incoming_allow,
  opt_group2_type,
  opt_linesig_min,
  opt_print_e1r2,
  opt_help,
  long_option_count,
};

// A null flag with value 0 makes getopt_long return 0 for each of these and report the row through
// its index argument. Row order must therefore follow long_index, and the all-null row ends the
// table.
constexpr option long_options[] = {
    {"A1", required_argument, nullptr, 0},
    {"A2", required_argument, nullptr, 0},
    {"A3", required_argument, nullptr, 0},
    {"A4", required_argument, nullptr, 0},
    {"A5", required_argument, nullptr, 0},
    {"A6", required_argument, nullptr, 0},
    {"A7", required_argument, nullptr, 0},
    {"A8", required_argument, nullptr, 0},
    {"a1", required_argument, nullptr, 0},
    {"a2", required_argument, nullptr, 0},
    {"a3", required_argument, nullptr, 0},
    {"a4", required_argument, nullptr, 0},
    {"a5", required_argument, nullptr, 0},
    {"a6", required_argument, nullptr, 0},
    {"a7", required_argument, nullptr, 0},
    {"a8", required_argument, nullptr, 0},
    {"S1", required_argument, nullptr, 0},
    {"S2", required_argument, nullptr, 0},
    {"S3", required_argument, nullptr, 0},
    {"S4", required_argument, nullptr, 0},
    {"S5", required_argument, nullptr, 0},
    {"S6", required_argument, nullptr, 0},
    {"S7", required_argument, nullptr, 0},
    {"S8", required_argument, nullptr, 0},
    {"e1r2_sw_type", required_argument, nullptr, 0},
    {"cd_bits", required_argument, nullptr, 0},
    {"r2_method", required_argument, nullptr, 0},
    {"min_dnis", required_argument, nullptr, 0},
    {"max_dnis", required_argument, nullptr, 0},
    {"min_ani", required_argument, nullptr, 0},
    {"max_ani", required_argument, nullptr, 0},
    {"send_ani", required_argument, nullptr, 0},
    {"ani_sig", required_argument, nullptr, 0},
    {"answer_sig", required_argument, nullptr, 0},
    {"congest_sig", required_argument, nullptr, 0},
    {"end_dnis_sig", required_argument, nullptr, 0},
    {"busy_sig", required_argument, nullptr, 0},
    {"sz_ack_delay", required_argument, nullptr, 0},
    {"answer_delay", required_argument, nullptr, 0},
    {"incoming_allow", required_argument, nullptr, 0},
    {"group2_type", required_argument, nullptr, 0},
    {"linesig_min", required_argument, nullptr, 0},
    {"print_e1r2", no_argument, nullptr, 0},
    {"help", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
// The extra 1 is the terminating row. These checks catch a missing or surplus row but not two rows
// swapped.
static_assert(sizeof long_options / sizeof long_options[0] == long_option_count + 1);
static_assert(long_option_count == 44);

/* An E1 R2 option: its value test and the field of the record it fills. */
struct e1r2_option {
  // Holds no option name: a row is found by its position alone.
  km_value test;
  dxb_uint32 ds1_e1r2_config_t::*field;
};

// Rows must stand in the order of opt_cd_bits to opt_linesig_min, as long_option subtracts
// opt_cd_bits to index them. A swapped pair would compile and fill the wrong field.
constexpr e1r2_option e1r2_options[] = {
    {km_value::cd_bits, &ds1_e1r2_config_t::r2_cd_bits},
    {km_value::r2_method, &ds1_e1r2_config_t::r2_method},
    {km_value::min_dnis, &ds1_e1r2_config_t::min_dnis_digits},
    {km_value::max_dnis, &ds1_e1r2_config_t::max_dnis_digits},
    {km_value::min_ani, &ds1_e1r2_config_t::min_ani_digits},
    {km_value::max_ani, &ds1_e1r2_config_t::max_ani_digits},
    {km_value::send_ani, &ds1_e1r2_config_t::send_ani_digits},
    {km_value::ani_sig, &ds1_e1r2_config_t::ani_digit_signal},
    {km_value::answer_sig, &ds1_e1r2_config_t::answer_signal},
    {km_value::congest_sig, &ds1_e1r2_config_t::congestion_signal},
    {km_value::end_dnis_sig, &ds1_e1r2_config_t::end_dnis_signal},
    {km_value::busy_sig, &ds1_e1r2_config_t::busy_signal},
    {km_value::sz_ack_delay, &ds1_e1r2_config_t::seize_ack_delay},
    {km_value::answer_delay, &ds1_e1r2_config_t::answer_delay},
    {km_value::incoming_allow, &ds1_e1r2_config_t::incoming_allow_mask},
    {km_value::group2_type, &ds1_e1r2_config_t::outgoing_type},
    {km_value::linesig_min, &ds1_e1r2_config_t::linesig_min},
};
// 41 - 25 + 1 = 17 rows, one for each option from cd_bits to linesig_min.
static_assert(sizeof e1r2_options / sizeof e1r2_options[0] == opt_linesig_min - opt_cd_bits + 1);

/* A setting option with a value test: its test, where it is kept, what it counts in. */
struct setting_option {
  // The member pointers let one piece of code in short_option store the value and raise the right
  // count for whichever row matches.
  char letter;
  km_value test;
  dxb_uint32 km_options::*value;
  int km_options::*count;
};

// The count named in a row decides which rules and which set command the change run applies to the
// option. -s counts in config_line because PRI and BRI ports both accept it. -M has no row, since
// its update bit must be added before it is stored.
constexpr setting_option setting_options[] = {
    {'f', km_value::framing, &km_options::framing, &km_options::config_ds1},
    {'i', km_value::if_type, &km_options::if_type, &km_options::config_ds1},
    {'l', km_value::coding, &km_options::coding, &km_options::config_ds1},
    {'t', km_value::clocking, &km_options::clocking, &km_options::config_ds1},
    {'O', km_value::long_haul_lbo, &km_options::long_haul_lbo, &km_options::config_ds1},
    {'o', km_value::short_haul_len, &km_options::short_haul_len, &km_options::config_ds1},
    {'e', km_value::eq_gain_limit, &km_options::eq_gain_limit, &km_options::config_ds1},
    {'w', km_value::wink_digits, &km_options::wink_digits, &km_options::config_ds1},
    {'j', km_value::jitter_atten, &km_options::jitter_atten, &km_options::config_ds1},
    {'F', km_value::nfas_master_port, &km_options::nfas_master_port, &km_options::config_ds1},
    {'R', km_value::nfas_interface_id, &km_options::nfas_interface_id, &km_options::config_ds1},
    {'s', km_value::switch_type, &km_options::switch_type, &km_options::config_line},
    {'L', km_value::loopback, &km_options::loopback, &km_options::config_ds1x},
    {'T', km_value::tx_special, &km_options::tx_special, &km_options::config_ds1x},
    {'I', km_value::back2back, &km_options::back2back, &km_options::config_dchanx},
    {'Y', km_value::address_type, &km_options::address_type, &km_options::config_dchanx},
    {'y', km_value::subaddress_type, &km_options::subaddress_type, &km_options::config_dchanx},
    {'P', km_value::numbering_plan, &km_options::numbering_plan, &km_options::config_dchanx},
    {'x', km_value::bri_msn_option, &km_options::bri_msn_option, &km_options::config_bri},
    {'X', km_value::bri_alert_option, &km_options::bri_alert_option, &km_options::config_bri},
    {'m', km_value::modem_lock, &km_options::modem_lock, &km_options::config_modem},
};

/* Keeps a tested value, counting a refusal after printing it. */
void keep(km_options *o, dxb_uint32 *field, const km_checked &c)
{
  // A refusal does not stop the parsing, so one run reports the refused values of all its options.
  // The field is written either way; config_error is what later keeps change_run from sending it.
  if (!c.refusal.empty()) {
    std::fputs(c.refusal.c_str(), stderr);
    o->config_error++;
  }
  *field = c.stored;
}

// The counterpart of keep for directory texts, which have no stored number.
void refuse_text(km_options *o, const std::string &refusal)
{
  if (!refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    o->config_error++;
  }
}

/* A directory text of --A<n>, --a<n> or --S<n>. */
void keep_text(km_options *o, bri_string *table, int index, std::string (*test)(const char *, int))
{
  // Keeps the pointer into argv, not a copy, so argv must outlive the options. The given mark
  // tells an empty text, as in --A1=, from an option that is absent. The test gets the number as
  // typed: --S3 fills table[2] and is tested as 3.
  table[index] = {1, optarg};
  refuse_text(o, test(optarg, index + 1));
  o->config_call++;
  o->config_bri++;
}

/* The value of an option as a 32-bit pattern; false after the message. */
bool number_of(const char *what, std::uint32_t *out)
{
  // Reads getopt's global optarg, so it may be called only for an option declared with an
  // argument.
  if (km_number(optarg, out))
    return true;
  std::fprintf(stderr, "km_admin: %s %s is not a number of 32 bits\n", what, optarg);
  return false;
}

// The three outcomes a handler can return: read the next option, end with status 0, or end with
// status 1. The status of go_on is not used, as the run continues.
constexpr km_read_result go_on{false, 0};
constexpr km_read_result done{true, 0};
constexpr km_read_result failed{true, 1};

km_read_result usage_error()
{
  usage(stdout);
  return failed;
}

// Tries the numbered groups first, then the two options without an argument; what remains is an E1
// R2 setting. A new long option outside that block needs its own test before the E1 R2 counting.
km_read_result long_option(km_options *o, int index)
{
  if (index >= opt_A1 && index < opt_a1) {
    keep_text(o, o->number, index - opt_A1, validate_number);
    return go_on;
  }
  if (index >= opt_a1 && index < opt_S1) {
    keep_text(o, o->sub_address, index - opt_a1, validate_sub_address);
    return go_on;
  }
  if (index >= opt_S1 && index < opt_e1r2_sw_type) {
    keep_text(o, o->spid, index - opt_S1, validate_spid);
    return go_on;
  }
  // Returned before any count is raised, so --help ends the run whatever options came before it.
  if (index == opt_help) {
    long_usage(stdout);
    return done;
  }
  // Counts as a query although it is an E1 R2 option, so main takes the query path and not the
  // change run.
  if (index == opt_print_e1r2) {
    o->query_call++;
    o->e1r2_print_config = true;
    return go_on;
  }
  // Counted before the value is tested; a refused value shows up in config_error instead.
  o->config_call++;
  o->config_ds1_r2++;
  // Handled ahead of number_of because its validator takes the argument as text.
  if (index == opt_e1r2_sw_type) {
    keep(o, &o->e1r2.r2_switch_type, validate_e1r2_sw_type(optarg));
    return go_on;
  }
  std::uint32_t v;
  std::string what = std::string("--") + long_options[index].name;
  if (!number_of(what.c_str(), &v))
    return usage_error();
  // --min_dnis has index 27, and 27 - 25 = 2 picks the third row, which fills min_dnis_digits.
  const e1r2_option &e = e1r2_options[index - opt_cd_bits];
  keep(o, &(o->e1r2.*e.field), validate_value(e.test, v));
  return go_on;
}

// Works in two stages. The first switch takes the letters that need no number, the second those
// whose argument is stored without a value test; the letters left over go through setting_options.
km_read_result short_option(km_options *o, int c)
{
  // The option as typed, such as -b, for the message of number_of.
  char what[] = {'-', static_cast<char>(c), '\0'};
  std::uint32_t v = 0;
  switch (c) {
  case 'v':
    print_revision(stdout);
    return done;
  case 'N':
    display_cc(stdout);
    return done;
  case 'd':
  case 'n':
  case 'S':
    return failed;
  // Takes an argument but ignores it, so a command line that carries -Z still runs.
  case 'Z':
    return go_on;
  case 'q':
    o->query = true;
    o->query_call++;
    return go_on;
  case 'B':
    o->bchan = true;
    o->query_call++;
    return go_on;
  case 'D':
    o->dchan = true;
    o->query_call++;
    return go_on;
  case 'E':
    o->modem_stat = true;
    o->query_call++;
    return go_on;
  case 'G':
    o->serial = true;
    o->query_call++;
    return go_on;
  case 'g':
    o->serial_config = true;
    o->query_call++;
    return go_on;
  // -h and -r leave config_call alone, which is why change_run also looks at config_modem.
  case 'h':
    o->hangup = true;
    o->config_modem++;
    return go_on;
  case 'r':
    o->reset = true;
    o->config_modem++;
    return go_on;
  // Counts as a BRI change like the directory texts, so validate_pri_settings refuses it on a PRI
  // port.
  case 'z':
    o->clear_directory = true;
    o->config_call++;
    o->config_bri++;
    return go_on;
  // Passed on as text, before the number conversion below.
  case 'C':
    keep(o, &o->country_code, validate_country_code(optarg));
    o->config_call++;
    return go_on;
  }
  // From here on the argument must be a number, otherwise parsing ends with status 1. This differs
  // from a refused value, which is only counted.
  if (!number_of(what, &v))
    return usage_error();
  switch (c) {
  case 'b':
    // The cast turns the 32-bit pattern back into a signed value: -b -1 arrives as 0xFFFFFFFF and
    // becomes -1, which main then reports as out of range.
    o->board = static_cast<std::int32_t>(v);
    return go_on;
  case 'p':
    // Only stored here, since the valid range is known once main has read the adapter's port
    // count. -p -1 equals the default and so counts as not given.
    o->port = static_cast<std::int32_t>(v);
    return go_on;
  case 'c':
    o->channel = static_cast<std::int32_t>(v);
    return go_on;
  case 'M':
    /* A mask given is sent with its update bit, so that the adapter takes it;
		 * 0 so becomes DS1_LEASED_NONE, no channel leased. */
    o->leased_mask = v | DS1_LEASED_UPDATE;
    o->config_call++;
    o->config_line++;
    return go_on;
  }
  // The result is used without a test for no match, so a new letter with a numeric argument needs
  // either a case above or a row in setting_options.
  const setting_option *s =
      vk_find(setting_options, [c](const setting_option &x) { return x.letter == c; });
  // For -f this stores framing and raises config_ds1 and config_call by 1. config_ds1 later makes
  // pri_change send the DS1 record, and makes bri_change refuse the run.
  keep(o, &(o->*s->value), validate_value(s->test, v));
  ++(o->*s->count);
  o->config_call++;
  return go_on;
}

} // namespace

// Base 0 accepts 0x10 as 16 and 010 as 8. *out is left untouched when the text is refused.
bool km_number(const char *text, std::uint32_t *out)
{
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  long long v = std::strtoll(text, &end, 0);
  // Refuses a text without digits, a trailing rest as in 12x, and values outside the signed and
  // unsigned 32-bit ranges taken together. -2147483648 passes and becomes 0x80000000, while
  // 4294967296 is refused.
  if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN ||
      v > static_cast<long long>(UINT32_MAX))
    return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

km_read_result km_read_options(int argc, char **argv, km_options *o)
{
  optind = 0; /* the parser starts afresh, also on a second command line */
  // Lets getopt_long print its own message for an unknown option or missing argument, so
  // usage_error adds only the usage.
  opterr = 1;
  for (;;) {
    int index = -1;
    int c = getopt_long(argc, argv, short_options, long_options, &index);
    // The options are used up; words that are not options are not looked at here.
    if (c == -1)
      return go_on;
    // 0 comes only from the long table, and only then has getopt_long set index.
    km_read_result r = c == 0                 ? long_option(o, index)
                       : c == '?' || c == ':' ? usage_error()
                                              : short_option(o, c);
    // The first option that finishes the run wins: with -v -b 9 the revision is printed and -b is
    // not read.
    if (r.finished)
      return r;
  }
}

} // namespace km
