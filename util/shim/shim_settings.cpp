/*
 * shim's command line: the system getopt over the tool's fixed option string,
 * numbers parsed with base 0, and the usage and revision texts.
 */
#include "shim_settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mgmt_codes.h"
#include "vk_table.h"

namespace {

constexpr const char OPTIONS[] =
    "A:a:I:P:L:S:T:b:c:k:d:O:f:i:l:M:p:q:Q:r:s:t:vm:BD:Z:g:h:H:R:E:z:X:x:N:";

/* The usage text after its first line, which names the program. */
constexpr const char *USAGE_LINES[] = {
    "",
    "Configure Velk Int'l Torvane DV K and J4 boards",
    "",
    "Main Options:",
    "-b board\t\tBoard number (0-9) [0]",
    "-d device\t\tOverride Device [/dev/VELKras/mgmtX]",
    "-k command\t\tSet command (Refers to Velk Management Interface)",
    "-p port\t\t\tPort Number (1-2) [none]",
    "-c channel\t\tChannel Number (0-59) [none]",
    "-r\t\t\tReset modem (0=Nothing,1=Power cycle,2=ATZ,3=AT&F)",
    "-v\t\t\tPrint revision only",
    "",
    "TorvaneDV K options:\t\t[default] for all is [nochange]",
    "-m\t\t\t\tSet modem busy-out (1=DISABLE, 2=IMMEDIATE, 3=DELAYED)",
    "-D dchan_mode\t\t\tSet DCHAN mode (1=Normal, 2=TE, 3=NT)",
    "-H Address,...\t\t\tSet DCHAN Address parameter",
    "-h Sub-Address,...\t\tSet DCHAN Sub-Address parameter",
    "-g Numbering-Plan,...\t\tSet DCHAN Numbering-Plan",
    "-f framing\t\t\tSet DS1 framing type (1=ESF, 2=D4, 3=CEPT/CRC4, 4=CEPT)",
    "-i if_type\t\t\tSet DS1 Interface Type (1=LONG_HAUL, 2=SHORT_HAUL, 3=Odd/Even loopback)",
    "-l coding\t\t\tSet DS1 coding (1=B8ZS, 2=AMI, 3=HDB3)",
    "\t\t\t\t32=NONE,33=NI2,34=5ESS,35=DMS100,36=ETSI,37=JAPAN)",
    "-t clocking\t\t\tSet DS1 clocking (1=LOOP, 2=LOCAL, 3=MVIP)",
    "-Q decibals\t\t\tSet DS1 long haul level (1=0.0db, 2=7.5db, 3=15.0db, 4=22.5db)",
    "-q short_len     Set DS1 short haul len (1=0+,2=133+,3=266+,4=399+,5=533-655)",
    "-L loopback\t\t\tSet DS1 loopback (1=NO, 2=PAYLOAD, 3=LINE, 4=LOCAL)",
    "-s switch\t\t\tSet DS1 switch type (1=LOOP, 2=WINK, 3=GROUND, 4=IMMED",
    "-O auto-spid \t\t\tSet DS1 EXT auto-spid",
    "-E Equa-Gain\t\t\tSet DS1 EXT Equa-gain parameter",
    "-R Signalling\t\t\tSet DS1 EXT Signalling parameter",
    "-n\t\t\t\tSet DS1 EXT NT mode on",
    "-T tx_special\t\t\tSet DS1 EXT tx_special (1=NORMAL, 2-11)",
    "-M LeasedMask\t\t\tSet DS1/BRI LeasedMask (bitmap)",
    "-I nfas_interface_id\t\tSet NFAS interface ID on a port",
    "-P nfas_master_port\t\tSet NFAS master port",
    "",
    "TorvaneDV J4 options:\t\t[default] for all is [nochange]",
    "-s switch\t\t\tSet BRI DS1 switch type",
    "\t\t\t\t(16=NONE,17=NI2,18=5ESS,19=DMS100,20=ETSI,21=JAPAN)",
    "-S spid,...\t\t\tSet BRI SPID sequence",
    "-A addr,...\t\t\tSet BRI address sequence",
    "-a subaddr,...\t\t\tSet BRI sub-address sequence",
    "-x msn       \t\t\tSet BRI multiple subscriber numbers (1 off, 2 on)",
    "-X autoalert \t\t\tSet BRI autoalerting (1 off, 2 on)",
    "-z \t\t\t\tClear BRI directory numbers.",
    "-N \t\t\t\tSet MODEM nationality.",
};

dxb_uint32 number(const char *text)
{
  return static_cast<dxb_uint32>(std::strtoul(text, nullptr, 0));
}

/* A value of 0 means "not given" to the adapter: it goes out with bit 31. */
dxb_uint32 number_or_meta(const char *text)
{
  dxb_uint32 v = number(text);
  return v == 0 ? MGMT_META_VALUE : v;
}

/* A command value keeps its low 16 bits. */
dxb_uint32 command_value(const char *text)
{
  return number(text) & 0xFFFF;
}

/* Autoalerting is on (2) only when asked for by 2; anything else is off (1). */
dxb_uint32 autoalert_value(const char *text)
{
  return number(text) == 2 ? 2 : 1;
}

/* -z clears the directory whatever its argument. */
dxb_uint32 directory_clear(const char *)
{
  return BRI_DIR_UPDATE;
}

/* An option with a number: where it is kept, how its argument is read, and
 * the command it selects (0: none). */
struct number_option {
  char letter;
  dxb_uint32 shim_settings::*field;
  dxb_uint32 (*read)(const char *text);
  dxb_uint32 command = 0;
};

constexpr number_option NUMBER_OPTIONS[] = {
    {'k', &shim_settings::command, command_value},
    {'p', &shim_settings::port, number},
    {'c', &shim_settings::channel, number},
    {'b', &shim_settings::board, number},
    {'l', &shim_settings::coding, number},
    {'f', &shim_settings::framing, number},
    {'i', &shim_settings::if_type, number},
    {'Q', &shim_settings::long_haul_lbo, number},
    {'q', &shim_settings::short_haul_len, number},
    {'R', &shim_settings::signalling, number},
    {'t', &shim_settings::clocking, number},
    {'E', &shim_settings::eq_gain_limit, number},
    {'P', &shim_settings::nfas_master_port, number_or_meta},
    {'I', &shim_settings::nfas_interface_id, number_or_meta},
    {'M', &shim_settings::leased_mask, number_or_meta},
    {'s', &shim_settings::switch_type, number},
    {'T', &shim_settings::tx_special, number},
    {'O', &shim_settings::auto_config, number},
    {'L', &shim_settings::loopback, number},
    {'D', &shim_settings::dchan_mode, number},
    {'H', &shim_settings::address_type, number},
    {'g', &shim_settings::numbering_plan, number},
    {'h', &shim_settings::subaddress_type, number},
    {'m', &shim_settings::busy_out, number},
    {'r', &shim_settings::reset, number, SET_MODEM_CONFIG},
    {'N', &shim_settings::country_code, number},
    {'X', &shim_settings::autoalert, autoalert_value},
    {'z', &shim_settings::dir_count, directory_clear},
};

/* An option with a text: where it is kept, at most how many characters of
 * it, and the mark that it was given. */
struct text_option {
  char letter;
  std::string shim_settings::*text;
  size_t max;
  bool shim_settings::*given;
};

constexpr text_option TEXT_OPTIONS[] = {
    {'d', &shim_settings::device, SHIM_DEVICE_MAX, &shim_settings::device_given},
    {'S', &shim_settings::spid_sequence, std::string::npos, &shim_settings::spids_given},
    {'A', &shim_settings::addr_sequence, std::string::npos, &shim_settings::addrs_given},
    {'a', &shim_settings::sub_addr_sequence, std::string::npos, &shim_settings::sub_addrs_given},
};

/* Every option of the tables takes an argument. */
constexpr bool takes_argument(char letter)
{
  for (const char *o = OPTIONS; *o != '\0'; ++o)
    if (*o == letter)
      return o[1] == ':';
  return false;
}

constexpr bool options_valid()
{
  for (const number_option &o : NUMBER_OPTIONS)
    if (!takes_argument(o.letter))
      return false;
  for (const text_option &o : TEXT_OPTIONS)
    if (!takes_argument(o.letter))
      return false;
  return true;
}
static_assert(options_valid());

/* Keeps the argument of an option of the tables; false for any other option. */
bool keep_option(char letter, const char *arg, shim_settings *s)
{
  if (const number_option *o = vk_find(
          NUMBER_OPTIONS, [letter](const number_option &r) { return r.letter == letter; })) {
    s->*o->field = o->read(arg);
    if (o->command != 0)
      s->command = o->command;
    return true;
  }
  if (const text_option *t =
          vk_find(TEXT_OPTIONS, [letter](const text_option &r) { return r.letter == letter; })) {
    (s->*t->text).assign(arg, 0, t->max);
    s->*t->given = true;
    return true;
  }
  return false;
}

} // namespace

void shim_usage(const char *program)
{
  std::fprintf(stderr, "Usage:\t%s -b board_number -k <command> [options]\n", program);
  for (const char *line : USAGE_LINES)
    std::fprintf(stderr, "%s\n", line);
}

shim_parse_result shim_parse(int argc, char **argv, shim_settings *s)
{
  int c;
  while ((c = getopt(argc, argv, OPTIONS)) != -1) {
    if (keep_option(static_cast<char>(c), optarg, s))
      continue;
    if (c != 'v') /* -B, -Z, -x, an unknown option, a missing argument */
      return shim_parse_result::usage;
    std::printf("shim - $Revision: 1.12 $\n");
    return shim_parse_result::version;
  }
  if (!s->device_given) {
    if (s->board > 9)
      s->board = 0;
    s->device.back() = static_cast<char>('0' + s->board);
  }
  return shim_parse_result::run;
}
