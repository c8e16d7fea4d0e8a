# Two games on the software renderer, a second X server and the lobby (and
# coturn, in the relayed case).
add_dependencies(code_program_test kalvoro kalvoro-lobby)
set(processors 3)
set(cost 60)
