/*
 * The boards of the simulated bus (see boards.h).
 */
#include "boards.h"

#include <cstdio>

#include "boards/board.h"

namespace vkhost {

std::vector<BoardId> bus_ids(const std::vector<BoardId>& ids)
{
  if (!ids.empty())
    return ids;
  return std::vector<BoardId>(std::begin(kDefaultBoards), std::end(kDefaultBoards));
}

std::string board_text(const BoardId& id)
{
  char text[32];
  // Only the vendor is zero-padded, so the first default board reads "7E3C:1D:51"; three full
  // 16-bit ids need 15 bytes with the NUL.
  std::snprintf(text, sizeof text, "%04X:%X:%X", id.vendor, id.device, id.subsystem);
  return text;
}

std::vector<std::unique_ptr<vkk::PciDevice>> make_boards(const std::vector<BoardId>& ids)
{
  std::vector<std::unique_ptr<vkk::PciDevice>> boards;
  // The loop keeps the returned temporary vector alive until it ends, so `id` stays valid
  // throughout.
  for (const BoardId& id : bus_ids(ids))
    boards.push_back(vka::make_board(id.vendor, id.device, id.subsystem));
  return boards;
}

}  // namespace vkhost
