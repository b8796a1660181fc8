# The sanitizer configuration: ASan + UBSan, every finding fatal.
if(VK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VK_SANITIZE=1)
endif()
