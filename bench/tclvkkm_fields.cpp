/*
 * Field accessors of the Tcl extension against Tcl's own variables: an interpreter of
 * this process loads build/lib/tclvkkm.so and runs, in byte-compiled procedures, a loop of
 * getset_ds1_config_t_port_set and _get on one record beside the same loop of set on a
 * local variable.  The kinds alternate batch by batch so that the load of the machine
 * weighs on all alike.  Prints each rate in commands per second beside its baseline, the
 * variable's rate, with the ratio field / variable, on one line.
 */
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr int kBatches = 10;
constexpr int kPerBatch = 200000;

using Clock = std::chrono::steady_clock;

constexpr const char *kProcs = R"(
  proc field_set {p n} { for {set i 0} {$i < $n} {incr i} { getset_ds1_config_t_port_set $p $i } }
  proc field_get {p n} { for {set i 0} {$i < $n} {incr i} { getset_ds1_config_t_port_get $p } }
  proc var_set {n} { for {set i 0} {$i < $n} {incr i} { set v $i } }
  proc var_get {n} { set v 0; for {set i 0} {$i < $n} {incr i} { set v } }
  set record [new_getset_ds1_config_t]
)";

bool timed(Tcl_Interp *interp, const std::string &script, Clock::duration *spent)
{
  const Clock::time_point start = Clock::now();
  const int status = Tcl_Eval(interp, script.c_str());
  *spent += Clock::now() - start;
  if (status != TCL_OK)
    std::fprintf(stderr, "tclvkkm_fields_bench: %s: %s\n", script.c_str(),
                 Tcl_GetStringResult(interp));
  return status == TCL_OK;
}

double per_second(Clock::duration d)
{
  return kBatches * static_cast<double>(kPerBatch) / std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  const std::string load = std::string("load ") + TCLVKKM_LIB;
  if (Tcl_Eval(interp, load.c_str()) != TCL_OK || Tcl_Eval(interp, kProcs) != TCL_OK) {
    std::fprintf(stderr, "tclvkkm_fields_bench: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  const std::string n = std::to_string(kPerBatch);
  Clock::duration field_set{}, field_get{}, var_set{}, var_get{};
  for (int b = 0; b < kBatches; ++b) {
    if (!timed(interp, "field_set $record " + n, &field_set) ||
        !timed(interp, "var_set " + n, &var_set) ||
        !timed(interp, "field_get $record " + n, &field_get) ||
        !timed(interp, "var_get " + n, &var_get))
      return 1;
  }
  const double fs = per_second(field_set), vs = per_second(var_set);
  const double fg = per_second(field_get), vg = per_second(var_get);
  std::printf(
      "getset_ds1_config_t_port_set (field set command) %.0f /s; baseline set v $i (Tcl "
      "variable set, same loop) %.0f /s; ratio %.2f\n",
      fs, vs, fs / vs);
  std::printf(
      "getset_ds1_config_t_port_get (field get command) %.0f /s; baseline set v (Tcl "
      "variable read, same loop) %.0f /s; ratio %.2f\n",
      fg, vg, fg / vg);
  Tcl_DeleteInterp(interp);
  return 0;
}
