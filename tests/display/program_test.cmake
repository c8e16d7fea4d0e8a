# The program tests read the screen and close the window through libX11.
find_package(X11 REQUIRED)
target_link_libraries(program_test PRIVATE X11::X11)
# The program under test must be built first.
add_dependencies(program_test kalvoro)
set(processors 2) # a game on the software renderer and its X server
