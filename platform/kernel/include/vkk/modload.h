/*
 * The module loader: a kernel module is a shared object with the entry points _init,
 * _fini and _info. Called by the host program and tests, in user context.
 *
 * A module loaded with Linkage::Exporting makes its exported symbols available to the
 * modules loaded after it, which bind to them by name; each module's internal symbols
 * (built with hidden visibility) stay private to it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vkk/modvars.h"

struct modinfo;

namespace vkk {

class Module {
 public:
  enum class Linkage { Private, Exporting };

  /*
   * dlopens `path`, sets the module variables of `settings` (vkk/modvars.h) and calls its
   * _init. The module's name is the file name without its directory and ".so". nullptr on
   * failure, with the reason in *error (the loader's message, a missing entry point, a
   * variable that cannot be set, or "_init failed: " and the error text).
   */
  static std::unique_ptr<Module> load(const std::string& path, Linkage linkage, std::string* error,
                                      const std::vector<VariableSetting>& settings = {});

  /* Unloads the module when it is still loaded; a refusing _fini leaves it mapped. */
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& name() const { return name_; }

  /* The module's _info result (non-zero on success). */
  int info(struct modinfo* modinfop);

  /* Calls _fini; on 0 closes the object. Returns _fini's result (e.g. EBUSY). */
  int unload();
  bool loaded() const { return handle_ != nullptr; }

  /* Address of an exported symbol of the module, nullptr when it has none. */
  void* symbol(const char* symbol_name) const;

 private:
  Module(std::string name, void* handle);

  std::string name_;
  void* handle_;
};

/* The name of the module whose _init or _fini is running in this thread, "" outside. */
const std::string& module_in_linkage();

}  // namespace vkk
