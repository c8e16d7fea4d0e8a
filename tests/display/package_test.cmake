# The package test builds the Debian package of this build with cpack, then
# plays the packaged game: it reads the screen and finds the window through libX11.
find_package(X11 REQUIRED)
target_link_libraries(package_test PRIVATE X11::X11)
target_compile_definitions(package_test PRIVATE KALVORO_CPACK="${CMAKE_CPACK_COMMAND}")
add_dependencies(package_test kalvoro)
# Its tests share one package, built once for the program (a program with a
# test skipped is reported skipped, with the reason in its output); cpack
# installs this build as install_test does, so the two are not run at once.
set(each_case OFF)
set(more_properties RESOURCE_LOCK installing_this_build)
set(processors 2)
