/*
 * vkhost's command line. Main thread, at start.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boards.h"
#include "vka/mgmt_service.h"

namespace vkhost {

struct Property {
  std::string name;
  std::string value;
};

/* What --line plugs into a port of a board's serial firmware. */
struct LineSetting {
  enum class Plug { loopback, modem, null_modem };
  int board;  // bus position, from 0
  int port;   // from 0
  Plug plug;
  int peer = -1;  // null_modem: the port at the cable's other end
};

/* --set MODULE:VARIABLE=VALUE: a module variable set when the module is loaded. */
struct ModuleVariable {
  std::string module;
  std::string variable;
  int64_t value;
};

/* The clock factors in which the boards still boot and keep their heartbeat. */
constexpr double kTimescaleMin = 0.1;
constexpr double kTimescaleMax = 100;

/* What --withhold-mgmt makes a board's MGMT service do. */
struct MgmtWithhold {
  int board;         // bus position, from 0
  uint16_t command;  // its replies are never sent
};

/* A fault --mgmt-fault gives the MGMT service of a board's firmware at every start. */
struct MgmtFaultSetting {
  int board;  // bus position, from 0
  vka::MgmtFault fault;
};

struct Options {
  std::string root = "/";
  std::vector<std::string> modules;  // in load order; empty: the defaults
  std::vector<BoardId> boards;       // in bus order; empty: kDefaultBoards
  std::vector<Property> props;
  double timescale = 1;
  bool boot = false;                          // start vkdld and boot every board
  std::string firmware;                       // vkdld's firmware directory; empty: the build's
  std::vector<int> stop_heartbeat;            // boards whose heartbeat stops after the boot pass
  std::vector<LineSetting> lines;             // in command-line order
  std::vector<ModuleVariable> sets;           // in command-line order
  std::vector<MgmtWithhold> withhold_mgmt;    // applied after the boot pass
  std::string mgmt_record;                    // directory of the MGMT command records; empty: none
  std::vector<int> trace_faults;              // boards whose trace events are spoilt now and then
  std::vector<MgmtFaultSetting> mgmt_faults;  // in command-line order
  std::string legacy;                         // fixture of the older drivers' boards; empty: none
};

/* Parses argv into *out. False with the reason in *error for a bad command line. */
bool parse_options(int argc, char** argv, Options* out, std::string* error);

/* The usage text. */
const char* usage();

}  // namespace vkhost
