/*
 * PCI configuration space access for drivers: pci_config_setup gives a handle on the
 * 256-byte configuration space of the node's PCI device.
 */
#ifndef VKK_SYS_DDI_PCI_H
#define VKK_SYS_DDI_PCI_H

#include <sys/ddi_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DDI_SUCCESS, or DDI_FAILURE when the node has no PCI device. */
int pci_config_setup(dev_info_t* dip, ddi_acc_handle_t* handle);
void pci_config_teardown(ddi_acc_handle_t* handle);

/* Accesses at `offset`; reads outside the space give all ones, writes there do nothing. */
uint8_t pci_config_get8(ddi_acc_handle_t handle, off_t offset);
uint16_t pci_config_get16(ddi_acc_handle_t handle, off_t offset);
uint32_t pci_config_get32(ddi_acc_handle_t handle, off_t offset);
void pci_config_put8(ddi_acc_handle_t handle, off_t offset, uint8_t value);
void pci_config_put16(ddi_acc_handle_t handle, off_t offset, uint16_t value);
void pci_config_put32(ddi_acc_handle_t handle, off_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
