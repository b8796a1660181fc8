/*
 * Platform view of the callout table behind timeout()/untimeout().
 */
#pragma once

#include <cstddef>

namespace vkk {

/* Number of callouts armed and not yet run (modules must leave none behind at unload). */
size_t callout_pending();

}  // namespace vkk
