# The captions' session reads the screen through libX11 and runs the game.
find_package(X11 REQUIRED)
target_link_libraries(captions_e2e_test PRIVATE X11::X11)
add_dependencies(captions_e2e_test kalvoro)
