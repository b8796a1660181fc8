/*
 * Result helpers of the commands (see tcl_result.h).
 */
#include "tcl_result.h"

namespace tclvkkm {

// Ends a command by leaving its text or number in the interpreter's result and returning the
// matching Tcl status, so a command can return the helper's value directly. type_error only builds
// its message and leaves the rest to fail.
int succeed(Tcl_Interp *interp, const std::string &text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
  return TCL_OK;
}

int succeed_integer(Tcl_Interp *interp, std::int64_t value)
{
  // The result object a command starts with is its own unless someone kept it.
  Tcl_Obj *result = Tcl_GetObjResult(interp);
  // Tcl_SetWideIntObj panics on a shared object, so a result that has another holder is replaced
  // instead of overwritten.
  if (Tcl_IsShared(result))
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
  else
    Tcl_SetWideIntObj(result, value);
  return TCL_OK;
}

int fail(Tcl_Interp *interp, const std::string &text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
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
  // Holds tags of up to 255 characters; SWIG_MakePtr does not check the length.
  char text[PTR_TEXT_MAX];
  SWIG_MakePtr(text, address, tag.c_str());
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_OK;
}

} // namespace tclvkkm
