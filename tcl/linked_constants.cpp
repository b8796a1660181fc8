/*
 * Linked constants (see linked_constants.h).  Each constant owns one word of process-wide
 * storage, filled once from the table: a signed 32-bit integer, or the address of its
 * text.  The links are read-only, so Tcl only ever reads these words, from any
 * interpreter that loaded the extension.
 */
#include "linked_constants.h"

#include <cstdint>
#include <mutex>

#include "tcl_constants.h"

namespace tclvkkm {
namespace {

union constant_word {
  int integer;
  char *text;
};

constant_word words[vk_rows(tcl_constants)];
std::once_flag words_filled;

void fill_words()
{
  for (std::size_t i = 0; i < vk_rows(tcl_constants); ++i) {
    const tcl_constant &c = tcl_constants[i];
    if (c.kind == tcl_constant_kind::integer)
      words[i].integer = static_cast<int>(static_cast<std::int32_t>(c.value));
    else
      words[i].text = const_cast<char *>(c.text);
  }
}

} // namespace

void link_constants(Tcl_Interp *interp)
{
  std::call_once(words_filled, fill_words);
  for (std::size_t i = 0; i < vk_rows(tcl_constants); ++i) {
    const tcl_constant &c = tcl_constants[i];
    const int kind = c.kind == tcl_constant_kind::integer ? TCL_LINK_INT : TCL_LINK_STRING;
    Tcl_LinkVar(interp, c.name, reinterpret_cast<char *>(&words[i]), kind | TCL_LINK_READ_ONLY);
  }
}

} // namespace tclvkkm
