/*
 * The constants of the management protocol as read-only global variables, linked from
 * the one table tcl_constants in its order.  Called on the loading thread.
 */
#pragma once

#include <tcl.h>

namespace tclvkkm {

/* Links every constant of tcl_constants in `interp`. */
void link_constants(Tcl_Interp *interp);

} // namespace tclvkkm
