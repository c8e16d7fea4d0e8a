# The menus' session reads the screen through libX11 and runs the game.
find_package(X11 REQUIRED)
target_link_libraries(menu_program_test PRIVATE X11::X11)
add_dependencies(menu_program_test kalvoro)
