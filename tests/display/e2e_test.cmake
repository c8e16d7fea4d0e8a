# The session test reads the screen and talks to the window through libX11.
find_package(X11 REQUIRED)
target_link_libraries(e2e_test PRIVATE X11::X11)
add_dependencies(e2e_test kalvoro)
set(processors 2) # a game on the software renderer and its X server
