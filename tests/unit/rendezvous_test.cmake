# The tests run the built kalvoro-lobby; the match by code keeps two cores busy.
add_dependencies(rendezvous_test kalvoro-lobby)
set(each_case ON)
set(processors 2)
set(cost 100)
