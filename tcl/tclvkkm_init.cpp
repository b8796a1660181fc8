/*
 * The entry point of the extension, called by the interpreter's load command on the
 * loading thread: the utility commands, the linked constants, the record commands of
 * every family and the type names accepted for one another, in this order.  Declares no
 * package.  Loading into a second interpreter registers the same commands and constants
 * there; the shared alias table stays as it was.
 */
#include <tcl.h>

#include <new>

#include "linked_constants.h"
#include "record_commands.h"
#include "swig_ptr.h"
#include "tcl_families.h"
#include "utility_commands.h"

TCLVKKM_EXPORT int Tclvkkm_Init(Tcl_Interp *interp)
{
  if (interp == nullptr)
    return TCL_ERROR;
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr)
    return TCL_ERROR;
  try {
    tclvkkm::register_utility_commands(interp);
    tclvkkm::link_constants(interp);
    tclvkkm::register_record_commands(interp);
    for (const tcl_type_pair &pair : tcl_type_pairs) {
      tclvkkm::SWIG_RegisterMapping(pair.a, pair.b, nullptr);
      tclvkkm::SWIG_RegisterMapping(pair.b, pair.a, nullptr);
    }
  } catch (const std::bad_alloc &) {
    Tcl_SetResult(interp, const_cast<char *>("tclvkkm: out of memory"), TCL_STATIC);
    return TCL_ERROR;
  }
  return TCL_OK;
}
