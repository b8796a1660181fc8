/*
 * Attach, nodes and records: node names and minors per family, the 60-channel table, the
 * board record's magic, records built at first open for a board that was not running.
 */
#include <algorithm>

#include "vkasy_fixture.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkasytest {
namespace {

// Checks what attaching the driver leaves behind, using the Vkasy fixture's made-up board record.
// Each test describes the board with add_board before load_vkasy, since attach works from that
// record, and then inspects the minor nodes, the port table or the console lines. Boards that
// start out not running are switched on later with set_running, and opens must then build the
// missing records. The node helper filters the device tree by driver name, so nodes of other
// drivers cannot disturb the counts.
std::vector<vkk::MinorNode> vkasy_nodes()
{
  std::vector<vkk::MinorNode> out;
  for (const vkk::MinorNode &n : vkk::minor_nodes())
    if (n.driver == "vkasy")
      out.push_back(n);
  return out;
}

// per_port is the number of nodes expected for one channel: cu and tty make 2, and lp makes 3.
struct NodeCase {
  const char *id;
  uint16_t device;
  size_t per_port;
};

constexpr NodeCase kNodeCases[] = {
    {"multiport_serial", 0x40, 3},
    {"other_family", 0x31, 2},
};

class VkasyNodes : public Vkasy, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(VkasyNodes, NamesAndMinors)
{
  const NodeCase &c = GetParam();
  add_board({.instance = 3, .device_id = c.device, .nports = 5});
  ASSERT_EQ(load_vkasy(), 0);
  std::vector<vkk::MinorNode> nodes = vkasy_nodes();
  // Five ports give 15 nodes with the lp node and 10 without it.
  ASSERT_EQ(nodes.size(), 5 * c.per_port);
  auto tty = std::find_if(nodes.begin(), nodes.end(),
                          [](const vkk::MinorNode &n) { return n.name == "vkrasd05,tty"; });
  ASSERT_NE(tty, nodes.end());
  // Names count from 1 and channels from 0, so vkrasd05 is channel 4. The minor reads as kind 1
  // (tty), instance 3, channel 4; the three values differ, so swapped fields would show.
  EXPECT_EQ(getminor(tty->dev), 0x10304u);
  EXPECT_EQ(tty->node_type, "ddi_pseudo");
  auto named = [&](const char *name) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const vkk::MinorNode &n) { return n.name == name; });
  };
  EXPECT_TRUE(named("vkrasd01,cu"));
  EXPECT_EQ(named("vkrasd01,lp"), c.per_port == 3);
  for (const vkk::MinorNode &n : nodes) {
    minor_t m = getminor(n.dev);
    EXPECT_EQ(VKASY_MINOR_INSTANCE(m), 3u) << n.name;
    // The suffix keeps its comma, which is why the comparisons below include one.
    std::string kind = n.name.substr(n.name.find(','));
    EXPECT_EQ(VKASY_MINOR_KIND(m), kind == ",cu" ? 0u : kind == ",tty" ? 1u : 2u) << n.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, VkasyNodes, ::testing::ValuesIn(kNodeCases),
                         [](const auto &tc) { return std::string(tc.param.id); });

// total is what the board record claims; expected is how many channels must get records.
struct CapCase {
  const char *id;
  uint32_t total;
  int expected;
};

constexpr CapCase kCapCases[] = {
    {"zero_means_60", 0, 60},
    {"eight", 8, 8},
    {"above_60_capped", 100, 60},
};

class VkasyTable : public Vkasy, public ::testing::WithParamInterface<CapCase> {};

TEST_P(VkasyTable, PortPairsAndChannelLimit)
{
  const CapCase &c = GetParam();
  add_board({.total_channels = c.total});
  ASSERT_EQ(load_vkasy(), 0);
  ASSERT_NE(board_->asynbrdp, nullptr);
  EXPECT_EQ(board_->asynbrdp->magic, ASYNBRD_MAGIC);
  // Walks the whole table, not just the expected part: with a total of 8, channels 0 to 7 need
  // both records and the later ones must have neither.
  for (int ch = 0; ch < VKASY_MAX_CHANNELS; ch++) {
    for (int kind : {PORT_SERIAL, PORT_TXPRINT})
      EXPECT_EQ(port(ch, kind) != nullptr, ch < c.expected) << ch;
  }
  /* A channel at or beyond the table is refused, even when the board claims more. */
  vkk::StreamFile *sf = nullptr;
  // expected is also the first channel number past the end, 8 or 60 here.
  EXPECT_EQ(open(VKASY_KIND_CU, c.expected, O_NONBLOCK, &sf), ENXIO);
}

INSTANTIATE_TEST_SUITE_P(Channels, VkasyTable, ::testing::ValuesIn(kCapCases),
                         [](const auto &tc) { return std::string(tc.param.id); });

TEST_F(Vkasy, BoardWithoutMagicGetsNoTableAndAttachFails)
{
  add_board({.magic = 0x4142});
  EXPECT_EQ(load_vkasy(), EIO);
  EXPECT_EQ(board_->asynbrdp, nullptr);
  bool warned = false;
  // The address after 0x changes from run to run, so the match stops there.
  for (const std::string &l : vkk::console_lines())
    warned |= l.find("vkasy: vkasy_init(1): Invalid Board Structure at 0x") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(Vkasy, RecordsOfABoardBootedLaterAreBuiltAtFirstOpen)
{
  add_board({.running = false});
  ASSERT_EQ(load_vkasy(), 0);
  EXPECT_EQ(board_->asynbrdp, nullptr);
  // The nodes exist for all 8 default ports although no record has been built yet.
  EXPECT_EQ(vkasy_nodes().size(), 8u * 3);
  set_running();
  vkk::StreamFile *sf = nullptr;
  ASSERT_EQ(open(VKASY_KIND_CU, 0, 0, &sf), 0);
  EXPECT_NE(board_->asynbrdp, nullptr);
  vkk::sh_close(sf);
}

/* Regression: opens of two ports waiting for the same board build its records once (the
 * sanitizer build reports a second table as a leak; the ports share one table). */
TEST_F(Vkasy, ConcurrentFirstOpensBuildOneTable)
{
  add_board({.running = false});
  ASSERT_EQ(load_vkasy(), 0);
  std::vector<std::unique_ptr<AsyncOpen>> opens;
  // Nothing ensures that all four opens are already waiting when the board starts. Early and late
  // ones must both succeed.
  for (int ch = 0; ch < 4; ch++)
    opens.push_back(std::make_unique<AsyncOpen>(dev(VKASY_KIND_CU, ch), 0));
  set_running();
  for (auto &o : opens)
    EXPECT_EQ(o->result(), 0);
  // The AsyncOpen objects still hold their streams here; their destructors close them only at the
  // end of the test.
  for (int ch = 0; ch < 4; ch++)
    EXPECT_NE(port(ch)->rdq, nullptr) << ch;
}

TEST_F(Vkasy, LoadMessage)
{
  add_board();
  ASSERT_EQ(load_vkasy(), 0);
  std::vector<std::string> lines = vkk::console_lines();
  // Whole lines are compared, so the trailing newline is part of the match.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Velk Torvane DV/Zentrix MJ VKASY driver (v. C, 32-bit) loaded.\n"),
            lines.end());
}

} // namespace
} // namespace vkasytest
