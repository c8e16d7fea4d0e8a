# Mesa's software renderer, so the picture is the same on every machine.
set_tests_properties(figures_gl_test PROPERTIES ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;SDL_AUDIODRIVER=dummy")
