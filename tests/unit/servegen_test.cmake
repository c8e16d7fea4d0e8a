# The test runs the serve designer, so it needs it built first.
add_dependencies(servegen_test servegen)
target_compile_definitions(servegen_test PRIVATE KALVORO_SERVEGEN="$<TARGET_FILE:servegen>")
