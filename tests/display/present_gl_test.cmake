# Mesa's software renderer, so the pictures are the same on every machine.
set_tests_properties(present_gl_test PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
