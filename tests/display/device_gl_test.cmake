# Mesa's software renderer, so the pictures are the same on every machine.
set_tests_properties(device_gl_test PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
