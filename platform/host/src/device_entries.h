/*
 * The entries of vkdev/root_entries.h that the host writes under its root: the installed
 * drivers' major numbers, and for every vq modem port of the older boards the device
 * number of its lmbd node, linked to the pseudo-terminal that serves it. Everything
 * written is recorded in the RootTree and goes at shutdown. Main thread.
 */
#pragma once

#include <string>
#include <vector>

#include "root_tree.h"

namespace vklegacy {
class VqModemPorts;
}

namespace vkhost {

/* Writes ROOT/etc/name_to_major for the drivers `names` (those installed). False with
 * *error when it cannot be written. */
bool publish_driver_majors(RootTree& root, const std::vector<std::string>& names,
                           std::string* error);

/* Links ROOT/dev/devno/MAJOR:MINOR of each served modem port (MAJOR lmbd's) to its
 * terminal. False with *error when lmbd is not installed or an entry cannot be made. */
bool publish_modem_ports(RootTree& root, const vklegacy::VqModemPorts& ports, std::string* error);

}  // namespace vkhost
