/*
 * vkhost: the process that stands for the kernel. Loads the kernel modules, puts the
 * boards on the simulated PCI bus, attaches the instances, publishes the minor nodes as
 * sockets under the root and serves them until SIGTERM or SIGINT; then hangs up the
 * clients, detaches every instance, removes the modules with _fini and removes what it
 * created under the root.
 *
 * With --boot it also starts the download daemon vkdld once the instances are attached and
 * boots the boards through "dload_start" (boot_pass.h); at shutdown it lets a boot pass in
 * progress end, then stops the daemon, then the rest.
 *
 * The console goes to standard error and to ROOT/var/adm/messages; "vkhost: ready" is
 * printed once every instance has been attached. SIGUSR1 prints each simulated board's
 * count of open DXB channels, for tests.
 */
#include <sys/cmn_err.h>
#include <sys/modctl.h>
#include <vkk/clock.h>
#include <vkk/console.h>
#include <vkk/devtree.h>
#include <vkk/modload.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boards.h"
#include "boot_pass.h"
#include "download_daemon.h"
#include "node_server.h"
#include "options.h"
#include "root_lock.h"
#include "root_tree.h"

namespace vkhost {

namespace {

constexpr const char* kLog = "var/adm/messages";
constexpr const char* kDefaultModules[] = {"vkdxb.so", "vkasy.so"};
/* Properties of the root node; every other --prop is an integer driver property. */
constexpr const char* kRootProperties[] = {"ttymodes"};

/* A loaded module and the instances attached to it, in attach order. */
struct Loaded {
  std::unique_ptr<vkk::Module> module;
  std::vector<int> instances;
};

std::string module_name(const std::string& path)
{
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
    name.resize(name.size() - 3);
  return name;
}

/* The directory of this program ("" when unknown). */
std::string program_dir()
{
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
  return path.substr(0, path.find_last_of('/') + 1);
}

/* `name` in the directory beside the directory of this program (build/lib for build/bin). */
std::string beside_program_dir(const std::string& name)
{
  std::string dir = program_dir();
  dir = dir.substr(0, dir.find_last_of('/', dir.size() - 2) + 1);
  return dir + name;
}

/* The default modules, in the lib directory beside the directory of this program. */
std::vector<std::string> default_modules()
{
  std::vector<std::string> paths;
  for (const char* m : kDefaultModules)
    paths.push_back(beside_program_dir("lib/") + m);
  return paths;
}

using Bus = std::vector<std::unique_ptr<vkk::PciDevice>>;

/* The simulated adapter at bus position `i` that `option` names; null with *error for a
 * position the bus does not have or a device that is no simulated adapter. */
vka::Board* simulated_board(const Bus& boards, int i, const char* option, std::string* error)
{
  auto* b =
      size_t(i) < boards.size() ? dynamic_cast<vka::Board*>(boards[size_t(i)].get()) : nullptr;
  if (b == nullptr)
    *error = std::string(option) + " " + std::to_string(i) + ": no simulated adapter there";
  return b;
}

/* The simulated adapters that --stop-heartbeat names. False with *error as
 * simulated_board. */
bool heartbeat_stops(const Options& opt, const Bus& boards, std::vector<vka::Board*>* out,
                     std::string* error)
{
  for (int i : opt.stop_heartbeat) {
    vka::Board* b = simulated_board(boards, i, "--stop-heartbeat", error);
    if (b == nullptr)
      return false;
    out->push_back(b);
  }
  return true;
}

/* Hands each --mgmt-fault setting to its board, which gives it to the MGMT service of every
 * start of its firmware. False with *error as simulated_board. */
bool add_mgmt_faults(const Options& opt, const Bus& boards, std::string* error)
{
  for (const MgmtFaultSetting& f : opt.mgmt_faults) {
    vka::Board* b = simulated_board(boards, f.board, "--mgmt-fault", error);
    if (b == nullptr)
      return false;
    b->add_mgmt_fault(f.fault);
  }
  return true;
}

/* The simulated adapters and command codes that --withhold-mgmt names. False with
 * *error as simulated_board. */
bool mgmt_withholds(const Options& opt, const Bus& boards,
                    std::vector<std::pair<vka::Board*, uint16_t>>* out, std::string* error)
{
  for (const MgmtWithhold& w : opt.withhold_mgmt) {
    vka::Board* b = simulated_board(boards, w.board, "--withhold-mgmt", error);
    if (b == nullptr)
      return false;
    out->emplace_back(b, w.command);
  }
  return true;
}

/* Mirrors the MGMT command record of every simulated board into DIR/mgmtN. False with
 * *error when a file cannot be made. */
bool record_mgmt(const Options& opt, const Bus& boards, std::string* error)
{
  if (opt.mgmt_record.empty())
    return true;
  for (size_t i = 0; i < boards.size(); i++) {
    auto* b = dynamic_cast<vka::Board*>(boards[i].get());
    std::string path = opt.mgmt_record + "/mgmt" + std::to_string(i);
    if (b != nullptr && !b->mgmt_log().mirror_to(path)) {
      *error = "--mgmt-record: cannot write " + path;
      return false;
    }
  }
  return true;
}

/* SIGUSR1: how many DXB channels the firmware of each simulated board holds open. */
void report_channels(const Bus& boards)
{
  for (size_t i = 0; i < boards.size(); i++) {
    if (auto* b = dynamic_cast<vka::Board*>(boards[i].get()))
      cmn_err(CE_CONT, "vkhost: board %zu: %d DXB channels open\n", i, b->dxb_channels_open());
  }
}

/* Hands each --line setting to its board, which plugs it in at every start of its
 * firmware. False with *error as simulated_board. */
bool wire_lines(const Options& opt, const Bus& boards, std::string* error)
{
  for (const LineSetting& line : opt.lines) {
    vka::Board* b = simulated_board(boards, line.board, "--line", error);
    if (b == nullptr)
      return false;
    for (int port : {line.port, line.peer}) {
      if (port >= 0 && uint32_t(port) >= b->channels()) {
        *error = "--line " + std::to_string(line.board) + ":" + std::to_string(line.port) +
                 ": board " + std::to_string(line.board) + " has no port " + std::to_string(port) +
                 " (ports 0-" + std::to_string(b->channels() - 1) + ")";
        return false;
      }
    }
    b->add_serial_wiring([line](vka::SerialFirmware& serial) {
      switch (line.plug) {
        case LineSetting::Plug::loopback:
          serial.plug_loopback(line.port);
          break;
        case LineSetting::Plug::modem:
          serial.plug_modem(line.port, 0);
          break;
        case LineSetting::Plug::null_modem:
          serial.plug_null_modem(line.port, line.peer);
          break;
      }
    });
  }
  return true;
}

/* The --set settings of module `name`. */
std::vector<vkk::VariableSetting> variables_of(const Options& opt, const std::string& name)
{
  std::vector<vkk::VariableSetting> out;
  for (const ModuleVariable& v : opt.sets) {
    if (v.module == name)
      out.push_back({v.variable, v.value});
  }
  return out;
}

/* False with *error when a --set names a module the host does not load. */
bool sets_name_modules(const Options& opt, const std::vector<std::string>& modules,
                       std::string* error)
{
  for (const ModuleVariable& v : opt.sets) {
    bool known = false;
    for (const std::string& m : modules)
      known = known || module_name(m) == v.module;
    if (!known) {
      *error = "--set " + v.module + ":" + v.variable + ": no module " + v.module + " is loaded";
      return false;
    }
  }
  return true;
}

/* Every 8th trace event of the boards --trace-faults names is spoilt. False with *error as
 * simulated_board. */
bool spoil_traces(const Options& opt, const Bus& boards, std::string* error)
{
  constexpr uint32_t kFaultPeriod = 8;
  for (int i : opt.trace_faults) {
    vka::Board* b = simulated_board(boards, i, "--trace-faults", error);
    if (b == nullptr)
      return false;
    b->set_trace_faults(kFaultPeriod);
  }
  return true;
}

bool is_root_property(const std::string& name)
{
  for (const char* p : kRootProperties) {
    if (name == p)
      return true;
  }
  return false;
}

/* Sets the --prop properties before anything is attached. False with *error for a driver
 * property whose value is not an integer. */
bool set_properties(const Options& opt, const std::vector<std::string>& modules, std::string* error)
{
  for (const Property& p : opt.props) {
    if (is_root_property(p.name)) {
      vkk::set_root_property(p.name, p.value);
      continue;
    }
    char* end;
    long v = std::strtol(p.value.c_str(), &end, 0);
    if (p.value.empty() || *end != '\0' || v < INT_MIN || v > INT_MAX) {
      *error = "--prop " + p.name + ": " + p.value + " is not an integer";
      return false;
    }
    for (const std::string& m : modules)
      vkk::set_driver_property(module_name(m), p.name, static_cast<int>(v));
  }
  return true;
}

/* Loads the modules in order and attaches their instances: the first module one per
 * board in bus order, each later module instance 0. False with *error when a module does
 * not load or a board is not attached (no driver takes it). */
bool attach_all(const Options& opt, const std::vector<std::string>& modules, const Bus& boards,
                std::vector<Loaded>* loaded, std::string* error)
{
  const std::vector<BoardId> ids = bus_ids(opt.boards);
  for (const std::string& path : modules) {
    std::string why;
    auto m = vkk::Module::load(path, vkk::Module::Linkage::Exporting, &why,
                               variables_of(opt, module_name(path)));
    if (!m) {
      *error = "cannot load " + path + ": " + why;
      return false;
    }
    loaded->push_back({std::move(m), {}});
    Loaded& l = loaded->back();
    bool per_board = loaded->size() == 1;
    size_t count = per_board ? boards.size() : 1;
    for (size_t i = 0; i < count; i++) {
      int instance = static_cast<int>(i);
      int rc =
          vkk::attach_instance(l.module->name(), instance, per_board ? boards[i].get() : nullptr);
      if (rc == 0) {
        l.instances.push_back(instance);
      } else if (per_board) {
        *error = "board " + std::to_string(i) + " (" + board_text(ids[i]) +
                 ") is not attached: " + l.module->name() + " does not take it (" +
                 std::strerror(rc) + ")";
        return false;
      } else {
        cmn_err(CE_NOTE, "vkhost: %s instance %d not attached (error %d)", l.module->name().c_str(),
                instance, rc);
      }
    }
  }
  return true;
}

/* Detaches every instance, the last attached first, and removes the modules in reverse
 * load order. */
void shut_down(std::vector<Loaded>* loaded)
{
  for (auto l = loaded->rbegin(); l != loaded->rend(); ++l) {
    for (auto i = l->instances.rbegin(); i != l->instances.rend(); ++i) {
      int rc = vkk::detach_instance(l->module->name(), *i);
      if (rc != 0)
        cmn_err(CE_WARN, "vkhost: %s instance %d not detached (error %d)",
                l->module->name().c_str(), *i, rc);
    }
  }
  while (!loaded->empty()) {
    Loaded& l = loaded->back();
    int rc = l.module->unload();
    if (rc != 0)
      cmn_err(CE_WARN, "vkhost: %s: _fini failed (error %d)", l.module->name().c_str(), rc);
    loaded->pop_back();
  }
}

/* The signals that stop the host; blocked in every thread, taken by the main thread. */
sigset_t stop_signals()
{
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  return stop;
}

/* The signals the main thread takes: the stop signals and SIGUSR1, which asks for a
 * report of the boards' open channels. */
sigset_t host_signals()
{
  sigset_t set = stop_signals();
  sigaddset(&set, SIGUSR1);
  return set;
}

/* Waits for a stop signal, reporting the boards' channels at each SIGUSR1; its number. */
int wait_stop_signal(const Bus& boards)
{
  sigset_t set = host_signals();
  int sig = 0;
  while (sigwait(&set, &sig) == 0 && sig == SIGUSR1)
    report_channels(boards);
  return sig;
}

/* Waits for `ended` while watching for a further stop signal: true once it is set, false
 * when a signal came while it was not. */
bool wait_pass_end(const std::atomic<bool>& ended)
{
  sigset_t stop = stop_signals();
  const timespec tick = {0, 50 * 1000 * 1000};
  while (!ended.load()) {
    if (sigtimedwait(&stop, nullptr, &tick) > 0)
      return ended.load();
  }
  return true;
}

int run(const Options& opt)
{
  RootTree root(opt.root);
  std::string error;
  RootLock lock;
  if (!lock.take(root, &error)) {
    std::fprintf(stderr, "vkhost: %s\n", error.c_str());
    return 1;
  }
  std::string log = root.path(kLog);
  bool log_existed = access(log.c_str(), F_OK) == 0;
  if (root.make_parents(kLog) != 0 || !vkk::console_set_log(log)) {
    std::fprintf(stderr, "vkhost: cannot write %s\n", log.c_str());
    return 1;
  }
  if (!log_existed)
    root.created(log);

  std::vector<std::string> modules = opt.modules.empty() ? default_modules() : opt.modules;
  if (!opt.legacy.empty()) {
    vkk::set_root_property("legacy-fixture", opt.legacy);
    for (const char* m : {"lmaa.so", "lmbd.so"})
      modules.push_back(beside_program_dir("lib/") + m);
  }
  if (!set_properties(opt, modules, &error) || !sets_name_modules(opt, modules, &error)) {
    std::fprintf(stderr, "vkhost: %s\n", error.c_str());
    vkk::console_set_log("");
    return 2;
  }
  vkk::clock_set_timescale(opt.timescale);

  std::string firmware = opt.firmware.empty() ? beside_program_dir("firmware") : opt.firmware;
  struct stat st;
  if (opt.boot && (stat(firmware.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "vkhost: %s is not a firmware directory\n", firmware.c_str());
    vkk::console_set_log("");
    return 2;
  }

  std::vector<std::unique_ptr<vkk::PciDevice>> boards = make_boards(opt.boards);
  std::vector<vka::Board*> stops;
  std::vector<std::pair<vka::Board*, uint16_t>> withholds;
  if (!heartbeat_stops(opt, boards, &stops, &error) || !wire_lines(opt, boards, &error) ||
      !mgmt_withholds(opt, boards, &withholds, &error) || !record_mgmt(opt, boards, &error) ||
      !spoil_traces(opt, boards, &error) || !add_mgmt_faults(opt, boards, &error)) {
    std::fprintf(stderr, "vkhost: %s\n", error.c_str());
    vkk::console_set_log("");
    return 2;
  }

  int status = 0;
  {
    DownloadDaemon daemon;
    std::atomic<bool> pass_ended{false};
    NodeServer server(root);
    std::vector<Loaded> loaded;
    std::thread booting;
    auto opened = [&daemon](const vkk::MinorNode& node) {
      if (node.name == "download")
        daemon.download_opened();
    };
    if (!server.start(opened, &error) || !attach_all(opt, modules, boards, &loaded, &error) ||
        !server.published_all(&error) ||
        (opt.boot && !daemon.start(program_dir() + "vkdld", opt.root, firmware, &error))) {
      cmn_err(CE_WARN, "vkhost: %s", error.c_str());
      status = 1;
    } else {
      cmn_err(CE_CONT, "vkhost: ready\n");
      auto faults = [&stops, &withholds] {
        for (vka::Board* b : stops)
          b->stop_heartbeat();
        for (auto [b, command] : withholds) {
          if (b->mgmt() != nullptr)
            b->mgmt()->withhold_replies(command);
        }
      };
      if (opt.boot)
        booting = std::thread(
            [&pass_ended, &daemon, faults] { boot_boards(daemon, faults, pass_ended); });
      int sig = wait_stop_signal(boards);
      cmn_err(CE_CONT, "vkhost: shutting down (signal %d)\n", sig);
    }
    daemon.stop_waiting();
    if (booting.joinable() && !pass_ended.load()) {
      cmn_err(CE_CONT,
              "vkhost: waiting for the boot pass in progress to end "
              "(signal again to stop at once)\n");
      if (!wait_pass_end(pass_ended)) {
        cmn_err(CE_CONT, "vkhost: stopping at once; boards not yet booted stay unbooted\n");
        daemon.stop();
        lock.release();
        root.remove_created();
        std::_Exit(1);
      }
    }
    if (booting.joinable())
      booting.join();
    daemon.stop();
    server.stop();
    shut_down(&loaded);
  }
  vkk::console_set_log("");
  return status;
}

}  // namespace

}  // namespace vkhost

int main(int argc, char** argv)
{
  // Blocked in every thread; the main thread takes them with sigwait.
  sigset_t stop = vkhost::host_signals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A shell starts a background job with SIGINT ignored, which would discard it.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);

  vkhost::Options opt;
  std::string error;
  if (!vkhost::parse_options(argc, argv, &opt, &error)) {
    if (!error.empty())
      std::fprintf(stderr, "vkhost: %s\n", error.c_str());
    std::fputs(vkhost::usage(), error.empty() ? stdout : stderr);
    return error.empty() ? 0 : 2;
  }
  return vkhost::run(opt);
}
