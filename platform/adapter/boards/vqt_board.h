/*
 * The simulated vqt boards (T1/E1, BRI and modem). Made by make_board.
 */
#pragma once

#include "boards/board.h"

namespace vka {

class VqtBoard final : public Board {
 public:
  VqtBoard(const Model& model, const BoardFaults& faults);
  ~VqtBoard() override;

 private:
  void watch() override;
};

}  // namespace vka
