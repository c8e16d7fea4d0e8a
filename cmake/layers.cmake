# Layers the build enforces: one static library per module folder, linked
# only downward, where an include of a module the layer does not link fails
# to compile.
#
#   kalvoro_layer(<name> [SOURCES_DIR <folder>] [DEPENDS <layers...>]
#                 [LIBS <libraries...>] [COMPILE_OPTIONS <options...>]
#                 [EXCLUDE <sources...>])
#
# Builds <folder>/*.cpp (the folder is relative to the source root and
# defaults to <name>) into the static library target <name>; a folder with
# headers only gives an INTERFACE library. The folder's headers are included
# by its path, "<folder>/header.h", and only from the layer's own sources and
# from targets that link it, directly or through a layer above: the layer's
# one include directory is ${CMAKE_BINARY_DIR}/layers/<name>, which holds
# nothing but a symbolic link named <folder> to the source folder. No layer
# has the source root on its include path, so in a layer that does not link
# scene, #include "scene/scene.h" stops the compile with "No such file or
# directory". (A source can still reach a header in its own folder by its
# bare name, which crosses no layer.)
#
#   DEPENDS          the layers below this one that it uses, linked PUBLIC (a
#                    layer's headers may include theirs, and a layer above
#                    sees everything below the layers it links).
#   LIBS             libraries and imported targets the folder's own sources
#                    use (SDL, GL, JPEG...), linked PRIVATE: their include
#                    folders reach no layer above. The final link still gets
#                    them, as a static library passes them on.
#   COMPILE_OPTIONS  PRIVATE options for the folder's sources, e.g.
#                    -ffp-contract=off where the code decides play.
#   EXCLUDE          sources of the folder left out of the library (the
#                    entry point, built into the program itself).
#
# Example, a module that needs nothing but the bottom layer:
#   kalvoro_layer(game DEPENDS core COMPILE_OPTIONS -ffp-contract=off)
#
#   kalvoro_layer_check(<test> LAYER <layer> INCLUDE <headers...> EXPECT COMPILES|FAILS)
#
# A ctest (label unit) that compiles a source of one #include "<header>" line
# per header in a target that links <layer> and nothing else, through the
# real build tree: EXPECT FAILS (one header) passes only where the compiler
# reports that header as not found; EXPECT COMPILES only where the compile
# succeeds.

include_guard(GLOBAL)

function(kalvoro_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "SOURCES_DIR" "DEPENDS;LIBS;COMPILE_OPTIONS;EXCLUDE")
    if(layer_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kalvoro_layer(${name}): unknown arguments ${layer_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT layer_SOURCES_DIR)
        set(layer_SOURCES_DIR ${name})
    endif()
    set(folder ${CMAKE_SOURCE_DIR}/${layer_SOURCES_DIR})
    if(NOT IS_DIRECTORY ${folder})
        message(FATAL_ERROR "kalvoro_layer(${name}): no folder ${folder}")
    endif()

    # The layer's include directory: a link to its own folder and nothing else.
    set(include_dir ${CMAKE_BINARY_DIR}/layers/${name})
    set(link ${include_dir}/${layer_SOURCES_DIR})
    get_filename_component(link_parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} target)
        if(NOT target STREQUAL folder)
            file(REMOVE ${link})
        endif()
    elseif(EXISTS ${link})
        message(FATAL_ERROR "kalvoro_layer(${name}): ${link} is in the way of the layer's link to ${folder}")
    endif()
    if(NOT EXISTS ${link})
        file(CREATE_LINK ${folder} ${link} SYMBOLIC)
    endif()

    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    foreach(excluded ${layer_EXCLUDE})
        list(REMOVE_ITEM sources ${folder}/${excluded})
    endforeach()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${include_dir})
        target_link_libraries(${name} PUBLIC ${layer_DEPENDS} PRIVATE ${layer_LIBS})
        target_compile_options(${name} PRIVATE ${layer_COMPILE_OPTIONS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${include_dir})
        target_link_libraries(${name} INTERFACE ${layer_DEPENDS} ${layer_LIBS})
    endif()
endfunction()

function(kalvoro_layer_check test)
    cmake_parse_arguments(PARSE_ARGV 1 check "" "LAYER;EXPECT" "INCLUDE")
    list(LENGTH check_INCLUDE headers)
    if(NOT TARGET ${check_LAYER} OR headers EQUAL 0 OR NOT check_EXPECT MATCHES "^(COMPILES|FAILS)$" OR
       (check_EXPECT STREQUAL "FAILS" AND headers GREATER 1))
        message(FATAL_ERROR "kalvoro_layer_check(${test} LAYER <layer> INCLUDE <headers...> EXPECT COMPILES|FAILS)")
    endif()
    set(content "")
    foreach(header ${check_INCLUDE})
        string(APPEND content "#include \"${header}\"\n")
    endforeach()
    set(source ${CMAKE_BINARY_DIR}/layer_checks/${test}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "${content}")
    # Built only by its test, never by the build itself.
    add_library(${test} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${test} PRIVATE ${check_LAYER})
    add_test(NAME ${test}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --config $<CONFIG> --target ${test})
    # The checks build in the one build tree, one at a time.
    set_tests_properties(${test} PROPERTIES LABELS unit RESOURCE_LOCK kalvoro_build_tree TIMEOUT 300)
    if(check_EXPECT STREQUAL "FAILS")
        # g++: "scene/scene.h: No such file or directory";
        # clang: "'scene/scene.h' file not found".
        string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" header "${check_INCLUDE}")
        set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION
                             "${header}: No such file or directory;'${header}' file not found")
    endif()
endfunction()
