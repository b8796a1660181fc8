/*
 * Small helpers shared by the extension's commands: setting a command's result, the
 * type-error text, parsing a pointer string against a tag.  Called on the thread of the
 * interpreter that runs the command.
 */
#pragma once

#include <tcl.h>

#include <string>

#include "swig_ptr.h"

namespace tclvkkm {

/* The result `text` (copied) and TCL_OK. */
int succeed(Tcl_Interp *interp, const std::string &text);
/* The result `text` (copied) and TCL_ERROR. */
int fail(Tcl_Interp *interp, const std::string &text);
/* "Type error in argument N of COMMAND. Expected TAG, received WORD", TCL_ERROR. */
int type_error(Tcl_Interp *interp, int argument, const std::string &command, const std::string &tag,
               const char *word);
/* The pointer string of `address` with `tag`, TCL_OK. */
int succeed_ptr(Tcl_Interp *interp, const void *address, const std::string &tag);

/* Whether `text` is a pointer string that passes for `tag` (any tag when null). */
inline bool parse_ptr(const char *text, const char *tag, void **address)
{
  return SWIG_GetPtr(text, address, tag) == nullptr;
}

} // namespace tclvkkm
