/*
 * The extension in interpreters of this process: the entry point without an interpreter
 * and the symbols the library exports; interpreters in several threads loading it and
 * sharing its process-wide tables and records; and the record a class command makes for
 * a name that is taken, which must be freed (counted in the process's resident memory,
 * where the pages of freed records go back).
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "country_table.h"
#include "resident_memory.h"

namespace {

struct interp_deleter {
  void operator()(Tcl_Interp *interp) const { Tcl_DeleteInterp(interp); }
};
using interp_ptr = std::unique_ptr<Tcl_Interp, interp_deleter>;

interp_ptr loaded_interp()
{
  static const bool found = (Tcl_FindExecutable(nullptr), true);
  (void)found;
  interp_ptr interp(Tcl_CreateInterp());
  const std::string load = std::string("load ") + TCLVKKM_LIB;
  EXPECT_EQ(Tcl_Eval(interp.get(), load.c_str()), TCL_OK) << Tcl_GetStringResult(interp.get());
  return interp;
}

std::string eval(Tcl_Interp *interp, const std::string &script, int want = TCL_OK)
{
  const int status = Tcl_Eval(interp, script.c_str());
  EXPECT_EQ(status, want) << script << ": " << Tcl_GetStringResult(interp);
  return Tcl_GetStringResult(interp);
}

TEST(TclvkkmLibrary, EntryWithoutAnInterpreterFailsAndOnlyTheRoutinesAreExported)
{
  void *lib = dlopen(TCLVKKM_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int (*)(Tcl_Interp *)>(dlsym(lib, "Tclvkkm_Init"));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(nullptr), TCL_ERROR);
  for (const char *name :
       {"openfd", "closefd", "any2str", "cc2name", "get_cc_id", "all_call_status_t_status_var_get",
        "bri_config_t_directory_var_set", "bri_config_t_directory_var_get",
        "adapter_state_t_uptime_var_get", "serial_status_t_mdm_sig_state_var_get",
        "dchan_ext_status_t_tei_state_var_get", "bri_status_t_spid_state_var_get"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char *name : {"Tclvkkm_SafeInit", "SWIG_GetPtr", "SWIG_MakePtr",
                           "SWIG_RegisterMapping", "dev_open", "Tcl_InitStubs"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  auto cc2name = reinterpret_cast<char *(*)(unsigned)>(dlsym(lib, "cc2name"));
  EXPECT_STREQ(cc2name(cc_pack("US")), "United States");
  dlclose(lib);
}

TEST(TclvkkmLibrary, AClassCommandWhoseNameIsTakenFreesTheRecordItMade)
{
  interp_ptr interp = loaded_interp();
  eval(interp.get(), "getset_bri_and_dchan_ext_config_t taken");
  const std::string attempts =
      "for {set i 0} {$i < 2000} {incr i} {"
      " catch {getset_bri_and_dchan_ext_config_t taken} }";
  eval(interp.get(), attempts); // Tcl's own caches settle
#ifndef VK_SANITIZE             // the sanitizers' quarantine and shadow memory grow on their own
  const std::size_t before = resident();
  eval(interp.get(), attempts);
  const std::size_t after = resident();
  EXPECT_LT(after, before + 2000 * 640 / 8) << "grew by " << after - before;
#endif
  EXPECT_EQ(eval(interp.get(), "getset_bri_and_dchan_ext_config_t taken", TCL_ERROR),
            "Object taken already exists!");

  // Records are handed out front to back: the one the refused call made lies between
  // these two, and is refused as a freed record is.
  const std::string between =
      "proc address_of {p} { scan [string range $p 1 end] %llx a; set a }\n"
      "set before [new_getset_bri_and_dchan_ext_config_t]\n"
      "catch {getset_bri_and_dchan_ext_config_t taken}\n"
      "set after [new_getset_bri_and_dchan_ext_config_t]\n"
      "set made [format _%llx_getset_bri_and_dchan_ext_config_t_p"
      " [expr {([address_of $before] + [address_of $after]) / 2}]]\n"
      "list [expr {[address_of $after] - [address_of $before]}]"
      " [catch {getset_bri_and_dchan_ext_config_t_port_get $made} m] [string match {Type error*} $m]";
  EXPECT_EQ(eval(interp.get(), between), "1280 1 1");
}

TEST(TclvkkmLibrary, EveryCommandIsAnObjectCommand)
{
  static const bool found = (Tcl_FindExecutable(nullptr), true);
  (void)found;
  interp_ptr bare(Tcl_CreateInterp());
  const std::string before = eval(bare.get(), "lsort [info commands]");
  interp_ptr interp = loaded_interp();
  eval(interp.get(), "getset_ds1_config_t obj");
  const std::string script = "set before {" + before +
                             "}\n"
                             "lmap c [info commands] { if {$c in $before} continue; set c }";
  Tcl_Obj *list = Tcl_NewStringObj(eval(interp.get(), script).c_str(), -1);
  Tcl_IncrRefCount(list);
  int count = 0;
  Tcl_Obj **names = nullptr;
  ASSERT_EQ(Tcl_ListObjGetElements(interp.get(), list, &count, &names), TCL_OK);
  EXPECT_EQ(count, 13 + 1002 + 1);
  for (int i = 0; i < count; ++i) {
    Tcl_CmdInfo info;
    ASSERT_NE(Tcl_GetCommandInfo(interp.get(), Tcl_GetString(names[i]), &info), 0);
    EXPECT_EQ(info.isNativeObjectProc, 1) << Tcl_GetString(names[i]);
  }
  Tcl_DecrRefCount(list);
}

/* Interpreters in several threads: each loads the extension and works its own records
 * under alias tags (the shared table and cache), and every thread reads, writes and
 * frees records that the others publish, so that frees race with accesses. */
TEST(TclvkkmLibrary, InterpretersInSeveralThreadsShareTheTablesSafely)
{
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 400;
  std::mutex lock;
  std::vector<std::string> published; // under lock
  std::atomic<int> failures{0};

  auto work = [&](int id) {
    interp_ptr interp = loaded_interp();
    Tcl_Interp *in = interp.get();
    for (int round = 0; round < ROUNDS; ++round) {
      const std::string value = std::to_string(id * 100000 + round);
      const std::string own =
          "set e [new_get_ds1_ext_status_t]\n"
          "get_ds1_ext_status_t_port_set [string map {get_ds1_ext_status_t ds1_ext_status_trc_t} $e] " +
          value +
          "\n"
          "set v [get_ds1_ext_status_t_port_get [string map {get_ds1_ext_status_t getset_ds1_ext_status_trc_t} $e]]\n"
          "delete_get_ds1_ext_status_t $e\nset v";
      if (Tcl_Eval(in, own.c_str()) != TCL_OK || value != Tcl_GetStringResult(in))
        ++failures;
      if (Tcl_Eval(in, "new_getset_ds1_config_t") != TCL_OK) {
        ++failures;
        continue;
      }
      std::string mine = Tcl_GetStringResult(in);
      std::string theirs;
      {
        std::lock_guard<std::mutex> hold(lock);
        published.push_back(mine);
        if (published.size() > 1) {
          theirs = published.front();
          published.erase(published.begin());
        }
      }
      if (theirs.empty())
        continue;
      // Another thread may free it at any moment: every answer is a value or the type error.
      const std::string use = "catch {getset_ds1_config_t_port_set " + theirs +
                              " 5}\n"
                              "catch {ds1_config_t_framing_get [getset_ds1_config_t_config_get " +
                              theirs +
                              "]}\n"
                              "catch {ioctl -1 33 " +
                              theirs +
                              "}\n"
                              "delete_getset_ds1_config_t " +
                              theirs;
      if (Tcl_Eval(in, use.c_str()) != TCL_OK)
        ++failures;
    }
  };
  auto worker = [&](int id) {
    work(id);
    Tcl_FinalizeThread(); // Tcl's data of this thread
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back(worker, i);
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);

  interp_ptr interp = loaded_interp();
  for (const std::string &p : published)
    eval(interp.get(), "delete_getset_ds1_config_t " + p);
}

} // namespace
