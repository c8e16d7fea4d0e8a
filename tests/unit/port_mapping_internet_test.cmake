# Each case its own namespaces (named by the process), side by side.
add_dependencies(port_mapping_internet_test kalvoro-lobby)
set(each_case ON)
set(processors 2)
set(cost 50)
