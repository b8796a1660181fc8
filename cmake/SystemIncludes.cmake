# Checks that the system's code includes only the kernel stand-in's sys/ headers, the C++
# language's own headers and the project's headers: no header of the host system.
#   cmake -DSTANDIN=<stand-in include dir> -DDIRS=<dir>;<dir>... -P SystemIncludes.cmake
# Every .h, .c and .cpp file directly in each DIR is read; an #include <name> is accepted
# when it names a sys/ header the stand-in has or a header without an extension (<cstring>,
# <algorithm>); any other <...> header (<fcntl.h>, <errno.h>, <sys/stat.h>) is reported as
# "FILE:LINE: includes the host's <NAME>", one a line as it is (never wrapped, however long
# the path), and the check fails.
if(NOT DEFINED STANDIN OR NOT DEFINED DIRS)
  message(FATAL_ERROR "usage: cmake -DSTANDIN=DIR -DDIRS=DIR;... -P SystemIncludes.cmake")
endif()

set(bad 0)
foreach(dir IN LISTS DIRS)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${dir}: no such directory")
  endif()
  file(GLOB files LIST_DIRECTORIES false "${dir}/*.h" "${dir}/*.c" "${dir}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        continue()
      endif()
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "^sys/")
        if(EXISTS "${STANDIN}/${name}")
          continue()
        endif()
      elseif(NOT name MATCHES "\\.")
        continue()
      endif()
      message(NOTICE "${f}:${n}: includes the host's <${name}>")
      math(EXPR bad "${bad} + 1")
    endforeach()
  endforeach()
endforeach()
if(NOT bad EQUAL 0)
  message(FATAL_ERROR "${bad} includes of host headers")
endif()
message(STATUS "system code includes no host header")
