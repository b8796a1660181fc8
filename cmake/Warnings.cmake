# Every target of the project builds with warnings on and treated as errors.
add_compile_options(
  -Wall -Wextra -Werror
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough
)
