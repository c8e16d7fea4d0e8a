# Mesa's software renderer, so the picture is the same on every machine.
set_tests_properties(room_shell_gl_test PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
