/*
 * Parsing of vkhost's options (see options.h and usage()).
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace vkhost {

namespace {

// Turns the command line into an Options. parse_options lets getopt_long split the arguments and
// hands each structured value to a small parser, which checks the whole text and answers false
// when anything is left over or out of range. Repeatable options are parsed into a local and
// appended only on success, so their lists keep command-line order and hold no refused entry.
// Rules between options are checked after the last one has been read. The first error ends the
// parse, with what was read until then still in the Options.
enum OptionId {
  // The ids run from 1 to 16, clear of the other values that reach the same switch: '?' (63) for
  // an error and 'h' (104) for the short option. The loop ends on -1.
  kRoot = 1,
  kModule,
  kBoard,
  kProp,
  kTimescale,
  kBoot,
  kFirmware,
  kStopHeartbeat,
  kLine,
  kSet,
  kWithholdMgmt,
  kMgmtRecord,
  kTraceFaults,
  kMgmtFault,
  kLegacy,
  kHelp
};

// With a null flag, getopt_long returns the last field, the OptionId. The all-zero entry ends the
// table. A new option needs its id, its row here, a case in parse_options and its text in usage().
constexpr option kLongOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"module", required_argument, nullptr, kModule},
    {"board", required_argument, nullptr, kBoard},
    {"prop", required_argument, nullptr, kProp},
    {"timescale", required_argument, nullptr, kTimescale},
    {"boot", no_argument, nullptr, kBoot},
    {"firmware", required_argument, nullptr, kFirmware},
    {"stop-heartbeat", required_argument, nullptr, kStopHeartbeat},
    {"line", required_argument, nullptr, kLine},
    {"set", required_argument, nullptr, kSet},
    {"withhold-mgmt", required_argument, nullptr, kWithholdMgmt},
    {"mgmt-record", required_argument, nullptr, kMgmtRecord},
    {"trace-faults", required_argument, nullptr, kTraceFaults},
    {"mgmt-fault", required_argument, nullptr, kMgmtFault},
    {"legacy", required_argument, nullptr, kLegacy},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

/* One hexadecimal id of 16 bits ("0x" allowed) ending at `end`. */
bool parse_id(const std::string& text, uint16_t* out)
{
  // strtoul would turn an empty text into 0 with its end at the terminator, which looks like a
  // complete number.
  if (text.empty())
    return false;
  char* end;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // strtoul takes a minus sign and negates in unsigned arithmetic, so a sign is refused by hand.
  // "1D" gives 29; "10000" is 65536 and too large for the 16-bit result.
  if (errno != 0 || *end != '\0' || v > 0xFFFF || text[0] == '-' || text[0] == '+')
    return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

/* DEVICE:SUBSYSTEM or VENDOR:DEVICE:SUBSYSTEM. */
bool parse_board(const std::string& text, BoardId* out)
{
  std::vector<uint16_t> ids;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    uint16_t id;
    // After the last colon `colon` is npos, and the oversized length makes substr run to the end.
    // For "1D:51" the parts are "1D" from 0 and "51" from 3. A trailing colon leaves an empty
    // part, which parse_id refuses.
    if (!parse_id(text.substr(start, colon - start), &id))
      return false;
    ids.push_back(id);
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  // "1D:51" becomes kVelkVendor, 0x1D, 0x51, while three ids bring their own vendor. One id, or
  // more than three, is refused.
  if (ids.size() == 2)
    *out = {kVelkVendor, ids[0], ids[1]};
  else if (ids.size() == 3)
    *out = {ids[0], ids[1], ids[2]};
  else
    return false;
  return true;
}

// Splits at the first '=', so "a=b=c" names "a" with the value "b=c". The value may be empty, the
// name may not.
bool parse_prop(const std::string& text, Property* out)
{
  size_t eq = text.find('=');
  if (eq == 0 || eq == std::string::npos)
    return false;
  *out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

bool parse_timescale(const char* text, double* out)
{
  char* end;
  errno = 0;
  double v = std::strtod(text, &end);
  // The range is tested as a negated "inside", since each comparison with NaN is false and "nan"
  // would slip through a test for "outside". `end == text` catches an empty text.
  if (errno != 0 || *end != '\0' || end == text || !(v >= kTimescaleMin && v <= kTimescaleMax))
    return false;
  *out = v;
  return true;
}

/* MODULE:VARIABLE=VALUE, VALUE an integer (0x for hexadecimal, a leading 0 for octal). */
bool parse_set(const std::string& text, ModuleVariable* out)
{
  size_t colon = text.find(':');
  size_t eq = text.find('=');
  // The last test refuses both an '=' ahead of the colon and an empty variable name. In
  // "vkasy:vkasy_liquor_chan=1" the colon is at 5 and '=' at 23, which leaves 17 characters for
  // the name.
  if (colon == 0 || colon == std::string::npos || eq == std::string::npos || eq <= colon + 1)
    return false;
  std::string value = text.substr(eq + 1);
  char* end;
  errno = 0;
  long long v = std::strtoll(value.c_str(), &end, 0);
  // An empty value would otherwise pass as 0, because strtoll stops at the terminator at once.
  if (value.empty() || errno != 0 || *end != '\0')
    return false;
  *out = {text.substr(0, colon), text.substr(colon + 1, eq - colon - 1), v};
  return true;
}

/* A decimal number 0-`max` that makes up all of `text`. */
bool parse_number(const char* text, int max, int* out)
{
  char* end;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // The bound is checked while the value is still a long, so the cast to int below loses nothing
  // as long as `max` is itself an int. For `max` 31, "31" passes and "32" or "-1" does not.
  if (errno != 0 || *end != '\0' || end == text || v < 0 || v > max)
    return false;
  *out = static_cast<int>(v);
  return true;
}

/* A board's place on the bus, 0-31. */
bool parse_instance(const char* text, int* out)
{
  return parse_number(text, 31, out);
}

/* A port of a board, from 0. */
bool parse_port(const std::string& text, int* out)
{
  return parse_number(text.c_str(), 255, out);
}

/* BOARD:PORT=loopback, BOARD:PORT=modem or BOARD:PORT=null:PEERPORT. */
bool parse_line(const std::string& text, LineSetting* out)
{
  size_t colon = text.find(':');
  size_t eq = text.find('=');
  // The order of the tests matters: the positions are checked before they are used, so that eq -
  // colon - 1 cannot wrap. "0=null:3" has '=' at 1 and its first colon at 6 and ends here. Board
  // and port go straight into *out, so a refused line may leave it partly filled; the caller then
  // drops it.
  if (colon == std::string::npos || eq == std::string::npos || eq < colon ||
      !parse_instance(text.substr(0, colon).c_str(), &out->board) ||
      !parse_port(text.substr(colon + 1, eq - colon - 1), &out->port))
    return false;
  std::string plug = text.substr(eq + 1);
  // -1 means no peer; only the null-modem form below replaces it.
  out->peer = -1;
  if (plug == "loopback") {
    out->plug = LineSetting::Plug::loopback;
  } else if (plug == "modem") {
    out->plug = LineSetting::Plug::modem;
  } else if (plug.starts_with("null:") && parse_port(plug.substr(5), &out->peer) &&
             out->peer != out->port) {
    // Reached only with a valid peer other than the port itself: "0:2=null:3" joins ports 2 and 3,
    // "0:2=null:2" is refused. The peer is on the same board, as no second board number is read.
    out->plug = LineSetting::Plug::null_modem;
  } else {
    return false;
  }
  return true;
}

/* BOARD:CODE, the command code hexadecimal. */
bool parse_withhold(const std::string& text, MgmtWithhold* out)
{
  size_t colon = text.find(':');
  // Without a colon nothing is parsed. "1:1F" gives board 1 in decimal and command 0x1F.
  return colon != std::string::npos && parse_instance(text.substr(0, colon).c_str(), &out->board) &&
         parse_id(text.substr(colon + 1), &out->command);
}

/* Numbers (decimal, 0x-hex or 0-octal) separated by ':', exactly `count` of them. */
bool parse_numbers(const std::string& text, size_t count, std::vector<uint32_t>* out)
{
  out->clear();
  size_t start = 0;
  // `start` can equal the size after a trailing colon or with an empty text. The loop still runs
  // then, and the empty item is refused rather than passed over.
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    std::string item = text.substr(start, colon - start);
    char* end;
    errno = 0;
    unsigned long v = std::strtoul(item.c_str(), &end, 0);
    // A long can be wider than 32 bits, so the limit is checked before the value is narrowed.
    if (item.empty() || errno != 0 || *end != '\0' || v > 0xFFFFFFFFul || item[0] == '-')
      return false;
    out->push_back(uint32_t(v));
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  // The count is compared only once every item has been read, so *out may hold numbers even when
  // the answer is false.
  return out->size() == count;
}

/* BOARD:COMMAND=error:CODE, =long, =unsolicited:TYPE:LENGTH:SIZE[:DELAY_MS] or
 * =patch:OFFSET:COUNT:BYTE. */
bool parse_mgmt_fault(const std::string& text, MgmtFaultSetting* out)
{
  size_t colon = text.find(':');
  size_t eq = text.find('=');
  uint16_t command;
  if (colon == std::string::npos || eq == std::string::npos || eq < colon ||
      !parse_instance(text.substr(0, colon).c_str(), &out->board) ||
      !parse_id(text.substr(colon + 1, eq - colon - 1), &command))
    return false;
  std::string kind = text.substr(eq + 1);
  // Without a colon `sep` is npos and the whole of `kind` is the name. `args` is then empty, which
  // parse_numbers refuses, so only "long" can stand alone.
  size_t sep = kind.find(':');
  std::string name = kind.substr(0, sep);
  std::string args = sep == std::string::npos ? "" : kind.substr(sep + 1);
  std::vector<uint32_t> n;
  vka::MgmtFault& f = out->fault;
  // Clears the fields that the chosen kind does not set; the command has to be stored after this.
  f = {};
  f.command = command;
  if (name == "long" && sep == std::string::npos) {
    f.kind = vka::MgmtFault::Kind::long_reply;
  } else if (name == "error" && parse_numbers(args, 1, &n) && n[0] <= 0x7FFF) {
    f.kind = vka::MgmtFault::Kind::error;
    // The limit of 0x7FFF above keeps the code within the positive range of int16_t.
    f.error = int16_t(n[0]);
  } else if (name == "unsolicited" && (parse_numbers(args, 3, &n) || parse_numbers(args, 4, &n)) &&
             n[2] <= 60000) {
    // The three-number form is tried first, then the one with a delay. parse_numbers clears `n` on
    // entry, so the second try starts afresh.
    f.kind = vka::MgmtFault::Kind::unsolicited;
    f.data_type = n[0];
    f.length = n[1];
    f.size = n[2];
    // The option gives milliseconds and the field takes a thousandth of that: 250 becomes 0.25.
    // Without a fourth number the delay is 0.
    f.delay = n.size() > 3 ? n[3] / 1000.0 : 0;
  } else if (name == "patch" && parse_numbers(args, 3, &n) && n[2] <= 0xFF) {
    f.kind = vka::MgmtFault::Kind::patch;
    f.offset = n[0];
    f.count = n[1];
    // The check against 0xFF above makes this cast exact.
    f.byte = uint8_t(n[2]);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options* out, std::string* error)
{
  // getopt keeps its position in globals, so it is set back to the first argument here. Clearing
  // opterr stops getopt from printing messages of its own; the caller gets them through *error.
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "h", kLongOptions, nullptr)) != -1) {
    // optarg is null for options that take no argument, and a std::string must not be built from a
    // null pointer.
    std::string arg = optarg != nullptr ? optarg : "";
    switch (c) {
      case kRoot:
        // Given twice, the later value replaces the earlier one, as it does for the other
        // single-valued options.
        out->root = arg;
        break;
      case kModule:
        out->modules.push_back(arg);
        break;
      case kBoard: {
        BoardId id;
        if (!parse_board(arg, &id)) {
          *error = "bad --board " + arg + " (want [VENDOR:]DEVICE:SUBSYSTEM in hex)";
          return false;
        }
        out->boards.push_back(id);
        break;
      }
      case kProp: {
        Property p;
        if (!parse_prop(arg, &p)) {
          *error = "bad --prop " + arg + " (want NAME=VALUE)";
          return false;
        }
        out->props.push_back(p);
        break;
      }
      case kTimescale:
        // Parsed straight into the Options, since parse_timescale writes its result only on
        // success.
        if (!parse_timescale(optarg, &out->timescale)) {
          *error = "bad --timescale " + arg + " (want a number from 0.1 to 100)";
          return false;
        }
        break;
      case kSet: {
        ModuleVariable set;
        if (!parse_set(arg, &set)) {
          *error = "bad --set " + arg + " (want MODULE:VARIABLE=VALUE, VALUE an integer)";
          return false;
        }
        out->sets.push_back(set);
        break;
      }
      case kBoot:
        out->boot = true;
        break;
      case kFirmware:
        out->firmware = arg;
        break;
      case kStopHeartbeat: {
        int instance;
        if (!parse_instance(optarg, &instance)) {
          *error = "bad --stop-heartbeat " + arg + " (want a board number 0-31)";
          return false;
        }
        out->stop_heartbeat.push_back(instance);
        break;
      }
      case kLine: {
        LineSetting line;
        if (!parse_line(arg, &line)) {
          *error = "bad --line " + arg +
                   " (want BOARD:PORT=loopback, BOARD:PORT=modem or BOARD:PORT=null:PEERPORT)";
          return false;
        }
        out->lines.push_back(line);
        break;
      }
      case kLegacy:
        out->legacy = arg;
        break;
      case kTraceFaults: {
        int instance;
        if (!parse_instance(optarg, &instance)) {
          *error = "bad --trace-faults " + arg + " (want a board number 0-31)";
          return false;
        }
        out->trace_faults.push_back(instance);
        break;
      }
      case kWithholdMgmt: {
        MgmtWithhold w;
        if (!parse_withhold(arg, &w)) {
          *error = "bad --withhold-mgmt " + arg + " (want BOARD:CODE, the code hexadecimal)";
          return false;
        }
        out->withhold_mgmt.push_back(w);
        break;
      }
      case kMgmtRecord:
        out->mgmt_record = arg;
        break;
      case kMgmtFault: {
        MgmtFaultSetting fault;
        if (!parse_mgmt_fault(arg, &fault)) {
          *error = "bad --mgmt-fault " + arg +
                   " (want BOARD:COMMAND=error:CODE, =long, =unsolicited:TYPE:LENGTH:SIZE[:MS] or "
                   "=patch:OFFSET:COUNT:BYTE)";
          return false;
        }
        out->mgmt_faults.push_back(fault);
        break;
      }
      case 'h':
      // Help also answers false, but with an empty *error, which sets it apart from a mistake in
      // the options.
      case kHelp:
        *error = "";
        return false;
      // An unknown option and one lacking its argument both arrive here. getopt_long has already
      // stepped past the long option, hence optind - 1.
      default:
        *error = std::string("unknown or incomplete option ") + argv[optind - 1];
        return false;
    }
  }
  // getopt_long moves plain arguments behind the options, so whatever remains from optind on
  // belongs to no option.
  if (optind < argc) {
    *error = std::string("unexpected argument ") + argv[optind];
    return false;
  }
  // Checked after the loop so that --firmware may come before --boot on the command line.
  if (!out->boot &&
      (!out->firmware.empty() || !out->stop_heartbeat.empty() || !out->withhold_mgmt.empty())) {
    *error = "--firmware, --stop-heartbeat and --withhold-mgmt need --boot";
    return false;
  }
  return true;
}

// Returns a string literal, which the caller must not free. The forms and ranges it describes are
// enforced by the parsers above, so a change to either has to be made in both.
const char* usage()
{
  return "usage: vkhost [--root DIR] [--module PATH]... [--board [VENDOR:]DEVICE:SUBSYSTEM]...\n"
         "              [--prop NAME=VALUE]... [--set MODULE:VARIABLE=VALUE]... [--timescale N]\n"
         "              [--line BOARD:PORT=PLUG]...\n"
         "              [--boot [--firmware DIR] [--stop-heartbeat BOARD]...\n"
         "                      [--withhold-mgmt BOARD:CODE]...] [--mgmt-record DIR]\n"
         "              [--trace-faults BOARD]... [--mgmt-fault BOARD:COMMAND=FAULT]...\n"
         "              [--legacy FIXTURE]\n"
         "  --root DIR       device root (default /): nodes at DIR/dev/VELKras/<name>\n"
         "                   (vkasy: DIR/dev/<name>), console log DIR/var/adm/messages\n"
         "  --module PATH    kernel module to load, in order (default: vkdxb.so, vkasy.so from\n"
         "                   the lib directory beside bin); the first attaches one instance per\n"
         "                   board in bus order, each later one a single instance 0\n"
         "  --board ID       a board on the bus, hexadecimal ids, vendor 7E3C by default\n"
         "                   (default: 1D:51 24:30 23:60 40:44)\n"
         "  --prop NAME=VALUE  root property ttymodes, or an integer driver property\n"
         "  --set MODULE:VARIABLE=VALUE  sets an integer variable of a loaded module before\n"
         "                   its _init runs, as a kernel's configuration file does (for\n"
         "                   example vkasy:vkasy_liquor_chan=1); repeatable\n"
         "  --timescale N    clock runs N times real speed, 0.1 to 100 (default 1); beyond\n"
         "                   that range the boot and the heartbeat no longer keep up\n"
         "  --line BOARD:PORT=PLUG  what is plugged into serial port PORT (from 0) of the board\n"
         "                   at bus position BOARD (from 0) whenever its firmware starts:\n"
         "                   loopback, modem (carrier as soon as DTR rises) or null:PEERPORT\n"
         "                   (a null-modem cable to another port of the board); repeatable,\n"
         "                   later settings of a port replace earlier ones\n"
         "  --boot           once the modules are attached, start vkdld (beside this program)\n"
         "                   on the root and boot every board by opening dload_start\n"
         "  --firmware DIR   vkdld's firmware directory (default: firmware beside bin)\n"
         "  --stop-heartbeat BOARD  for tests: once the boot pass has ended, the firmware of\n"
         "                   the board at bus position BOARD (from 0) stops its heartbeat\n"
         "  --withhold-mgmt BOARD:CODE  for tests: once the boot pass has ended, the MGMT\n"
         "                   service of that board's firmware never answers management\n"
         "                   command CODE (hexadecimal) and notes each reply it withholds\n"
         "  --mgmt-record DIR  for tests: the MGMT firmware of the board at bus position N\n"
         "                   writes every management command it receives to DIR/mgmtN, one\n"
         "                   line each: code, address word, envelope bytes, in hexadecimal\n"
         "  --trace-faults BOARD  for tests: every 8th event of each trace of the board at bus\n"
         "                   position BOARD (from 0) is spoilt: a gap in the sequence numbers,\n"
         "                   a cut D-channel frame, an element running past the frame, a length\n"
         "                   field claiming more than the event carries, in turn\n"
         "  --mgmt-fault BOARD:COMMAND=FAULT  for tests: at every start of its firmware, the\n"
         "                   MGMT service of the board at bus position BOARD gets a fault for\n"
         "                   the first command COMMAND (hexadecimal, 0 any): error:CODE,\n"
         "                   long (four bytes too many), unsolicited:TYPE:LENGTH:SIZE[:MS] (a\n"
         "                   trace event of data type TYPE, length field LENGTH and SIZE payload\n"
         "                   bytes, before the reply or MS host-clock milliseconds after the\n"
         "                   command) or patch:OFFSET:COUNT:BYTE (reply bytes set to BYTE);\n"
         "                   repeatable, each fault applies once\n"
         "  --legacy FIXTURE also loads the older families' drivers lmaa.so and lmbd.so, which\n"
         "                   serve the boards of FIXTURE at DIR/dev/lmaadl and DIR/dev/lmbddl\n"
         "  -h, --help       this text\n"
         "One host serves a root: a second one on it is refused. SIGTERM, SIGINT or SIGHUP\n"
         "stops the host; during a boot pass it first lets the pass end (a second signal\n"
         "stops at once). SIGUSR1 prints how many DXB channels each simulated board's\n"
         "firmware holds open.\n";
}

}  // namespace vkhost
