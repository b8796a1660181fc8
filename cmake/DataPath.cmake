# vk_data_path(<target>...): the DXB data path (the host library, the adapter's end and what
# drives them) is a chain of small steps across files, taken once per message; these targets
# build with link-time optimisation so that the steps inline into their callers. Objects of
# such a library linked into another program are optimised at that program's link. The
# sanitizer configurations build them as every other target.
# Only for code without module variables: link-time optimisation may fold a variable that the
# module loader sets by name from outside the program.
function(vk_data_path)
  if(NOT VK_SANITIZE AND NOT VK_TSAN)
    set_target_properties(${ARGN} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endfunction()
