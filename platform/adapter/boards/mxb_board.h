/*
 * The simulated mxb boards (multiport serial). Made by make_board.
 */
#pragma once

#include "boards/board.h"

namespace vka {

class MxbBoard final : public Board {
 public:
  MxbBoard(const Model& model, const BoardFaults& faults);
  ~MxbBoard() override;

 private:
  void watch() override;
  void start_cpu();
  /* Raises the line after DXB work, or owes the event until the period has passed and the
   * last one was taken; an event left pending long enough lapses. */
  void interrupt_after(FepWork work);
  void expire_interrupt();

  /* Board thread. */
  double intr_pending_since_ = -1;  // real seconds at the raise, -1 none pending
  double next_intr_ = 0;            // clock second before which no interrupt is raised
  bool intr_owed_ = false;          // DXB work done that no event has signalled yet
  double room_since_ = -1;          // clock second of the first h2a message taken since the
                                    // last event, -1 none
};

}  // namespace vka
