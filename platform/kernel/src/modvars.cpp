/*
 * Module variables (see vkk/modvars.h): the ELF symbol table of the module file gives the
 * variable's offset and size; the loader's link map gives the object's load base.
 */
#include "vkk/modvars.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace vkk {
namespace {

// Sets numeric global variables of a loaded module by name. set_module_variables looks each name
// up in the symbol table of the module's file, checks the variable's size and the value's range,
// and adds the symbol's offset to the load base to get the live address. Stores begin only after
// all settings have passed, so a bad one leaves the module unchanged. Reading the full symbol
// table also reaches static variables, which dlsym cannot find, but a stripped file offers none.
struct Variable {
  uint64_t offset;
  uint64_t size;
};

/* The data objects of an ELF64 file's symbol table, looked up by name. */
class SymbolTable {
 public:
  explicit SymbolTable(const std::string& path)
  {
    // An unreadable file leaves the image empty, and find then fails at the header.
    std::ifstream in(path, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  /* False when `name` is no data object of the table (or the file is no ELF64 object). */
  bool find(const std::string& name, Variable* out) const
  {
    const auto* eh = at<Elf64_Ehdr>(0);
    if (eh == nullptr || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 ||
        eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shentsize != sizeof(Elf64_Shdr))
      return false;
    for (uint16_t i = 0; i < eh->e_shnum; i++) {
      const auto* sh = at<Elf64_Shdr>(eh->e_shoff + i * sizeof(Elf64_Shdr));
      if (sh == nullptr || sh->sh_type != SHT_SYMTAB || sh->sh_entsize != sizeof(Elf64_Sym))
        continue;
      // For a symbol table section, sh_link is the index of the section holding its names.
      const auto* strtab = at<Elf64_Shdr>(eh->e_shoff + sh->sh_link * sizeof(Elf64_Shdr));
      if (strtab != nullptr && find_in(*sh, *strtab, name, out))
        return true;
    }
    return false;
  }

 private:
  template <typename T>
  const T* at(uint64_t offset) const
  {
    // Subtracting only after the first test avoids unsigned wrap. In a 100-byte image, offset 96
    // leaves 4 bytes, too few for a 64-byte header.
    if (offset > image_.size() || image_.size() - offset < sizeof(T))
      return nullptr;
    return reinterpret_cast<const T*>(image_.data() + offset);
  }

  bool find_in(const Elf64_Shdr& symtab, const Elf64_Shdr& strtab, const std::string& name,
               Variable* out) const
  {
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
      const auto* sym = at<Elf64_Sym>(symtab.sh_offset + off);
      if (sym == nullptr || ELF64_ST_TYPE(sym->st_info) != STT_OBJECT ||
          sym->st_shndx == SHN_UNDEF || sym->st_name >= strtab.sh_size)
        continue;
      uint64_t at_name = strtab.sh_offset + sym->st_name;
      uint64_t room = strtab.sh_size - sym->st_name;
      if (at_name + room > image_.size())
        continue;
      const char* text = image_.data() + at_name;
      // strnlen stops at the table's end if a name lacks its terminator. Comparing lengths first
      // keeps "debug" from matching "debug_level".
      if (strnlen(text, room) == name.size() &&
          name.compare(0, name.size(), text, name.size()) == 0) {
        *out = {sym->st_value, sym->st_size};
        return true;
      }
    }
    return false;
  }

  std::string image_;
};

/* True when `value` fits a variable of `size` bytes, as a signed or an unsigned number. */
bool fits(int64_t value, uint64_t size)
{
  // Every int64_t fits, and the shift by 64 below would be undefined.
  if (size == 8)
    return true;
  int bits = int(size) * 8;
  // One byte takes -128 to 255: -1 and 255 both store 0xFF, while 256 and -129 are refused.
  return value >= -(int64_t(1) << (bits - 1)) && value < (int64_t(1) << bits);
}

void store(void* addr, int64_t value, uint64_t size)
{
  switch (size) {
    case 1: {
      auto v = static_cast<uint8_t>(value);
      std::memcpy(addr, &v, 1);
      break;
    }
    case 2: {
      auto v = static_cast<uint16_t>(value);
      std::memcpy(addr, &v, 2);
      break;
    }
    case 4: {
      auto v = static_cast<uint32_t>(value);
      std::memcpy(addr, &v, 4);
      break;
    }
    // Size 8, the only other size set_module_variables lets through.
    default:
      std::memcpy(addr, &value, 8);
      break;
  }
}

}  // namespace

bool set_module_variables(const std::string& path, void* handle,
                          const std::vector<VariableSetting>& settings, std::string* error)
{
  if (settings.empty())
    return true;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    *error = path + ": no link map";
    return false;
  }
  SymbolTable table(path);
  // Kept in the order of settings, so the same index serves both in the store loop; of two
  // settings for one variable the later wins.
  std::vector<std::pair<void*, Variable>> places;
  for (const VariableSetting& s : settings) {
    Variable v;
    if (!table.find(s.variable, &v)) {
      *error = path + ": no variable " + s.variable;
      return false;
    }
    if (v.size != 1 && v.size != 2 && v.size != 4 && v.size != 8) {
      *error = path + ": " + s.variable + " is not a number";
      return false;
    }
    if (!fits(s.value, v.size)) {
      *error = path + ": " + std::to_string(s.value) + " does not fit " + s.variable + " (" +
               std::to_string(v.size) + " bytes)";
      return false;
    }
    places.emplace_back(reinterpret_cast<void*>(map->l_addr + v.offset), v);
  }
  for (size_t i = 0; i < settings.size(); i++)
    store(places[i].first, settings[i].value, places[i].second.size);
  return true;
}

}  // namespace vkk
