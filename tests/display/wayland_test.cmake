# The Wayland test reads the X screen Weston shows its output on.
find_package(X11 REQUIRED)
target_link_libraries(wayland_test PRIVATE X11::X11)
# The program under test must be built first.
add_dependencies(wayland_test kalvoro)
set(processors 2) # a game on the software renderer and its X server
