# Files that the build names one by one instead of finding them with a glob, so that an
# up-to-date build runs nothing: a test holds each such list to its directory.
#
# Included, it defines
#   vk_check_listed(NAME DIR PATTERN FILE...)
# which adds the test ListedFiles.NAME: every name in DIR that matches PATTERN is one of the
# FILEs (a listed file that is missing already fails the build). Run as a script,
#   cmake -DDIR=<dir> -DPATTERN=<glob> -DLISTED=<name>;<name>... -P ListedFiles.cmake
# reports each "DIR/NAME: not listed" and fails when there is one.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(vk_check_listed name dir pattern)
    add_test(NAME ListedFiles.${name}
             COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DPATTERN=${pattern} "-DLISTED=${ARGN}"
                     -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    set_tests_properties(ListedFiles.${name} PROPERTIES LABELS unit)
  endfunction()
  return()
endif()

cmake_minimum_required(VERSION 3.25)
file(GLOB found LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/${PATTERN}")
set(bad 0)
foreach(name IN LISTS found)
  if(NOT name IN_LIST LISTED)
    message(NOTICE "${DIR}/${name}: not listed")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()
if(NOT bad EQUAL 0)
  message(FATAL_ERROR "${bad} of the files are not listed")
endif()
