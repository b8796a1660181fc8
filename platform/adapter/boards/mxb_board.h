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
  /* Raises the line after DXB work; an event left pending long enough lapses. */
  void interrupt_after(int handled);
  void expire_interrupt();

  /* Board thread. */
  double intr_pending_since_ = -1;  // real seconds at the raise, -1 none pending
  double next_intr_ = 0;            // clock second before which no interrupt is raised
};

}  // namespace vka
