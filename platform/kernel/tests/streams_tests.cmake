# Tests of the STREAMS part of the kernel stand-in, through the stream head against the
# test driver strtst (also used by the host's cross-process tests).
set(streams_test_dir ${CMAKE_CURRENT_LIST_DIR})

vk_add_kernel_module(strtst ${streams_test_dir}/testdrv/strtst.cpp)
target_include_directories(strtst PUBLIC ${streams_test_dir}/testdrv)

include(GoogleTest)

add_executable(streams_head_test ${streams_test_dir}/streams_head_test.cpp)
target_link_libraries(streams_head_test PRIVATE vkkern GTest::gtest_main)
target_include_directories(streams_head_test PRIVATE ${streams_test_dir}/testdrv)
target_compile_definitions(streams_head_test PRIVATE STRTST_PATH="$<TARGET_FILE:strtst>")
add_dependencies(streams_head_test strtst)
gtest_discover_tests(streams_head_test DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES LABELS threads)

add_executable(streams_msg_test ${streams_test_dir}/streams_msg_test.cpp)
target_link_libraries(streams_msg_test PRIVATE vkkern GTest::gtest_main)
gtest_discover_tests(streams_msg_test DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES LABELS threads)
