/*
 * Result helpers of the commands (see tcl_result.h).
 */
#include "tcl_result.h"

namespace tclvkkm {

int succeed(Tcl_Interp *interp, const std::string &text)
{
  Tcl_SetResult(interp, const_cast<char *>(text.c_str()), TCL_VOLATILE);
  return TCL_OK;
}

int fail(Tcl_Interp *interp, const std::string &text)
{
  Tcl_SetResult(interp, const_cast<char *>(text.c_str()), TCL_VOLATILE);
  return TCL_ERROR;
}

int type_error(Tcl_Interp *interp, int argument, const std::string &command, const std::string &tag,
               const char *word)
{
  return fail(interp, "Type error in argument " + std::to_string(argument) + " of " + command +
                          ". Expected " + tag + ", received " + word);
}

int succeed_ptr(Tcl_Interp *interp, const void *address, const std::string &tag)
{
  char text[PTR_TEXT_MAX];
  SWIG_MakePtr(text, address, tag.c_str());
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return TCL_OK;
}

} // namespace tclvkkm
