# Tests of the DDI/DKI part of the kernel stand-in, with their loadable test modules.
set(ddi_test_dir ${CMAKE_CURRENT_LIST_DIR})

vk_add_kernel_module(ddi_testdrv ${ddi_test_dir}/ddi_testdrv.cpp)
vk_add_kernel_module(ddi_testmod_exporter ${ddi_test_dir}/ddi_testmod_exporter.c)
vk_add_kernel_module(ddi_testmod_importer ${ddi_test_dir}/ddi_testmod_importer.cpp)

include(GoogleTest)

# ddi_add_test(<name>): tests/<name>.cpp as a GoogleTest program of the same name.
function(ddi_add_test name)
  add_executable(${name} ${ddi_test_dir}/${name}.cpp)
  target_link_libraries(${name} PRIVATE vkkern GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DDI_TESTDRV_PATH="$<TARGET_FILE:ddi_testdrv>"
    DDI_EXPORTER_PATH="$<TARGET_FILE:ddi_testmod_exporter>"
    DDI_IMPORTER_PATH="$<TARGET_FILE:ddi_testmod_importer>")
  add_dependencies(${name} ddi_testdrv ddi_testmod_exporter ddi_testmod_importer)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES LABELS threads)
endfunction()

foreach(t ddi_clock_test ddi_ksynch_test ddi_callout_test ddi_kmem_test ddi_console_test
          ddi_module_test ddi_devtree_test ddi_pci_test)
  ddi_add_test(${t})
endforeach()
