/*
 * The module loader (see vkk/modload.h): dlopen, then the module's _init; _fini, then
 * dlclose. While an entry point runs, the thread carries the module's name for
 * mod_install.
 */
#include "vkk/modload.h"

#include <sys/cmn_err.h>
#include <sys/modctl.h>

#include <dlfcn.h>

#include <cstring>

namespace vkk {
namespace {

// Loads a module as a shared object and runs its entry points. Module::load opens the file, checks
// the entry points, sets the requested variables and calls _init; a Module exists only if that
// returned 0. Around each entry point the module's name sits in this thread-local string, so
// mod_install must be called on the thread running _init. unload closes the object only once _fini
// has returned 0.
thread_local std::string linkage_module;

/* Names the module in this thread while one of its entry points runs. */
class LinkageScope {
 public:
  // Scopes must not nest on a thread: the destructor clears the name and restores no earlier one.
  explicit LinkageScope(const std::string& name) { linkage_module = name; }
  ~LinkageScope() { linkage_module.clear(); }
  LinkageScope(const LinkageScope&) = delete;
  LinkageScope& operator=(const LinkageScope&) = delete;
};

std::string module_name_of(const std::string& path)
{
  // "/a/b/foo.so" gives "foo". Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
    name.resize(name.size() - 3);
  return name;
}

template <typename Fn>
Fn entry(void* handle, const char* name)
{
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

const std::string& module_in_linkage()
{
  return linkage_module;
}

std::unique_ptr<Module> Module::load(const std::string& path, Linkage linkage, std::string* error,
                                     const std::vector<VariableSetting>& settings)
{
  int mode = RTLD_NOW | (linkage == Linkage::Exporting ? RTLD_GLOBAL : RTLD_LOCAL);
  void* handle = dlopen(path.c_str(), mode);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  // Checked up front because entry() results are called without a null test.
  for (const char* name : {"_init", "_fini", "_info"}) {
    if (dlsym(handle, name) == nullptr) {
      *error = path + ": no entry point " + name;
      dlclose(handle);
      return nullptr;
    }
  }
  // Done before _init, so that _init already sees the new values.
  if (!set_module_variables(path, handle, settings, error)) {
    dlclose(handle);
    return nullptr;
  }
  std::string name = module_name_of(path);
  int rc;
  {
    LinkageScope scope(name);
    rc = entry<int (*)()>(handle, "_init")();
  }
  if (rc != 0) {
    *error = path + ": _init failed: " + std::strerror(rc);
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(std::move(name), handle));
}

Module::Module(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}

Module::~Module()
{
  if (handle_ != nullptr && unload() != 0)
    cmn_err(CE_WARN, "module %s refused to unload; left loaded", name_.c_str());
}

int Module::info(struct modinfo* modinfop)
{
  LinkageScope scope(name_);
  return entry<int (*)(struct modinfo*)>(handle_, "_info")(modinfop);
}

int Module::unload()
{
  if (handle_ == nullptr)
    return 0;
  int rc;
  {
    LinkageScope scope(name_);
    rc = entry<int (*)()>(handle_, "_fini")();
  }
  if (rc == 0) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  return rc;
}

void* Module::symbol(const char* symbol_name) const
{
  // With glibc a null handle is RTLD_DEFAULT, which would search the whole process after an
  // unload.
  return handle_ != nullptr ? dlsym(handle_, symbol_name) : nullptr;
}

}  // namespace vkk
