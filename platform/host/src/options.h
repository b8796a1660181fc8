/*
 * vkhost's command line. Main thread, at start.
 */
#pragma once

#include <string>
#include <vector>

#include "boards.h"

namespace vkhost {

struct Property {
  std::string name;
  std::string value;
};

struct Options {
  std::string root = "/";
  std::vector<std::string> modules;  // in load order; empty: the defaults
  std::vector<BoardId> boards;       // in bus order; empty: kDefaultBoards
  std::vector<Property> props;
  double timescale = 1;
  bool boot = false;             // start vkdld and boot every board
  std::string firmware;          // vkdld's firmware directory; empty: the build's
  std::vector<int> stop_heartbeat;  // boards whose heartbeat stops after the boot pass
};

/* Parses argv into *out. False with the reason in *error for a bad command line. */
bool parse_options(int argc, char** argv, Options* out, std::string* error);

/* The usage text. */
const char* usage();

}  // namespace vkhost
