/*
 * The module loader and module linkage: _init/_fini/_info, binding by name to another
 * module's exports while internal symbols stay private, and mod_remove refusals.
 */
#include <gtest/gtest.h>
#include <sys/ddi.h>
#include <sys/modctl.h>

#include "vkk/devtree.h"
#include "vkk/modload.h"

namespace {

using vkk::Module;

// Load failures are reported with the loader's own text, and the null pointer is still returned,
// so a caller that goes on to use the module needs its own ASSERT_NE. ASSERT_* can't be used here,
// because it returns without a value.
std::unique_ptr<Module> load(const char* path, Module::Linkage linkage)
{
  std::string error;
  auto m = Module::load(path, linkage, &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

TEST(Module, InitInstallsTheDriverAndFiniRemovesIt)
{
  auto m = load(DDI_EXPORTER_PATH, Module::Linkage::Private);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name(), "ddi_testmod_exporter");
  auto driver = vkk::driver_by_name("ddi_testmod_exporter");
  ASSERT_TRUE(driver);
  EXPECT_GT(driver->major, 0u);
  EXPECT_LE(driver->major, major_t(MAXMAJ));
  auto by_major = vkk::driver_by_major(driver->major);
  ASSERT_TRUE(by_major);
  EXPECT_EQ(by_major->name, "ddi_testmod_exporter");

  struct modinfo info;
  ASSERT_NE(m->info(&info), 0);
  EXPECT_STREQ(info.mi_name, "ddi_testmod_exporter");
  EXPECT_STREQ(info.mi_linkinfo, "exporting test module");
  EXPECT_EQ(info.mi_major, driver->major);

  ASSERT_EQ(m->unload(), 0);
  // The Module object outlives the unload: it answers loaded() with false while the driver's name
  // is no longer registered.
  EXPECT_FALSE(m->loaded());
  EXPECT_FALSE(vkk::driver_by_name("ddi_testmod_exporter"));

  // Loaded again, the driver keeps its major number.
  auto again = load(DDI_EXPORTER_PATH, Module::Linkage::Private);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(vkk::driver_by_name("ddi_testmod_exporter")->major, driver->major);
}

TEST(Module, BindsByNameToAnExportingModuleAndKeepsItsOwnInternals)
{
  std::string error;
  // With no exporter loaded, ddi_testmod_shared can't be resolved, so the load fails and the error
  // has to name that symbol.
  EXPECT_EQ(Module::load(DDI_IMPORTER_PATH, Module::Linkage::Private, &error), nullptr);
  EXPECT_NE(error.find("ddi_testmod_shared"), std::string::npos) << error;

  // The exporter must come first and with Exporting linkage, or the importer's load fails as
  // above.
  auto exporter = load(DDI_EXPORTER_PATH, Module::Linkage::Exporting);
  auto importer = load(DDI_IMPORTER_PATH, Module::Linkage::Private);
  ASSERT_NE(importer, nullptr);
  auto check = reinterpret_cast<int (*)()>(importer->symbol("ddi_testmod_importer_check"));
  ASSERT_NE(check, nullptr);
  // The exporter computes 40 + 1 * 2 = 42, and the importer 42 * 10 + 2 = 422. Had the importer
  // picked up the exporter's internal function, the result would be 421; the other way round, 442.
  EXPECT_EQ(check(), 422);  // exporter's service (42), importer's own internal (2)
  EXPECT_EQ(exporter->symbol("ddi_testmod_private"), nullptr);
  EXPECT_EQ(importer->symbol("ddi_testmod_private"), nullptr);
  // The importer goes first, since its code calls into the exporter.
  EXPECT_EQ(importer->unload(), 0);
  EXPECT_EQ(exporter->unload(), 0);
}

TEST(Module, RemovalIsRefusedWhileAnInstanceIsAttached)
{
  auto m = load(DDI_TESTDRV_PATH, Module::Linkage::Private);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(vkk::attach_instance("ddi_testdrv", 0, nullptr), 0);
  // A refused unload changes nothing: the module stays loaded, and the same call succeeds once the
  // instance is detached.
  EXPECT_EQ(m->unload(), EBUSY);
  EXPECT_TRUE(m->loaded());
  ASSERT_EQ(vkk::detach_instance("ddi_testdrv", 0), 0);
  EXPECT_EQ(m->unload(), 0);
}

TEST(Module, InstallOutsideAModuleInitIsRefused)
{
  EXPECT_EQ(mod_install(nullptr), EINVAL);
}

TEST(Module, MissingFileIsReported)
{
  std::string error;
  EXPECT_EQ(Module::load("/nonexistent/ddi_nothing.so", Module::Linkage::Private, &error), nullptr);
  EXPECT_NE(error.find("ddi_nothing.so"), std::string::npos);
}

}  // namespace
