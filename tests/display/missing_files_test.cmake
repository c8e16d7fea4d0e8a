# The missing-file runs read the screen and find the window through libX11.
find_package(X11 REQUIRED)
target_link_libraries(missing_files_test PRIVATE X11::X11)
# The program under test must be built first.
add_dependencies(missing_files_test kalvoro)
# One game per missing file, side by side (each on its own screen).
set(processors 2)
set(cost 50)
