# The program under test must be built first.
add_dependencies(trial_record_test kalvoro)
