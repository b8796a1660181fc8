/*
 * Field accessors of the Tcl extension against Tcl's own variables: an interpreter of
 * this process loads build/lib/tclvkkm.so and runs, in byte-compiled procedures, a loop of
 * getset_ds1_config_t_port_set and _get on one record beside the same loop of set on a
 * local variable.  The kinds alternate batch by batch so that the load of the machine
 * weighs on all alike.  Prints each rate in commands per second and the ratios.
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
  std::printf("getset_ds1_config_t_port_set (field set command): %12.0f /s\n", fs);
  std::printf("set v $i (Tcl variable set, same loop):          %12.0f /s\n", vs);
  std::printf("ratio variable set / field set:                   %12.2f\n", vs / fs);
  std::printf("getset_ds1_config_t_port_get (field get command): %12.0f /s\n", fg);
  std::printf("set v (Tcl variable read, same loop):            %12.0f /s\n", vg);
  std::printf("ratio variable read / field get:                  %12.2f\n", vg / fg);
  Tcl_DeleteInterp(interp);
  return 0;
}
