/*
 * The device tree: attach and detach through the test driver, minor nodes and their
 * listeners, device numbers, driver and root properties.
 */
#include <gtest/gtest.h>
#include <sys/ddi.h>
#include <sys/kmem.h>
#include <sys/stat.h>
#include <sys/sunddi.h>

#include <cstring>

#include "ddi_testdrv.h"
#include "vkk/console.h"
#include "vkk/devtree.h"
#include "vkk/modload.h"

namespace {

using vkk::Module;

/* What the current test wants the driver's entry points to do. */
struct Script {
  int identify_result = DDI_IDENTIFIED;
  int attach_result = DDI_SUCCESS;
  int detach_result = DDI_SUCCESS;
  std::vector<std::pair<std::string, minor_t>> nodes;  // created at attach
  int use_interrupts[2] = {-1, -1};                    // read at attach, per instance
  int private_data = 0;
};
// Global because the entry points are plain functions that get no pointer to the test; SetUp
// resets it so no script leaks into the next test.
Script script;

int scripted_identify(dev_info_t*)
{
  return script.identify_result;
}

int scripted_attach(dev_info_t* dip)
{
  int instance = ddi_get_instance(dip);
  char name[64];
  std::snprintf(name, sizeof name, "instance%d_use_interrupts", instance);
  // use_interrupts has two slots, so instances above 1 skip the lookup. A missing property gives
  // -1, the same as a slot never read.
  if (instance < 2)
    script.use_interrupts[instance] =
        ddi_prop_get_int(DDI_DEV_T_ANY, dip, DDI_PROP_DONTPASS, name, -1);
  // Nodes are created whatever attach_result says, which lets a test watch a failing attach that
  // has already published some.
  for (const auto& [node, minor] : script.nodes)
    ddi_create_minor_node(dip, node.c_str(), S_IFCHR, minor, DDI_PSEUDO, 0);
  ddi_set_driver_private(dip, &script.private_data);
  return script.attach_result;
}

int scripted_detach(dev_info_t*)
{
  return script.detach_result;
}

// Loads the test driver for each test, points its hooks at the scripted functions and logs node
// changes as "+name" or "-name". A test fills in script before it attaches, because the entry
// points read it at that moment.
class DevTree : public ::testing::Test {
 protected:
  void SetUp() override
  {
    script = Script{};
    std::string error;
    module_ = Module::load(DDI_TESTDRV_PATH, Module::Linkage::Private, &error);
    ASSERT_NE(module_, nullptr) << error;
    auto* hooks = static_cast<ddi_testdrv_hooks*>(module_->symbol("ddi_testdrv_hooks"));
    ASSERT_NE(hooks, nullptr);
    *hooks = {scripted_identify, scripted_attach, scripted_detach};
    // The name is looked up after the load and used without a null check, so loading must have
    // registered the driver.
    major_ = vkk::driver_by_name("ddi_testdrv")->major;
    listener_ = vkk::on_minor_nodes_changed([this](const vkk::MinorNode& n, bool added) {
      events_.push_back((added ? "+" : "-") + n.name);
    });
  }
  void TearDown() override
  {
    // The listener captures this, so it has to go before the fixture is destroyed.
    vkk::remove_minor_node_listener(listener_);
    vkk::clear_properties();
  }

  std::unique_ptr<Module> module_;
  major_t major_ = 0;
  int listener_ = 0;
  std::vector<std::string> events_;
};

TEST(DeviceNumbers, MajorAndMinorRoundTrip)
{
  struct Case {
    major_t major;
    minor_t minor;
  };
  // Covers a zero minor, minors wider than 16 bits such as 0x20005, and both maxima together,
  // where a bit shared between the two fields would show.
  constexpr Case kCases[] = {{1, 0}, {7, 0x20005}, {7, 0x10304}, {MAXMAJ, MAXMIN}, {3, 0x3ffff}};
  for (const Case& c : kCases) {
    dev_t dev = makedevice(c.major, c.minor);
    EXPECT_EQ(getmajor(dev), c.major);
    EXPECT_EQ(getminor(dev), c.minor);
    // Even the largest pair must leave the upper half of a wider dev_t clear.
    EXPECT_LT(dev, dev_t(1) << 32);
  }
}

TEST_F(DevTree, AttachPublishesNodesAndDetachRemovesThem)
{
  script.nodes = {{"download", 0x20000}, {"dload_start", 0x20001}, {"mgmt0", 0x005}};
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 0, nullptr), 0);
  // The second attach must fail before the driver publishes anything: the event list at the end
  // holds each "+" once.
  EXPECT_EQ(vkk::attach_instance("ddi_testdrv", 0, nullptr), EEXIST);

  auto nodes = vkk::minor_nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].driver, "ddi_testdrv");
  EXPECT_EQ(nodes[1].name, "dload_start");
  EXPECT_EQ(nodes[1].instance, 0);
  EXPECT_EQ(nodes[1].node_type, "ddi_pseudo");
  EXPECT_EQ(getmajor(nodes[1].dev), major_);
  EXPECT_EQ(getminor(nodes[1].dev), 0x20001u);

  dev_info_t* dip = vkk::find_instance("ddi_testdrv", 0);
  ASSERT_NE(dip, nullptr);
  EXPECT_EQ(ddi_get_instance(dip), 0);
  EXPECT_EQ(ddi_get_driver_private(dip), &script.private_data);
  vkk::console_clear();
  ddi_report_dev(dip);
  EXPECT_EQ(vkk::console_lines(),
            std::vector<std::string>{"ddi_testdrv0 is /pseudo/ddi_testdrv@0\n"});

  // The driver side removes one node itself, leaving two of three for the detach and putting
  // "-download" first among the removals.
  ddi_remove_minor_node(dip, "download");
  EXPECT_EQ(vkk::minor_nodes().size(), 2u);

  // A driver that refuses to detach keeps its instance and its nodes, so the same detach can
  // succeed once the script allows it.
  script.detach_result = DDI_FAILURE;
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 0), EBUSY);
  EXPECT_EQ(vkk::minor_nodes().size(), 2u);
  script.detach_result = DDI_SUCCESS;
  ASSERT_EQ(vkk::detach_instance("ddi_testdrv", 0), 0);
  EXPECT_TRUE(vkk::minor_nodes().empty());
  EXPECT_EQ(vkk::find_instance("ddi_testdrv", 0), nullptr);
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 0), ENXIO);
  // Three additions in script order, then one removal for each node; the refused detach adds no
  // event.
  EXPECT_EQ(events_, (std::vector<std::string>{"+download", "+dload_start", "+mgmt0", "-download",
                                               "-dload_start", "-mgmt0"}));
}

TEST_F(DevTree, RefusedAttachLeavesNothingBehind)
{
  script.nodes = {{"info0", 0x100}};
  // A node is scripted, yet no event may appear: a driver that does not identify the device never
  // gets to attach.
  script.identify_result = DDI_NOT_IDENTIFIED;
  EXPECT_EQ(vkk::attach_instance("ddi_testdrv", 1, nullptr), ENXIO);
  EXPECT_TRUE(events_.empty());

  script.identify_result = DDI_IDENTIFIED;
  // Here attach does run and creates info0 before failing, so the node has to be taken back. The
  // events show both steps, and the error is EIO instead of ENXIO.
  script.attach_result = DDI_FAILURE;
  EXPECT_EQ(vkk::attach_instance("ddi_testdrv", 1, nullptr), EIO);
  EXPECT_TRUE(vkk::minor_nodes().empty());
  EXPECT_EQ(vkk::find_instance("ddi_testdrv", 1), nullptr);
  EXPECT_EQ(events_, (std::vector<std::string>{"+info0", "-info0"}));

  EXPECT_EQ(vkk::attach_instance("no_such_driver", 0, nullptr), ENXIO);
}

TEST_F(DevTree, BadMinorNodesAreRefused)
{
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 0, nullptr), 0);
  dev_info_t* dip = vkk::find_instance("ddi_testdrv", 0);
  struct Case {
    const char* name;
    int spec_type;
    minor_t minor;
  };
  // Each row breaks one rule: a minor one past MAXMIN, an empty name, a block node, a null name.
  const Case kBad[] = {
      {"big", S_IFCHR, MAXMIN + 1},
      {"", S_IFCHR, 1},
      {"block", S_IFBLK, 1},
      {nullptr, S_IFCHR, 1},
  };
  for (const Case& c : kBad)
    EXPECT_EQ(ddi_create_minor_node(dip, c.name, c.spec_type, c.minor, DDI_PSEUDO, 0), DDI_FAILURE)
        << (c.name != nullptr ? c.name : "(null)");
  EXPECT_EQ(ddi_create_minor_node(dip, "twice", S_IFCHR, 1, DDI_PSEUDO, CLONE_DEV), DDI_SUCCESS);
  // The name alone makes the clash, as the minor differs. The first node stays, which its clone
  // flag confirms.
  EXPECT_EQ(ddi_create_minor_node(dip, "twice", S_IFCHR, 2, DDI_PSEUDO, 0), DDI_FAILURE);
  ASSERT_EQ(vkk::minor_nodes().size(), 1u);
  EXPECT_TRUE(vkk::minor_nodes()[0].clone);
  // A null name removes all nodes of the instance, not one.
  ddi_remove_minor_node(dip, nullptr);
  EXPECT_TRUE(vkk::minor_nodes().empty());
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 0), 0);
}

TEST_F(DevTree, DriverPropertiesAreSeenOnEveryInstance)
{
  vkk::set_driver_property("ddi_testdrv", "instance0_use_interrupts", 1);
  vkk::set_driver_property("ddi_testdrv", "instance1_use_interrupts", 0);
  // Same property name under another driver: instance 0 must still read 1, not 5.
  vkk::set_driver_property("other_driver", "instance0_use_interrupts", 5);
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 0, nullptr), 0);
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 1, nullptr), 0);
  EXPECT_EQ(script.use_interrupts[0], 1);
  EXPECT_EQ(script.use_interrupts[1], 0);

  dev_info_t* dip1 = vkk::find_instance("ddi_testdrv", 1);
  // Properties belong to the driver, so instance 1's node also finds the one named for instance 0.
  EXPECT_EQ(ddi_prop_get_int(DDI_DEV_T_ANY, dip1, 0, "instance0_use_interrupts", -1), 1);
  // Nothing sets this property, so the caller's default of 10 comes back.
  EXPECT_EQ(ddi_prop_get_int(DDI_DEV_T_ANY, dip1, 0, "instance1_interrupt_period", 10), 10);
  // Lookups climb from a node to the root but not down, so the root does not see a driver's
  // property.
  EXPECT_EQ(ddi_prop_get_int(DDI_DEV_T_ANY, ddi_root_node(), 0, "instance0_use_interrupts", -1),
            -1);

  // Root properties reach a driver's node unless the lookup stops at the node.
  vkk::set_root_property("ttymodes", "2d0a:5");
  char* text = nullptr;
  ASSERT_EQ(ddi_prop_lookup_string(DDI_DEV_T_ANY, dip1, 0, "ttymodes", &text), DDI_PROP_SUCCESS);
  EXPECT_STREQ(text, "2d0a:5");
  ddi_prop_free(text);
  EXPECT_EQ(ddi_prop_lookup_string(DDI_DEV_T_ANY, dip1, DDI_PROP_DONTPASS, "ttymodes", &text),
            DDI_PROP_NOT_FOUND);
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 0), 0);
  EXPECT_EQ(vkk::detach_instance("ddi_testdrv", 1), 0);
}

TEST(RootProperties, StringAndBytesReadByEveryLookup)
{
  vkk::set_root_property("ttymodes", "2d0a:5:bd:8a3b");
  dev_info_t* root = ddi_root_node();
  char* text = nullptr;
  ASSERT_EQ(ddi_prop_lookup_string(DDI_DEV_T_ANY, root, 0, "ttymodes", &text), DDI_PROP_SUCCESS);
  EXPECT_STREQ(text, "2d0a:5:bd:8a3b");
  ddi_prop_free(text);

  char buf[256];
  // Holds the buffer size going in and the value's size coming out: 14 characters and the closing
  // zero make 15.
  int len = 255;
  ASSERT_EQ(ddi_getlongprop_buf(DDI_DEV_T_ANY, root, 0, const_cast<char*>("ttymodes"), buf, &len),
            DDI_PROP_SUCCESS);
  EXPECT_EQ(len, 15);
  EXPECT_STREQ(buf, "2d0a:5:bd:8a3b");
  // Too small a buffer fails but still reports the 15 bytes needed, so a caller can retry with
  // enough room.
  len = 4;
  EXPECT_EQ(ddi_getlongprop_buf(DDI_DEV_T_ANY, root, 0, const_cast<char*>("ttymodes"), buf, &len),
            DDI_PROP_BUF_TOO_SMALL);
  EXPECT_EQ(len, 15);

  // This operation allocates the value itself, so it takes the address of the pointer, and the
  // caller frees the block with the length returned.
  caddr_t copy = nullptr;
  ASSERT_EQ(ddi_prop_op(DDI_DEV_T_ANY, root, PROP_LEN_AND_VAL_ALLOC, 0,
                        const_cast<char*>("ttymodes"), reinterpret_cast<caddr_t>(&copy), &len),
            DDI_PROP_SUCCESS);
  EXPECT_EQ(std::memcmp(copy, "2d0a:5:bd:8a3b", 15), 0);
  kmem_free(copy, size_t(len));

  // The zero in the middle shows that the length is stored: the lookup must return 3 bytes, not
  // stop after the first.
  const uint8_t bytes[] = {0x05, 0x00, 0xbd};
  vkk::set_root_property_bytes("modes", bytes);
  uchar_t* data = nullptr;
  uint_t n = 0;
  ASSERT_EQ(ddi_prop_lookup_byte_array(DDI_DEV_T_ANY, root, 0, "modes", &data, &n),
            DDI_PROP_SUCCESS);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
  ddi_prop_free(data);
  // The property exists but its bytes do not end in a zero, so the error differs from the one for
  // a missing name.
  EXPECT_EQ(ddi_prop_lookup_string(DDI_DEV_T_ANY, root, 0, "modes", &text), DDI_PROP_CANNOT_DECODE);

  EXPECT_EQ(ddi_prop_lookup_string(DDI_DEV_T_ANY, root, 0, "missing", &text), DDI_PROP_NOT_FOUND);
  len = 255;
  EXPECT_EQ(ddi_getlongprop_buf(DDI_DEV_T_ANY, root, 0, const_cast<char*>("missing"), buf, &len),
            DDI_PROP_NOT_FOUND);
}

}  // namespace
