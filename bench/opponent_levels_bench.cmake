# Not a timing: the levels' win rates. Built as bench/opponent_levels.
set_target_properties(${name} PROPERTIES OUTPUT_NAME opponent_levels
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
