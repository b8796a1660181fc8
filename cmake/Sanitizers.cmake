# The sanitizer configurations, every finding fatal: ASan + UBSan (VK_SANITIZE), or the
# thread sanitizer (VK_TSAN). Both define VK_SANITIZE so that load tests size themselves
# for an instrumented build; VK_TSAN is defined for the thread sanitizer alone.
if(VK_SANITIZE AND VK_TSAN)
  message(FATAL_ERROR "VK_SANITIZE and VK_TSAN are separate configurations")
endif()
if(VK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VK_SANITIZE=1)
endif()
if(VK_TSAN)
  # -Wno-tsan: the sanitizer does not model fences and says so at every one; an access
  # that a fence alone was meant to order is then reported as a race at run time.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(VK_SANITIZE=1 VK_TSAN=1)
endif()
