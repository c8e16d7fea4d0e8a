# Two games from their menus, a second X server and the lobby; the screen
# read through libX11.
find_package(X11 REQUIRED)
target_link_libraries(code_menu_test PRIVATE X11::X11)
add_dependencies(code_menu_test kalvoro kalvoro-lobby)
set(processors 3)
set(cost 60)
