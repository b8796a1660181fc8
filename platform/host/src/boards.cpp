/*
 * The boards of the simulated bus (see boards.h).
 */
#include "boards.h"

#include "boards/board.h"

namespace vkhost {

std::vector<std::unique_ptr<vkk::PciDevice>> make_boards(const std::vector<BoardId>& ids)
{
  std::vector<BoardId> bus = ids;
  if (bus.empty())
    bus.assign(std::begin(kDefaultBoards), std::end(kDefaultBoards));
  std::vector<std::unique_ptr<vkk::PciDevice>> boards;
  for (const BoardId& id : bus)
    boards.push_back(vka::make_board(id.vendor, id.device, id.subsystem));
  return boards;
}

}  // namespace vkhost
