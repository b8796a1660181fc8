/*
 * Module variables set at load, as a kernel's configuration file sets them: a global
 * variable of a module, found by name in the module file's symbol table, gets its value
 * after the object is mapped and before its _init runs. Called by the module loader.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkk {

/* VARIABLE=VALUE for one module. */
struct VariableSetting {
  std::string variable;
  int64_t value;
};

/*
 * Stores each setting into the module mapped from `path` as `handle` (a dlopen handle):
 * the variable must be a data object of 1, 2, 4 or 8 bytes whose width holds the value
 * (as a signed or an unsigned number). True, or false with the reason in *error and
 * nothing stored.
 */
bool set_module_variables(const std::string& path, void* handle,
                          const std::vector<VariableSetting>& settings, std::string* error);

}  // namespace vkk
