/*
 * km_admin's change run: the modem nationality, the modem actions, and per
 * board type the rules, the set commands and the view of the new state.  It
 * ends the program: 0 at its end, 1 after a refusal, 2 after a failed ioctl.
 * User context.
 */
#pragma once

#include "km_admin_options.h"
#include "mgmt_records.h"

namespace km {

[[noreturn]] void change_run(int fd, const adapter_info_t &info, km_options *o);

} // namespace km
