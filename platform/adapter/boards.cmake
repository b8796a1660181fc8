# The simulated adapters of both families (boards/), and the tool that makes their firmware
# images (fwimage/) with the images the build puts into build/firmware/.
add_library(vkboards STATIC
  boards/board.cpp
  boards/board_models.cpp
  boards/vqt_board.cpp
  boards/mxb_board.cpp
)
target_include_directories(vkboards PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vkboards PUBLIC vkadapter triboot)

add_subdirectory(fwimage)
add_subdirectory(boards/tests)
