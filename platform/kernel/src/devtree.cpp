/*
 * The device tree: the driver registry (filled by mod_install), driver instances with
 * their attach and detach, minor nodes with their change listeners, and the per-node
 * DDI calls. Platform calls run in user context; the tree lock is never held while a
 * driver entry point or a listener runs.
 */
#include <sys/cmn_err.h>
#include <sys/conf.h>
#include <sys/ddi.h>
#include <sys/modctl.h>
#include <sys/stat.h>
#include <sys/sunddi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ddi_impl.h"
#include "vkk/pci.h"

namespace vkk {
namespace {

// One installed driver. ops and linkage are borrowed pointers that must stay valid while the entry
// exists; linkage serves only as an identity, compared by address and not read here.
struct Driver {
  std::string name;
  major_t major;
  struct dev_ops* ops;
  struct modlinkage* linkage;
};

// Only an Attached instance can be found or detached. The two transitional states keep the key
// occupied while driver code runs without the tree lock, so a second attach gets EEXIST and
// unregistering the driver gets EBUSY.
enum class NodeState { Attaching, Attached, Detaching };

// Owns the node through a pointer, so the dev_info_t* given to the driver keeps its address until
// destroy_instance.
struct Instance {
  std::unique_ptr<dev_info> node;
  NodeState state;
};

// dip identifies the owner for duplicate checks and removal; info is what listeners and
// minor_nodes() receive.
struct PublishedNode {
  MinorNode info;
  dev_info_t* dip;
};

struct Tree {
  std::mutex lock;                                     // guards everything below
  std::map<std::string, major_t, std::less<>> majors;  // every name ever installed
  std::map<std::string, Driver, std::less<>> drivers;  // installed drivers by name
  std::map<std::pair<std::string, int>, Instance, std::less<>> instances;
  std::vector<PublishedNode> nodes;  // in creation order
  std::map<int, MinorNodeListener> listeners;
  int last_listener = 0;
};

Tree& the_tree()
{
  // Allocated once and not deleted, so calls made during static destruction still find a usable
  // tree.
  static Tree* tree = new Tree;  // serves until the process ends
  return *tree;
}

std::optional<DriverRef> ref_of(const Driver& d)
{
  return DriverRef{d.name, d.major, d.ops};
}

/* Calls every listener about the nodes in `changed`. Called without the tree lock. */
void notify(const std::vector<MinorNode>& changed, bool added)
{
  if (changed.empty())
    return;
  Tree& t = the_tree();
  // Listeners are copied under the lock and called after its release, because a listener may call
  // back into the tree and the mutex is not recursive. A listener removed after the copy can
  // therefore still be called for this change.
  std::vector<MinorNodeListener> listeners;
  {
    std::lock_guard guard(t.lock);
    for (const auto& [id, l] : t.listeners)
      listeners.push_back(l);
  }
  for (const MinorNode& node : changed) {
    for (const MinorNodeListener& l : listeners)
      l(node, added);
  }
}

/* Unpublishes the nodes of `dip` named `name` (all when nullptr). Tree lock held. */
std::vector<MinorNode> remove_nodes_locked(Tree& t, dev_info_t* dip, const char* name)
{
  std::vector<MinorNode> removed;
  std::erase_if(t.nodes, [&](const PublishedNode& n) {
    if (n.dip != dip || (name != nullptr && n.info.name != name))
      return false;
    // Saved before the element is erased, so the caller can notify in creation order once it has
    // dropped the lock.
    removed.push_back(n.info);
    return true;
  });
  return removed;
}

/* Drops an instance's node and its remaining minor nodes. */
void destroy_instance(const std::string& driver, int instance)
{
  Tree& t = the_tree();
  std::vector<MinorNode> removed;
  // Declared outside the locked block so that the node dies at return, after the listeners have
  // run and without the lock. Its destructor may join the interrupt thread, which would deadlock
  // if a handler were waiting for the tree lock.
  std::unique_ptr<dev_info> node;
  {
    std::lock_guard guard(t.lock);
    // The result is used unchecked: callers must have moved the instance to Attaching or
    // Detaching, which keeps others from removing it.
    auto it = t.instances.find(std::make_pair(driver, instance));
    node = std::move(it->second.node);
    t.instances.erase(it);
    removed = remove_nodes_locked(t, node.get(), nullptr);
  }
  notify(removed, false);
}

}  // namespace

int register_driver(const std::string& name, struct dev_ops* ops, struct modlinkage* linkage)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  if (t.drivers.count(name) != 0)
    return EEXIST;
  // emplace leaves an existing entry alone, so a reinstalled driver gets its old major back. With
  // "a" as 1 and "b" as 2, removing and reinstalling "a" yields 1 again, not 3. Numbers start at
  // 1; 0 is the root node's.
  auto [it, fresh] = t.majors.emplace(name, major_t(t.majors.size() + 1));
  t.drivers.emplace(name, Driver{name, it->second, ops, linkage});
  return 0;
}

int unregister_driver(struct modlinkage* linkage)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  auto it = std::find_if(t.drivers.begin(), t.drivers.end(),
                         [&](const auto& d) { return d.second.linkage == linkage; });
  if (it == t.drivers.end())
    return EINVAL;
  // An instance in any state blocks removal, since attach and detach go on using the driver's ops
  // after they release the lock.
  for (const auto& [key, inst] : t.instances) {
    if (key.first == it->first)
      return EBUSY;
  }
  t.drivers.erase(it);
  return 0;
}

std::optional<DriverRef> driver_by_linkage(struct modlinkage* linkage)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  for (const auto& [name, d] : t.drivers) {
    if (d.linkage == linkage)
      return ref_of(d);
  }
  return std::nullopt;
}

// Scans the installed drivers, as the map is keyed by name. The major of an uninstalled driver
// stays reserved but finds nothing here.
std::optional<DriverRef> driver_by_major(major_t major)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  for (const auto& [name, d] : t.drivers) {
    if (d.major == major)
      return ref_of(d);
  }
  return std::nullopt;
}

std::optional<DriverRef> driver_by_name(std::string_view name)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  auto it = t.drivers.find(name);
  if (it == t.drivers.end())
    return std::nullopt;
  return ref_of(it->second);
}

// Works in three steps: reserve the key as Attaching under the lock, run the driver's entry points
// without it, then mark the instance Attached or destroy it. ENXIO means no such driver, a
// negative instance, or a refusal by identify or probe; EIO means that attach failed or is
// missing.
int attach_instance(std::string_view driver, int instance, PciDevice* device)
{
  Tree& t = the_tree();
  std::string name(driver);
  struct dev_ops* ops;
  dev_info_t* dip;
  {
    std::lock_guard guard(t.lock);
    auto d = t.drivers.find(name);
    if (d == t.drivers.end() || instance < 0)
      return ENXIO;
    auto key = std::make_pair(name, instance);
    if (t.instances.count(key) != 0)
      return EEXIST;
    auto node = std::make_unique<dev_info>();
    node->driver = name;
    node->major = d->second.major;
    node->instance = instance;
    node->pci = device;
    dip = node.get();
    ops = d->second.ops;
    // Inserted before any entry point runs, so that a concurrent attach of the same instance fails
    // and the driver cannot be unregistered meanwhile.
    t.instances.emplace(key, Instance{std::move(node), NodeState::Attaching});
  }
  int result = 0;
  // A missing identify or probe counts as consent, a missing attach as failure. Of the probe
  // results only DDI_PROBE_FAILURE stops the sequence.
  if (ops->devo_identify != nullptr && ops->devo_identify(dip) != DDI_IDENTIFIED)
    result = ENXIO;
  else if (ops->devo_probe != nullptr && ops->devo_probe(dip) == DDI_PROBE_FAILURE)
    result = ENXIO;
  else if (ops->devo_attach == nullptr || ops->devo_attach(dip, DDI_ATTACH) != DDI_SUCCESS)
    result = EIO;
  if (result != 0) {
    // Also withdraws minor nodes the driver created before it failed, and tells the listeners.
    destroy_instance(name, instance);
    return result;
  }
  std::lock_guard guard(t.lock);
  // Looked up afresh under the new lock. The entry must still exist, because detach_instance
  // refuses one that is Attaching.
  t.instances.find(std::make_pair(name, instance))->second.state = NodeState::Attached;
  return 0;
}

int detach_instance(std::string_view driver, int instance)
{
  Tree& t = the_tree();
  std::string name(driver);
  struct dev_ops* ops;
  dev_info_t* dip;
  {
    std::lock_guard guard(t.lock);
    auto it = t.instances.find(std::make_pair(name, instance));
    if (it == t.instances.end() || it->second.state != NodeState::Attached)
      return ENXIO;
    // From here find_instance no longer returns the node and a second detach gets ENXIO.
    it->second.state = NodeState::Detaching;
    dip = it->second.node.get();
    // The driver must be present, as unregister_driver refuses while an instance exists.
    ops = t.drivers.find(name)->second.ops;
  }
  // A refusal or a missing detach entry restores Attached and leaves the minor nodes published.
  if (ops->devo_detach == nullptr || ops->devo_detach(dip, DDI_DETACH) != DDI_SUCCESS) {
    std::lock_guard guard(t.lock);
    t.instances.find(std::make_pair(name, instance))->second.state = NodeState::Attached;
    return EBUSY;
  }
  destroy_instance(name, instance);
  return 0;
}

// The pointer is not counted as a reference: it is valid only until the instance is detached.
dev_info_t* find_instance(std::string_view driver, int instance)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  auto it = t.instances.find(std::make_pair(std::string(driver), instance));
  if (it == t.instances.end() || it->second.state != NodeState::Attached)
    return nullptr;
  return it->second.node.get();
}

std::vector<MinorNode> minor_nodes()
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  std::vector<MinorNode> out;
  for (const PublishedNode& n : t.nodes)
    out.push_back(n.info);
  return out;
}

int on_minor_nodes_changed(MinorNodeListener listener)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  // Ids start at 1 and are not reused after removal, so a stale id cannot hit a newer listener.
  t.listeners.emplace(++t.last_listener, std::move(listener));
  return t.last_listener;
}

void remove_minor_node_listener(int id)
{
  Tree& t = the_tree();
  std::lock_guard guard(t.lock);
  t.listeners.erase(id);
}

}  // namespace vkk

extern "C" {

int ddi_get_instance(dev_info_t* dip)
{
  return dip->instance;
}

void* ddi_get_driver_private(dev_info_t* dip)
{
  return dip->driver_private.load();
}

void ddi_set_driver_private(dev_info_t* dip, void* data)
{
  dip->driver_private.store(data);
}

void ddi_report_dev(dev_info_t* dip)
{
  // Instance 2 of a pseudo driver "foo" prints "foo2 is /pseudo/foo@2".
  cmn_err(CE_CONT, "!%s%d is /%s/%s@%d\n", dip->driver.c_str(), dip->instance,
          dip->pci != nullptr ? "pci@0" : "pseudo", dip->driver.c_str(), dip->instance);
}

dev_info_t* ddi_root_node(void)
{
  // Lives outside the instance map, so find_instance does not return it and it cannot be detached.
  static dev_info root;
  return &root;
}

int ddi_create_minor_node(dev_info_t* dip, const char* name, int spec_type, minor_t minor_num,
                          const char* node_type, int flag)
{
  if (dip == nullptr || dip == ddi_root_node() || name == nullptr || *name == '\0' ||
      spec_type != S_IFCHR || minor_num > MAXMIN || node_type == nullptr) {
    cmn_err(CE_WARN, "ddi_create_minor_node: bad node \"%s\" (type 0x%x, minor 0x%x)",
            name != nullptr ? name : "(null)", unsigned(spec_type), minor_num);
    return DDI_FAILURE;
  }
  vkk::Tree& t = vkk::the_tree();
  // The range check above ensures that makedevice masks no minor bits away. Major 3 and minor 5
  // give (3 << 18) | 5 = 786437.
  vkk::MinorNode info{dip->driver,   name,      makedevice(dip->major, minor_num),
                      dip->instance, node_type, (flag & CLONE_DEV) != 0};
  {
    std::lock_guard guard(t.lock);
    // Names are unique per instance, not per driver. Check and insertion share one lock hold, so
    // two threads cannot both add the same name.
    for (const vkk::PublishedNode& n : t.nodes) {
      if (n.dip == dip && n.info.name == name) {
        cmn_err(CE_WARN, "ddi_create_minor_node: %s%d already has a node \"%s\"",
                dip->driver.c_str(), dip->instance, name);
        return DDI_FAILURE;
      }
    }
    t.nodes.push_back({info, dip});
  }
  // When the driver creates nodes inside its attach entry, listeners run while the instance is
  // still Attaching, and find_instance returns nullptr for it.
  vkk::notify({info}, true);
  return DDI_SUCCESS;
}

void ddi_remove_minor_node(dev_info_t* dip, const char* name)
{
  vkk::Tree& t = vkk::the_tree();
  std::vector<vkk::MinorNode> removed;
  {
    std::lock_guard guard(t.lock);
    // A null name removes all nodes of dip. If nothing matches, the list is empty and no listener
    // is called.
    removed = vkk::remove_nodes_locked(t, dip, name);
  }
  vkk::notify(removed, false);
}

}  // extern "C"
