/*
 * Option parsing of pmon (see options.h). A -f/-l value that does not fit the screen-save
 * path is refused rather than cut, so the screen is never saved to another file than the
 * one named.
 */
#include "options.h"

#include <unistd.h>

#include <cstring>

#include "settings.h"

OptionResult parse_options(int argc, char **argv, Options *out)
{
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "f:l:dm?r")) != -1) {
    switch (c) {
    case 'f':
    case 'l':
      if (std::strlen(optarg) > LOGFILE_MAX) {
        out->refused = optarg;
        return OptionResult::too_long;
      }
      out->logfile = optarg;
      break;
    case 'd':
      out->debug = true;
      break;
    case 'm':
      out->no_notice = true;
      break;
    case 'r':
      out->resetport = true;
      break;
    default:
      return OptionResult::usage;
    }
  }
  return OptionResult::run;
}
