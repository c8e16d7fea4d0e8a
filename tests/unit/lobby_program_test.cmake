# The program test runs the built kalvoro-lobby.
add_dependencies(lobby_program_test kalvoro-lobby)
