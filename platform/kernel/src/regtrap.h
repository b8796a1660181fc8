/*
 * Watched register pages: the driver reaches a window with plain loads and stores through
 * its mapping, which a device cannot see in memory. A page of that mapping that holds a
 * watched register is kept inaccessible; each access to it faults, is let through for one
 * instruction and is reported to the page's owner afterwards, in the accessing thread.
 *
 * Used by pci.cpp. arm and disarm in any thread while no driver thread touches the page;
 * the report runs in a signal handler and may do lock-free work only.
 */
#pragma once

#include <cstdint>

namespace vkk::regtrap {

/* Called after each driver access at `offset` inside the page: a load, or a store. */
using Seen = void (*)(void* owner, uint32_t offset, bool store);

/* Traps accesses to the page-aligned 4096 bytes at `page`; false when no slot is left or
 * the page cannot be protected. */
bool arm(uint8_t* page, Seen seen, void* owner);
/* Ends the trap of `page` and makes it accessible again. */
void disarm(uint8_t* page);

}  // namespace vkk::regtrap
