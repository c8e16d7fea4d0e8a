target_link_libraries(replay_watch_test PRIVATE X11::X11)
add_dependencies(replay_watch_test kalvoro)
