/*
 * The device tree as the host program and the stream head see it: installed drivers,
 * attached instances, minor nodes and properties. Called in user context; listeners run
 * in the thread that made the change, outside every lock of the tree.
 */
#pragma once

#include <sys/ddi_types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct dev_ops;

namespace vkk {

class PciDevice;

/* A driver registered by mod_install. `ops` is valid while its module is loaded. */
struct DriverRef {
  std::string name;
  major_t major;
  struct dev_ops* ops;
};

std::optional<DriverRef> driver_by_major(major_t major);
std::optional<DriverRef> driver_by_name(std::string_view name);

/*
 * Creates the node of `instance` of `driver` (with the PCI device behind it, or none for
 * a pseudo device) and runs the driver's identify, probe and attach(DDI_ATTACH).
 * 0; ENXIO no such driver, not identified or probe failed; EEXIST instance exists;
 * EIO attach failed. A node whose attach fails is removed again.
 */
int attach_instance(std::string_view driver, int instance, PciDevice* device);

/*
 * Runs detach(DDI_DETACH) and removes the node and its remaining minor nodes.
 * 0; ENXIO no such instance; EBUSY when the driver refuses.
 */
int detach_instance(std::string_view driver, int instance);

/* The node of an attached instance, nullptr when none. */
dev_info_t* find_instance(std::string_view driver, int instance);

struct MinorNode {
  std::string driver;
  std::string name;
  dev_t dev;
  int instance;
  std::string node_type;  // e.g. "ddi_pseudo"
  bool clone;             // created with CLONE_DEV
};

/* Every published node, in creation order. */
std::vector<MinorNode> minor_nodes();

/* Called for each node published (added true) and removed (added false). Returns an id
 * for remove_minor_node_listener. */
using MinorNodeListener = std::function<void(const MinorNode& node, bool added)>;
int on_minor_nodes_changed(MinorNodeListener listener);
void remove_minor_node_listener(int id);

/* A driver property, seen on every node of `driver` (set before or after it loads). */
void set_driver_property(std::string_view driver, std::string_view name, int value);
/* A property of the root node: a string (stored NUL-terminated) or raw bytes. */
void set_root_property(std::string_view name, std::string_view value);
void set_root_property_bytes(std::string_view name, std::span<const uint8_t> value);
/* Drops every driver and root property (tests). */
void clear_properties();

}  // namespace vkk
