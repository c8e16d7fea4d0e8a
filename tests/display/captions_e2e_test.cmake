# The captions' session reads the screen through libX11 and runs the game.
find_package(X11 REQUIRED)
target_link_libraries(captions_e2e_test PRIVATE X11::X11)
add_dependencies(captions_e2e_test kalvoro)
# A game on the software renderer and its X server keep about two cores busy;
# the whole match to 15 is the longest test of all, so it starts first.
set(processors 2)
set(cost 200)
