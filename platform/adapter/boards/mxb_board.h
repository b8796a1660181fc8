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
   * host has taken the last one. */
  void interrupt_after(FepWork work);
  /* The host's reads of the acknowledge and status registers (in its thread). */
  void ack_read();
  void status_read();
  void clear_event();
  std::chrono::microseconds next_look() const;

  /* The interrupt event: raised (status shows it pending), taken (the host read the
   * acknowledge register: status shows idle) until the host has read that idle status. */
  enum Event { kNoEvent, kRaised, kTaken };
  std::atomic<int> event_{kNoEvent};

  /* Board thread. */
  double next_intr_ = 0;    // clock second before which no interrupt is raised
  bool intr_owed_ = false;  // DXB work done that no event has signalled yet
  double room_since_ = -1;  // clock second of the first h2a message taken since the
                            // last event, -1 none
};

}  // namespace vka
