# DDI/DKI part of the kernel stand-in.
target_sources(vkkern PRIVATE
  src/callout.cpp
  src/clock.cpp
  src/console.cpp
  src/devnum.cpp
  src/devtree.cpp
  src/dma.cpp
  src/intr.cpp
  src/kmem.cpp
  src/ksynch.cpp
  src/kthread.cpp
  src/modctl.cpp
  src/modload.cpp
  src/modvars.cpp
  src/pci.cpp
  src/props.cpp
  src/regs.cpp
  src/regtrap.cpp
  src/softstate.cpp
  src/waiter.cpp
)

# A kernel module's _init and _fini are its linkage entry points, so a module is linked
# without the start files that claim those names, keeping only the C++ runtime's
# constructor and destructor support.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginS.o
                OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtendS.o
                OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VK_MODULE_CRTBEGIN ${crtbegin} CACHE INTERNAL "start file of kernel modules")
set(VK_MODULE_CRTEND ${crtend} CACHE INTERNAL "end file of kernel modules")

# vk_kernel_code(<target>): <target> is compiled as kernel code: C++ without exceptions and
# run-time type information, its symbols hidden except those the sources mark with default
# visibility. Kernel modules and the libraries linked into them.
function(vk_kernel_code target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions$<SEMICOLON>-fno-rtti>)
endfunction()

# vk_add_kernel_module(<name> <source>...): a loadable kernel module <name>.so in
# build/lib, linked against the kernel stand-in. Its symbols are hidden except _init,
# _fini, _info and those the sources mark with default visibility.
function(vk_add_kernel_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  vk_kernel_code(${name})
  target_link_options(${name} PRIVATE
    -nostartfiles -Wl,-init,vk_module_no_init -Wl,-fini,vk_module_no_fini
    ${VK_MODULE_CRTBEGIN})
  target_link_libraries(${name} PRIVATE vkkern ${VK_MODULE_CRTEND})
endfunction()
