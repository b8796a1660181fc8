/*
 * The colour-attribute module (see attribs.h): TERMOPTS sections and words, the SCO colour
 * order, colour swapping and the table of colour pairs registered with curses in order of
 * first use.
 */
#include "attribs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Colour c in the SCO order. */
constexpr int kScoOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

/* One option word and the switch it sets. */
struct OptionWord {
  const char *word;
  // A pointer to member, so that one loop in parse_termopts can set whichever switch the matching
  // row names.
  bool ColourSwitches::*which;
  bool value;
};

constexpr OptionWord kWords[] = {
    {"sco_colors", &ColourSwitches::sco_colors, true},
    {"!att_colors", &ColourSwitches::sco_colors, true},
    {"!sco_colors", &ColourSwitches::sco_colors, false},
    {"att_colors", &ColourSwitches::sco_colors, false},
    {"rev_colors", &ColourSwitches::rev_colors, true},
    {"!rev_colors", &ColourSwitches::rev_colors, false},
    {"bw", &ColourSwitches::bw, true},
    {"!bw", &ColourSwitches::bw, false},
};

constexpr int kMaxPairs = 32;

struct Pair {
  short fg, bg;
};

bool switches_read = false;
ColourSwitches switches;
// Slot i holds curses pair i + 1, since curses keeps pair 0 for the default colours.
Pair pairinfo[kMaxPairs];
int npairinfo = 0;

/* The pair number of {fg, bg}, registered when new; 0 when the table is full. */
int pair_of(int fg, int bg)
{
  for (int i = 0; i < npairinfo; i++)
    if (pairinfo[i].fg == fg && pairinfo[i].bg == bg)
      return i + 1;
  // Pairs already registered are still found above; a new one now gets the default colours of pair
  // 0.
  if (npairinfo == kMaxPairs) {
    std::fprintf(stderr, "Couldn't allocate color pair\n");
    return 0;
  }
  pairinfo[npairinfo] = {short(fg), short(bg)};
  npairinfo++;
  init_pair(short(npairinfo), short(fg), short(bg));
  return npairinfo;
}

} // namespace

std::string termopts_section(const std::string &term, const std::string &text)
{
  size_t pos = 0;
  // Each turn looks at one "name:words;" section. For "vt100" in "ansi:bw;vt100:sco_colors" the
  // first turn skips to position 8 and the second returns "sco_colors". A section with no ';'
  // after it is returned whatever its name.
  for (size_t colon; (colon = text.find(':', pos)) != std::string::npos;) {
    size_t semi = text.find(';', colon + 1);
    if (text.compare(pos, colon - pos, term) == 0 || semi == std::string::npos)
      return text.substr(colon + 1,
                         semi == std::string::npos ? std::string::npos : semi - colon - 1);
    pos = semi + 1;
  }
  // No colon is left, so the rest is an unnamed list for any terminal: "ansi:bw;rev_colors" gives
  // "rev_colors" for "xterm".
  return text.substr(pos);
}

ColourSwitches parse_termopts(const char *term, const char *termopts)
{
  std::string name = term != nullptr ? term : "unknown";
  // The "ansi" default applies only while TERMOPTS is unset; an empty TERMOPTS turns it off.
  std::string text = termopts != nullptr ? termopts : name == "ansi" ? "sco_colors,rev_colors" : "";
  std::string opts = termopts_section(name, text);
  ColourSwitches sw;
  size_t pos = 0;
  while (pos <= opts.size()) {
    size_t end = opts.find_first_of(",:;", pos);
    std::string word = opts.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Words are applied in order, so the last one wins: "bw,!bw" leaves bw false. Unlisted words
    // change nothing.
    for (const OptionWord &w : kWords)
      if (word == w.word)
        sw.*w.which = w.value;
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return sw;
}

void apply_switches(const ColourSwitches &sw, chtype attr, int *fg, int *bg)
{
  // The mask keeps the index inside the table. White on blue, 7 and 4, becomes 7 and 1.
  if (sw.sco_colors) {
    *fg = kScoOrder[*fg & 7];
    *bg = kScoOrder[*bg & 7];
  }
  if (sw.rev_colors && (attr & (A_STANDOUT | A_REVERSE)) != 0) {
    int t = *fg;
    *fg = *bg;
    *bg = t;
  }
}

chtype make_attr(chtype attr, int fg, int bg)
{
  if (!switches_read) {
    switches = parse_termopts(std::getenv("TERM"), std::getenv("TERMOPTS"));
    switches_read = true;
  }
  if (switches.bw || !has_colors())
    return attr;
  // Converted before the lookup, so the pair table holds the colours as the terminal gets them.
  apply_switches(switches, attr, &fg, &bg);
  return (attr & ~A_ALTCHARSET) | COLOR_PAIR(pair_of(fg, bg));
}
