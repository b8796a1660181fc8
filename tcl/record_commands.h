/*
 * The record commands of every family of tcl_families: per field a set and a get
 * command, then the constructor new_T, the destructor delete_T and the class command T,
 * whose object commands offer configure and cget.  One engine serves every family: each
 * command's client data is the descriptor of its family (and field).  Commands run on
 * the thread of the interpreter that calls them.
 */
#pragma once

#include <tcl.h>

namespace tclvkkm {

/* Registers the commands of every family in table order. */
void register_record_commands(Tcl_Interp *interp);

} // namespace tclvkkm
