/*
 * tribl_intr: the boot library's part of a board interrupt. Interrupt handler of a running
 * board; reads the tables the booting thread left behind and touches only each serviced
 * board's register window and interrupt count.
 */
#include "triboot/tribl_impl.h"

uint32_t tribl_intr(uint32_t bits)
{
  uint32_t serviced = 0;
  if (bits == 0)
    return 0;
  for (int i = 0; i < TRIBL_MAX_BOARDS; i++) {
    const tribl_drv_info_t *di = &drv_info[i];
    tribl_board_t *b = &Board[i];
    if (di->id == 0 || b->ops == nullptr || b->ops->clear_int == nullptr ||
        di->stage != TRIBL_STAGE_RUNNING || di->instance == -1)
      continue;
    uint32_t bit = 1u << (static_cast<uint32_t>(di->instance) % 32);
    if (!(bits & bit))
      continue;
    uint32_t before = b->intr_count;
    b->ops->clear_int(b);
    if (b->intr_count != before)
      serviced |= bit;
  }
  return serviced;
}
