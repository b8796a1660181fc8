/*
 * Field accessors of the Tcl extension against Tcl's own variables, as a script at the
 * top level sees them: an interpreter of this process loads build/lib/tclvkkm.so and
 * times, with Tcl's time command over 1000000 iterations, getset_ds1_config_t_port_get on
 * one record beside `set v` (a variable read), and getset_ds1_config_t_port_set beside
 * `set v 5` (a variable write).  The four kinds take turns round by round so that the
 * load of the machine weighs on all alike.  Prints per accessor one line: the median of
 * its times per call, that of the variable's, and the median over the rounds of the
 * ratio of the variable's time to the accessor's, each pair measured back to back (1
 * would be Tcl's own speed; the aim for the get is half of it).
 */
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 7;

constexpr const char *kSetup = R"(
  set record [new_getset_ds1_config_t]
  set v 0
)";

struct kind {
  const char *label;
  const char *body;
  std::vector<double> us; // per call, one per round
};

/* Microseconds per iteration of `time {body} 1000000` at the top level; < 0 on error. */
double time_body(Tcl_Interp *interp, const char *body)
{
  const std::string script = std::string("lindex [time {") + body + "} 1000000] 0";
  if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
    std::fprintf(stderr, "tclvkkm_fields_bench: %s: %s\n", body, Tcl_GetStringResult(interp));
    return -1;
  }
  return std::atof(Tcl_GetStringResult(interp));
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main()
{
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  const std::string load = std::string("load ") + TCLVKKM_LIB;
  if (Tcl_Eval(interp, load.c_str()) != TCL_OK || Tcl_Eval(interp, kSetup) != TCL_OK) {
    std::fprintf(stderr, "tclvkkm_fields_bench: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  kind kinds[] = {
      {"getset_ds1_config_t_port_get", "getset_ds1_config_t_port_get $record", {}},
      {"set v", "set v", {}},
      {"getset_ds1_config_t_port_set", "getset_ds1_config_t_port_set $record 5", {}},
      {"set v 5", "set v 5", {}},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (kind &k : kinds) {
      const double us = time_body(interp, k.body);
      if (us < 0)
        return 1;
      k.us.push_back(us);
    }
  }
  for (int i = 0; i < 4; i += 2) {
    // The ratio of each round's pair, measured back to back, then their median.
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round)
      ratios.push_back(kinds[i + 1].us[round] / kinds[i].us[round]);
    std::printf("field %s: %.4f us/call; baseline %s: %.4f us/call; ratio %.2f%s\n", kinds[i].label,
                median(kinds[i].us), kinds[i + 1].label, median(kinds[i + 1].us), median(ratios),
                i == 0 ? " (aim >= 0.50)" : "");
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
