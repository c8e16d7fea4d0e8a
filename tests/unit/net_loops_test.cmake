# F3 and F4 use the game's own port, 7640: in a network namespace of its own
# the test meets no other run of the tests on this machine.
set(launcher ${CMAKE_SOURCE_DIR}/tests/unit/own_network.sh)
