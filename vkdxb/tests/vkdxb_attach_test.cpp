/*
 * Module linkage and attach of vkdxb: the banner and exports, board numbering, the model
 * table, refused identifications, device nodes and the per-instance properties.
 */
#include <sys/modctl.h>

#include <string>

#include "vkdxb_harness.h"
#include "vkk/console.h"
#include "vkk/devtree.h"

namespace vkdxbtest {
namespace {

using VkdxbAttach = Vkdxb;

TEST_F(VkdxbAttach, LoadPrintsTheBannerAndExportsOnlyTheBoundSymbols)
{
  // Index 0 requires the banner to be the first thing on the console, ahead of any other output
  // from loading.
  EXPECT_EQ(console_index("Velk Torvane DV/Zentrix MJ VKDXB driver (v. C, 32-bit) loaded.\n"), 0);
  modinfo mi;
  ASSERT_NE(module_->info(&mi), 0);
  EXPECT_STREQ(mi.mi_linkinfo, "Velk VKDXB driver (v. C)");

  // These are looked up by name alone: the check is that each symbol resolves, not what it holds.
  // The list after it checks the opposite, so moving a name between the two changes the module's
  // export contract.
  for (const char *name :
       {"vkdxb_board_attached", "vkdxb_board_polling", "vkdxb_translation_table", "vkasy_module_id",
        "dxb_malloc", "dxb_free", "dxb_phys_page_size", "dxb_alloc_page", "dxb_free_page",
        "dxb_virt2bus", "dxb_printf", "velk_tracef"})
    EXPECT_NE(module_->symbol(name), nullptr) << name;
  // Internals stay private, so that vkasy's own copies of the libraries never interpose.
  for (const char *name : {"dxb_init", "dxb_poll", "tri_boot", "tribl_intr", "vkdxb_attach",
                           "vkdxb_dr_lock", "vkdxb_mgmt_table", "vkdxb_open"})
    EXPECT_EQ(module_->symbol(name), nullptr) << name;

  // The table runs through the lower-case letters and then the capitals: entries 0 to 25 are a to
  // z, 26 is A, and 31 is five further on, F. Checking both sides of the 25/26 boundary catches a
  // shift by one.
  const char *const *ids = sym<const char *const>("vkasy_module_id");
  EXPECT_STREQ(ids[0], "a");
  EXPECT_STREQ(ids[25], "z");
  EXPECT_STREQ(ids[26], "A");
  EXPECT_STREQ(ids[31], "F");
}

// Board numbers and instances are made to differ. Instances 0, 1 and 2 take boards 0, 1 and 2;
// detaching instance 1 frees board 1, which instance 3 then takes; with no gap left, instance 4
// gets board 3.
TEST_F(VkdxbAttach, BoardNumbersFillTheLowestGapFirst)
{
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(attach(i, 0x23, 0x6B), 0);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(attached(i)->boardno, i);
  ASSERT_EQ(detach(1), 0);
  EXPECT_EQ(attached(1), nullptr);
  ASSERT_EQ(attach(3, 0x23, 0x6B), 0);
  EXPECT_EQ(attached(3)->boardno, 1);
  ASSERT_EQ(attach(4, 0x23, 0x6B), 0);
  EXPECT_EQ(attached(4)->boardno, 3);
  EXPECT_EQ(console_count("vkdxb: Velk Zentrix DV 4 (board 1, instance 3)\n"), 1);

  // Node names carry the board number, minors the instance.
  bool found = false;
  // The scan does not stop at the first match: an info1 node left behind by the detached instance
  // 1 would also be found and would fail the instance check.
  for (const vkk::MinorNode &n : vkk::minor_nodes()) {
    if (n.name == "info1") {
      found = true;
      EXPECT_EQ(n.instance, 3);
      // The instance sits in the second byte of the minor: 0x20000 plus 3 << 8 plus 5 gives
      // 0x20305. Had the board number been used, it would be 0x20105.
      EXPECT_EQ(getminor(n.dev), 0x20305u);
    }
  }
  // Without this the test would pass when no info1 node exists, since the checks in the loop would
  // never run.
  EXPECT_TRUE(found);
}

struct ModelCase {
  uint16_t device, subsys;
  const char *name;
  int nports;
};

// Subsystem IDs count only together with their device: 0x1D and 0x35 yield the same four names
// from separate ID ranges, 0x50 to 0x53 and 0x54 to 0x57.
constexpr ModelCase kModels[] = {
    {0x1D, 0x50, "Torvane DV 30 KB1", 30}, {0x1D, 0x51, "Torvane DV 60 KB2", 60},
    {0x1D, 0x52, "Torvane DV 24 KA1", 24}, {0x1D, 0x53, "Torvane DV 48 KA2", 48},
    {0x35, 0x54, "Torvane DV 30 KB1", 30}, {0x35, 0x55, "Torvane DV 60 KB2", 60},
    {0x35, 0x56, "Torvane DV 24 KA1", 24}, {0x35, 0x57, "Torvane DV 48 KA2", 48},
    {0x24, 0x30, "Torvane DV J4N", 8},     {0x24, 0x31, "Torvane DV J4M", 8},
    {0x23, 0x60, "Zentrix DV 8", 8},       {0x23, 0x61, "Zentrix DV 4", 4},
    {0x23, 0x62, "Zentrix DV 8", 8},       {0x23, 0x63, "Zentrix DV 4", 4},
    {0x23, 0x64, "Zentrix DV 8", 8},       {0x23, 0x65, "Zentrix DV 4", 4},
    {0x23, 0x66, "Zentrix DV 8", 8},       {0x23, 0x67, "Zentrix DV 4", 4},
    {0x23, 0x68, "Zentrix DV 8", 8},       {0x23, 0x69, "Zentrix DV 4", 4},
    {0x23, 0x6A, "Zentrix DV 8", 8},       {0x23, 0x6B, "Zentrix DV 4", 4},
    {0x40, 0x42, "Zentrix 2y PCI", 2},     {0x40, 0x43, "Zentrix 4y PCI", 4},
    {0x40, 0x44, "Zentrix 8y PCI", 8},     {0x40, 0x45, "Zentrix 16y PCI", 16},
};

TEST_F(VkdxbAttach, EveryModelHasItsNameAndPortCount)
{
  for (const ModelCase &m : kModels) {
    SCOPED_TRACE(m.name + std::string(" subsystem ") + std::to_string(m.subsys));
    // Cleared for each model so that index 0 below means the first message of this attach.
    vkk::console_clear();
    ASSERT_EQ(attach(0, m.device, m.subsys), 0);
    EXPECT_EQ(console_index("vkdxb: Velk " + std::string(m.name) + " (board 0, instance 0)\n"), 0);
    EXPECT_EQ(attached(0)->nports, m.nports);
    EXPECT_EQ(attached(0)->state, 0);
    // Attach alone leaves the board in state 0 with no DXB instance.
    EXPECT_EQ(attached(0)->dxb, nullptr);
    // Frees instance 0 and board 0 for the next row, whose expected message names both.
    ASSERT_EQ(detach(0), 0);
  }
}

struct RefusalCase {
  uint16_t vendor, device, subsys;
  const char *note;
  bool identified; // refused by attach, after identify
};

// The first two rows fail on the vendor or the device. The others pair a known device with an ID
// from another device's range (0x54 with 0x1D) or just outside its own (0x41 and 0x46 around 0x42
// to 0x45).
constexpr RefusalCase kRefusals[] = {
    {0x1234, 0x1D, 0x50, "NOTICE: vkdxb: instance 0 not recognized (vend/prod/sub=1234/001D/0050)",
     false},
    {0x7E3C, 0x41, 0x42, "NOTICE: vkdxb: instance 0 not recognized (vend/prod/sub=7E3C/0041/0042)",
     false},
    {0x7E3C, 0x1D, 0x54, "NOTICE: vkdxb: unknown subsystem ID in vkdxb_attach(): 0x0054", true},
    {0x7E3C, 0x35, 0x50, "NOTICE: vkdxb: unknown subsystem ID in vkdxb_attach(): 0x0050", true},
    {0x7E3C, 0x24, 0x32, "NOTICE: vkdxb: unknown subsystem ID in vkdxb_attach(): 0x0032", true},
    {0x7E3C, 0x23, 0x6C, "NOTICE: vkdxb: unknown subsystem ID in vkdxb_attach(): 0x006C", true},
    {0x7E3C, 0x40, 0x41, "NOTICE: vkdxb: unexpected subsys ID in vkdxb_attach(): 0x0041", true},
    {0x7E3C, 0x40, 0x46, "NOTICE: vkdxb: unexpected subsys ID in vkdxb_attach(): 0x0046", true},
};

TEST_F(VkdxbAttach, UnsupportedIdsAreRefusedWithTheirMessage)
{
  for (const RefusalCase &r : kRefusals) {
    SCOPED_TRACE(r.note);
    vkk::console_clear();
    EXPECT_NE(attach(0, r.device, r.subsys, {}, r.vendor), 0);
    EXPECT_GE(console_index(r.note), 0);
    // The generic failure notice is expected only for rows that got as far as attach; an
    // unrecognized board must not produce it.
    EXPECT_EQ(console_count("NOTICE: vkdxb: vkdxb_attach failed"), r.identified ? 1 : 0);
    EXPECT_EQ(attached(0), nullptr);
  }
  // A refused attach gives its board number back and makes no nodes.
  EXPECT_TRUE(vkk::minor_nodes().empty());
  // Had any of the refusals above kept its number, this board would not be number 0.
  ASSERT_EQ(attach(0, 0x23, 0x6A), 0);
  EXPECT_EQ(attached(0)->boardno, 0);
  EXPECT_EQ(attached(0)->nports, 8);
}

TEST_F(VkdxbAttach, InstanceThirtyTwoIsRefused)
{
  EXPECT_NE(attach(32, 0x23, 0x6B), 0);
  EXPECT_GE(console_index("NOTICE: < VELKras > instance too high, 0x20"), 0);
  EXPECT_GE(console_index("NOTICE: remove pci7e3c entries from /etc/path_to_inst,"), 0);
  EXPECT_GE(console_index("NOTICE: reboot, and remove and re-install VELKras"), 0);
  // The same IDs attach as instance 0, so the refusal above is due to the instance number alone,
  // and it used up no board number.
  ASSERT_EQ(attach(0, 0x23, 0x6B), 0);
  EXPECT_EQ(attached(0)->boardno, 0);
}

TEST_F(VkdxbAttach, DownloadNodesAreMadeOnceAndBoardNodesPerBoard)
{
  ASSERT_EQ(attach(0, 0x1D, 0x50), 0);
  ASSERT_EQ(attach(1, 0x40, 0x45), 0);
  std::map<std::string, minor_t> nodes;
  for (const vkk::MinorNode &n : vkk::minor_nodes()) {
    EXPECT_EQ(n.node_type, "ddi_pseudo");
    // A second node of the same name makes emplace return false, so a download node created again
    // by the second board fails here.
    EXPECT_TRUE(nodes.emplace(n.name, getminor(n.dev)).second) << n.name;
  }
  // Two download nodes plus twelve for each board: info, vkdxb_mgmt and the ten named below. The
  // count must precede the lookups, because operator[] adds a missing name with minor 0.
  EXPECT_EQ(nodes.size(), 2u + 2 * 12);
  EXPECT_EQ(nodes["download"], 0x20000u);
  EXPECT_EQ(nodes["dload_start"], 0x20001u);
  EXPECT_EQ(nodes["info1"], 0x20105u);
  EXPECT_EQ(nodes["vkdxb_mgmt1"], 0x10100u);
  const char *named[] = {"mgmt",    "snmp",    "trace1_", "trace2_", "trace3_",
                         "trace4_", "trace5_", "trace6_", "auxa",    "auxb"};
  // Minors run from 0x100 for mgmt1 to 0x109 for auxb1. Instance and board number are both 1 here,
  // so this cannot tell which one the minor carries; the board-number test does.
  for (unsigned i = 0; i < 10; i++)
    EXPECT_EQ(nodes[named[i] + std::string("1")], 0x100u | i) << named[i];
  EXPECT_EQ(console_count("Could not build"), 0);
}

TEST_F(VkdxbAttach, InterruptPropertyIsHonouredOnlyOnSerialBoards)
{
  // The property name carries the instance, so both boards below must attach as instance 2 to pick
  // it up.
  vkk::set_driver_property("vkdxb", "instance2_use_interrupts", 1);
  vkk::set_driver_property("vkdxb", "instance2_altpin", 1);
  ASSERT_EQ(attach(2, 0x1D, 0x52), 0);
  EXPECT_EQ(attached(2)->use_interrupts, 0u);
  int ignored = console_index("NOTICE: instance2_use_interrupts: ignored;");
  ASSERT_GE(ignored, 0);
  // The notice spans two console messages, which must follow each other directly.
  EXPECT_EQ(console_index("only allowed on Zentrix MJ adapters.\n"), ignored + 1);
  EXPECT_EQ(console_count("reduced-latency"), 0);
  EXPECT_GE(console_index("vkdxb: Instance 2 will operate in ALTPIN mode.\n"), 0);
  ASSERT_EQ(detach(2), 0);

  // The properties stay set for the second board; clearing the console keeps the first board's
  // "ignored" notice out of the final count.
  vkk::console_clear();
  ASSERT_EQ(attach(2, 0x40, 0x44), 0);
  EXPECT_EQ(attached(2)->use_interrupts, 1u);
  // No period is set in this test, so 10 is what the driver uses by itself.
  EXPECT_EQ(attached(2)->interrupt_period, 10u);
  EXPECT_EQ(attached(2)->altpin, 1u);
  int mode = console_index("vkdxb: Instance 2 will operate in reduced-latency mode\n");
  ASSERT_GE(mode, 0);
  EXPECT_EQ(console_index("with an interrupt period of 10 milliseconds.\n"), mode + 1);
  EXPECT_EQ(console_count("ignored"), 0);
}

} // namespace
} // namespace vkdxbtest
