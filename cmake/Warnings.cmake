# Every target of the project builds with warnings on and treated as errors.
add_compile_options(
  -Wall -Wextra -Werror
  -Wshadow -Wunused -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor$<SEMICOLON>-Woverloaded-virtual>
)
