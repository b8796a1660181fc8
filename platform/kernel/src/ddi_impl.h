/*
 * Internal structures shared by the DDI side of the kernel stand-in: the device node,
 * the driver registry's entry points for module linkage, and access handles.
 */
#pragma once

#include <sys/ddi_types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "vkk/devtree.h"

struct modlinkage;

namespace vkk {
class PciDevice;
}

namespace vkk {

/* The thread that calls a device's interrupt handler (intr.cpp). */
class InterruptThread {
 public:
  InterruptThread() = default;
  /* Stops a thread the driver left running, with a warning. */
  ~InterruptThread();
  InterruptThread(const InterruptThread&) = delete;
  InterruptThread& operator=(const InterruptThread&) = delete;

  /* False when a handler runs already. */
  bool start(PciDevice* device, uint_t (*handler)(caddr_t), caddr_t arg);
  /* Returns once the thread has ended; nothing when none runs. */
  void stop();

 private:
  PciDevice* device_ = nullptr;
  std::thread thread_;
};

}  // namespace vkk

/* A device node: the root, or one instance of a driver. Fields are set when the node is
 * made and read-only after, except those marked. */
struct dev_info {
  std::string driver;  // "" for the root node
  major_t major = 0;
  int instance = 0;
  vkk::PciDevice* pci = nullptr;               // nullptr for a pseudo device
  std::atomic<void*> driver_private{nullptr};  // the driver's
  vkk::InterruptThread interrupt;              // the driver's, through ddi_add_intr/ddi_remove_intr
};

/* An access handle: a register set of a PCI device (configuration space or a window) or
 * DMA memory. Accesses give the handle an address inside [base, base + len). */
struct ddi_acc_impl {
  enum class Kind { Config, Window, Memory } kind;
  vkk::PciDevice* pci;  // Config and Window
  unsigned bar;         // Window: the BAR
  uint8_t* base;        // kernel address of the mapping's first byte
  size_t offset;        // offset of base inside the register set
  size_t len;
  std::unique_ptr<uint8_t[]> shadow;  // Config: the addresses handed out, never accessed
};

namespace vkk {

/* Registers `ops` as driver `name` (module linkage). 0, or EEXIST. */
int register_driver(const std::string& name, struct dev_ops* ops, struct modlinkage* linkage);
/* 0, EBUSY while the driver has nodes, EINVAL when the linkage is not registered. */
int unregister_driver(struct modlinkage* linkage);
/* The driver registered through `linkage`, if any. */
std::optional<DriverRef> driver_by_linkage(struct modlinkage* linkage);

}  // namespace vkk
