/*
 * The command line of pmon: pmon [-f file] [-l file] [-d] [-m] [-r], parsed with getopt in
 * the order given. User context, before the screen is set up.
 */
#pragma once

enum class OptionResult {
  run,      // go on with start-up
  usage,    // -?, an unknown option, or -f/-l without a value: the usage line, status 1
  too_long, // a -f/-l value longer than the tool keeps: refused, status 1
};

struct Options {
  const char *logfile = nullptr; // last -f/-l value, or none
  bool debug = false;            // -d
  bool no_notice = false;        // -m
  bool resetport = false;        // -r
  const char *refused = nullptr; // the -f/-l value that was too long
};

/* Parses argv into `out`; stops at the first option that ends the run. */
OptionResult parse_options(int argc, char **argv, Options *out);
