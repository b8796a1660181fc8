/*
 * Small helpers shared by the extension's commands: the words of a command as texts,
 * setting a command's result, the type-error text, parsing a pointer string against a
 * tag.  Called on the thread of the interpreter that runs the command.
 */
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "swig_ptr.h"

namespace tclvkkm {

/* The words of an object command as texts: each the word's own string, not a copy,
 * valid while the command runs. */
class word_texts {
 public:
  explicit word_texts(Tcl_Obj *const objv[]) : objv_(objv) {}
  const char *operator[](int i) const { return Tcl_GetString(objv_[i]); }

 private:
  Tcl_Obj *const *objv_;
};

/* The result `text` (copied) and TCL_OK. */
int succeed(Tcl_Interp *interp, const std::string &text);
/* The result `value` as an integer and TCL_OK. */
int succeed_integer(Tcl_Interp *interp, std::int64_t value);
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
