target_link_libraries(replay_watch_test PRIVATE X11::X11)
add_dependencies(replay_watch_test kalvoro)
set(processors 2) # a game on the software renderer and its X server
