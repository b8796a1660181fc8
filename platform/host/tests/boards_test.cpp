/*
 * The boards of the simulated bus: the default boards, and for the ids of --board what a
 * driver reads from their configuration space and where their windows lie.
 */
#include "boards.h"

#include <gtest/gtest.h>
#include <vkk/bus.h>

namespace vkhost {
namespace {

struct Case {
  BoardId id;
  uint32_t bar_sizes[vkk::PciDevice::kBars];  // 0: no window
  bool interrupt;
};

constexpr Case kCases[] = {
    {{kVelkVendor, 0x1D, 0x51}, {0x800000, 0, 0, 0x100000, 0x10000, 0}, false},
    {{kVelkVendor, 0x35, 0x57}, {0x1000000, 0, 0, 0x100000, 0x10000, 0}, false},
    {{kVelkVendor, 0x24, 0x30}, {0x400000, 0, 0, 0x100000, 0x10000, 0}, false},
    {{kVelkVendor, 0x23, 0x60}, {0x400000, 0, 0, 0x100000, 0x10000, 0}, false},
    {{kVelkVendor, 0x40, 0x44}, {0x200000, 0x10000, 0, 0, 0, 0}, true},
    {{kVelkVendor, 0x99, 0x01}, {0, 0, 0, 0, 0, 0}, false},  // a device the maker lacks
    {{kVelkVendor, 0x1D, 0x99}, {0, 0, 0, 0, 0, 0}, false},  // a subsystem it lacks
    {{0x1234, 0x1D, 0x51}, {0, 0, 0, 0, 0, 0}, false},       // another vendor's
};

TEST(Boards, WithoutIdsTheBusHasTheDefaultBoardsInOrder)
{
  auto boards = make_boards({});
  ASSERT_EQ(boards.size(), std::size(kDefaultBoards));
  for (size_t i = 0; i < boards.size(); i++) {
    EXPECT_EQ(boards[i]->config_read16(0x02), kDefaultBoards[i].device) << i;
    EXPECT_EQ(boards[i]->config_read16(0x2E), kDefaultBoards[i].subsystem) << i;
  }
}

TEST(Boards, ConfigurationSpaceAndWindowsFollowTheFamily)
{
  for (const Case& c : kCases) {
    auto bus = make_boards({c.id});
    ASSERT_EQ(bus.size(), 1u);
    auto& board = bus[0];
    EXPECT_EQ(board->config_read16(0x00), c.id.vendor);
    EXPECT_EQ(board->config_read16(0x02), c.id.device);
    EXPECT_EQ(board->config_read16(0x2C), c.id.vendor);
    EXPECT_EQ(board->config_read16(0x2E), c.id.subsystem);
    EXPECT_EQ(board->config_read8(0x0E), 0);  // an ordinary device header
    EXPECT_EQ(board->has_interrupt(), c.interrupt);
    for (unsigned bar = 0; bar < vkk::PciDevice::kBars; bar++) {
      uint32_t reg = board->config_read32(vkk::PciDevice::kBarOffset + 4 * bar);
      EXPECT_EQ(board->window_size(bar), c.bar_sizes[bar]) << c.id.device << " bar " << bar;
      EXPECT_EQ(reg, board->window_bus_address(bar)) << c.id.device << " bar " << bar;
      if (c.bar_sizes[bar] != 0) {
        EXPECT_EQ(reg % c.bar_sizes[bar], 0u);
        EXPECT_EQ(vkk::BusSpace::instance().translate(reg, c.bar_sizes[bar]), board->window(bar));
      }
    }
  }
}

}  // namespace
}  // namespace vkhost
