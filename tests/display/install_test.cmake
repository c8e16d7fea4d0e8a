# The install test installs this build with cmake itself, then plays the
# installed game: it reads the screen and finds the window through libX11.
find_package(X11 REQUIRED)
target_link_libraries(install_test PRIVATE X11::X11)
target_compile_definitions(install_test PRIVATE KALVORO_CMAKE="${CMAKE_COMMAND}")
add_dependencies(install_test kalvoro)
# Its tests share one installation, made once for the program; installing
# from this build and packaging it (package_test) are not run at once.
set(each_case OFF)
set(more_properties RESOURCE_LOCK installing_this_build)
set(processors 2)
