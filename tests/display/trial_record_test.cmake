# The program under test must be built first.
add_dependencies(trial_record_test kalvoro)
set(processors 2) # a game on the software renderer and its X server
