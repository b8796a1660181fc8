/*
 * Interrupts: one thread per interrupting device calls the driver's handler each time the
 * device raises its line (raises not yet served merge into one call). The handler runs
 * in that thread, in interrupt context.
 */
#include <sys/cmn_err.h>
#include <sys/sunddi.h>

#include "ddi_impl.h"
#include "vkk/pci.h"

namespace vkk {

bool InterruptThread::start(PciDevice* device, uint_t (*handler)(caddr_t), caddr_t arg)
{
  if (thread_.joinable())
    return false;
  device_ = device;
  device->interrupt_restart();
  thread_ = std::thread([device, handler, arg] {
    while (device->interrupt_wait())
      handler(arg);
  });
  return true;
}

void InterruptThread::stop()
{
  if (!thread_.joinable())
    return;
  device_->interrupt_stop();
  thread_.join();
}

InterruptThread::~InterruptThread()
{
  if (thread_.joinable()) {
    cmn_err(CE_WARN, "interrupt handler still added when its node went away");
    stop();
  }
}

}  // namespace vkk

namespace {

/* A unique, non-null value: the stand-in has one interrupt level. */
int interrupt_level;

bool can_interrupt(dev_info_t* dip, uint_t inumber)
{
  return dip != nullptr && dip->pci != nullptr && dip->pci->has_interrupt() && inumber == 0;
}

}  // namespace

extern "C" {

int ddi_get_iblock_cookie(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep)
{
  if (!can_interrupt(dip, inumber) || iblock_cookiep == nullptr)
    return DDI_FAILURE;
  *iblock_cookiep = reinterpret_cast<ddi_iblock_cookie_t>(&interrupt_level);
  return DDI_SUCCESS;
}

int ddi_add_intr(dev_info_t* dip, uint_t inumber, ddi_iblock_cookie_t* iblock_cookiep,
                 ddi_idevice_cookie_t* idevice_cookiep, uint_t (*int_handler)(caddr_t),
                 caddr_t int_handler_arg)
{
  if (!can_interrupt(dip, inumber) || int_handler == nullptr)
    return DDI_FAILURE;
  if (!dip->interrupt.start(dip->pci, int_handler, int_handler_arg))
    return DDI_FAILURE;
  if (iblock_cookiep != nullptr)
    *iblock_cookiep = reinterpret_cast<ddi_iblock_cookie_t>(&interrupt_level);
  if (idevice_cookiep != nullptr)
    *idevice_cookiep = ddi_idevice_cookie_t{0, 0};
  return DDI_SUCCESS;
}

void ddi_remove_intr(dev_info_t* dip, uint_t, ddi_iblock_cookie_t)
{
  if (dip != nullptr)
    dip->interrupt.stop();
}

}  // extern "C"
