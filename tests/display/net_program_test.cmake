# The network program tests run two built games and read the screen through
# libX11, in a file of its own (X11 and the game both name a type Window).
target_sources(net_program_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/net_screen.cpp)
target_link_libraries(net_program_test PRIVATE X11::X11)
add_dependencies(net_program_test kalvoro)
# Two games on the software renderer and two X servers; a whole network
# match with random keys is the longest test but one.
set(processors 3)
set(cost 300)
