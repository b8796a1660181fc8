/*
 * shim's command line: the system getopt over the tool's fixed option string,
 * numbers parsed with base 0, and the usage and revision texts.
 */
#include "shim_settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mgmt_codes.h"

namespace {

// Turns shim's arguments into a shim_settings record for the caller to act on. shim_parse walks
// the options with getopt and converts numeric arguments through number or number_or_meta, mostly
// without a range check. Only after the whole command line has been read does it fit the board
// number into the device path, because -b and -d may come in either order. The result tells the
// caller to run, or to stop after a printed revision or a usage error; shim_usage is a separate
// call that the parser leaves to its caller.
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

// Base 0 lets the prefix pick the radix: "0x1F" gives 31, "010" gives 8 and "10" gives 10. The end
// of the number is not reported, so "12abc" gives 12 and text without digits gives 0, the same as
// a real zero.
dxb_uint32 number(const char *text)
{
  return static_cast<dxb_uint32>(std::strtoul(text, nullptr, 0));
}

/* A value of 0 means "not given" to the adapter: it goes out with bit 31. */
dxb_uint32 number_or_meta(const char *text)
{
  // "-P 2" stores 2, while "-P 0" stores MGMT_META_VALUE. An argument without digits also parses
  // as 0 and takes the same path.
  dxb_uint32 v = number(text);
  return v == 0 ? MGMT_META_VALUE : v;
}

} // namespace

void shim_usage(const char *program)
{
  std::fprintf(stderr, "Usage:\t%s -b board_number -k <command> [options]\n", program);
  // The entries carry no newline of their own, so an empty string becomes a blank line.
  for (const char *line : USAGE_LINES)
    std::fprintf(stderr, "%s\n", line);
}

// Writes only the fields whose options appear, so the defaults the caller put in *s survive for
// the rest. A repeated option overwrites its earlier value. getopt keeps its position in globals,
// so a second parse in one process needs that position reset first.
shim_parse_result shim_parse(int argc, char **argv, shim_settings *s)
{
  // An int, because the -1 that ends the loop must stay distinct on platforms where char is
  // unsigned.
  int c;
  while ((c = getopt(argc, argv, OPTIONS)) != -1) {
    switch (c) {
    case 'k':
      // Keeps the low 16 bits: 0x12345 becomes 0x2345.
      s->command = number(optarg) & 0xFFFF;
      break;
    case 'p':
      s->port = number(optarg);
      break;
    case 'c':
      s->channel = number(optarg);
      break;
    case 'b':
      s->board = number(optarg);
      break;
    case 'd':
      // At most SHIM_DEVICE_MAX characters of the path are kept; the flag then stops the step
      // after the loop from changing its last character.
      s->device.assign(optarg, 0, SHIM_DEVICE_MAX);
      s->device_given = true;
      break;
    case 'l':
      s->coding = number(optarg);
      break;
    case 'f':
      s->framing = number(optarg);
      break;
    case 'i':
      s->if_type = number(optarg);
      break;
    case 'Q':
      s->long_haul_lbo = number(optarg);
      break;
    case 'q':
      s->short_haul_len = number(optarg);
      break;
    case 'R':
      s->signalling = number(optarg);
      break;
    case 't':
      s->clocking = number(optarg);
      break;
    case 'E':
      s->eq_gain_limit = number(optarg);
      break;
    case 'P':
      s->nfas_master_port = number_or_meta(optarg);
      break;
    case 'I':
      s->nfas_interface_id = number_or_meta(optarg);
      break;
    case 'M':
      s->leased_mask = number_or_meta(optarg);
      break;
    case 's':
      s->switch_type = number(optarg);
      break;
    case 'T':
      s->tx_special = number(optarg);
      break;
    case 'O':
      s->auto_config = number(optarg);
      break;
    case 'L':
      s->loopback = number(optarg);
      break;
    case 'D':
      s->dchan_mode = number(optarg);
      break;
    case 'H':
      s->address_type = number(optarg);
      break;
    case 'g':
      s->numbering_plan = number(optarg);
      break;
    case 'h':
      s->subaddress_type = number(optarg);
      break;
    case 'm':
      s->busy_out = number(optarg);
      break;
    case 'r':
      s->reset = number(optarg);
      // A reset implies its own command, so between -r and -k the later one decides: "-r 1 -k 5"
      // leaves command 5 with reset still 1.
      s->command = SET_MODEM_CONFIG;
      break;
    case 'N':
      s->country_code = number(optarg);
      break;
    case 'X':
      // Just the value 2 turns autoalerting on; 0, 1, 7 or unreadable text all give 1, which is
      // off.
      s->autoalert = number(optarg) == 2 ? 2 : 1;
      break;
    case 'S':
      s->spid_sequence = optarg;
      // The flag records that the option was present, which an empty sequence alone could not
      // show.
      s->spids_given = true;
      break;
    case 'A':
      s->addr_sequence = optarg;
      s->addrs_given = true;
      break;
    case 'a':
      s->sub_addr_sequence = optarg;
      s->sub_addrs_given = true;
      break;
    case 'z':
      s->dir_count = BRI_DIR_UPDATE;
      break;
    case 'v':
      std::printf("shim - $Revision: 1.12 $\n");
      // Leaves at once: options after -v are not read and the device path is not completed.
      return shim_parse_result::version;
    default: /* -B, -Z, -x, an unknown option, a missing argument */
      return shim_parse_result::usage;
    }
  }
  if (!s->device_given) {
    // The path has room for a single digit, so board 12 falls back to 0. With -d the number is
    // left as it was given.
    if (s->board > 9)
      s->board = 0;
    // Board 3 puts '3' over the last character of the default path. That default must not be empty
    // and must end in a one-character placeholder.
    s->device.back() = static_cast<char>('0' + s->board);
  }
  return shim_parse_result::run;
}
